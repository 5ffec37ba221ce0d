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
};

// The switch table, ended by a record whose name is null.
extern const switch_record optname[];

void parse_switch(settings& config, const char* text);
void scan_range(const char* text, int32_t* start, int32_t* end);

// The usage text, and the error that stands for printing it.
std::string usage_text();
[[noreturn]] void usage();

}  // namespace vorlix
