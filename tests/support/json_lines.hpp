#pragma once

// Reading what -json, -events -json and -check print, for tests.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace harness {

// One JSON value a line, keys in the order they were written.
inline std::vector<nlohmann::ordered_json> json_lines(const std::string& out) {
    std::vector<nlohmann::ordered_json> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(nlohmann::ordered_json::parse(out.substr(start, nl - start)));
    return lines;
}

// The bytes a text of a demo stands for, where each byte is one character (U+0000 to U+00FF).
inline std::string demo_bytes_of(const std::string& utf8) {
    std::string out;
    for (size_t k = 0; k < utf8.size(); ++k) {
        auto b = static_cast<unsigned char>(utf8[k]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[k + 1]) & 0x3F)));
            ++k;
        }
    }
    return out;
}

}  // namespace harness
