#pragma once

#include <cstdint>

#include "wire/client_frames.hpp"

namespace vorlix {

// The frames a player holds while it plays a demo, by the client's rule (client_frames.hpp):
// each slot marked taken or dropped, with the entities it holds and where they begin in the
// running count of entity records. A frame built on a dropped one is shown, with the state it
// gave; such frames, and those built on them, are counted apart.
class player_view {
public:
    // A serverdata: a player clears everything.
    void reset();
    // A frame message; reference -1 (or 0) for a frame against nothing.
    void frame(int32_t sequence, int32_t reference);
    // An entity of the frame's packetentities message, in wire order.
    void entity(int number, bool removed);
    // The end of that message.
    void end_entities();
    // Frames a player drops, and frames it shows built on one of them, counted since the file
    // began.
    long dropped() const { return dropped_; }
    long built_on_dropped() const { return built_on_dropped_; }
    void reset_count() { dropped_ = 0, built_on_dropped_ = 0; }
    // The frame read last is one a player drops.
    bool last_dropped() const { return last_dropped_; }
    // For a reader that does not hand over the entities one by one, in place of entity() and
    // end_entities(): the count of entities the frame read last holds, and how many of its
    // list's deltas named one the frame held already (named twice, or below one named before),
    // for each of which the client keeps a second record, carried on with the frame.
    void end_entities(long count, long named_again);

private:
    static constexpr int slots = client_slots;
    static constexpr int words = 1024 / 64;
    // how far back the client's circular list of entity records still holds a frame's
    static constexpr long records_kept = 1024 - 128;

    struct held_frame {
        int32_t serverframe;
        bool valid;
        bool tainted;  // dropped, or built on a dropped frame
        long first_record;
        long count;  // of the records the client holds for it
        long second_records;  // of them, those of an entity it holds twice
        uint64_t present[words];
    };
    held_frame held_[slots] = {};
    // The entities of the frame built on, as they were before this one took its slot.
    uint64_t built_on_[words] = {};
    entity_merge<words> merge_;
    long records_ = 0;
    int current_ = -1;  // the slot of the frame being read
    long dropped_ = 0;
    long built_on_dropped_ = 0;
    bool last_dropped_ = false;
};

}  // namespace vorlix
