/*
 * Measures a zero-terminated text within the bytes left, reporting a malformed message when no
 * terminator is found.
 */
#include "common/byte_cursor.hpp"

#include <cstring>

#include "common/error.hpp"

namespace vorlix {

void malformed(const char* path) { error("malformed message in %s", path); }

size_t byte_cursor::text_length(size_t offset) const {
    if (offset > left()) malformed(path);
    const void* nul = std::memchr(pos + offset, 0, left() - offset);
    if (!nul) malformed(path);
    // The terminator is counted: "ab" and its zero give 3, an empty text 1.
    return static_cast<size_t>(static_cast<const uint8_t*>(nul) - (pos + offset)) + 1;
}

}  // namespace vorlix
