#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "facts/demo_events.hpp"

namespace vorlix {

// What an event says after its type, the same in the text form and in JSON.
enum class event_detail : uint8_t {
    none,
    text,           // its text ("text")
    numbered_text,  // a number (under number_key), then its text
    number,         // a number alone (under number_key)
    level,          // the map, the game directory and the protocol
    frag,           // killer (when there is one), victim, means, the print
};
// A type of event: its name as both forms print it, and what it says.
struct event_kind {
    event_type type;
    const char* name;
    event_detail detail;
    const char* number_key;
};
extern const event_kind event_kinds[];
extern const size_t event_kind_count;

// The line of the text form for an event, without its newline.
std::string event_line(const demo_event& e);
// The name of an event type, as both forms print it.
const char* event_name(event_type type);
// The kind of an event type.
const event_kind& kind_of(event_type type);

}  // namespace vorlix
