#pragma once

// Decodes a demo's frames the way a player's client reads them, written from the protocol and
// independent of the program's code: 16 frames kept in slots by their number (& 15); a frame
// built on the slot its delta reference names, whichever frame that slot holds (on nothing for
// a reference of 0 or below); its entity list merged with that frame's in the order of their
// numbers, a removal taking out the old entity the merge stands at; entities carried take their
// old_origin from their origin, events last one frame; a serverdata clears the baselines and
// every frame read before it.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reader {

using bytes = std::vector<uint8_t>;

struct entity_state {
    int model = 0, model2 = 0, model3 = 0, model4 = 0;
    int animframe = 0;
    int32_t skin = 0, effects = 0, renderflags = 0;
    std::array<int, 3> origin{}, angles{}, old_origin{};
    int sound = 0, event = 0, solid = 0;
    bool operator==(const entity_state&) const = default;
};

struct player_state {
    // the 36 values of the field groups in wire order, then the statistics
    std::array<int, 36> fields{};
    std::array<int, 32> stat{};
    bool operator==(const player_state&) const = default;
    int origin(int k) const { return fields[1 + k]; }
    int view_offset(int k) const { return fields[13 + k]; }
    int view_angle(int k) const { return fields[16 + k]; }
    int kick_angle(int k) const { return fields[19 + k]; }
};

struct frame_record {
    int32_t sequence = 0;
    int32_t reference = -1;
    size_t block = 0;       // index of the block that holds it
    int level = 1;          // from 1: a serverdata begins a level, and a player forgets the one before
    int maxbsp = 0;         // highest inline model announced so far
    player_state player;
    std::map<int, entity_state> entities;
    // The entity records the client stores for it, in its order: those of the frame built on as
    // they come, each named one where it comes. A list that names an entity twice, or below one
    // named before, leaves two records of it (entities shows the later one).
    std::vector<std::pair<int, entity_state>> records;
    // A player does not show it: the slot its reference names (by the frame number, of 16)
    // holds another frame or none of this level, or lies more than 896 entity records back.
    // It is still built on that slot and kept in its own; the frames built on it are shown,
    // with the state it left.
    bool dropped = false;
};

struct decoded_demo {
    std::vector<frame_record> frames;
    std::vector<std::string> problems;  // references to frames that were never read, and the like
    size_t blocks = 0;
    // The frames a player shows: all but the dropped ones.
    decoded_demo shown() const;
};

decoded_demo decode(const bytes& demo);

}  // namespace reader

namespace reader {
// The messages of one block, each as its bytes, split by the wire rules (kind: the demo kind
// byte of the last serverdata, which gives the frame message its form).
std::vector<bytes> split_messages(const bytes& block, int& kind);
}  // namespace reader
