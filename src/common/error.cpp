#include "common/error.hpp"

#include <cstdarg>
#include <cstdio>

namespace vorlix {

void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    throw fatal(message);
}

std::string error_line(const fatal& f) {
    if (f.usage) return f.what();
    return std::string(program_name) + ": " + f.what() + "\n";
}

}  // namespace vorlix
