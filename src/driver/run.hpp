#pragma once

#include <memory>

#include "common/error.hpp"
#include "common/settings.hpp"
#include "wire/block.hpp"
#include "driver/pass_setup.hpp"
#include "pass/demo_pass.hpp"

namespace vorlix {

// The whole run for a command line: returns the exit status, or throws fatal.
int run(int argc, char** argv);

// The end of a run: standard output written, and the exit status.
int finish(bool any_failed);

}  // namespace vorlix
