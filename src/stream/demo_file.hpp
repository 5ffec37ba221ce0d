#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/cleanup_signals.hpp"
#include "stream/demo_sink.hpp"
#include "stream/input_file.hpp"

namespace vorlix {

// One demo block: the length, then the bytes.
void write_block(demo_sink& out, const uint8_t* data, size_t n);
void write_end_marker(demo_sink& out);

}  // namespace vorlix
