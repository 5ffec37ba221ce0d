#pragma once

#include <string>

namespace vorlix {

extern const char standard_report[];

// Writes the report for one template text to pfile; depth counts the includes around it.
void report(const char* text, int depth = 0);

// The argument of a braced keyword: true and [arg, arg_end) when a '{' follows; next is where
// processing goes on (null when the text ends with the argument).
bool readstring(const char* after_keyword, const char** arg, const char** arg_end,
                const char** next);

// The whole file as raw bytes; "could not open" when it cannot be read.
std::string read_textfile(const char* path);

// After a file's pass: the -report report, then the -stats report and a newline.
void print_reports();

}  // namespace vorlix
