#pragma once

#include <memory>

#include "common/settings.hpp"
#include "pass/demo_pass.hpp"
#include "wire/block.hpp"

namespace vorlix {

// After the switches are read: the numbers, the checks and the buffers of the first pass, in
// the order the errors are given.
block_walk settle_settings(settings& config);

// Whether the settled settings ask for the delta engine: the delta modes, and the reports that
// read every frame as players hold them.
bool needs_engine(const settings& config);
// A pass for the settled settings: its buffers (the given ones, or new) and the delta engine
// when the settings ask for it.
std::unique_ptr<demo_pass> make_pass(const settings& config, block_walk&& walk);
std::unique_ptr<demo_pass> make_pass(const settings& config);

}  // namespace vorlix
