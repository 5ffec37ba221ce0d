#include "delta/encode.hpp"

#include <cstring>

#include "delta/decode.hpp"
#include "delta/layout.hpp"
#include "stream/byte_order.hpp"

namespace vorlix {

namespace {
constexpr uint8_t svc_playerinfo = 17;
constexpr uint8_t svc_packetentities = 18;
}  // namespace

void writechar(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit) {
    *(*cursor)++ = static_cast<uint8_t>(value);
    *flags |= bit;
}

void writeshort(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit) {
    putshort(*cursor, static_cast<int>(value & 0xFFFF));
    *cursor += 2;
    *flags |= bit;
}

void writelong(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit) {
    putlong(*cursor, static_cast<int32_t>(value));
    *cursor += 4;
    *flags |= bit;
}

void writechars(uint8_t** cursor, const uint8_t values[3], uint32_t* flags, uint32_t bit) {
    for (int k = 0; k < 3; ++k) writechar(cursor, values[k], flags, bit);
}

void writeshorts(uint8_t** cursor, const int16_t values[3], uint32_t* flags, uint32_t bit) {
    for (int k = 0; k < 3; ++k) writeshort(cursor, static_cast<uint16_t>(values[k]), flags, bit);
}

size_t write_playerinfo(const plinfo* p, const plinfo* q, uint8_t* out) {
    uint8_t* cursor = out;
    uint32_t bits = 0;
    *cursor++ = svc_playerinfo;
    uint8_t* flag_word = cursor;
    cursor += 2;
    const uint8_t* new_record = reinterpret_cast<const uint8_t*>(p);
    const uint8_t* old_record = reinterpret_cast<const uint8_t*>(q);
    for (const auto& f : player_fields) {
        size_t size = static_cast<size_t>(f.count) * f.width;
        if (std::memcmp(new_record + f.offset, old_record + f.offset, size) == 0) continue;
        for (int k = 0; k < f.count; ++k) {
            if (f.width == 1) {
                writechar(&cursor, new_record[f.offset + k], &bits, f.bit);
            } else {
                int16_t v;
                std::memcpy(&v, new_record + f.offset + 2 * k, 2);
                writeshort(&cursor, static_cast<uint16_t>(v), &bits, f.bit);
            }
        }
    }
    putshort(flag_word, static_cast<int>(bits & 0xFFFF));
    uint8_t* mask_at = cursor;
    cursor += 4;
    uint32_t mask = 0;
    for (int i = 0; i < 32; ++i)
        if (p->stat[i] != q->stat[i])
            writeshort(&cursor, static_cast<uint16_t>(p->stat[i]), &mask, 1u << i);
    putlong(mask_at, static_cast<int32_t>(mask));
    return static_cast<size_t>(cursor - out);
}

namespace {
bool same_origin(const int16_t a[3], const int16_t b[3]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Writes a width-coded value: a byte, a signed short for 0x100..0x7FFF, else the long.
void write_pair(uint8_t** cursor, uint32_t value, uint32_t* bits, const ent_field& f) {
    if (value & 0xFFFF8000u) {
        writelong(cursor, value, bits, f.bit | f.bit2);
    } else if (value & 0xFF00u) {
        writeshort(cursor, value, bits, f.bit2);
    } else {
        writechar(cursor, value, bits, f.bit);
    }
}

void write_fields(uint8_t** cursor, const entinfo& n, const entinfo& c, uint32_t* bits) {
    for (const auto& f : entity_fields) {
        switch (f.rule) {
            case ent_rule::against_origin:
                // a player takes old_origin from the reference's origin unless it is sent
                if (!same_origin(n.old_origin, c.origin)) writeshorts(cursor, n.old_origin, bits, f.bit);
                continue;
            case ent_rule::nonzero:
                if (n.event) writechar(cursor, n.event, bits, f.bit);
                continue;
            case ent_rule::differs_pair: {
                bool differs = f.store == ent_store::skin
                                   ? (n.skin_lo != c.skin_lo || n.skin_hi != c.skin_hi)
                                   : load_member(n, f.store, f.offset) != load_member(c, f.store, f.offset);
                if (differs) write_pair(cursor, load_member(n, f.store, f.offset), bits, f);
                continue;
            }
            default: break;
        }
        uint32_t value = load_member(n, f.store, f.offset);
        if (value == load_member(c, f.store, f.offset)) continue;
        if (f.rule == ent_rule::differs_small && (value & 0xFF00)) continue;
        if (f.rule == ent_rule::differs_large && !(value & 0xFF00)) continue;
        if (f.form == ent_form::byte)
            writechar(cursor, value, bits, f.bit);
        else
            writeshort(cursor, value, bits, f.bit);
    }
}
}  // namespace

size_t write_packetentities(const entinfo* n, const entinfo* r, uint8_t* out) {
    uint8_t* cursor = out;
    *cursor++ = svc_packetentities;
    for (int i = 1; i < max_entities; ++i) {
        const entinfo& now = n[i];
        const entinfo& ref = r[i];
        if (!now.active && !ref.active) continue;
        uint8_t* start = cursor;
        cursor += 4;  // flag bits, shortened below
        uint32_t bits = 0;
        if (i >= 256)
            writeshort(&cursor, static_cast<uint32_t>(i), &bits, u_number16);
        else
            writechar(&cursor, static_cast<uint32_t>(i), &bits, 0);
        if (!now.active)
            bits |= u_remove;
        else
            write_fields(&cursor, now, ref.active ? ref : baseline[i], &bits);
        if (bits & 0xFF000000u) bits |= u_morebits3;
        if (bits & 0x00FF0000u) bits |= u_morebits2;
        if (bits & 0x0000FF00u) bits |= u_morebits1;
        if ((bits & ~(u_morebits1 | u_number16)) == 0 && ref.active) {
            cursor = start;  // present in the reference and unchanged
            continue;
        }
        size_t header = 1 + ((bits & u_morebits1) ? 1 : 0) + ((bits & u_morebits2) ? 1 : 0) +
                        ((bits & u_morebits3) ? 1 : 0);
        std::memmove(start + header, start + 4, static_cast<size_t>(cursor - (start + 4)));
        for (size_t k = 0; k < header; ++k) start[k] = static_cast<uint8_t>(bits >> (8 * k));
        cursor -= 4 - header;
    }
    *cursor++ = 0;
    *cursor++ = 0;
    return static_cast<size_t>(cursor - out);
}

}  // namespace vorlix
