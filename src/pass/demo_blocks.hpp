#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/cleanup_signals.hpp"
#include "io/demo_sink.hpp"
#include "io/input_file.hpp"

namespace vorlix {

// One demo block: the length, then the bytes.
void write_block(demo_sink& out, const uint8_t* data, size_t n);
void write_end_marker(demo_sink& out);

// What a server sends on a level change, as a block of its own between two levels: a player
// that reads "reconnect" without "changing" first disconnects and ends the demo.
std::span<const uint8_t> level_change_block();

}  // namespace vorlix
