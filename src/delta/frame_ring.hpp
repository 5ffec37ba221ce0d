#pragma once

#include <cstdint>
#include <memory>

#include "common/settings.hpp"
#include "delta/decode.hpp"
#include "delta/encode.hpp"
#include "delta/ring_caches.hpp"
#include "wire/client_frames.hpp"
#include "pass/demo_pass.hpp"
#include "wire/records.hpp"

namespace vorlix {

// How the frames a pass writes refer to earlier ones.
enum class reference_rule {
    baseline,   // -undelta: every frame against nothing
    previous,   // -delta: against the frame before
    best,       // -bestdelta: against whichever encoding is shortest
};
// The rule of the delta mode the settings turn on.
reference_rule reference_rule_of(const settings& config);

// The delta engine of a pass, as a player keeps the frames: the baseline, a ring of 16
// decoded frames with their player records, and the frame written last. A frame message
// sets up the next slot from the frame it refers to; its packetentities are decoded onto it
// and written anew against the reference the rule chooses.
//
// Beside the records it keeps which records each slot holds (active, hidden by -fov, with an
// event); what makes it fast is `ring_caches`. A frame set up from a slot copies only the
// records that differ from it, and one written against that slot looks only at the records
// changed since.
class frame_ring : public frame_engine {
public:
    // For settings that turn a delta mode on; "out of memory" when the records cannot be had.
    explicit frame_ring(const settings& config);

    void reset_delta_state() override;
    void take_baseline(demo_pass& pass) override;
    void take_playerinfo(demo_pass& pass) override;
    void take_packetentities(demo_pass& pass) override;
    void take_frame(demo_pass& pass, int32_t sequence, int32_t reference) override;
    void clear_events() override;
    const plinfo& player() const override { return plinf_[fnindex_]; }
    void forget_reference() override { previndex_ = no_frame; }

    // The slot of the frame read last, and the sequence number of the frame in a slot (0 where
    // it holds none).
    int current_slot() const { return fnindex_; }
    int32_t frame_number(int slot) const { return framenum_[slot]; }

private:
    static constexpr int8_t no_frame = -1;

    struct reference {
        int slot;  // no_frame for the baseline
        const entinfo* entities;
        const active_set* active;
        const plinfo* player;
    };
    reference slot_reference(int slot) const;

    // Decoding: each record a delta changes is made ready first (its old_origin carried from
    // the baseline where the slot set-up left it), and marked changed after.
    void decode_entity(block_walk& walk, const entity_delta& d);
    // A delta of the frame's entity list as the client's merge takes it.
    void merge_entity(block_walk& walk, const entity_delta& d);
    // The record gone from the current frame: back to its baseline.
    void take_out(int i);
    void decode_baseline(block_walk& walk, const entity_delta& d);
    void prepare_record(int number);
    // The old_origin from the baseline where the slot set-up left it; true when it was.
    bool carry_old_origin(int number);
    // Widens the span of the sets to the word of number.
    void cover(int number);
    void cull_behind_eye(int16_t maxbsp);

    // Setting up a slot from the frame it refers to.
    void step(block_walk& walk, int32_t sequence, int32_t reference_number);
    // ring_advanced: the slot is the one after the slot set up last.
    void set_up_slot(entinfo* slot, const entinfo* source, int source_slot, bool ring_advanced);

    // Writing.
    void write_frame(demo_pass& pass);
    size_t encode_entities(const reference& ref, uint8_t* out);
    size_t encode_against_baseline(uint8_t* out);
    // The records a frame encoded against slot need visit; null for every active one.
    const active_set* changed_against(int slot, active_set* store) const;
    void search_reference(block_walk& walk, const range_window& range);
    // A ring slot whose frame the current one may refer to.
    bool candidate(int slot, const range_window& range) const;
    // The frame in slot lies within the entity records a player keeps for references.
    bool held_by_player(int slot) const;
    // The entities the current frame holds, as a player counts its records.
    long entities_now() const;
    bool preferred(int a, int b) const;
    size_t trial_against(int slot, size_t best);
    size_t trial_against_baseline(size_t best);

    void restamp(int i) { caches_.restamp(fnindex_, i); }
    void mark_changed(int i);

    const settings& config_;
    const reference_rule rule_;
    const bool fov_;

    std::unique_ptr<entinfo[]> baseline_store_;
    // The slots lie a few records apart beyond their length, so that one record of every slot
    // does not fall in one set of the processor's first cache (slots a multiple of 4 KB apart).
    static constexpr int slot_stride = max_entities + 3;
    std::unique_ptr<entinfo[]> frame_store_;
    entinfo* baseline_;
    entinfo* frame_[ring_slots];
    plinfo plinf_[ring_slots];
    // Sequence number of the frame in each slot; 0 where the slot holds none.
    int32_t framenum_[ring_slots];
    // The frame in each slot is in the output, for later frames to refer to: not one that
    // players drop, which is left out.
    bool written_[ring_slots];
    // The entity records a player of the output has parsed this level, and where each slot's
    // frame began among them: a reference more than 896 back is one the player drops.
    static constexpr long client_records_kept = 1024 - 128;
    long out_records_ = 0;
    long out_first_[ring_slots] = {};
    // Slot of the frame being decoded.
    uint8_t fnindex_;
    // Slot of the frame encoded last (the best candidate during the search); -1 for none.
    int8_t previndex_;

    // The records of each slot that are present (active), hidden by -fov, and whose event may
    // be set. The current slot's inactive records take their old_origin from the baseline only
    // when a delta first touches them; nothing reads it before.
    active_set slot_active_[ring_slots];
    active_set slot_culled_[ring_slots];
    active_set slot_events_[ring_slots];
    active_set baseline_events_;

    // What changed in each slot since it was set up (the records a delta or -fov wrote, and
    // those -fov brought back), from which slot, the words of the sets in use this level, and
    // which of the current slot's records still take their old_origin from the baseline: all
    // in the caches. Every other present record of a slot has old_origin at its origin and is
    // as in the slot it was set up from, so a frame encoded against that slot need look at no
    // other record.
    ring_caches caches_;

    // The client's merge of the entity list with the frame it is built on (those present or
    // hidden there when the slot was set up).
    active_set merged_from_{};
    entity_merge<active_words> merge_;
    // Deltas of this frame's list that named an entity the frame held already.
    long named_again_ = 0;
};

}  // namespace vorlix
