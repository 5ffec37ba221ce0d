#pragma once

#include "common/settings.hpp"
#include "driver/command_line.hpp"

namespace vorlix {

// -pov: the views of the players asked for, each the demo that player's client would have
// recorded, read afresh from the server recording at input; NAME-pov-K.dm2 beside it or in the
// -o folder, or the -o file for one player; with -clips the clips of each view instead.
void write_views(const settings& config, const arguments& args, const char* input);

}  // namespace vorlix
