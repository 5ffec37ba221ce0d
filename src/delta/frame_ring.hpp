#pragma once

#include <cstdint>
#include <memory>

#include "common/settings.hpp"
#include "delta/encode.hpp"
#include "stream/demo_pass.hpp"
#include "stream/records.hpp"
#include "stream/wire_layout.hpp"

namespace vorlix {

constexpr int8_t no_frame = -1;

// The delta engine of a pass: the baseline, a ring of 16 decoded frames with their player
// records, and what the fast path knows of each slot.
class frame_ring : public frame_engine {
public:
    // direct_encoding: walk every entity number in every step, as the slow reference for the
    // bookkeeping (tests). "out of memory" when the records cannot be had.
    explicit frame_ring(const settings& config, bool direct_encoding = false);

    void reset_delta_state() override;
    void take_baseline(demo_pass& pass) override;
    void take_playerinfo(demo_pass& pass) override;
    void take_packetentities(demo_pass& pass) override;
    void take_frame(demo_pass& pass, int32_t sequence, int32_t reference) override;
    void clear_events() override;
    const plinfo& player() const override { return plinf[fnindex]; }
    void forget_reference() override { previndex = no_frame; }

    // A frame message: advance to the next slot and set it up from the frame it refers to.
    void ring_step(block_walk& walk, int32_t sequence, int32_t reference);
    // A packetentities message: decode, then write the frame anew.
    void engine_packetentities(demo_pass& pass);

    // Before a delta changes record number of the current slot or of the baseline.
    void prepare_record(int number);
    // After a delta changed record number of the current slot.
    void note_decoded(int number, bool active, bool event);
    // After a delta changed the baseline record of number.
    void note_baseline(int number, bool event);
    // After -fov hid record number of the current slot.
    void note_culled(int number);

    const settings& config;
    const bool direct_encoding;
    // -check and -events: every frame read as the modes read it, none written.
    const bool decode_only;

    // A record's delta against its baseline is copied whole (a few wide moves), however many
    // of its bytes count.
    static constexpr size_t delta_copy = 48;
    static_assert(delta_copy >= longest_entity_delta);

    entinfo* baseline;
    entinfo* frame[ring_slots];
    plinfo plinf[ring_slots];
    // Sequence number of the frame in each slot; 0 where the slot holds none.
    int32_t framenum[ring_slots];
    // Slot of the frame being decoded.
    uint8_t fnindex;
    // Slot of the frame encoded last (the best candidate during the search); -1 for none.
    int8_t previndex;
    // The active records of each slot.
    active_set slot_active[ring_slots];

private:
    struct reference {
        const entinfo* entities;
        const active_set* active;
        const plinfo* player;
    };
    reference slot_reference(int slot) const;
    size_t encode_entities(const reference& ref, const active_set* visit, uint8_t* out);
    // The current frame against the baseline, from the encodings of the records kept since
    // they were made.
    size_t encode_against_baseline(uint8_t* out);
    const uint8_t* baseline_encoding_of(int number);
    size_t direct_trial(const reference& ref, uint8_t* scratch) const;
    // The records a frame encoded against slot need visit; null for every active one.
    const active_set* changed_against(int slot, active_set* store) const;
    void search_reference(block_walk& walk, const range_window& range);
    // A ring slot whose frame the current one may refer to.
    bool candidate(int slot, const range_window& range) const;
    bool preferred(int a, int b) const;
    void set_up_slot(entinfo* slot, const entinfo* source, int source_slot);
    void carry_old_origins(entinfo* slot) const;
    void copy_differing_records(entinfo* slot, const entinfo* source, int to_row, int from_row);
    void copy_changed_records(entinfo* slot, const entinfo* source, int to_row, int from_row);
    void restamp(int row, int i) {
        record_stamp[row][i] = ++stamp_clock;
        group_label[row][i / stamp_group] = stamp_clock;
        if (row == fnindex) restamped_.word[i / 64] |= uint64_t{1} << (i % 64);
    }
    // -bestdelta's trials, each from what its slot's trial knew of the frame before.
    size_t cached_trial(int slot, size_t best);
    size_t baseline_trial(size_t best);
    void start_trial(int slot);
    void bring_trials_up_to_date();
    void forget_trials();

    std::unique_ptr<entinfo[]> baseline_store_;
    // The slots lie a few records apart beyond their length, so that one record of every slot
    // does not fall in one set of the processor's first cache (slots a multiple of 4 KB apart).
    static constexpr int slot_stride = max_entities + 3;
    std::unique_ptr<entinfo[]> frame_store_;

    // The fast path's knowledge of each slot beyond its active records: the records hidden by
    // -fov, and those whose event may be set. The current slot's inactive records take their
    // old_origin from the baseline only when a delta first touches them (`carried`); nothing
    // reads it before.
    active_set slot_culled[ring_slots];
    active_set slot_events[ring_slots];
    // What changed in each slot since it was set up: the records a delta or -fov wrote, and
    // those -fov brought back. Every other present record of a slot has old_origin at its
    // origin, and is as in the slot it was set up from (`slot_source`, -1 for the baseline or
    // none), so a frame encoded against that slot need look at no other record.
    active_set slot_touched[ring_slots];
    int8_t slot_source[ring_slots];
    // How many slots in a row were set up from the slot before them. Once every slot of the
    // ring was, a slot and the one before it differ at most in the records changed in some
    // slot: those of all the touched sets.
    int linear_run;
    active_set baseline_events;
    active_set carried;

    // What the fast path knows of each record's content: equal stamps mean equal bytes, so
    // setting up a slot copies only the records whose stamps differ. Every write gives the
    // record a fresh stamp; the baseline's records are the last row.
    static constexpr int baseline_row = ring_slots;
    static constexpr int stamp_rows = ring_slots + 1;
    std::unique_ptr<uint64_t[][max_entities]> record_stamp;
    uint64_t stamp_clock;

    // The same a group of records at a time, so that setting up a slot looks only at the groups
    // that may differ: rows whose groups bear the same label hold the same stamps there. A write
    // gives the row's group a label of its own; a copy gives it the source's.
    static constexpr int stamp_group = 128;
    static constexpr int stamp_groups = max_entities / stamp_group;
    uint64_t group_label[stamp_rows][stamp_groups];

    // Each record's delta against its baseline as made last, with the stamps of the two records
    // it was made from: while they are the same, so are its bytes.
    struct baseline_delta {
        uint64_t record_stamp;
        uint64_t baseline_stamp;
        uint8_t bytes[delta_copy];
        uint8_t length;
    };
    std::unique_ptr<baseline_delta[]> against_baseline_;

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
    active_set restamped_;
};

}  // namespace vorlix
