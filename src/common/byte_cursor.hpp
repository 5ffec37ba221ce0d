#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.hpp"

namespace vorlix {

// "malformed message in PATH": a read that would leave the block.
[[noreturn]] void malformed(const char* path);

// A read position inside the current block; no read may leave it.
struct byte_cursor {
    const uint8_t* pos;
    const uint8_t* end;
    const char* path;  // the demo, for the message

    size_t left() const { return static_cast<size_t>(end - pos); }
    void need(size_t n) const {
        if (n > left()) malformed(path);
    }
    // The address of n bytes at the given offset from pos, checked to lie in the block.
    const uint8_t* at(size_t offset, size_t n) const {
        if (offset > left() || n > left() - offset) malformed(path);
        return pos + offset;
    }
    void skip(size_t n) {
        need(n);
        pos += n;
    }
    unsigned readchar() {
        need(1);
        return *pos++;
    }
    int readshort() {
        need(2);
        int v = getshort(pos);
        pos += 2;
        return v;
    }
    int32_t readlong() {
        need(4);
        int32_t v = getlong(pos);
        pos += 4;
        return v;
    }
    // Length of the text at offset, its NUL included; the NUL must lie in the block.
    size_t text_length(size_t offset) const;
};

}  // namespace vorlix
