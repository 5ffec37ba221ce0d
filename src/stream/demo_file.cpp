/*
 * Writes a demo's framing: a four-byte length before each block's bytes, and a closing marker that
 * reads as length -1.
 */
#include "stream/demo_file.hpp"

#include "common/byte_order.hpp"

namespace vorlix {

namespace {
constexpr uint8_t end_marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

void write_block(demo_sink& out, const uint8_t* data, size_t n) {
    uint8_t length[4];
    putlong(length, static_cast<int32_t>(n));
    out.write(length, 4);
    out.write(data, n);
}

void write_end_marker(demo_sink& out) {
    out.write(end_marker, 4);
}

}  // namespace vorlix
