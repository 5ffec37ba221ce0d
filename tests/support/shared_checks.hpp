#pragma once

// Builders and checks that several test files use.

#include <string>
#include <vector>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"

namespace harness {

// The blocks of a level with its own frame numbers, without an end marker: serverdata, map and
// a baseline, then the frames first, first + 1 and first + 2, each against the one before; an
// entity enters, moves and leaves.
build::bytes level_blocks(int first, const std::string& map);
// The same as a demo of its own, with its end marker.
build::bytes numbered_level(int first, const std::string& map);

// The switches as they are, or with a block size of 65536 where the default refuses one of the
// inputs.
std::vector<std::string> fitting_switches(std::vector<std::string> switches, const std::vector<build::bytes>& inputs);
// The rewrite with the default block size, or a larger one where the default refuses.
build::bytes rewrite_fitting(const std::vector<std::string>& switches, const build::bytes& input);

// Frame by frame: the same level, sequence, player and entities.
void expect_same_frames(const reader::decoded_demo& in, const reader::decoded_demo& out);

}  // namespace harness
