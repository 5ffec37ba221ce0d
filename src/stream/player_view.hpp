#pragma once

#include <cstdint>

namespace vorlix {

// The frames a player holds while it plays a demo, as its client keeps them: the last 16 of
// the level in slots chosen by the frame number, each marked taken or dropped, with where its
// entities begin in the running count of entity records. A frame whose delta reference is not
// held (another frame in that slot, none since the level began, or more than 896 records back)
// is dropped: the client does not show it, but keeps what it decoded from the stale slot in
// the frame's own slot. A frame built on a dropped one is shown, with the state it gave; such
// frames, and those built on them, are counted apart.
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
    // For a reader that does not hand over the entities one by one: the count of entities the
    // frame read last holds, in place of entity() and end_entities().
    void end_entities(long count);

private:
    static constexpr int slots = 16;
    static constexpr int words = 1024 / 64;
    // how far back the client's circular list of entity records still holds a frame's
    static constexpr long records_kept = 1024 - 128;

    struct held_frame {
        int32_t serverframe;
        bool valid;
        bool tainted;  // dropped, or built on a dropped frame
        long first_record;
        long count;  // of the present entities
        uint64_t present[words];
    };
    held_frame held_[slots] = {};
    long records_ = 0;
    int current_ = -1;  // the slot of the frame being read
    long dropped_ = 0;
    long built_on_dropped_ = 0;
    bool last_dropped_ = false;
};

}  // namespace vorlix
