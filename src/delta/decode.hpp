#pragma once

#include <cstdint>

#include "delta/layout.hpp"
#include "delta/records.hpp"
#include "stream/byte_cursor.hpp"

namespace vorlix {

unsigned readchar(byte_cursor* c);
int readshort(byte_cursor* c);
int32_t readlong(byte_cursor* c);
void readchars(byte_cursor* c, uint8_t out[3]);
void readshorts(byte_cursor* c, int16_t out[3]);
// One width-coded field: both bits a 32-bit value, a alone a byte, b alone a signed short.
void bl_read(int32_t* field, uint32_t bits, uint32_t a, uint32_t b, byte_cursor* c);

// Applies the entity delta at inptr to target (baseline or a frame array); returns its number,
// 0 at the end of a list.
int16_t parse_baseline(entinfo* target);
// Applies the playerinfo message at inptr to plinf[fnindex] and drops it.
void parse_playerinfo();

}  // namespace vorlix
