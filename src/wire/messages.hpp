#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_cursor.hpp"
#include "common/byte_order.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

class block_walk;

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

// A server message: its number, its name as the text of a demo has it, and its length. Every
// reader of demo bytes measures and names messages by these rows.
struct message_row {
    uint8_t number;
    const char* name;
    length_rule length;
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
// Reads the header at offset of the message; malformed when it leaves the block.
entity_header read_entity_header(const byte_cursor& message, size_t offset);
entity_header read_entity_header(const block_walk& walk, size_t offset);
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
entity_header header_at(size_t offset, reader byte_at) {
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

}  // namespace vorlix
