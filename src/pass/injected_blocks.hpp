#pragma once

#include <cstdint>

#include "common/settings.hpp"

namespace vorlix {

class demo_sink;

// The blocks a rewrite adds: -hand's before the first block of a demo, -chain's after its last.
void write_header_blocks(const settings& config, uint8_t* scratch, demo_sink& out);
void write_footer_blocks(const settings& config, uint8_t* scratch, demo_sink& out);

// "switch -hand arg too long" and the like: an added block must fit the block size.
void check_injected_lengths(const settings& config);

}  // namespace vorlix
