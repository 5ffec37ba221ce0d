/*
 * Turns printf-style arguments into messages for standard error, either thrown as a fatal or
 * written as warnings. Both kinds go through formatted(), which escapes control bytes, so line
 * breaks are added only after it returns. The throwing functions read errno before anything else
 * and carry it in the exception, where for_lack_of_resources() later looks at it.
 */
#include "common/error.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vorlix {

namespace {
// The callers' own formats, checked where they are written.
__attribute__((format(printf, 1, 0))) std::string formatted(const char* format, va_list args) {
    // The measuring call uses up args, so the second call needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    // A formatting failure (negative n) gives an empty message.
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    return terminal_safe(message);
}

}  // namespace

std::string counted(long n, std::string_view one, std::string_view many) {
    std::string text = std::to_string(n) + " ";
    if (n == 1) return text.append(one);
    if (many.empty()) return text.append(one).append("s");
    return text.append(many);
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so bytes from 128 up compare as large and pass unchanged, which keeps UTF-8
        // text whole. An escape byte, 27, becomes \x1b: 27 >> 4 is 1, 27 & 15 is 11, or b.
        auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b != 127) {
            out.push_back(c);
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

void error_with_hint(const char* hint, const char* format, ...) {
    const int cause = errno;
    va_list args;
    va_start(args, format);
    std::string message = formatted(format, args);
    va_end(args);
    // The hint joins after escaping; inside the format its newline would come out as \x0a.
    throw fatal(message + "\n" + program_name + ": " + hint, false, cause);
}

void error(const char* format, ...) {
    const int cause = errno;
    va_list args;
    va_start(args, format);
    std::string message = formatted(format, args);
    va_end(args);
    throw fatal(message, false, cause);
}

void system_error(const char* format, ...) {
    // Formatting may change errno, and strerror needs the failed call's value.
    const int cause = errno;
    va_list args;
    va_start(args, format);
    std::string message = formatted(format, args);
    va_end(args);
    throw fatal(message.append(": ").append(std::strerror(cause)), false, cause);
}

void warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = std::string(program_name) + ": warning: " + formatted(format, args) + "\n";
    va_end(args);
    tell_warnings(line);
}

void warn_into(std::string* held, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = std::string(program_name) + ": warning: " + formatted(format, args) + "\n";
    va_end(args);
    if (held)
        held->append(line);
    else
        tell_warnings(line);
}

void tell_warnings(const std::string& held) {
    if (held.empty()) return;
    // Keeps earlier buffered output ahead of the warnings where both streams share a terminal.
    std::fflush(stdout);
    std::fputs(held.c_str(), stderr);
}

bool for_lack_of_resources(const fatal& f) {
    switch (f.cause) {
        case ENOSPC:
        case EDQUOT:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EFBIG: return true;
        // With any other errno, the message's opening words decide.
        default: return std::string_view(f.what()).starts_with("out of memory");
    }
}

std::string error_line(const fatal& f) {
    // Usage text goes out as it stands, without name or added newline.
    if (f.usage) return f.what();
    return std::string(program_name) + ": " + f.what() + "\n";
}

}  // namespace vorlix
