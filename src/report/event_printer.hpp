#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "facts/demo_events.hpp"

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

}  // namespace vorlix
