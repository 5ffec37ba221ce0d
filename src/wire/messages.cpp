/*
 * Measures server messages through a table indexed by the type byte. message_length picks the row
 * and calls its rule, which reads through the cursor and yields the length; message_named searches
 * the same rows by name. Compile-time checks keep the table's order in step with the message
 * numbers.
 */
#include "wire/messages.hpp"

#include <cstring>

#include "common/bits_set.hpp"
#include "common/byte_cursor.hpp"
#include "common/error.hpp"
#include "wire/block.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

// Lengths count from the message's own type byte, as temp_entity_size checks them from the
// cursor's start.
constexpr uint8_t te_size[56] = {
    9,  9,  9, 14, 9,  8,  8,  8,  8,  9,   // 0
    11, 14, 9, 9,  9,  11, 16, 8,  8,  16,  // 10
    8,  8,  8, 14, 22, 11, 9,  14, 8,  11,  // 20
    9,  0,  42, 18, 14, 8, 10, 16, 16, 16,  // 30: 31 has no size
    15, 14, 9, 9,  9,  8,  14, 8,  8,  8,   // 40: 15 or 19, see temp_entity_length
    10, 8,  8, 8,  8,  9,                   // 50
};

// t indexes the table unchecked, so temp_entity_size tests temp_entity_known first.
size_t temp_entity_length(unsigned t, const uint8_t* id) {
    // a steam effect with an id lasts a while: a 32-bit time follows
    size_t len = te_size[t];
    if (t == 40 && id && getshort(id) != -1) len += 4;
    return len;
}

using namespace length_rules;

// The rule ignores its context, so a default one will do.
size_t packetentities_length(const byte_cursor& message) { return packetentities_rule(message, message_context{}); }

// The row of a message that ends with a text at offset: the length rule reads it there.
template <size_t offset>
constexpr message_row text_row(uint8_t number, const char* name) {
    // One offset feeds both the length rule and text_at, so the two cannot disagree: print has 2,
    // for the type byte and one more before its text.
    return {number, name, text_length<offset>, static_cast<uint8_t>(offset)};
}

constexpr message_row message_rows[message_types] = {
    {svc_bad, "bad", refused},
    {svc_muzzleflash, "muzzleflash", fixed_length<4>},
    {svc_muzzlflash2, "muzzleflash2", fixed_length<4>},
    {svc_temp_entity, "temp_entity", temp_entity_size},
    text_row<1>(svc_layout, "layout"),
    {svc_inventory, "inventory", fixed_length<513>},
    {svc_nop, "nop", fixed_length<1>},
    {svc_disconnect, "disconnect", fixed_length<1>},
    {svc_reconnect, "reconnect", fixed_length<1>},
    {svc_sound, "sound", sound_length},
    text_row<2>(svc_print, "print"),
    text_row<1>(svc_stufftext, "stufftext"),
    {svc_serverdata, "serverdata", serverdata_length},
    text_row<3>(svc_configstring, "configstring"),
    {svc_spawnbaseline, "spawnbaseline", spawnbaseline_length},
    text_row<1>(svc_centerprint, "centerprint"),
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
        // A row left out at the end would be zero-filled: its number 0 fails the first test before
        // its null name is read.
        if (row.number != k || row.name[0] == '\0') return false;
    }
    return true;
}
static_assert(rows_in_place(), "each message row stands at its number");
// A list one value short would leave a 0 in the last place.
static_assert(te_size[55] == 9, "the temp_entity table is complete");

size_t message_length(const byte_cursor& message, const message_context& demo) {
    unsigned type = *message.at(0, 1);
    // A type of 21 or more gives 0, just as a refused row does, so a caller must not advance by
    // the result before testing it.
    return type < message_types ? message_rows[type].length(message, demo) : 0;
}

const message_row* message_named(const char* name) {
    for (const message_row& row : message_rows)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

}  // namespace vorlix
