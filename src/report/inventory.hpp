#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "report/output.hpp"
#include "facts/level_facts.hpp"

namespace vorlix {

// The built-in item list and inventory format that every file's reports start with.
extern const char standard_invitems[];
extern const char standard_invformat[];

// The item list that names an inventory's values and the format that prints them; a report
// template may set either.
struct inventory_format {
    std::string invitems = standard_invitems;
    std::string invformat = standard_invformat;
};

// Writes one inventory text (absent: "no inventory in demo") through the format.
void output_inventory(report_writer& out, const inventory_format& format, const captured_text& inventory);

constexpr int max_values = 256;

// The values of an inventory text as the formatter reads them (the weapon, the maximum and the
// health already adjusted).
void decode_inventory(const captured_text& inventory, short values[max_values]);
// The items of the built-in item list whose value is not 0, with their values.
std::vector<std::pair<std::string, short>> inventory_counts(const captured_text& inventory);

// Decodes one value at the cursor and moves it past the value's bytes; true when the value was
// read at, or took, the terminating zero byte, which ends the text.
bool readvaluefromstring(const unsigned char** cursor, short* value);

// Writes the case of the case list [cases, end) that matches value.
void output_format(report_writer& out, const char* cases, const char* end, short value);
// Writes a chosen case text [text, end) with its number fields.
void output_string(report_writer& out, const char* text, const char* end, short value);

}  // namespace vorlix
