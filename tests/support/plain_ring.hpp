#pragma once

// A second delta engine, written as plainly as a player's client keeps its frames: each new
// frame copies every record of the frame it refers to, every entity number is walked when a
// frame is written, and -bestdelta writes out every candidate in full to measure it. No sets
// of records, no stamps, no caches, and the deltas read and written by its own codec
// (support/plain_codec), not the program's. The tests hold the real engine's bytes against this
// one's.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/settings.hpp"
#include "pass/demo_pass.hpp"
#include "wire/records.hpp"

namespace model {

// The packetentities message of frame n against r, walking every entity number; an entity
// that enters is compared with its baseline record. Returns its length.
size_t write_every_entity(const vorlix::entinfo* n, const vorlix::entinfo* r, const vorlix::entinfo* baseline,
                          uint8_t* out);

class plain_ring : public vorlix::frame_engine {
public:
    explicit plain_ring(const vorlix::settings& config);

    void reset_delta_state() override;
    void take_baseline(vorlix::demo_pass& pass) override;
    void take_playerinfo(vorlix::demo_pass& pass) override;
    void take_packetentities(vorlix::demo_pass& pass) override;
    void take_frame(vorlix::demo_pass& pass, int32_t sequence, int32_t reference) override;
    void clear_events() override;
    const vorlix::plinfo& player() const override { return player_[current_]; }
    void forget_reference() override { written_ = none; }

private:
    static constexpr int none = -1;
    using records = std::vector<vorlix::entinfo>;

    const vorlix::entinfo* entities_of(int slot) const { return slot == none ? baseline_.data() : frames_[slot].data(); }
    const vorlix::plinfo& player_of(int slot) const;
    size_t written_length(int slot, uint8_t* scratch) const;
    bool may_refer_to(int slot, const vorlix::range_window& range) const;
    int shortest(vorlix::demo_pass& pass);

    const vorlix::settings& config_;
    records baseline_;
    records frames_[vorlix::ring_slots];
    vorlix::plinfo player_[vorlix::ring_slots];
    int32_t sequence_[vorlix::ring_slots];
    // the frame is in the output: players drop none of it
    bool in_output_[vorlix::ring_slots];
    int current_;
    int written_;  // the slot of the frame written last, or none
    // the client's merge of the entity list: the old frame's entities, and how far it has come
    std::vector<bool> old_present_ = std::vector<bool>(vorlix::max_entities);
    int merge_at_ = 0;
    // the entity records a player of the output has parsed, and where each slot's frame began
    long parsed_ = 0;
    long parsed_at_[vorlix::ring_slots] = {};
};

}  // namespace model
