#pragma once

#include <cstdint>

namespace vorlix {

// The frames a player holds while it plays a demo, as its client keeps them: the last 16 of
// the level in slots chosen by the frame number, each marked taken or dropped, with where its
// entities begin in the running count of entity records. A frame whose delta reference is not
// held (another frame in that slot, a frame it dropped, or more than 896 records back) is
// dropped, and the frames built on it as well.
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
    // Frames a player drops, counted since the file began.
    long dropped() const { return dropped_; }
    void reset_count() { dropped_ = 0; }

private:
    static constexpr int slots = 16;
    static constexpr int words = 1024 / 64;
    // how far back the client's circular list of entity records still holds a frame's
    static constexpr long records_kept = 1024 - 128;

    struct held_frame {
        int32_t serverframe;
        bool valid;
        long first_record;
        long count;  // of the present entities
        uint64_t present[words];
    };
    held_frame held_[slots] = {};
    long records_ = 0;
    int current_ = -1;  // the slot of the frame being read
    long dropped_ = 0;
};

}  // namespace vorlix
