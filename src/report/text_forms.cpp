/*
 * Rewrites the raw bytes of names and messages for different readers: printable text, reversible
 * quoted text, UTF-8 and XML. The functions keep no state and return new strings. xml_text builds
 * on two others, using is_utf8 to decide whether latin1_as_utf8 must convert the text first.
 */
#include "report/text_forms.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vorlix {

std::string readable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        // The high bit goes before the tests, so 0x8A is escaped as \x0a and 0xC1 prints as A. The
        // original byte can't be recovered from the result.
        c &= 0x7F;
        if (c < 32 || c == 127 || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string quoted(const uint8_t* p, size_t n) {
    std::string out = "\"";
    for (size_t k = 0; k < n; ++k) {
        unsigned char c = p[k];
        // The backslash must be escaped too, or a text holding the characters \x41 would look like
        // an escaped byte.
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c > 126) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string as_code_points(const char* text, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        auto b = static_cast<unsigned char>(text[k]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // The top two bits go into the first byte and the low six into the second: 0xE9
            // becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string latin1_as_utf8(const std::string& text) { return as_code_points(text.data(), text.size()); }

bool is_utf8(const std::string& text) {
    try {
        nlohmann::json(text).dump();  // refuses what is not UTF-8
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

size_t utf8_sequence(const unsigned char* p, size_t n) {
    // The bound is tested before the byte is read, so a sequence cut off at the end gives 0. p[0]
    // is read without a test: n must be at least 1.
    auto follows = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) { return k < n && p[k] >= low && p[k] <= high; };
    const unsigned b = p[0];
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return follows(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // The narrower ranges for the second byte refuse overlong forms after 0xE0 and surrogates
        // after 0xED; below, 0xF0 and 0xF4 do the same for overlong forms and values above
        // U+10FFFF.
        unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

std::string xml_text(const std::string& raw) {
    // Decided for the whole text: one invalid byte makes every byte a character of its own,
    // including those of valid sequences.
    std::string text = is_utf8(raw) ? raw : latin1_as_utf8(raw);
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Tabs and newlines become spaces as well; bytes from 0x80 up pass through as parts of
            // UTF-8 characters.
            default: out.push_back(c < 32 ? ' ' : static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace vorlix
