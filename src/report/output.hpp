#pragma once

#include <cstddef>
#include <cstdio>

#include "driver/settings.hpp"

namespace vorlix {

// Every report byte goes to pfile through these.
inline void put_text(const char* text, size_t n) {
    if (n) std::fwrite(text, 1, n, pfile);
}
inline void put_char(char c) { std::fputc(c, pfile); }

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vorlix
