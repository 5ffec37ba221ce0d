#pragma once

// The entity and player deltas read and written by the plain model with code of its own, from
// the protocol's layout as the tests know it: no call into the program's decoders or encoders,
// so that a fault in those shows as a difference from the model.

#include <cstddef>
#include <cstdint>

#include "common/settings.hpp"
#include "wire/block.hpp"
#include "wire/records.hpp"

namespace model {

// One entity delta at the walk's read position, its bytes checked to lie in the block.
struct delta {
    int number;  // 0 ends a list
    uint32_t bits;
    size_t header;  // flag bytes and number
    size_t length;  // header and fields
};
// "bad entity number" for a number no record has, "malformed message" for a delta that
// leaves the block, as a player would refuse them.
delta read_delta(const vorlix::block_walk& walk);
// The delta's fields onto a record.
void apply_fields(const vorlix::block_walk& walk, const delta& d, vorlix::entinfo& e);
// A playerinfo message onto the player record, with -setfov's field of view and -computer's
// icon off; its length.
size_t read_player(const vorlix::block_walk& walk, const vorlix::settings& config, vorlix::plinfo& p);

// Entity i of a frame against its reference (the baseline where the entity enters): the bytes
// written at out, 0 where nothing is sent.
size_t write_entity(int i, const vorlix::entinfo& n, const vorlix::entinfo& r, const vorlix::entinfo& baseline, uint8_t* out);
// The playerinfo message of p against q.
size_t write_player(const vorlix::plinfo& p, const vorlix::plinfo& q, uint8_t* out);

}  // namespace model
