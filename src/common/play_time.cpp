#include "common/play_time.hpp"

#include <cstdio>

namespace vorlix {

std::string time_text(tenths t) {
    char text[48];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", t / 600, t / 10 % 60, t % 10);
    return text;
}

namespace {
// Digits only, at most max_digits of them.
std::optional<long> read_number(std::string_view text, size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}
}  // namespace

std::optional<tenths> read_time(std::string_view text) {
    long decimal = 0;
    if (size_t dot = text.find('.'); dot != std::string_view::npos) {
        auto d = read_number(text.substr(dot + 1), 1);
        if (!d) return std::nullopt;
        decimal = *d;
        text = text.substr(0, dot);
    }
    // the fields from the right: seconds, minutes, hours; a field left of another is below 60
    // only where it is not the first
    long fields[3] = {};
    int count = 0;
    for (;;) {
        size_t colon = text.rfind(':');
        std::string_view field = colon == std::string_view::npos ? text : text.substr(colon + 1);
        if (count == 3) return std::nullopt;
        auto n = read_number(field, 9);
        if (!n) return std::nullopt;
        fields[count++] = *n;
        if (colon == std::string_view::npos) break;
        text = text.substr(0, colon);
    }
    for (int k = 0; k + 1 < count; ++k)
        if (fields[k] >= 60) return std::nullopt;
    return ((fields[2] * 60 + fields[1]) * 60 + fields[0]) * 10 + decimal;
}

}  // namespace vorlix
