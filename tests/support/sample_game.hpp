#pragma once

#include <cstdint>
#include <vector>

namespace build {

// A recorded game as a server would write it: serverdata and configstrings, baselines, then
// frames delta-coded against the frame before, with entities that persist, move, leave and
// come back, events, sounds and prints. Made from literals only.
struct game_shape {
    int frames = 200;
    int entities = 40;
    uint32_t seed = 1;
    bool with_inventory = true;
    // Now and then a frame refers to one a few before, to the baseline, to one gone from the
    // ring, or to itself, in place of the frame before.
    bool irregular_references = false;
};

std::vector<uint8_t> sample_game(const game_shape& shape);

// The inventory configstring of the inventory values (in the built-in item list's order).
std::vector<uint8_t> inventory_configstring(const std::vector<int>& values);

}  // namespace build
