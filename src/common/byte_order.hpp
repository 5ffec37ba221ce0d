#pragma once

#include <cstdint>
#include <cstring>

namespace vorlix {

// Every number in a demo is little-endian, whatever the host.
inline int getshort(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline int32_t getlong(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

// The int whose bytes, as they lie in memory, are the value in little-endian order.
inline int32_t makelong(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    int32_t stored;
    std::memcpy(&stored, bytes, 4);
    return stored;
}

inline void putshort(uint8_t* p, int value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(static_cast<unsigned>(value) >> 8);
}

inline void putlong(uint8_t* p, int32_t value) {
    int32_t stored = makelong(value);
    std::memcpy(p, &stored, 4);
}

}  // namespace vorlix
