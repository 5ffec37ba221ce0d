#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vorlix {

// Where the reports of a run go, and the one piece of formatting state that carries from one
// inventory to the next for the whole run.
struct report_writer {
    std::FILE* pfile = stdout;
    // The -o file the reports go to (null: standard output), which no template may be; found
    // to be one, the run writes nothing there.
    const char* path = nullptr;
    bool path_refused = false;
    // The pending backspace count of the inventory formatter.
    unsigned char backspace = 0;

    void put_text(const char* text, size_t n) {
        if (n) std::fwrite(text, 1, n, pfile);
    }
    void put_char(char c) { std::fputc(c, pfile); }

    // The reports go to a terminal: texts from a demo (and its file name) are written
    // terminal-safe, control bytes as \xHH; into a file or a pipe as they are.
    bool terminal = false;
    void put_demo_text(const char* text, size_t n) {
        if (!terminal) return put_text(text, n);
        std::string safe = terminal_safe(std::string_view(text, n));
        put_text(safe.data(), safe.size());
    }
};

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vorlix
