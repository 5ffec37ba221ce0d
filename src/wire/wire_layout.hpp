#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/bits_set.hpp"
#include "common/byte_order.hpp"
#include "wire/records.hpp"

namespace vorlix {

// Entity delta header bits that carry no field of their own.
constexpr uint32_t u_remove = 0x40;
constexpr uint32_t u_morebits1 = 0x80;
constexpr uint32_t u_number16 = 0x100;
constexpr uint32_t u_morebits2 = 0x8000;
constexpr uint32_t u_morebits3 = 0x800000;

enum class ent_form : uint8_t {
    byte,    // 1 byte
    word,    // 2 bytes
    pair,    // width pair: first bit 1 byte, second 2 bytes, both 4 bytes
    triple,  // 3 x 2 bytes
};

// How a record member is held.
enum class ent_store : uint8_t { u8, u16, s16, u32, skin, s16x3 };

// When the encoder writes the row.
enum class ent_rule : uint8_t {
    differs,
    differs_small,   // differs and fits a byte
    differs_large,   // differs and does not fit a byte
    differs_pair,    // differs; the width is chosen from the value
    against_origin,  // differs from the comparison record's origin
    nonzero,         // never compared
};

// How the text of a demo (-dump) writes a value: as sent, or a coordinate in the game's units
// (the wire has eighths).
enum class text_kind : uint8_t { plain, coordinate };

struct ent_field {
    uint32_t bit;
    uint32_t bit2;  // second bit of a width pair
    ent_form form;
    ent_store store;
    ent_rule rule;
    uint16_t offset;
    const char* name;  // in the text of a demo
    text_kind kind = text_kind::plain;
};

// One row per wire field, in wire order after the entity number.
constexpr ent_field entity_fields[] = {
    {0x800, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, model), "model"},
    {0x100000, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, model2), "model2"},
    {0x200000, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, model3), "model3"},
    {0x400000, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, model4), "model4"},
    {0x10, 0, ent_form::byte, ent_store::u16, ent_rule::differs_small,
     offsetof(entinfo, animframe), "frame"},
    // with 0x10 too: a byte, then a short; the short counts
    {0x20000, 0, ent_form::word, ent_store::u16, ent_rule::differs_large,
     offsetof(entinfo, animframe), "frame16"},
    {0x10000, 0x2000000, ent_form::pair, ent_store::skin, ent_rule::differs_pair,
     offsetof(entinfo, skin_lo), "skin"},
    {0x4000, 0x80000, ent_form::pair, ent_store::u32, ent_rule::differs_pair,
     offsetof(entinfo, effects), "effects"},
    {0x1000, 0x40000, ent_form::pair, ent_store::u32, ent_rule::differs_pair,
     offsetof(entinfo, renderflags), "renderfx"},
    {0x1, 0, ent_form::word, ent_store::s16, ent_rule::differs, offsetof(entinfo, origin), "origin_x", text_kind::coordinate},
    {0x2, 0, ent_form::word, ent_store::s16, ent_rule::differs, offsetof(entinfo, origin) + 2, "origin_y", text_kind::coordinate},
    {0x200, 0, ent_form::word, ent_store::s16, ent_rule::differs, offsetof(entinfo, origin) + 4, "origin_z", text_kind::coordinate},
    {0x400, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, angles), "angle_x"},
    {0x4, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, angles) + 1, "angle_y"},
    {0x8, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, angles) + 2, "angle_z"},
    {0x1000000, 0, ent_form::triple, ent_store::s16x3, ent_rule::against_origin,
     offsetof(entinfo, old_origin), "old_origin", text_kind::coordinate},
    {0x4000000, 0, ent_form::byte, ent_store::u8, ent_rule::differs, offsetof(entinfo, sound), "sound"},
    // events are not delta compressed: written whenever set
    {0x20, 0, ent_form::byte, ent_store::u8, ent_rule::nonzero, offsetof(entinfo, event), "event"},
    {0x8000000, 0, ent_form::word, ent_store::u16, ent_rule::differs, offsetof(entinfo, solid), "solid"},
};
constexpr size_t entity_field_count = sizeof entity_fields / sizeof entity_fields[0];

constexpr uint32_t entity_header_bits =
    u_remove | u_morebits1 | u_number16 | u_morebits2 | u_morebits3;
// Bits the format defines but no field or header uses.
constexpr uint32_t entity_unused_bits = 0x2000 | 0xF0000000u;

constexpr bool entity_rows_disjoint() {
    uint32_t seen = entity_header_bits;
    for (const auto& f : entity_fields) {
        uint32_t bits = f.bit | f.bit2;
        if (seen & bits) return false;
        seen |= bits;
    }
    return (seen | entity_unused_bits) == 0xFFFFFFFFu;
}
static_assert(entity_rows_disjoint(), "entity delta rows overlap or leave a bit undefined");

// Record members by the layout's offsets.
inline uint32_t load_member(const entinfo& e, ent_store store, uint16_t offset) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&e) + offset;
    switch (store) {
        case ent_store::u8: return *p;
        case ent_store::u16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case ent_store::s16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return static_cast<uint32_t>(v);
        }
        case ent_store::u32: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case ent_store::skin: return static_cast<uint32_t>(skin_value(e));
        case ent_store::s16x3: break;
    }
    return 0;
}

inline void store_member(entinfo& e, ent_store store, uint16_t offset, uint32_t value) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&e) + offset;
    switch (store) {
        case ent_store::u8: *p = static_cast<uint8_t>(value); break;
        case ent_store::u16:
        case ent_store::s16: {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p, &v, 2);
            break;
        }
        case ent_store::u32: std::memcpy(p, &value, 4); break;
        case ent_store::skin:
            e.skin_hi = static_cast<int32_t>(value) >> 8;
            e.skin_lo = static_cast<int32_t>(value & 0xff);
            break;
        case ent_store::s16x3: break;
    }
}

// Width of a width pair: both arguments are the flag bits masked with one bit of the pair.
constexpr int bl_bytes(uint32_t first, uint32_t second) {
    if (first && second) return 4;
    if (first) return 1;
    if (second) return 2;
    return 0;
}

constexpr int field_bytes(const ent_field& f, uint32_t bits) {
    switch (f.form) {
        case ent_form::byte: return (bits & f.bit) ? 1 : 0;
        case ent_form::word: return (bits & f.bit) ? 2 : 0;
        case ent_form::triple: return (bits & f.bit) ? 6 : 0;
        case ent_form::pair: return bl_bytes(bits & f.bit, bits & f.bit2);
    }
    return 0;
}

// Bytes of the fields that the flag bits announce, summed per flag byte from tables made from
// the rows. A width pair's first bit alone is 1 byte and its second alone 2, so each bit adds
// that much; both together are 4, one more than the sum.
struct field_length_tables {
    uint8_t by_byte[4][256];
};

constexpr int bit_bytes(const ent_field& f, uint32_t bit) {
    if (f.form != ent_form::pair) return field_bytes(f, bit);
    if (bit & f.bit) return 1;
    if (bit & f.bit2) return 2;
    return 0;
}

constexpr field_length_tables make_field_length_tables() {
    field_length_tables t{};
    for (int k = 0; k < 4; ++k)
        for (uint32_t v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b)
                if (v & (1u << b))
                    for (const auto& f : entity_fields)
                        t.by_byte[k][v] = static_cast<uint8_t>(t.by_byte[k][v] + bit_bytes(f, 1u << (8 * k + b)));
    return t;
}
constexpr field_length_tables field_lengths = make_field_length_tables();

// The width pairs' two bits each, picked from the rows.
struct pair_bits {
    uint32_t first[3];
    uint32_t second[3];
};
constexpr pair_bits make_pair_bits() {
    pair_bits p{};
    int k = 0;
    for (const auto& f : entity_fields)
        if (f.form == ent_form::pair && k < 3) p.first[k] = f.bit, p.second[k] = f.bit2, ++k;
    return p;
}
constexpr pair_bits width_pairs = make_pair_bits();
static_assert(width_pairs.first[2] != 0, "three width pairs");

constexpr int bit_position(uint32_t bit) {
    int n = 0;
    while (bit > 1) bit >>= 1, ++n;
    return n;
}

// 1 for each width pair whose two bits are both set.
template <int K>
constexpr size_t both_of_pair(uint32_t bits) {
    constexpr int a = bit_position(width_pairs.first[K]);
    constexpr int b = bit_position(width_pairs.second[K]);
    return ((bits >> a) & (bits >> b)) & 1u;
}

// The second bit of every width pair lies in the upper two flag bytes, which most deltas (an
// entity moving, turning, animating) leave empty.
static_assert(((width_pairs.second[0] | width_pairs.second[1] | width_pairs.second[2]) & 0xFFFFu) == 0);

constexpr size_t entity_field_length(uint32_t bits) {
    size_t n = static_cast<size_t>(field_lengths.by_byte[0][bits & 0xFF]) + field_lengths.by_byte[1][(bits >> 8) & 0xFF];
    if (bits & 0xFFFF0000u)
        n += static_cast<size_t>(field_lengths.by_byte[2][(bits >> 16) & 0xFF]) + field_lengths.by_byte[3][bits >> 24] +
             both_of_pair<0>(bits) + both_of_pair<1>(bits) + both_of_pair<2>(bits);
    return n;
}

constexpr size_t entity_field_length_by_rows(uint32_t bits) {
    size_t n = 0;
    for (const auto& f : entity_fields) n += static_cast<size_t>(field_bytes(f, bits));
    return n;
}
constexpr bool lengths_agree_with_rows() {
    // every pair of bits, and a few mixed words
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            uint32_t bits = (1u << a) | (1u << b);
            if (entity_field_length(bits) != entity_field_length_by_rows(bits)) return false;
        }
    for (uint32_t bits : {0xFFFFFFFFu, 0x0BADF00Du, 0x02090000u, 0x000C5000u, 0x12345678u})
        if (entity_field_length(bits) != entity_field_length_by_rows(bits)) return false;
    return true;
}
static_assert(lengths_agree_with_rows());

// The longest entity delta: the header (4 flag bytes, a 16-bit number) and every field.
constexpr size_t longest_entity_delta = 6 + entity_field_length_by_rows(0xFFFFFFFF);

// Player delta: one row per group, in wire order (0x1000 and 0x2000 stand before 0x400).
struct pl_field {
    uint16_t bit;
    uint8_t count;  // elements
    uint8_t width;  // bytes per element
    uint16_t offset;
    const char* name;  // in the text of a demo
    text_kind kind = text_kind::plain;
    bool is_signed = false;
};

constexpr pl_field player_fields[] = {
    {0x0001, 1, 1, offsetof(plinfo, movetype), "pm_type"},
    {0x0002, 3, 2, offsetof(plinfo, origin), "origin", text_kind::coordinate, true},
    {0x0004, 3, 2, offsetof(plinfo, velocity), "velocity", text_kind::coordinate, true},
    {0x0008, 1, 1, offsetof(plinfo, movetime), "pm_time"},
    {0x0010, 1, 1, offsetof(plinfo, moveflags), "pm_flags"},
    {0x0020, 1, 2, offsetof(plinfo, gravity), "gravity", text_kind::plain, true},
    {0x0040, 3, 2, offsetof(plinfo, delta_angles), "delta_angles", text_kind::plain, true},
    {0x0080, 3, 1, offsetof(plinfo, view_offset), "viewoffset", text_kind::plain, true},
    {0x0100, 3, 2, offsetof(plinfo, view_angles), "viewangles", text_kind::plain, true},
    {0x0200, 3, 1, offsetof(plinfo, kick_angles), "kick_angles", text_kind::plain, true},
    {0x1000, 1, 1, offsetof(plinfo, gun_index), "gunindex"},
    {0x2000, 7, 1, offsetof(plinfo, gun_frame), "gun"},  // gun_frame, gun_offset, gun_angles
    {0x0400, 4, 1, offsetof(plinfo, blend), "blend"},
    {0x0800, 1, 1, offsetof(plinfo, fov), "fov"},
    {0x4000, 1, 1, offsetof(plinfo, view_flags), "rdflags"},
};
constexpr uint16_t ps_fov = 0x0800;

// The statistics of a player record: a 32-bit mask, then two bytes for each statistic it names,
// in the order of their numbers.
constexpr size_t player_stats_length(uint32_t mask) { return 2 * static_cast<size_t>(bits_set(mask)); }
// Where a statistic's value stands among the values.
constexpr size_t player_stat_offset(uint32_t mask, int stat) { return 2 * bits_set(mask & ((1u << stat) - 1)); }

// A player group's values as they lie on the wire into its members: bytes as they come, words
// signed, little-endian.
inline void store_player_group(uint8_t* member, const uint8_t* in, int count, int width) {
    if (width == 1) {
        std::memcpy(member, in, static_cast<size_t>(count));
        return;
    }
    for (int k = 0; k < count; ++k) {
        int16_t v = static_cast<int16_t>(getshort(in + 2 * k));
        std::memcpy(member + 2 * k, &v, 2);
    }
}
// The statistics a mask announces, one word each from values on, in order of their numbers;
// returns the end of the words.
inline const uint8_t* store_player_stats(uint32_t mask, const uint8_t* values, int16_t (&stat)[32]) {
    for (uint32_t m = mask; m; m &= m - 1, values += 2) stat[__builtin_ctz(m)] = static_cast<int16_t>(getshort(values));
    return values;
}

static_assert(offsetof(plinfo, gun_angles) == offsetof(plinfo, gun_frame) + 4,
              "the gun group must lie in one piece");

constexpr bool player_rows_disjoint() {
    unsigned seen = 0x8000;  // carries nothing
    for (const auto& f : player_fields) {
        if (seen & f.bit) return false;
        seen |= f.bit;
    }
    return seen == 0xFFFF;
}
static_assert(player_rows_disjoint(), "player delta rows overlap or leave a bit undefined");

// Bytes of the player fields that the flag word announces; stops at the row of bit `until`.
constexpr size_t player_field_length(unsigned bits, uint16_t until = 0) {
    size_t n = 0;
    for (const auto& f : player_fields) {
        if (f.bit == until) break;
        if (bits & f.bit) n += static_cast<size_t>(f.count) * f.width;
    }
    return n;
}
static_assert(player_field_length(0x7FFF) == 49);

// The same from two tables, by the low and the high byte of the flag word.
struct player_length_tables {
    uint8_t low[256];
    uint8_t high[256];
};
constexpr player_length_tables make_player_length_tables() {
    player_length_tables t{};
    for (unsigned v = 0; v < 256; ++v) {
        t.low[v] = static_cast<uint8_t>(player_field_length(v));
        t.high[v] = static_cast<uint8_t>(player_field_length(v << 8));
    }
    return t;
}
constexpr player_length_tables player_lengths = make_player_length_tables();

// The rows that stand before the fov row in wire order.
constexpr unsigned rows_before(uint16_t until) {
    unsigned mask = 0;
    for (const auto& f : player_fields) {
        if (f.bit == until) break;
        mask |= f.bit;
    }
    return mask;
}
constexpr unsigned before_fov = rows_before(ps_fov);

constexpr size_t player_fields_length(unsigned bits) {
    return static_cast<size_t>(player_lengths.low[bits & 0xFF]) + player_lengths.high[(bits >> 8) & 0xFF];
}
static_assert(player_fields_length(0x7FFF) == 49 && player_fields_length(0x7FFF & before_fov) == player_field_length(0x7FFF, ps_fov));

// Sound flags and the fields they announce, in wire order after the flags and the sound number.
struct sound_field {
    unsigned bit;
    const char* name;
    int width;  // 1 a byte, 2 a short, 6 three coordinates
};
constexpr sound_field sound_fields[] = {
    {0x01, "volume", 1}, {0x02, "attenuation", 1}, {0x10, "offset", 1}, {0x08, "entity", 2}, {0x04, "origin", 6},
};
constexpr unsigned sound_defined = 0x1F;
// The bytes of the fields the flags announce.
constexpr size_t sound_fields_length(unsigned flags) {
    size_t n = 0;
    for (const sound_field& f : sound_fields)
        if (flags & f.bit) n += static_cast<size_t>(f.width);
    return n;
}
static_assert(sound_fields_length(sound_defined) == 11);

// The shortest width of a width pair for a value as read: a byte, a signed short, else 4 bytes.
constexpr int shortest_pair(int32_t v) { return v >= 0 && v <= 255 ? 1 : (v >= -32768 && v <= 32767 ? 2 : 4); }

// The header bits a delta of these field bits and this number takes in its shortest form.
constexpr uint32_t shortest_header(uint32_t bits, int number) {
    bits &= ~(u_morebits1 | u_morebits2 | u_morebits3 | u_number16 | entity_unused_bits);
    if (number > 255 || number < 0) bits |= u_number16;
    if (bits & 0xFF000000u) bits |= u_morebits3;
    if (bits & 0xFFFF0000u) bits |= u_morebits2;
    if (bits & 0xFFFFFF00u) bits |= u_morebits1;
    return bits;
}

}  // namespace vorlix
