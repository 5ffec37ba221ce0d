/*
 * Saves entity work by comparing stamps instead of records: each write gives a record a new
 * number, and copies, kept baseline deltas and trial lengths are redone only for records whose
 * numbers moved. A set-up brings a slot level with its source, stamps included. In a search,
 * bring_trials_up_to_date has to run before trial, so that the lengths of rewritten records drop
 * out of the sums; a slot with no known trial goes through start_trial first.
 */
#include "delta/ring_caches.hpp"

#include <cstring>

#include "common/new_array.hpp"

namespace vorlix {

ring_caches::ring_caches() {
    record_stamp_ = new_array<uint64_t[max_entities]>(stamp_rows);
    against_baseline_ = new_array<kept_delta>(max_entities);
    trials_ = new_array<slot_trial>(ring_slots);
    reset(max_entities);
    // the ring's first reset clears every record
    span_ = active_words;
}

void ring_caches::set_up(entinfo* slot, const entinfo* source, int source_slot, bool after_previous) {
    // The slot being reused last held the frame 16 back. With 15 linear set-ups behind it, each
    // frame in between is its predecessor plus its own touched records, so the union of the
    // touched sets covers every difference from the source.
    if (after_previous && linear_run_ >= ring_slots - 1) {
        // the ring is linear: only the records some slot changed can differ
        active_set changed;
        for (int w = 0; w < span_; ++w) {
            uint64_t any = 0;
            for (int k = 0; k < ring_slots; ++k) any |= touched_[k].word[w];
            changed.word[w] = any;
        }
        copy_listed(slot, source, current_, source_slot, changed, span_);
    } else if (source) {
        // A source with a negative slot number is the baseline row; without a source the slot
        // keeps its records and stamps.
        copy_differing(slot, source, current_, source_slot >= 0 ? source_slot : baseline_row);
    }
    // Held at ring_slots, which already passes the test above; a set-up from elsewhere starts the
    // count again.
    linear_run_ = after_previous ? (linear_run_ < ring_slots ? linear_run_ + 1 : linear_run_) : 0;
    source_[current_] = static_cast<int8_t>(source_slot);
}

void ring_caches::reset(size_t records) {
    for (int row = 0; row < stamp_rows; ++row) std::memset(record_stamp_[row], 0, sizeof(uint64_t) * records);
    std::memset(group_label_, 0, sizeof group_label_);
    stamp_clock_ = 0;
    current_ = 0;
    forget_trials();
    for (size_t i = 0; i < records; ++i) {
        // no record bears these stamps: the clock starts at 0
        against_baseline_[i].record_stamp = ~uint64_t{0};
        against_baseline_[i].baseline_stamp = ~uint64_t{0};
    }
    std::memset(touched_, 0, sizeof touched_);
    std::memset(source_, -1, sizeof source_);
    linear_run_ = 0;
    std::memset(&carried_, 0xFF, sizeof carried_);  // no slot is set up yet
    span_ = 0;
}

void ring_caches::copy_differing(entinfo* slot, const entinfo* source, int to_row, int from_row) {
    const uint64_t* from = record_stamp_[from_row];
    uint64_t* to = record_stamp_[to_row];
    for (int g = 0; g < stamp_groups; ++g) {
        if (group_label_[to_row][g] == group_label_[from_row][g]) continue;
        for (int group = g * stamp_group; group < (g + 1) * stamp_group; group += 8) {
            uint64_t differ = 0;
            for (int k = 0; k < 8; ++k) differ |= to[group + k] ^ from[group + k];
            if (!differ) continue;
            for (int i = group; i < group + 8; ++i) {
                if (to[i] == from[i]) continue;
                slot[i] = source[i];
                to[i] = from[i];
            }
        }
        group_label_[to_row][g] = group_label_[from_row][g];
    }
}

void ring_caches::copy_listed(entinfo* slot, const entinfo* source, int to_row, int from_row,
                              const active_set& may_differ, int words) {
    const uint64_t* from = record_stamp_[from_row];
    uint64_t* to = record_stamp_[to_row];
    for (int w = 0; w < words; ++w) {
        for (uint64_t bits = may_differ.word[w]; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            if (to[i] == from[i]) continue;
            slot[i] = source[i];
            to[i] = from[i];
        }
    }
    // This also labels groups the loop never visited, so a difference outside may_differ would
    // stay hidden from later calls of copy_differing.
    std::memcpy(group_label_[to_row], group_label_[from_row], sizeof group_label_[to_row]);
}

// The stamp is read from the current row, so now must be that row's record. The entry is rewritten
// in place when a stamp has moved.
const ring_caches::kept_delta& ring_caches::against_baseline(int number, const entinfo& now, const entinfo& base) {
    kept_delta& d = against_baseline_[number];
    const uint64_t record = record_stamp_[current_][number], baseline = record_stamp_[baseline_row][number];
    if (d.record_stamp != record || d.baseline_stamp != baseline) {
        d.length = static_cast<uint8_t>(write_entity_delta(number, now, base, base, d.bytes));
        d.record_stamp = record;
        d.baseline_stamp = baseline;
    }
    return d;
}

void ring_caches::forget_trials() {
    for (int slot = 0; slot < ring_slots; ++slot) trials_[slot].known = false;
    std::memset(&restamped_, 0, sizeof restamped_);
}

void ring_caches::bring_trials_up_to_date() {
    static_assert(active_words <= 32);
    uint32_t words = 0;  // those with a record restamped
    for (int w = 0; w < active_words; ++w) words |= static_cast<uint32_t>(restamped_.word[w] != 0) << w;
    for (; words; words &= words - 1) {
        const int w = __builtin_ctz(words);
        const uint64_t restamped = restamped_.word[w];
        for (int slot = 0; slot < ring_slots; ++slot) {
            slot_trial& t = trials_[slot];
            if (!t.known) continue;
            // The sum counts only records that are not stale, so one already stale must not be
            // taken off twice. If record 70 (word 1, bit 6) had length 12, a sum of 200 becomes
            // 188 and stays there if it is restamped again before the next trial.
            for (uint64_t bits = restamped & ~t.stale.word[w]; bits; bits &= bits - 1)
                t.sum -= t.length[w * 64 + __builtin_ctzll(bits)];
            t.stale.word[w] |= restamped;
        }
        restamped_.word[w] = 0;
    }
}

void ring_caches::start_trial(int slot, const active_set& first_visit) {
    slot_trial& t = trials_[slot];
    t.known = true;
    t.sum = 0;
    // Records outside first_visit count as length 0, also when a later restamp subtracts them.
    std::memset(t.length, 0, sizeof t.length);
    t.stale = first_visit;
    t.stale.word[0] &= ~uint64_t{1};  // entity 0 is never sent
}

size_t ring_caches::trial(int slot, size_t fixed, size_t best, const entinfo* now, const entinfo* ref,
                          const entinfo* baseline) {
    slot_trial& t = trials_[slot];
    size_t n = fixed + t.sum;
    for (int w = 0; w < active_words; ++w) {
        uint64_t& stale = t.stale.word[w];
        while (stale) {
            // Lengths only add, so n is a lower bound and the trial may stop; a tie goes on. With
            // fixed 20, sum 100 and best 130, a stale record of 15 gives 135, and any further ones
            // stay stale for a later trial.
            if (best != 0 && n > best) return n;
            int i = w * 64 + __builtin_ctzll(stale);
            stale &= stale - 1;
            size_t length = entity_delta_length(i, now[i], ref[i], baseline[i]);
            t.length[i] = static_cast<uint8_t>(length);
            t.sum += length;
            n += length;
        }
    }
    return n;
}

}  // namespace vorlix
