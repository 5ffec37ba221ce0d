#pragma once

#include <string>

#include "stream/captured_facts.hpp"
#include "stream/demo_pass.hpp"

namespace vorlix {

// The facts of one demo as one line of JSON (no newline): what the report keywords print,
// under their names, and the counts of the walk. Every byte of a text is one character
// (0x80 to 0xFF as U+0080 to U+00FF), so no byte is lost and the line is valid UTF-8.
std::string facts_json(const char* filename, const demo_stats& stats, const walk_counts& counts);

// The line for a demo that failed: its name and the message.
std::string failure_json(const char* filename, const char* message);

}  // namespace vorlix
