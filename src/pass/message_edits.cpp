/*
 * Changes or drops single messages on their way from the input block to the output block. The two
 * filters only answer whether the handler is to discard the message, while the two edits move the
 * bytes themselves: they copy what stays, insert what is new and discard what it replaces.
 */
#include "pass/message_edits.hpp"

#include <cstring>

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "pass/demo_pass.hpp"
#include "wire/block.hpp"
#include "wire/messages.hpp"

namespace vorlix {

namespace {
bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

// game_len counts the ending 0, so the old name is skipped with it and the new one brings its own.
// The name starts at byte 10, and the message is discarded last because the inserts still read
// from it.
void game_edit(demo_pass& p, size_t len, size_t game_len) {
    block_walk& w = p.walk;
    const std::string& game = *p.config.p_game;
    const uint8_t* message = w.inptr;
    w.insert_msg(message, 10);
    w.insert_msg(reinterpret_cast<const uint8_t*>(game.c_str()), game.size() + 1);
    w.insert_msg(message + 10 + game_len, len - 10 - game_len);
    w.discard_msg(len);
}

// A reconnect command only sets the flag here; it is not a reason to return true.
bool stufftext_filter(demo_pass& p, const char* text) {
    const settings& config = p.config;
    if (config.ends_level_at_reconnect() && std::strcmp(text, "reconnect\n") == 0) p.reconnect_seen = 1;
    return (config.on(f_hand) && starts_with(text, "hand ")) ||
           (config.on(f_unchain) && starts_with(text, "demomap "));
}

bool centerprint_filter(const settings& config, const char* text) {
    return config.on(f_grenadecounter) && starts_with(text, "Grenade ");
}

void playerinfo_edit(demo_pass& p, size_t len, size_t fov_at, size_t mask_at, uint32_t mask,
                     size_t stat11_at) {
    block_walk& w = p.walk;
    bool set_fov = p.config.on(f_setfov) && fov_at != 0;
    bool computer = p.config.on(f_computer) && (mask & 0x800);
    if (!set_fov && !computer) {
        w.copy_msg(len);
        return;
    }
    const uint8_t* start = w.inptr;
    // Offsets count from the message's start while inptr moves on, so the calls need rising
    // offsets: fov, mask, stat 11, end.
    auto copy_to = [&w, start](size_t offset) { w.copy_msg(offset - static_cast<size_t>(w.inptr - start)); };
    if (set_fov) {
        copy_to(fov_at);
        uint8_t fov = static_cast<uint8_t>(p.config.p_setfov);
        w.insert_msg(&fov, 1);
        w.discard_msg(1);
    }
    if (computer) {
        copy_to(mask_at);
        uint8_t new_mask[4];
        // Bit 11 and its two-byte value have to go together, or a reader would take the value for
        // the next field.
        putlong(new_mask, static_cast<int32_t>(mask & ~0x800u));
        w.insert_msg(new_mask, 4);
        w.discard_msg(4);
        copy_to(stat11_at);
        w.discard_msg(2);  // the computer icon
    }
    copy_to(len);
}

}  // namespace vorlix
