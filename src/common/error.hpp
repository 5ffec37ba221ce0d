#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlix {

constexpr const char* program_name = "vorlix";

// Thrown by error() and usage(); main turns it into the message on standard error
// and exit status 1, so library code never ends the process itself.
struct fatal : std::runtime_error {
    explicit fatal(const std::string& message, bool show_usage = false, int error_number = 0)
        : std::runtime_error(message), usage(show_usage), cause(error_number) {}
    bool usage;
    // errno when error() was called: what a failing system call left, or an older value
    int cause;
};

// The run failed for lack of space, memory, descriptors or file size: it may not fail alone.
bool for_lack_of_resources(const fatal& f);

// Text for a terminal: each byte below 32 and 127 (tabs and newlines too) as \xHH, so that no
// file name, value or demo text can move the cursor or send an escape sequence.
std::string terminal_safe(std::string_view text);
// A count and its noun, the one form where it is 1 ("1 level", "3 levels"); the many form is the
// one with an "s" where none is given.
std::string counted(long n, std::string_view one, std::string_view many = {});

// Every message is made terminal-safe as it is formatted.
[[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, and a second line of the program's own: "vorlix: " and hint.
[[noreturn]] void error_with_hint(const char* hint, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a system call that failed: the message, then ": " and the system's text for errno.
[[noreturn]] void system_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A word on standard error that lets the run go on: "vorlix: warning: " and the message, one
// line written at once.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same into held (its line appended) where held is given, to be told later.
void warn_into(std::string* held, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Lines of warnings held: told now, standard output flushed first.
void tell_warnings(const std::string& held);

// The line a fatal error stands for on standard error.
std::string error_line(const fatal& f);

}  // namespace vorlix
