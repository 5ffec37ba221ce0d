/*
 * Writes the framing of a demo: a block is its length in four bytes and then its data, and four
 * 0xFF bytes, a length of -1, stand as the end marker in place of another block.
 */
#include "pass/demo_blocks.hpp"

#include "common/byte_order.hpp"
#include "wire/messages.hpp"

namespace vorlix {

namespace {
constexpr uint8_t end_marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t level_change[] = {
    svc_stufftext, 'c', 'h', 'a', 'n', 'g', 'i', 'n', 'g', '\n', 0,
    svc_stufftext, 'r', 'e', 'c', 'o', 'n', 'n', 'e', 'c', 't', '\n', 0,
};
}  // namespace

void write_block(demo_sink& out, const uint8_t* data, size_t n) {
    uint8_t length[4];
    putlong(length, static_cast<int32_t>(n));
    out.write(length, 4);
    out.write(data, n);
}

std::span<const uint8_t> level_change_block() { return level_change; }

void write_end_marker(demo_sink& out) {
    out.write(end_marker, 4);
}

}  // namespace vorlix
