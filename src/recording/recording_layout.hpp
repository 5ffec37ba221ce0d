#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.hpp"
#include "facts/demo_events.hpp"
#include "wire/records.hpp"

namespace vorlix {

// A server recording (MVD2): the magic, then blocks of a 2-byte length and whole messages,
// ended by a length of 0. It holds every player and every entity of the match, deltas from the
// last state of each number, and every message the game sent to anybody.
constexpr uint8_t recording_magic[4] = {'M', 'V', 'D', '2'};
constexpr size_t recording_largest_block = 32768;
constexpr int32_t recording_protocol = 37;
// The minor versions a recording may carry.
constexpr int recording_oldest_version = 2009;
constexpr int recording_newest_version = 2013;
// The extended limits' encodings, which this reader does not know.
constexpr unsigned recording_wide_flags = 4 | 8;
// Text prints to players other than the server's spectator were left out.
constexpr unsigned recording_no_messages = 1;
constexpr int recording_max_players = 256;
// Ends the player list of a frame.
constexpr int recording_list_end = 255;

// The low 5 bits of a message's first byte; the high 3 are extra bits whose sense depends on
// the operation.
enum recording_op : uint8_t {
    op_bad,
    op_nop,
    op_disconnect,
    op_reconnect,
    op_serverdata,
    op_configstring,
    op_frame,
    op_frame_nodelta,
    op_unicast,
    op_unicast_r,
    op_multicast_all,
    op_multicast_phs,
    op_multicast_pvs,
    op_multicast_all_r,
    op_multicast_phs_r,
    op_multicast_pvs_r,
    op_sound,
    op_print,
    op_stufftext,
    recording_op_count
};

// A multicast to the map's leaf of its origin carries the leaf number.
constexpr bool multicast_has_leaf(unsigned op) {
    return op == op_multicast_phs || op == op_multicast_pvs || op == op_multicast_phs_r || op == op_multicast_pvs_r;
}
constexpr bool multicast_reliable(unsigned op) { return op >= op_multicast_all_r && op <= op_multicast_pvs_r; }

// A player delta: one row per group, in wire order, onto the player record (the fields a
// recording does not carry, velocity, pm_flags, pm_time, gravity and delta_angles, it never
// touches).
struct recording_player_field {
    uint16_t bit;
    uint8_t count;  // elements
    uint8_t width;  // bytes per element
    uint16_t offset;
};
constexpr recording_player_field recording_player_fields[] = {
    {0x0001, 1, 1, offsetof(plinfo, movetype)},
    {0x0002, 2, 2, offsetof(plinfo, origin)},  // x and y
    {0x0004, 1, 2, offsetof(plinfo, origin) + 4},
    {0x0008, 3, 1, offsetof(plinfo, view_offset)},
    {0x0010, 2, 2, offsetof(plinfo, view_angles)},  // pitch and yaw
    {0x0020, 1, 2, offsetof(plinfo, view_angles) + 4},
    {0x0040, 3, 1, offsetof(plinfo, kick_angles)},
    {0x0200, 1, 1, offsetof(plinfo, gun_index)},
    {0x0400, 1, 1, offsetof(plinfo, gun_frame)},
    {0x0800, 3, 1, offsetof(plinfo, gun_offset)},
    {0x1000, 3, 1, offsetof(plinfo, gun_angles)},
    {0x0080, 4, 1, offsetof(plinfo, blend)},
    {0x0100, 1, 1, offsetof(plinfo, fov)},
    {0x2000, 1, 1, offsetof(plinfo, view_flags)},
};
// After the groups: a 32-bit mask and a short for each statistic it names.
constexpr uint16_t recording_player_stats = 0x4000;
// The player is no longer in use (its fields, if any, are its last state).
constexpr uint16_t recording_player_remove = 0x8000;

constexpr bool recording_player_rows_disjoint() {
    unsigned seen = recording_player_stats | recording_player_remove;
    for (const auto& f : recording_player_fields) {
        if (seen & f.bit) return false;
        seen |= f.bit;
    }
    return seen == 0xFFFF;
}
static_assert(recording_player_rows_disjoint(), "player rows of a recording overlap or leave a bit undefined");

// An entity delta of a recording has the demo's bits, but for these, which only the extended
// limits use (a fifth bits byte, 16-bit angles).
constexpr uint32_t recording_wide_entity_bits = 0x2000 | 0xF0000000u;
// renderfx: a beam, whose old_origin is its far end and stays as sent.
constexpr uint32_t rf_beam = 0x80;

// Sound flags of a recording: volume, attenuation, position, entity, offset; 32 a word index
// (extended limits only).
constexpr unsigned recording_sound_flags = 0x1F;
constexpr unsigned sound_has_position = 0x04;
constexpr unsigned sound_has_entity = 0x08;
// The solid value of a brush model.
constexpr uint16_t solid_brush = 31;

// Thrown where a file read as a demo is a server recording: the printing runs that read
// recordings read it as one; to all others it is the error it says.
struct server_recording_found : fatal {
    using fatal::fatal;
};
// "PATH is a server recording (MVD2): -pov writes a player's view of it as a demo"
[[noreturn]] void found_recording(const char* path);

}  // namespace vorlix
