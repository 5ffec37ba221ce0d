#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "delta/encode.hpp"
#include "wire/records.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

// What makes the frame ring fast, kept apart from what it holds: a stamp for each record of
// each row (the 16 ring slots, then the baseline), what changed in each slot since it was set
// up and from which slot, the words of the sets a level used, each record's delta against its
// baseline as made last, and what the -bestdelta trials against each slot know of the current
// frame. None of it changes a byte written: it only tells which work can be skipped.
class ring_caches {
public:
    static constexpr int baseline_row = ring_slots;

    // "out of memory" when the tables cannot be had.
    ring_caches();

    // All records zero alike, nothing kept, no trial known, no slot set up: the first `records`
    // were written since the last reset, those after them not.
    void reset(size_t records);
    // The slot of the frame being decoded.
    void set_current(int row) { current_ = row; }

    // Record number of row was written.
    void restamp(int row, int number) {
        record_stamp_[row][number] = ++stamp_clock_;
        group_label_[row][number / stamp_group] = stamp_clock_;
        if (row == current_) restamped_.word[number / 64] |= uint64_t{1} << (number % 64);
    }
    // Row to_row set up from from_row: the records whose stamps differ are copied from source
    // into slot, with their stamps; groups of the same label are alike and skipped.
    void copy_differing(entinfo* slot, const entinfo* source, int to_row, int from_row);
    // The same where only the records in the first words of may_differ can differ.
    void copy_listed(entinfo* slot, const entinfo* source, int to_row, int from_row, const active_set& may_differ,
                     int words);

    // ---- what changed in each slot since it was set up
    // The sets' words in use this level: the words of every record a delta wrote. Beyond them
    // every set is empty, so the walks over the sets stop there.
    int span() const { return span_; }
    // The records a level may have written: a reset clears those.
    size_t records_used() const { return static_cast<size_t>(span_) * 64; }
    void cover(int number) {
        if (number / 64 + 1 > span_) span_ = number / 64 + 1;
    }
    // The current slot's record number changed: stamped, and touched since the set-up.
    void mark_changed(int number) {
        restamp(current_, number);
        touched_[current_].word[number / 64] |= uint64_t{1} << (number % 64);
    }
    // The current slot's records that a delta first touching them gives the baseline's
    // old_origin: true (and no longer so) for one that still takes it. Every record present
    // when the slot was set up has its own.
    bool takes_baseline_origin(int number) {
        uint64_t& word = carried_.word[number / 64];
        const uint64_t bit = uint64_t{1} << (number % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    // The current slot set up from source_row (ring_slots for the baseline, -1 for none: it
    // keeps what it holds) into slot from source: the records that can differ copied, with
    // their stamps. Once every slot in a row was set up from the one before it, a slot and the
    // one before differ at most in the records some slot changed.
    void set_up(entinfo* slot, const entinfo* source, int source_slot, bool after_previous);
    // For the current slot's set-up, word by word: the records present then, which keep their
    // own old_origin, and those -fov brought back, what changed in it so far.
    active_set& present_at_set_up() { return carried_; }
    active_set& touched_since_set_up() { return touched_[current_]; }
    // The records changed in slot (a ring slot) since it was set up.
    const active_set& touched(int slot) const { return touched_[slot]; }
    // The slot the current one was set up from, -1 for the baseline or none.
    int source() const { return source_[current_]; }

    // A record's delta against its baseline is copied whole (a few wide moves), however many
    // of its bytes count.
    static constexpr size_t delta_copy = 48;
    static_assert(delta_copy >= longest_entity_delta);
    struct kept_delta {
        uint64_t record_stamp;
        uint64_t baseline_stamp;
        uint8_t bytes[delta_copy];
        uint8_t length;
    };
    // The delta of the current frame's record number against its baseline: made again only
    // when either changed since it was made.
    const kept_delta& against_baseline(int number, const entinfo& now, const entinfo& base);

    // -bestdelta's trials, each from what its slot's trial knew of the frame before.
    void forget_trials();
    void forget_trial(int slot) { trials_[slot].known = false; }
    bool trial_known(int slot) const { return trials_[slot].known; }
    // The records restamped since the last search are worked out again in every trial that
    // knew them.
    void bring_trials_up_to_date();
    // A first trial against slot: it works out the records of first_visit.
    void start_trial(int slot, const active_set& first_visit);
    // The length of the frame's entities against slot (ref its records), beyond `fixed` bytes;
    // a trial that cannot beat `best` (0: none yet) stops short, its length then only known to
    // be above it. Every record it works out stays known.
    size_t trial(int slot, size_t fixed, size_t best, const entinfo* now, const entinfo* ref, const entinfo* baseline);

private:
    static constexpr int stamp_rows = ring_slots + 1;
    // equal stamps mean equal bytes; every write gives the record a fresh stamp
    std::unique_ptr<uint64_t[][max_entities]> record_stamp_;
    uint64_t stamp_clock_ = 0;
    // The same a group of records at a time, so that setting up a slot looks only at the groups
    // that may differ: rows whose groups bear the same label hold the same stamps there. A write
    // gives the row's group a label of its own; a copy gives it the source's.
    static constexpr int stamp_group = 128;
    static constexpr int stamp_groups = max_entities / stamp_group;
    uint64_t group_label_[stamp_rows][stamp_groups] = {};
    int current_ = 0;

    std::unique_ptr<kept_delta[]> against_baseline_;

    int span_ = 0;
    active_set touched_[ring_slots] = {};
    int8_t source_[ring_slots] = {};
    // How many slots in a row were set up from the slot before them.
    int linear_run_ = 0;
    active_set carried_ = {};

    // What the trial against each ring slot knows of the current frame: the length of each
    // record's delta against the slot, where it is still so (not `stale`), and their sum. A
    // slot's records stay as they are while it is not the current one, and the current frame
    // differs from the one of the last search only in the records restamped since (when each
    // slot since was set up from the one before it), so a trial works out only those again.
    struct slot_trial {
        bool known;
        size_t sum;
        active_set stale;
        uint8_t length[max_entities];
    };
    std::unique_ptr<slot_trial[]> trials_;
    active_set restamped_{};
};

}  // namespace vorlix
