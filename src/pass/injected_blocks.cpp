/*
 * Builds the one-command blocks that a rewrite puts around a demo, each in scratch and written at
 * once, where the switch is on and has a value.
 */
#include "pass/injected_blocks.hpp"

#include <cstring>

#include "common/error.hpp"
#include "pass/demo_blocks.hpp"
#include "wire/messages.hpp"

namespace vorlix {

namespace {
// One block holding one stufftext: the command, the value, a newline.
void write_command_block(demo_sink& out, uint8_t* scratch, const char* command, const std::string& value) {
    size_t command_len = std::strlen(command);
    // The type byte, the text, a newline and a 0: "hand " with the value "1" takes 1 + 5 + 1 + 2 =
    // 9 bytes.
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

// The extras are the bytes beside the value: 1 + 5 + 2 = 8 for "hand ", 1 + 8 + 2 = 11 for
// "demomap ". write_command_block copies without a length test, so this check has to come first.
void check_injected_lengths(const settings& config) {
    if (config.on(f_hand)) check_length(config, "-hand", config.p_hand, 8);
    if (config.on(f_chain)) check_length(config, "-chain", config.p_chain, 11);
}

void write_header_blocks(const settings& config, uint8_t* scratch, demo_sink& out) {
    if (config.on(f_hand) && config.p_hand) write_command_block(out, scratch, "hand ", *config.p_hand);
}

void write_footer_blocks(const settings& config, uint8_t* scratch, demo_sink& out) {
    if (config.on(f_chain) && config.p_chain) write_command_block(out, scratch, "demomap ", *config.p_chain);
}

}  // namespace vorlix
