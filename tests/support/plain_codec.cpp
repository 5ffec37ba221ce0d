/*
 * Turns entity and player deltas from a demo block into full records and encodes records back into
 * deltas, in both cases as flags that announce the fields, then the fields. read_delta measures
 * one entity delta without moving the walk, apply_fields then reads its fields at the same
 * position, and the caller advances by the length afterwards. write_entity and write_player go the
 * other way: they compare a record with a reference and put out what differs. Both directions
 * depend on one field order, held in two tables and repeated by hand in write_entity.
 */
#include "support/plain_codec.hpp"

#include <cstring>

#include "common/byte_cursor.hpp"
#include "common/error.hpp"

namespace model {

using vorlix::entinfo;
using vorlix::plinfo;

namespace {

// The entity fields after the number, in wire order: the bit that announces each and its width
// in bytes (a width pair: the first bit a byte, the second 16 bits, both 32 bits).
enum class field : uint8_t {
    model, model2, model3, model4, frame8, frame16, skin, effects, renderfx,
    origin_x, origin_y, origin_z, angle_x, angle_y, angle_z, old_origin, sound, event, solid,
};
struct field_bits {
    field which;
    uint32_t bit;
    uint32_t bit2;  // the 16-bit bit of a width pair, else 0
    size_t width;   // of a plain field
};
// Row order is byte order, and it does not follow the bit values: origin_z (0x200) comes before
// angle_y (0x4). fields_length and apply_fields walk this table, while write_entity spells out the
// same order in its statements, so a change here has to be made there too.
constexpr field_bits wire_order[] = {
    {field::model, 0x800, 0, 1},         {field::model2, 0x100000, 0, 1},   {field::model3, 0x200000, 0, 1},
    {field::model4, 0x400000, 0, 1},     {field::frame8, 0x10, 0, 1},       {field::frame16, 0x20000, 0, 2},
    {field::skin, 0x10000, 0x2000000, 0}, {field::effects, 0x4000, 0x80000, 0}, {field::renderfx, 0x1000, 0x40000, 0},
    {field::origin_x, 0x1, 0, 2},        {field::origin_y, 0x2, 0, 2},      {field::origin_z, 0x200, 0, 2},
    {field::angle_x, 0x400, 0, 1},       {field::angle_y, 0x4, 0, 1},       {field::angle_z, 0x8, 0, 1},
    {field::old_origin, 0x1000000, 0, 6}, {field::sound, 0x4000000, 0, 1},  {field::event, 0x20, 0, 1},
    {field::solid, 0x8000000, 0, 2},
};

// Both bits of a pair together mean 4 bytes, not 1 + 2: for skin, 0x10000 alone gives 1, 0x2000000
// alone gives 2, and 0x2010000 gives 4. With neither bit the result is 0, which apply_fields takes
// as an absent field.
size_t pair_width(uint32_t bits, const field_bits& f) {
    bool a = bits & f.bit, b = bits & f.bit2;
    return a && b ? 4 : a ? 1 : b ? 2 : 0;
}

size_t fields_length(uint32_t bits) {
    size_t n = 0;
    for (const field_bits& f : wire_order) n += f.bit2 ? pair_width(bits, f) : (bits & f.bit) ? f.width : 0;
    return n;
}

int16_t s16_at(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)); }
int32_t s32_at(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A value of width 1 (unsigned), 2 (signed, as players read it) or 4.
int32_t value_at(const uint8_t* p, size_t width) { return width == 1 ? p[0] : width == 2 ? s16_at(p) : s32_at(p); }

// The player fields in wire order: bit, count of values, bytes each, and where they go.
struct player_field {
    uint32_t bit;
    int count;
    int width;
    bool is_signed;
    size_t offset;
};
// The rows are not sorted by bit: 0x1000 and 0x2000 come before 0x0400 and 0x0800 on the wire. The
// gun_frame row covers seven bytes in one go, 1 for gun_frame, 3 for gun_offset and 3 for
// gun_angles, which is why the assertion below pins their offsets.
constexpr player_field player_order[] = {
    {0x0001, 1, 1, false, offsetof(plinfo, movetype)},    {0x0002, 3, 2, true, offsetof(plinfo, origin)},
    {0x0004, 3, 2, true, offsetof(plinfo, velocity)},     {0x0008, 1, 1, false, offsetof(plinfo, movetime)},
    {0x0010, 1, 1, false, offsetof(plinfo, moveflags)},   {0x0020, 1, 2, true, offsetof(plinfo, gravity)},
    {0x0040, 3, 2, true, offsetof(plinfo, delta_angles)}, {0x0080, 3, 1, true, offsetof(plinfo, view_offset)},
    {0x0100, 3, 2, true, offsetof(plinfo, view_angles)},  {0x0200, 3, 1, true, offsetof(plinfo, kick_angles)},
    {0x1000, 1, 1, false, offsetof(plinfo, gun_index)},   {0x2000, 7, 1, false, offsetof(plinfo, gun_frame)},
    {0x0400, 4, 1, false, offsetof(plinfo, blend)},       {0x0800, 1, 1, false, offsetof(plinfo, fov)},
    {0x4000, 1, 1, false, offsetof(plinfo, view_flags)},
};
// gun_frame, gun_offset and gun_angles lie one after another, as the wire sends them
static_assert(offsetof(plinfo, gun_offset) == offsetof(plinfo, gun_frame) + 1 &&
              offsetof(plinfo, gun_angles) == offsetof(plinfo, gun_offset) + 3);

// The bytes of value v written in the width its value needs: 1 while it fits a byte, 2 while
// it fits a signed 16-bit number, else 4.
size_t width_of(uint32_t v) { return (v & 0xFFFF8000u) ? 4 : (v & 0xFF00u) ? 2 : 1; }

// Writes low byte first and moves p past what it wrote. It knows no end, so the caller must supply
// a buffer large enough for the whole message.
struct writer {
    uint8_t* p;
    void u8(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void sized(uint32_t v, size_t width) { width == 1 ? u8(v) : width == 2 ? u16(v) : u32(v); }
};

}  // namespace

// The walk stays where it is: the bytes are read through a local cursor, so apply_fields can be
// given the same walk afterwards.
delta read_delta(const vorlix::block_walk& walk) {
    vorlix::byte_cursor c = walk.message();
    uint32_t bits = c.readchar();
    // Bits 0x80, 0x8000 and 0x800000 each say that one more flag byte follows. The tests must run
    // in this order, since the bit tested next arrives with the byte just read.
    if (bits & 0x80) bits |= c.readchar() << 8;
    if (bits & 0x8000) bits |= c.readchar() << 16;
    if (bits & 0x800000) bits |= static_cast<uint32_t>(c.readchar()) << 24;
    int number = (bits & 0x100) ? c.readshort() : static_cast<int>(c.readchar());
    size_t header = static_cast<size_t>(c.pos - walk.inptr);
    if (number == 0) return {0, bits, header, header};
    if (number < 1 || number >= vorlix::max_entities) vorlix::error("bad entity number in %s", walk.demo_path);
    size_t length = header + fields_length(bits);
    walk.message().need(length);
    return {number, bits, header, length};
}

// Fields that are not announced keep what e already holds, so e has to be the reference record on
// entry. Presence is not touched here: active is left to the caller.
void apply_fields(const vorlix::block_walk& walk, const delta& d, entinfo& e) {
    const uint8_t* p = walk.inptr + d.header;
    for (const field_bits& f : wire_order) {
        size_t width = f.bit2 ? pair_width(d.bits, f) : (d.bits & f.bit) ? f.width : 0;
        if (width == 0) continue;
        switch (f.which) {
            case field::model: e.model = p[0]; break;
            case field::model2: e.model2 = p[0]; break;
            case field::model3: e.model3 = p[0]; break;
            case field::model4: e.model4 = p[0]; break;
            case field::frame8: e.animframe = p[0]; break;
            case field::frame16: e.animframe = static_cast<uint16_t>(s16_at(p)); break;
            case field::skin: {
                int32_t v = value_at(p, width);
                e.skin_hi = v >> 8;
                e.skin_lo = v & 0xFF;
                break;
            }
            case field::effects: e.effects = static_cast<uint32_t>(value_at(p, width)); break;
            case field::renderfx: e.renderflags = static_cast<uint32_t>(value_at(p, width)); break;
            case field::origin_x: e.origin[0] = s16_at(p); break;
            case field::origin_y: e.origin[1] = s16_at(p); break;
            case field::origin_z: e.origin[2] = s16_at(p); break;
            case field::angle_x: e.angles[0] = p[0]; break;
            case field::angle_y: e.angles[1] = p[0]; break;
            case field::angle_z: e.angles[2] = p[0]; break;
            case field::old_origin:
                for (int k = 0; k < 3; ++k) e.old_origin[k] = s16_at(p + 2 * k);
                break;
            case field::sound: e.sound = p[0]; break;
            case field::event: e.event = p[0]; break;
            case field::solid: e.solid = static_cast<uint16_t>(s16_at(p)); break;
        }
        p += width;
    }
}

// p must already hold the reference's player, because a field or stat that is not announced is
// left as it is.
size_t read_player(const vorlix::block_walk& walk, const vorlix::settings& config, plinfo& p) {
    vorlix::byte_cursor c = walk.message();
    c.skip(1);
    const uint32_t bits = static_cast<uint32_t>(c.readshort()) & 0xFFFF;
    auto* record = reinterpret_cast<uint8_t*>(&p);
    for (const player_field& f : player_order) {
        if (!(bits & f.bit)) continue;
        for (int k = 0; k < f.count; ++k) {
            if (f.width == 1) {
                record[f.offset + static_cast<size_t>(k)] = static_cast<uint8_t>(c.readchar());
            } else {
                int16_t v = static_cast<int16_t>(c.readshort());
                std::memcpy(record + f.offset + 2 * static_cast<size_t>(k), &v, 2);
            }
        }
    }
    if ((bits & 0x0800) && config.on(vorlix::f_setfov)) p.fov = static_cast<uint8_t>(config.p_setfov);
    const uint32_t mask = static_cast<uint32_t>(c.readlong());
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) p.stat[i] = static_cast<int16_t>(c.readshort());
    // Cleared after the stats are read, whether or not stat 11 was sent, so that a value taken
    // over from the reference goes too.
    if (config.on(vorlix::f_computer)) p.stat[11] = 0;
    return static_cast<size_t>(c.pos - walk.inptr);
}

// The fields go to a local buffer first, since the flags in front of them are complete once all
// comparisons are done. A result of 0 means that nothing was written to out.
size_t write_entity(int i, const entinfo& n, const entinfo& r, const entinfo& baseline, uint8_t* out) {
    if (!n.active && !r.active) return 0;
    uint8_t fields[64];
    writer w{fields};
    uint32_t bits = 0;
    if (!n.active) {
        // A removal carries no fields. Entity 300 leaving is written as C0 01 2C 01: flags 0x1C0,
        // then the number in 16 bits.
        bits = 0x40;
    } else {
        // an entity that enters is sent against its baseline
        const entinfo& c = r.active ? r : baseline;
        auto byte_field = [&](uint32_t now, uint32_t was, uint32_t bit) {
            if (now != was) w.u8(now), bits |= bit;
        };
        auto word_field = [&](uint32_t now, uint32_t was, uint32_t bit) {
            if (now != was) w.u16(now), bits |= bit;
        };
        // A value of 0x8000 takes 4 bytes although 2 would hold it, because value_at reads 2 bytes
        // as signed: 0x7FFF goes out under bit16, 0x8000 under both bits.
        auto paired = [&](uint32_t now, bool differs, uint32_t bit8, uint32_t bit16) {
            if (!differs) return;
            size_t width = width_of(now);
            w.sized(now, width);
            bits |= width == 4 ? bit8 | bit16 : width == 2 ? bit16 : bit8;
        };
        byte_field(n.model, c.model, 0x800);
        byte_field(n.model2, c.model2, 0x100000);
        byte_field(n.model3, c.model3, 0x200000);
        byte_field(n.model4, c.model4, 0x400000);
        if (n.animframe != c.animframe) {
            if (n.animframe > 0xFF)
                w.u16(n.animframe), bits |= 0x20000;
            else
                w.u8(n.animframe), bits |= 0x10;
        }
        const uint32_t skin = static_cast<uint32_t>(n.skin_lo) | static_cast<uint32_t>(n.skin_hi) << 8;
        paired(skin, n.skin_lo != c.skin_lo || n.skin_hi != c.skin_hi, 0x10000, 0x2000000);
        paired(n.effects, n.effects != c.effects, 0x4000, 0x80000);
        paired(n.renderflags, n.renderflags != c.renderflags, 0x1000, 0x40000);
        word_field(static_cast<uint16_t>(n.origin[0]), static_cast<uint16_t>(c.origin[0]), 0x1);
        word_field(static_cast<uint16_t>(n.origin[1]), static_cast<uint16_t>(c.origin[1]), 0x2);
        word_field(static_cast<uint16_t>(n.origin[2]), static_cast<uint16_t>(c.origin[2]), 0x200);
        byte_field(n.angles[0], c.angles[0], 0x400);
        byte_field(n.angles[1], c.angles[1], 0x4);
        byte_field(n.angles[2], c.angles[2], 0x8);
        // where the entity was: against where the reference has it now, as servers send it
        if (n.old_origin[0] != c.origin[0] || n.old_origin[1] != c.origin[1] || n.old_origin[2] != c.origin[2]) {
            for (int k = 0; k < 3; ++k) w.u16(static_cast<uint16_t>(n.old_origin[k]));
            bits |= 0x1000000;
        }
        byte_field(n.sound, c.sound, 0x4000000);
        // An event is sent whenever it is set, without a comparison: it belongs to a single frame,
        // so the same event in the reference does not stand in for it.
        if (n.event) w.u8(n.event), bits |= 0x20;
        word_field(n.solid, c.solid, 0x8000000);
    }
    // This bit describes the number, not a change, so the test that follows masks it out. An
    // entity that enters gets past that test even with no difference, and its bare header is what
    // makes a reader mark it active.
    if (i >= 256) bits |= 0x100;
    // nothing differs from a reference that holds the entity: nothing is sent
    if ((bits & ~0x180u) == 0 && r.active) return 0;
    // From the top down, since each continuation bit lies in the byte below the one it announces
    // and may itself make that byte necessary. With solid alone, 0x8000000 grows to 0x8808080, and
    // the flag bytes are 80 80 80 08.
    if (bits & 0xFF000000u) bits |= 0x800000;
    if (bits & 0x00FF0000u) bits |= 0x8000;
    if (bits & 0x0000FF00u) bits |= 0x80;
    writer o{out};
    o.u8(bits);
    if (bits & 0x80) o.u8(bits >> 8);
    if (bits & 0x8000) o.u8(bits >> 16);
    if (bits & 0x800000) o.u8(bits >> 24);
    if (bits & 0x100)
        o.u16(static_cast<uint32_t>(i));
    else
        o.u8(static_cast<uint32_t>(i));
    for (uint8_t* f = fields; f < w.p; ++f) o.u8(*f);
    return static_cast<size_t>(o.p - out);
}

// p against an equal q still gives 7 bytes: the type, two flag bytes and a stat mask of 0. The
// flags and the mask are filled in after the values they announce have been written.
size_t write_player(const plinfo& p, const plinfo& q, uint8_t* out) {
    writer w{out};
    w.u8(17);
    uint8_t* flags = w.p;
    w.u16(0);
    const auto* now = reinterpret_cast<const uint8_t*>(&p);
    const auto* was = reinterpret_cast<const uint8_t*>(&q);
    uint32_t bits = 0;
    for (const player_field& f : player_order) {
        size_t size = static_cast<size_t>(f.count * f.width);
        if (std::memcmp(now + f.offset, was + f.offset, size) == 0) continue;
        bits |= f.bit;
        for (int k = 0; k < f.count; ++k) {
            if (f.width == 1) {
                w.u8(now[f.offset + static_cast<size_t>(k)]);
            } else {
                int16_t v;
                std::memcpy(&v, now + f.offset + 2 * static_cast<size_t>(k), 2);
                w.u16(static_cast<uint16_t>(v));
            }
        }
    }
    flags[0] = static_cast<uint8_t>(bits);
    flags[1] = static_cast<uint8_t>(bits >> 8);
    uint8_t* mask_at = w.p;
    w.u32(0);
    uint32_t mask = 0;
    for (int i = 0; i < 32; ++i) {
        if (p.stat[i] == q.stat[i]) continue;
        mask |= 1u << i;
        w.u16(static_cast<uint16_t>(p.stat[i]));
    }
    writer{mask_at}.u32(mask);
    return static_cast<size_t>(w.p - out);
}

}  // namespace model
