#include "facts/player_view.hpp"

#include <cstring>

namespace vorlix {

void player_view::reset() {
    std::memset(held_, 0, sizeof held_);
    records_ = 0;
    current_ = -1;
    last_dropped_ = false;
}

void player_view::frame(int32_t sequence, int32_t reference) {
    // the entities of the frame built on, which the merge walks and the new frame starts from
    std::memset(built_on_, 0, sizeof built_on_);
    long count = 0, second_records = 0;
    bool valid = true;
    bool tainted = false;
    const int source = client_source_slot(reference);
    if (source >= 0) {
        // the client builds on the slot the reference names, whichever frame it holds; one it
        // dropped itself is still there to build on
        const held_frame& old = held_[source];
        std::memcpy(built_on_, old.present, sizeof built_on_);
        count = old.count;
        second_records = old.second_records;
        valid = old.serverframe == reference && records_ - old.first_record <= records_kept;
        tainted = !valid || old.tainted;
    }
    merge_.begin(source >= 0 ? built_on_ : nullptr);
    if (!valid) ++dropped_;
    if (valid && tainted) ++built_on_dropped_;
    last_dropped_ = !valid;
    current_ = client_slot_of(sequence);
    held_frame& now = held_[current_];
    now.serverframe = sequence;
    now.valid = valid;
    now.tainted = tainted;
    now.first_record = records_;
    now.count = count;
    now.second_records = second_records;
    std::memcpy(now.present, built_on_, sizeof built_on_);
}

void player_view::entity(int number, bool removed) {
    if (current_ < 0 || number < 0 || number >= words * 64) return;
    held_frame& now = held_[current_];
    uint64_t* present = now.present;
    int w = number / 64;
    uint64_t bit = uint64_t{1} << (number % 64);
    const auto step = merge_.take(number, removed);
    if (!removed) {
        // the client adds a record for every entity it does not change from the old frame's,
        // one it holds already included
        now.count += !step.from_old;
        present[w] |= bit;
        return;
    }
    if (step.taken_out < 0) return;
    w = step.taken_out / 64;
    bit = uint64_t{1} << (step.taken_out % 64);
    if (present[w] & bit) {
        present[w] &= ~bit;
        --now.count;
    }
}

void player_view::end_entities(long count, long named_again) {
    if (current_ < 0) return;
    held_frame& now = held_[current_];
    now.second_records += named_again;
    now.count = count + now.second_records;
    end_entities();
}

void player_view::end_entities() {
    if (current_ < 0) return;
    records_ += held_[current_].count;
    current_ = -1;
}

}  // namespace vorlix
