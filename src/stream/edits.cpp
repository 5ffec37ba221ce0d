/*
 * Applies the switches that alter a demo while it is copied. Two functions write an extra block of
 * their own, two filters judge a text and leave the dropping to the caller, and two edits rewrite
 * one message through the pass's block_walk, accounting for all len input bytes. The block writers
 * rely on check_injected_lengths having run on the same settings.
 */
#include "stream/edits.hpp"

#include <cstring>

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "stream/block.hpp"
#include "stream/demo_file.hpp"
#include "stream/demo_pass.hpp"
#include "stream/messages.hpp"

namespace vorlix {

namespace {
bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// One block holding one stufftext: the command, the value, a newline.
void write_command_block(demo_sink& out, uint8_t* scratch, const char* command, const std::string& value) {
    size_t command_len = std::strlen(command);
    // Counts the svc_stufftext byte, the command, the value, and the newline and NUL: "hand " with
    // the value "2" takes 1 + 5 + 1 + 2 = 9.
    size_t len = 1 + command_len + value.size() + 2;
    uint8_t* p = scratch;
    *p++ = svc_stufftext;
    std::memcpy(p, command, command_len);
    p += command_len;
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = '\n';
    *p++ = 0;
    write_block(out, scratch, len);
}

void check_length(const settings& config, const char* name, const std::optional<std::string>& value,
                  size_t extra) {
    if (value && value->size() + extra > static_cast<size_t>(config.p_blocksize))
        error("switch %s arg too long", name);
}
}  // namespace

void check_injected_lengths(const settings& config) {
    // The extra is what write_command_block puts around the value: 3 bytes and the command, so 8
    // with "hand " and 11 with "demomap ".
    if (config.on(f_hand)) check_length(config, "-hand", config.p_hand, 8);
    if (config.on(f_chain)) check_length(config, "-chain", config.p_chain, 11);
}

void write_header_blocks(const settings& config, uint8_t* scratch, demo_sink& out) {
    if (config.on(f_hand) && config.p_hand) write_command_block(out, scratch, "hand ", *config.p_hand);
}

void write_footer_blocks(const settings& config, uint8_t* scratch, demo_sink& out) {
    if (config.on(f_chain) && config.p_chain) write_command_block(out, scratch, "demomap ", *config.p_chain);
}

void game_edit(demo_pass& p, size_t len, size_t game_len) {
    block_walk& w = p.walk;
    const std::string& game = *p.config.p_game;
    const uint8_t* message = w.inptr;
    // The first 10 bytes and the tail are taken from the old message, which is therefore discarded
    // last.
    w.insert_msg(message, 10);
    w.insert_msg(reinterpret_cast<const uint8_t*>(game.c_str()), game.size() + 1);
    w.insert_msg(message + 10 + game_len, len - 10 - game_len);
    w.discard_msg(len);
}

bool stufftext_filter(demo_pass& p, const char* text) {
    const settings& config = p.config;
    // A reconnect is only noted: the whole text has to match, and the result is still false.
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
    // Offsets count from the message start and must not go down, as the subtraction is unsigned.
    // With fov_at 20, the replaced byte leaves inptr at 21, and copy_to(30) then copies 9.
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
        // The mask bit and its two bytes go together: with the bit left set, a reader would take
        // the bytes that follow for the stat.
        putlong(new_mask, static_cast<int32_t>(mask & ~0x800u));
        w.insert_msg(new_mask, 4);
        w.discard_msg(4);
        copy_to(stat11_at);
        w.discard_msg(2);  // the computer icon
    }
    copy_to(len);
}

}  // namespace vorlix
