#pragma once

#include <cstdint>

namespace vorlix {

// How a player's client keeps the frames of a level, the one rule every reader of frames here
// follows (the delta engine, the player records of the reports, the player's view of -check).
//
// It holds the last 16 frames in slots chosen by the frame number (number & 15). A frame whose
// delta reference is 0 or below is built on nothing: the player record from zero, every entity
// from its baseline. Any other is built on the slot its reference names, whatever frame that
// slot holds (an older one, one the client dropped, none yet): where the slot holds another
// frame than the reference, or one more than 896 entity records back, the client drops the new
// frame, but still keeps what it decoded in the new frame's slot.
constexpr int client_slots = 16;
constexpr int client_slot_of(int32_t sequence) { return static_cast<int>(static_cast<uint32_t>(sequence) & (client_slots - 1)); }
// The slot a frame is built on; -1 for none.
constexpr int client_source_slot(int32_t reference) { return reference > 0 ? client_slot_of(reference) : -1; }

// The client's merge of a frame's entity list with the frame it is built on. Both are walked in
// the order of the entity numbers: the old frame's entities below the one named are carried;
// one named is changed from its old record where the old frame holds it at the point the walk
// has reached, else from its baseline; a removal takes out the old entity the walk stands at,
// which is the one named or, where the old frame does not hold that one, the next one above it
// (the entity named then stays as it was: absent).
template <int Words>
class entity_merge {
public:
    // old: the presence words of the frame built on, which stay put during the walk (null:
    // none).
    void begin(const uint64_t* old) {
        old_ = old;
        at_ = 0;
    }
    struct step {
        bool from_old;  // a change: of the old record (else of the baseline)
        int taken_out;  // a removal: the entity it takes out, -1 for none
    };
    step take(int number, bool removal) {
        if (at_ < number) at_ = number;
        const int old_number = next_old();
        if (removal) {
            if (old_number < 0) return {false, -1};
            at_ = old_number + 1;
            return {false, old_number};
        }
        if (old_number == number) {
            at_ = number + 1;
            return {true, -1};
        }
        return {false, -1};
    }

private:
    // The old frame's first entity at or above the walk's point; -1 for none.
    int next_old() const {
        if (!old_ || at_ >= Words * 64) return -1;
        int w = at_ / 64;
        uint64_t bits = old_[w] & (~uint64_t{0} << (at_ % 64));
        while (bits == 0) {
            if (++w >= Words) return -1;
            bits = old_[w];
        }
        return w * 64 + __builtin_ctzll(bits);
    }
    const uint64_t* old_ = nullptr;
    int at_ = 0;
};

}  // namespace vorlix
