#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.hpp"
#include "common/settings.hpp"
#include "wire/block.hpp"
#include "wire/messages.hpp"
#include "wire/records.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

// One entity delta of a spawnbaseline or packetentities list, its bytes checked to lie in
// the block: the header, then the fields the flag bits announce.
struct entity_delta {
    int number;     // 1 to 1023; 0 ends a list (its length is then the header's alone)
    uint32_t bits;
    size_t header;  // bytes before the fields
    size_t length;  // header and fields
};

// The entity delta at the walk's inptr; "bad entity number" when it names no record. Read for
// every entity of every frame: inline in the engines' walks.
inline entity_delta read_entity_delta(const block_walk& walk) {
    entity_header h = read_entity_header(walk, 0);
    if (h.number == 0) return {0, h.bits, h.length, h.length};
    if (h.number < 1 || h.number >= max_entities) error("bad entity number in %s", walk.demo_path);
    // the whole delta is in the block, or the demo is malformed
    const size_t length = h.length + entity_field_length(h.bits);
    walk.message().need(length);
    return {h.number, h.bits, h.length, length};
}
// A spawnbaseline's delta onto the baseline record.
void apply_baseline_delta(const block_walk& walk, const entity_delta& d, entinfo& record);
// A packetentities' delta onto the frame's record: a removal gives the entity back its
// baseline, any other makes it present; then the fields.
void apply_frame_delta(const block_walk& walk, const entity_delta& d, entinfo& record, const entinfo& baseline);

// The playerinfo message at inptr onto the player record as a player holds it (-setfov's
// field of view, -computer's icon off); returns the message's length.
size_t read_playerinfo(const block_walk& walk, const settings& config, plinfo& p);

// The slot a new frame in slot current is set up from, as a player copies them: each slot that
// holds the reference is copied in turn, so the highest wins, and a copy of the new slot onto
// itself changes nothing, so the highest other one; -1 where none holds it.
int slot_holding(const int32_t (&sequence)[ring_slots], int32_t reference, int current);

}  // namespace vorlix
