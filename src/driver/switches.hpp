#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/settings.hpp"

namespace vorlix {

enum switch_mode : int { printing_switch = 0, rewriting_switch = 1, neither_switch = 2 };

struct switch_record {
    const char* name;
    int flag_index;
    int mode;
    std::optional<std::string> settings::*argument;
    uint8_t argument_required;
    // what a value must be; null where any will do
    bool (*valid)(const std::string& value) = nullptr;
    // its line of the usage text
    const char* help = nullptr;
    // the clash groups it is in: two switches given together that share one are refused
    uint8_t clash = 0;
    // it goes with no rewriting switch, itself included
    bool alone = false;
};

// The switch table, in the order of the usage text, ended by a record whose name is null.
extern const switch_record optname[];

// Reads one switch into config: "unknown switch" (with the nearest name as a hint), a value
// where none is taken or none where one is needed, or "bad value for switch NAME: VALUE".
void parse_switch(settings& config, const char* text);
void scan_range(const char* text, int32_t* start, int32_t* end);

// The name of the switch at a place in the table.
const char* switch_name(int place);
// The first switch given that clashes with one given before it, by the rule clash(a, b) on
// two table records: "MESSAGE A and B", A the earlier; nothing when none clashes.
void refuse_clash(const settings& config, const char* message,
                  bool (*clash)(const switch_record& a, const switch_record& b));
// Whether two switches given together ask for two things at once.
bool switches_clash(const switch_record& a, const switch_record& b);
// The closest name to name among the switches of the usage text, --help and --version,
// when 1 or 2 edits away; null otherwise.
const char* nearest_switch(const std::string& name);

// The usage text, and the error that stands for printing it.
std::string usage_text();
[[noreturn]] void usage();

}  // namespace vorlix
