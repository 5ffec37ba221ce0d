#include "wire/messages.hpp"

#include <cstring>

#include "common/bits_set.hpp"
#include "common/byte_cursor.hpp"
#include "common/error.hpp"
#include "wire/block.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

constexpr uint8_t te_size[56] = {
    9,  9,  9, 14, 9,  8,  8,  8,  8,  9,   // 0
    11, 14, 9, 9,  9,  11, 16, 8,  8,  16,  // 10
    8,  8,  8, 14, 22, 11, 9,  14, 8,  11,  // 20
    9,  0,  42, 18, 14, 8, 10, 16, 16, 16,  // 30: 31 has no size
    15, 14, 9, 9,  9,  8,  14, 8,  8,  8,   // 40: 15 or 19, see temp_entity_length
    10, 8,  8, 8,  8,  9,                   // 50
};

size_t temp_entity_length(unsigned t, const uint8_t* id) {
    // a steam effect with an id lasts a while: a 32-bit time follows
    size_t len = te_size[t];
    if (t == 40 && id && getshort(id) != -1) len += 4;
    return len;
}

entity_header read_entity_header(const byte_cursor& c, size_t offset) {
    // one check for the longest header (4 flag bytes and a 16-bit number), byte by byte near
    // the end of the block
    constexpr size_t longest = 6;
    if (offset <= c.left() && c.left() - offset >= longest)
        return message_detail::header_at(offset, [&c](size_t at) -> unsigned { return c.pos[at]; });
    return message_detail::header_at(offset, [&c](size_t at) -> unsigned { return *c.at(at, 1); });
}

entity_header read_entity_header(const block_walk& walk, size_t offset) { return read_entity_header(walk.message(), offset); }

namespace {
// The length rules of the message rows: each measures by the cursor alone and checks that the
// message lies in the block.
size_t checked(const byte_cursor& c, size_t len) {
    c.need(len);
    return len;
}
size_t refused(const byte_cursor&, const message_context&) { return 0; }
template <size_t n>
size_t fixed_length(const byte_cursor& c, const message_context&) {
    return checked(c, n);
}
// A text at offset, after the fixed fields before it.
template <size_t offset>
size_t text_length(const byte_cursor& c, const message_context&) {
    return offset + c.text_length(offset);
}
size_t temp_entity_size(const byte_cursor& c, const message_context&) {
    unsigned t = *c.at(1, 1);
    if (!temp_entity_known(t)) return 0;
    return checked(c, temp_entity_length(t, t == 40 ? c.at(2, 2) : nullptr));
}
size_t sound_length(const byte_cursor& c, const message_context&) {
    // flags, sound number, then the fields the flags announce
    return checked(c, 3 + sound_fields_length(*c.at(1, 1)));
}
size_t serverdata_length(const byte_cursor& c, const message_context&) {
    // protocol, server count, demo kind, game, player number, map
    size_t game = c.text_length(10);
    c.need(12 + game);
    return 12 + game + c.text_length(12 + game);
}
size_t spawnbaseline_length(const byte_cursor& c, const message_context&) {
    entity_header h = read_entity_header(c, 1);
    return checked(c, 1 + h.length + entity_field_length(h.bits));
}
size_t download_length(const byte_cursor& c, const message_context&) {
    int size = getshort(c.at(1, 2));
    if (size < -1) return 0;
    return checked(c, 4 + static_cast<size_t>(size == -1 ? 0 : size));
}
size_t playerinfo_length(const byte_cursor& c, const message_context&) { return frame_playerinfo(c).length; }
size_t packetentities_rule(const byte_cursor& c, const message_context&) {
    return walk_entity_list(c, [](const entity_header&) {}).length;
}
size_t frame_length(const byte_cursor& c, const message_context& demo) {
    // sequence; but for a server's demo, the reference, the suppressed count and the area bits
    if (demo.demo_kind == server_demo_kind) return checked(c, 5);
    return checked(c, 11 + static_cast<size_t>(*c.at(10, 1)));
}
}  // namespace

size_t packetentities_length(const byte_cursor& message) { return packetentities_rule(message, message_context{}); }

constexpr message_row message_rows[message_types] = {
    {svc_bad, "bad", refused},
    {svc_muzzleflash, "muzzleflash", fixed_length<4>},
    {svc_muzzlflash2, "muzzleflash2", fixed_length<4>},
    {svc_temp_entity, "temp_entity", temp_entity_size},
    {svc_layout, "layout", text_length<1>},
    {svc_inventory, "inventory", fixed_length<513>},
    {svc_nop, "nop", fixed_length<1>},
    {svc_disconnect, "disconnect", fixed_length<1>},
    {svc_reconnect, "reconnect", fixed_length<1>},
    {svc_sound, "sound", sound_length},
    {svc_print, "print", text_length<2>},
    {svc_stufftext, "stufftext", text_length<1>},
    {svc_serverdata, "serverdata", serverdata_length},
    {svc_configstring, "configstring", text_length<3>},
    {svc_spawnbaseline, "spawnbaseline", spawnbaseline_length},
    {svc_centerprint, "centerprint", text_length<1>},
    {svc_download, "download", download_length},
    {svc_playerinfo, "playerinfo", playerinfo_length},
    {svc_packetentities, "packetentities", packetentities_rule},
    {svc_deltapacketentities, "deltapacketentities", refused},
    {svc_frame, "frame", frame_length},
};

// Every row stands at its number, with a name.
constexpr bool rows_in_place() {
    for (int k = 0; k < message_types; ++k) {
        const message_row& row = message_rows[k];
        if (row.number != k || row.name[0] == '\0') return false;
    }
    return true;
}
static_assert(rows_in_place(), "each message row stands at its number");
static_assert(te_size[55] == 9, "the temp_entity table is complete");

size_t message_length(const byte_cursor& message, const message_context& demo) {
    unsigned type = *message.at(0, 1);
    return type < message_types ? message_rows[type].length(message, demo) : 0;
}

const message_row* message_named(const char* name) {
    for (const message_row& row : message_rows)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

}  // namespace vorlix
