#include "stream/player_view.hpp"

#include <cstring>

namespace vorlix {

void player_view::reset() {
    std::memset(held_, 0, sizeof held_);
    records_ = 0;
    current_ = -1;
    last_dropped_ = false;
}

void player_view::frame(int32_t sequence, int32_t reference) {
    uint64_t from[words] = {};
    long count = 0;
    bool valid = true;
    bool tainted = false;
    if (reference > 0) {
        // the client builds on the slot the reference names, whichever frame it holds; one it
        // dropped itself is still there to build on
        const held_frame& old = held_[reference & (slots - 1)];
        std::memcpy(from, old.present, sizeof from);
        count = old.count;
        valid = old.serverframe == reference && records_ - old.first_record <= records_kept;
        tainted = !valid || old.tainted;
    }
    if (!valid) ++dropped_;
    if (valid && tainted) ++built_on_dropped_;
    last_dropped_ = !valid;
    current_ = sequence & (slots - 1);
    held_frame& now = held_[current_];
    now.serverframe = sequence;
    now.valid = valid;
    now.tainted = tainted;
    now.first_record = records_;
    now.count = count;
    std::memcpy(now.present, from, sizeof from);
}

void player_view::entity(int number, bool removed) {
    if (current_ < 0 || number < 0 || number >= words * 64) return;
    held_frame& now = held_[current_];
    uint64_t* present = now.present;
    int w = number / 64;
    uint64_t bit = uint64_t{1} << (number % 64);
    if (!removed) {
        now.count += (present[w] & bit) == 0;
        present[w] |= bit;
        return;
    }
    // the client's merge drops the old entity it stands at: this one, or the next one above it
    uint64_t at_or_above = present[w] & ~(bit - 1);
    while (!at_or_above && ++w < words) at_or_above = present[w];
    if (at_or_above) {
        present[w] &= ~(at_or_above & (~at_or_above + 1));  // its lowest bit
        --now.count;
    }
}

void player_view::end_entities(long count) {
    if (current_ < 0) return;
    held_[current_].count = count;
    end_entities();
}

void player_view::end_entities() {
    if (current_ < 0) return;
    records_ += held_[current_].count;
    current_ = -1;
}

}  // namespace vorlix
