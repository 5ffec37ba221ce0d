#pragma once

#include <cstdio>
#include <string>

#include "stream/events.hpp"

namespace vorlix {

// -events: a line for each event of one demo, as text or (json) as JSON Lines.
class event_printer : public event_listener {
public:
    event_printer(std::FILE* out, const char* filename, bool json) : out_(out), filename_(filename), json_(json) {}
    void take(const demo_event& e) override;

private:
    std::FILE* out_;
    const char* filename_;
    bool json_;
};

// The line of the text form for an event, without its newline.
std::string event_line(const demo_event& e);
// The name of an event type, as both forms print it.
const char* event_name(event_type type);
// A text of the demo as the text form prints it: bytes 128 to 255 as their lower 7 bits (the
// game draws those in another colour), other control bytes and the quote as \xHH.
std::string readable_text(std::string_view text);

}  // namespace vorlix
