#pragma once

#include <memory>

#include "common/settings.hpp"
#include "stream/block.hpp"
#include "stream/demo_pass.hpp"

namespace vorlix {

// The whole run for a command line: returns the exit status, or throws fatal.
int run(int argc, char** argv);

// After the switches are read: the numbers, the checks and the buffers of the first pass, in
// the order the errors are given.
block_walk settle_settings(settings& config);

// A pass for the settled settings: its buffers (the given ones, or new) and, when the settings
// ask for it, the delta engine.
std::unique_ptr<demo_pass> make_pass(const settings& config, block_walk&& walk,
                                     bool direct_encoding = false);
std::unique_ptr<demo_pass> make_pass(const settings& config);

}  // namespace vorlix
