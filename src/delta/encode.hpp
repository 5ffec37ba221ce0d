#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/records.hpp"

namespace vorlix {

// Each writes the value little-endian at the cursor, advances it and ORs bit into the flags.
void writechar(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit);
void writeshort(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit);
void writelong(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit);
void writechars(uint8_t** cursor, const uint8_t values[3], uint32_t* flags, uint32_t bit);
void writeshorts(uint8_t** cursor, const int16_t values[3], uint32_t* flags, uint32_t bit);

// The player record p as a playerinfo message against q; returns its length (7 to 120).
size_t write_playerinfo(const plinfo* p, const plinfo* q, uint8_t* out);
// The entity array n as a packetentities message against r; returns its length.
size_t write_packetentities(const entinfo* n, const entinfo* r, uint8_t* out);

}  // namespace vorlix
