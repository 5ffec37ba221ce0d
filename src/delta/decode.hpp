#pragma once

#include <cstdint>

#include "common/byte_cursor.hpp"
#include "stream/records.hpp"
#include "stream/wire_layout.hpp"

namespace vorlix {

class block_walk;
class frame_ring;

unsigned readchar(byte_cursor* c);
int readshort(byte_cursor* c);
int32_t readlong(byte_cursor* c);
void readchars(byte_cursor* c, uint8_t out[3]);
void readshorts(byte_cursor* c, int16_t out[3]);
// One width-coded field: both bits a 32-bit value, a alone a byte, b alone a signed short.
void bl_read(int32_t* field, uint32_t bits, uint32_t a, uint32_t b, byte_cursor* c);

// Where an entity delta goes: a spawnbaseline's into the baseline, a packetentities' into the
// current frame of the ring.
enum class delta_target { baseline, frame };

// Applies the entity delta at inptr to the ring's record it names; returns its number, 0 at
// the end of a list.
int16_t parse_baseline(frame_ring& ring, block_walk& walk, delta_target into);
// Applies the playerinfo message at inptr to the ring's current player record and drops it.
void parse_playerinfo(frame_ring& ring, block_walk& walk);

}  // namespace vorlix
