#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/records.hpp"

namespace vorlix {

// Each writes the value little-endian at the cursor, advances it and ORs bit into the flags.
void writechar(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit);
void writeshort(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit);
void writelong(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit);
void writeshorts(uint8_t** cursor, const int16_t values[3], uint32_t* flags, uint32_t bit);

// The player record p as a playerinfo message against q; returns its length (7 to 120).
size_t write_playerinfo(const plinfo* p, const plinfo* q, uint8_t* out);
// The length write_playerinfo gives, without writing.
size_t playerinfo_length(const plinfo* p, const plinfo* q);
// The delta of entity number against ref (base when ref is not active) as a packetentities
// list has it; returns its length, 0 when nothing is sent.
size_t write_entity_delta(int number, const entinfo& now, const entinfo& ref, const entinfo& base, uint8_t* out);

// Its length, without writing; 0 also where neither record is active.
size_t entity_delta_length(int number, const entinfo& now, const entinfo& ref, const entinfo& base);

// Which records of an array are active: bit i of word i / 64.
constexpr int active_words = max_entities / 64;
struct active_set {
    uint64_t word[active_words];
};

// The entity array n as a packetentities message against r, walking the entities active in
// either array (with `visit`, only those of them in it: the caller knows the others are
// unchanged; `words`: the sets are empty beyond their first words); returns its length. An
// entity that enters is compared with its baseline record.
size_t write_active_entities(const entinfo* n, const active_set& n_active, const entinfo* r,
                             const active_set& r_active, const entinfo* baseline, uint8_t* out,
                             const active_set* visit = nullptr, int words = active_words);

}  // namespace vorlix
