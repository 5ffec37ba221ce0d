#pragma once

#include <stdexcept>
#include <string>

namespace vorlix {

// Thrown by error() and usage(); main turns it into the message on standard error
// and exit status 1, so library code never ends the process itself.
struct fatal : std::runtime_error {
    explicit fatal(const std::string& message, bool show_usage = false)
        : std::runtime_error(message), usage(show_usage) {}
    bool usage;
};

[[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void usage();

// The text usage() stands for, and the line error() stands for.
std::string usage_text();
std::string error_line(const fatal& f);

}  // namespace vorlix
