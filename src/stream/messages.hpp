#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_cursor.hpp"

namespace vorlix {

class block_walk;
class demo_pass;

using message_handler = void (*)(demo_pass&);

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

// A server message: its number, its name as the text of a demo has it, its length, and what
// the pass does with it. Every reader of demo bytes measures and names messages by these rows.
struct message_row {
    uint8_t number;
    const char* name;
    length_rule length;
    message_handler handle;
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
// The length of a packetentities message: the entity deltas up to the one of number 0.
size_t packetentities_length(const byte_cursor& message);

void msg_bad(demo_pass& p);
void msg_muzzleflash(demo_pass& p);
void msg_muzzlflash2(demo_pass& p);
void msg_temp_entity(demo_pass& p);
void msg_layout(demo_pass& p);
void msg_inventory(demo_pass& p);
void msg_nop(demo_pass& p);
void msg_disconnect(demo_pass& p);
void msg_reconnect(demo_pass& p);
void msg_sound(demo_pass& p);
void msg_print(demo_pass& p);
void msg_stufftext(demo_pass& p);
void msg_serverdata(demo_pass& p);
void msg_configstring(demo_pass& p);
void msg_spawnbaseline(demo_pass& p);
void msg_centerprint(demo_pass& p);
void msg_download(demo_pass& p);
void msg_playerinfo(demo_pass& p);
void msg_packetentities(demo_pass& p);
void msg_deltapacketentities(demo_pass& p);
void msg_frame(demo_pass& p);

}  // namespace vorlix
