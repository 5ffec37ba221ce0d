#pragma once

// wire/: the demo format itself. The message rows (this file) measure and name every server
// message; wire_layout.hpp holds the field layouts of entities and players, records.hpp the
// records they decode into, client_frames.hpp the rules by which a player's client keeps
// frames, block.hpp the bounded walk over one block. Nothing here knows a pass or a file.

#include <cstddef>
#include <cstdint>

#include "common/byte_cursor.hpp"
#include "common/byte_order.hpp"
#include "wire/block.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

// The server messages by their type byte.
enum : uint8_t {
    svc_bad, svc_muzzleflash, svc_muzzlflash2, svc_temp_entity, svc_layout, svc_inventory, svc_nop,
    svc_disconnect, svc_reconnect, svc_sound, svc_print, svc_stufftext, svc_serverdata, svc_configstring,
    svc_spawnbaseline, svc_centerprint, svc_download, svc_playerinfo, svc_packetentities,
    svc_deltapacketentities, svc_frame,
};
constexpr int message_types = svc_frame + 1;

// The demo kind of a serverdata for a demo recorded by a server: its frames are short (the
// sequence number alone).
constexpr uint8_t server_demo_kind = 2;

// What measuring a message needs of the demo besides its bytes.
struct message_context {
    uint8_t demo_kind = 0;  // of the level's serverdata
};

// The length of the message at the cursor (its type byte first), read through the cursor
// alone: "malformed" where it leaves the block, 0 for a message no demo may hold.
using length_rule = size_t (*)(const byte_cursor& message, const message_context& demo);

// A server message: its number, its name as the text of a demo has it, its length, and where
// its text begins for a message that ends with one (0 for the others). Every reader of demo
// bytes measures and names messages by these rows.
struct message_row {
    uint8_t number;
    const char* name;
    length_rule length;
    uint8_t text_at = 0;
};
extern const message_row message_rows[message_types];

// The length of the message at the cursor by its row; 0 for an unknown or refused one.
size_t message_length(const byte_cursor& message, const message_context& demo);
// The row of a message name; null for none.
const message_row* message_named(const char* name);

// Length of every temp_entity message by its entity type; 0 where the type is refused.
extern const uint8_t te_size[56];
// Whether a temp_entity type has a length: types 0 to 55 but 31.
constexpr bool temp_entity_known(unsigned t) { return t <= 55 && t != 31; }
// The length of a temp_entity message of a known type t; steam (40) is 4 bytes longer unless
// its 16-bit id, the two bytes after the type, is -1. id: those two bytes, or null when they
// are not there (a steam effect then takes its short length).
size_t temp_entity_length(unsigned t, const uint8_t* id);

// One entity delta header: its flag bits, entity number and byte length.
struct entity_header {
    uint32_t bits;
    int number;
    size_t length;
};
// A playerinfo message's framing, each part checked to lie in the block: the flag bits, the
// fields they announce from offset 3, the statistics' mask after them, and the statistics'
// values.
struct playerinfo_frame {
    unsigned bits;
    const uint8_t* fields;
    size_t mask_at;
    uint32_t mask;
    size_t values_at;
    const uint8_t* values;
    size_t length;
};
inline playerinfo_frame frame_playerinfo(const byte_cursor& c) {
    playerinfo_frame f;
    f.bits = static_cast<unsigned>(getshort(c.at(1, 2))) & 0xFFFF;
    const size_t fields = player_fields_length(f.bits);
    f.fields = c.at(3, fields);
    f.mask_at = 3 + fields;
    f.mask = static_cast<uint32_t>(getlong(c.at(f.mask_at, 4)));
    f.values_at = f.mask_at + 4;
    f.values = c.at(f.values_at, player_stats_length(f.mask));
    f.length = f.values_at + player_stats_length(f.mask);
    return f;
}

// The length of a packetentities message: the entity deltas up to the one of number 0.
size_t packetentities_length(const byte_cursor& message);

namespace message_detail {
// The header rule, reading its bytes through byte_at.
template <class reader>
[[gnu::always_inline]] inline entity_header header_at(size_t offset, reader byte_at) {
    size_t n = offset;
    uint32_t bits = byte_at(n++);
    if (bits & u_morebits1) bits |= static_cast<uint32_t>(byte_at(n++)) << 8;
    if (bits & u_morebits2) bits |= static_cast<uint32_t>(byte_at(n++)) << 16;
    if (bits & u_morebits3) bits |= static_cast<uint32_t>(byte_at(n++)) << 24;
    int number;
    if (bits & u_number16) {
        unsigned low = byte_at(n++);
        number = static_cast<int16_t>(static_cast<uint16_t>(low | (byte_at(n++) << 8)));
    } else {
        number = static_cast<int>(byte_at(n++));
    }
    return {bits, number, n - offset};
}
}  // namespace message_detail

// Reads the header at offset of the message; malformed when it leaves the block.
inline entity_header read_entity_header(const byte_cursor& c, size_t offset) {
    // one check for the longest header (4 flag bytes and a 16-bit number), byte by byte near
    // the end of the block
    constexpr size_t longest = 6;
    if (offset <= c.left() && c.left() - offset >= longest)
        return message_detail::header_at(offset, [&c](size_t at) -> unsigned { return c.pos[at]; });
    return message_detail::header_at(offset, [&c](size_t at) -> unsigned { return *c.at(at, 1); });
}
inline entity_header read_entity_header(const block_walk& walk, size_t offset) { return read_entity_header(walk.message(), offset); }

// The entity deltas of a list up to the one of number 0, each header handed to seen: the
// length of the list, its type byte included, and whether every number names a record. A
// header is read in one go wherever its longest form fits in the block; the fields' length
// comes from the flag bits.
struct entity_list {
    size_t length;
    bool numbers_in_range;
};
template <class on_entity>
entity_list walk_entity_list(const byte_cursor& c, on_entity&& seen) {
    const uint8_t* start = c.pos;
    const size_t left = c.left();
    constexpr size_t longest_header = 6;
    size_t len = 1;
    bool in_range = true;
    for (;;) {
        entity_header h = len <= left && left - len >= longest_header
                              ? message_detail::header_at(len, [start](size_t at) -> unsigned { return start[at]; })
                              : read_entity_header(c, len);
        len += h.length;
        if (h.number == 0) break;
        in_range &= static_cast<unsigned>(h.number - 1) < static_cast<unsigned>(max_entities - 1);
        seen(h);
        len += entity_field_length(h.bits);
    }
    // the end of the list lies in the block, so every delta before it does
    return {len, in_range};
}

namespace length_rules {
// The length rules of the message rows: each measures by the cursor alone and checks that the
// message lies in the block.
inline size_t checked(const byte_cursor& c, size_t len) {
    c.need(len);
    return len;
}
inline size_t refused(const byte_cursor&, const message_context&) { return 0; }
template <size_t n>
inline size_t fixed_length(const byte_cursor& c, const message_context&) {
    return checked(c, n);
}
// A text at offset, after the fixed fields before it.
template <size_t offset>
inline size_t text_length(const byte_cursor& c, const message_context&) {
    return offset + c.text_length(offset);
}
inline size_t temp_entity_size(const byte_cursor& c, const message_context&) {
    unsigned t = *c.at(1, 1);
    if (!temp_entity_known(t)) return 0;
    return checked(c, temp_entity_length(t, t == 40 ? c.at(2, 2) : nullptr));
}
inline size_t sound_length(const byte_cursor& c, const message_context&) {
    // flags, sound number, then the fields the flags announce
    return checked(c, 3 + sound_fields_length(*c.at(1, 1)));
}
inline size_t serverdata_length(const byte_cursor& c, const message_context&) {
    // protocol, server count, demo kind, game, player number, map
    size_t game = c.text_length(10);
    c.need(12 + game);
    return 12 + game + c.text_length(12 + game);
}
inline size_t spawnbaseline_length(const byte_cursor& c, const message_context&) {
    entity_header h = read_entity_header(c, 1);
    return checked(c, 1 + h.length + entity_field_length(h.bits));
}
inline size_t download_length(const byte_cursor& c, const message_context&) {
    int size = getshort(c.at(1, 2));
    if (size < -1) return 0;
    return checked(c, 4 + static_cast<size_t>(size == -1 ? 0 : size));
}
inline size_t playerinfo_length(const byte_cursor& c, const message_context&) { return frame_playerinfo(c).length; }
inline size_t packetentities_rule(const byte_cursor& c, const message_context&) {
    return walk_entity_list(c, [](const entity_header&) {}).length;
}
inline size_t frame_length(const byte_cursor& c, const message_context& demo) {
    // sequence; but for a server's demo, the reference, the suppressed count and the area bits
    if (demo.demo_kind == server_demo_kind) return checked(c, 5);
    return checked(c, 11 + static_cast<size_t>(*c.at(10, 1)));
}
}  // namespace length_rules

}  // namespace vorlix
