#include "delta/frame_reader.hpp"

#include <cstring>

#include "delta/decode.hpp"
#include "wire/block.hpp"
#include "wire/client_frames.hpp"

namespace vorlix {

frame_reader::frame_reader(const settings& config) : config_(config) { reset_delta_state(); }

void frame_reader::reset_delta_state() {
    std::memset(player_, 0, sizeof player_);
    current_ = 0;
}

void frame_reader::take_baseline(demo_pass& pass) {
    entity_delta d = read_entity_delta(pass.walk);
    if (d.number == 0)
        pass.walk.discard_msg(d.length);
    else
        pass.walk.copy_msg(d.length);
}

void frame_reader::take_playerinfo(demo_pass& pass) {
    pass.walk.discard_msg(read_playerinfo(pass.walk, config_, player_[current_]));
}

void frame_reader::take_packetentities(demo_pass& pass) {
    block_walk& walk = pass.walk;
    // walked already for the player's view, every delta in the block and every number a record's
    if (pass.entities_walked != 0) {
        walk.discard_msg(pass.entities_walked);
        return;
    }
    walk.discard_msg(1);
    for (;;) {
        entity_delta d = read_entity_delta(walk);
        walk.discard_msg(d.length);
        if (d.number == 0) break;
    }
}

// The player record of the new slot, by the client's rule: the record of the slot the reference
// names, whichever frame it holds, or none for a frame against nothing.
void frame_reader::take_frame(demo_pass&, int32_t sequence, int32_t reference) {
    const int source = client_source_slot(reference);
    current_ = client_slot_of(sequence);
    if (source < 0)
        player_[current_] = plinfo{};
    else if (source != current_)
        player_[current_] = player_[source];
}

}  // namespace vorlix
