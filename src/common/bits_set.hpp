#pragma once

#include <cstdint>

namespace vorlix {

// The bits set in a word, without the library call a counting builtin becomes on processors
// the build does not assume have a counting instruction.
constexpr unsigned bits_set(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

constexpr unsigned bits_set(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

static_assert(bits_set(0u) == 0 && bits_set(0xFFFFFFFFu) == 32 && bits_set(0x80000001u) == 2);
static_assert(bits_set(uint64_t{0}) == 0 && bits_set(~uint64_t{0}) == 64 && bits_set(uint64_t{0x8000000100000001u}) == 3);

}  // namespace vorlix
