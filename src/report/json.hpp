#pragma once

#include <string>

#include "facts/captured_facts.hpp"
#include "pass/demo_pass.hpp"
#include "facts/demo_events.hpp"

namespace vorlix {

// The facts of one demo as one line of JSON (no newline): what the report keywords print,
// under their names, the counts of the walk, and the same facts of each level alone. Every
// byte of a text from the demo is one character (0x80 to 0xFF as U+0080 to U+00FF), so no byte
// is lost and the line is valid UTF-8; the file name stays as given where it is UTF-8 already.
std::string facts_json(const char* filename, const captured_facts& facts, const walk_counts& counts);

// One event of -events as one line of JSON.
std::string event_json(const char* filename, const demo_event& e);

class recording_facts;
struct recording_counts;
// The facts of a server recording as one line of JSON: its levels (names, players with their
// names as they change, frames), the scoreboard of the kill feed, the walk's counts.
std::string recording_json(const char* filename, const recording_facts& facts, const recording_counts& counts);

// The line for a demo that failed: its name and the message.
std::string failure_json(const char* filename, const char* message);

}  // namespace vorlix
