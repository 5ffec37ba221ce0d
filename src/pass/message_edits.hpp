#pragma once

#include <cstddef>
#include <cstdint>

#include "common/settings.hpp"

namespace vorlix {

class demo_pass;

// The edits of single messages, steps of their handlers: each consumes the message whole and
// writes a well-formed message in its place, or nothing.
void game_edit(demo_pass& p, size_t len, size_t game_len);
bool stufftext_filter(demo_pass& p, const char* text);
bool centerprint_filter(const settings& config, const char* text);
void playerinfo_edit(demo_pass& p, size_t len, size_t fov_at, size_t mask_at, uint32_t mask,
                     size_t stat11_at);

}  // namespace vorlix
