#pragma once

// What a player holds of a level beside its frames, read from a demo as the protocol defines
// it, independent of the program's code: configstrings by number (a serverdata clears them and
// a configstring message sets one), the last layout text, the last inventory (256 values).
// Told at each frame message, as the player stands when it reads that frame.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace reader {

struct client_tables {
    std::map<int, std::string> configstrings;  // those set to a text that is not empty
    std::string layout;
    std::array<int, 256> inventory{};
    bool operator==(const client_tables&) const = default;
};

// Where a frame stands: the level's map and ordinal (from 1) and the frame's number.
struct frame_place {
    std::string map;
    int level = 0;
    int32_t sequence = 0;
};

// Calls at for every frame message of the demo, with the tables at that moment.
void walk_tables(const std::vector<uint8_t>& demo,
                 const std::function<void(const frame_place&, const client_tables&)>& at);

// The tables at the first frame of each level of the demo, by map and frame number.
std::vector<std::pair<frame_place, client_tables>> tables_at_first_frames(const std::vector<uint8_t>& demo);
// The tables at the given frame of the level of that map (the first such frame).
client_tables tables_at(const std::vector<uint8_t>& demo, const std::string& map, int32_t sequence);

// The differences of two sets of tables, one line each ("" when none).
std::string table_differences(const client_tables& want, const client_tables& got);

}  // namespace reader
