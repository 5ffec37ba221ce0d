#include "stream/edits.hpp"

#include <cstring>

#include "driver/error.hpp"
#include "driver/settings.hpp"
#include "stream/block.hpp"
#include "stream/byte_order.hpp"
#include "stream/demo_file.hpp"
#include "stream/demo_pass.hpp"

namespace vorlix {

namespace {
constexpr uint8_t svc_stufftext = 11;

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// One block holding one stufftext: the command, the value, a newline.
void write_command_block(demo_sink& out, const char* command, const std::string& value) {
    size_t command_len = std::strlen(command);
    size_t len = 1 + command_len + value.size() + 2;
    uint8_t* p = tmpblk;
    *p++ = svc_stufftext;
    std::memcpy(p, command, command_len);
    p += command_len;
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = '\n';
    *p++ = 0;
    write_block(out, tmpblk, len);
}

void check_length(const char* name, const std::optional<std::string>& value, size_t extra) {
    if (value && value->size() + extra > static_cast<size_t>(p_blocksize))
        error("switch %s arg too long", name);
}
}  // namespace

void check_injected_lengths() {
    if (on(f_hand)) check_length("-hand", p_hand, 8);
    if (on(f_chain)) check_length("-chain", p_chain, 11);
}

void write_header_blocks(demo_sink& out) {
    if (on(f_hand) && p_hand) write_command_block(out, "hand ", *p_hand);
}

void write_footer_blocks(demo_sink& out) {
    if (on(f_chain) && p_chain) write_command_block(out, "demomap ", *p_chain);
}

void game_edit(size_t len, size_t game_len) {
    const uint8_t* message = inptr;
    insert_msg(message, 10);
    insert_msg(reinterpret_cast<const uint8_t*>(p_game->c_str()), p_game->size() + 1);
    insert_msg(message + 10 + game_len, len - 10 - game_len);
    discard_msg(len);
}

bool stufftext_filter(const char* text) {
    if (on(f_reconnect) && std::strcmp(text, "reconnect\n") == 0) reconnect_seen = 1;
    return (on(f_hand) && starts_with(text, "hand ")) ||
           (on(f_unchain) && starts_with(text, "demomap "));
}

bool centerprint_filter(const char* text) {
    return on(f_grenadecounter) && starts_with(text, "Grenade ");
}

void playerinfo_edit(size_t len, size_t fov_at, size_t mask_at, uint32_t mask, size_t stat11_at) {
    bool set_fov = on(f_setfov) && fov_at != 0;
    bool computer = on(f_computer) && (mask & 0x800);
    if (!set_fov && !computer) {
        copy_msg(len);
        return;
    }
    const uint8_t* start = inptr;
    auto copy_to = [start](size_t offset) { copy_msg(offset - static_cast<size_t>(inptr - start)); };
    if (set_fov) {
        copy_to(fov_at);
        uint8_t fov = static_cast<uint8_t>(p_setfov);
        insert_msg(&fov, 1);
        discard_msg(1);
    }
    if (computer) {
        copy_to(mask_at);
        uint8_t new_mask[4];
        putlong(new_mask, static_cast<int32_t>(mask & ~0x800u));
        insert_msg(new_mask, 4);
        discard_msg(4);
        copy_to(stat11_at);
        discard_msg(2);  // the computer icon
    }
    copy_to(len);
}

}  // namespace vorlix
