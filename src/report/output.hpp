#pragma once

#include <cstddef>
#include <cstdio>

namespace vorlix {

// Where the reports of a run go, and the one piece of formatting state that carries from one
// inventory to the next for the whole run.
struct report_writer {
    std::FILE* pfile = stdout;
    // The pending backspace count of the inventory formatter.
    unsigned char backspace = 0;

    void put_text(const char* text, size_t n) {
        if (n) std::fwrite(text, 1, n, pfile);
    }
    void put_char(char c) { std::fputc(c, pfile); }
};

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vorlix
