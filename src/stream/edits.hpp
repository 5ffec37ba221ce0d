#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settings.hpp"

namespace vorlix {

class block_walk;
class demo_pass;
class demo_sink;

// The -hand block before the first block and the -chain block after the last; scratch is the
// pass's scratch buffer.
void write_header_blocks(const settings& config, uint8_t* scratch, demo_sink& out);
void write_footer_blocks(const settings& config, uint8_t* scratch, demo_sink& out);

// Refuses a -hand or -chain value whose block would not fit p_blocksize.
void check_injected_lengths(const settings& config);

// -game: serverdata of len bytes whose game directory takes game_len bytes with its NUL.
void game_edit(demo_pass& p, size_t len, size_t game_len);
// -hand, -unchain (dropped: true) and -reconnect (noted) on a stufftext text.
bool stufftext_filter(demo_pass& p, const char* text);
// -grenadecounter: true when the centerprint text is to be dropped.
bool centerprint_filter(const settings& config, const char* text);
// -setfov and -computer on a playerinfo of len bytes; offsets 0 where the field is absent.
void playerinfo_edit(demo_pass& p, size_t len, size_t fov_at, size_t mask_at, uint32_t mask,
                     size_t stat11_at);

}  // namespace vorlix
