#pragma once

#include <cstdint>

#include "common/settings.hpp"
#include "pass/demo_pass.hpp"
#include "wire/records.hpp"

namespace vorlix {

// The frames of a demo read as a player reads them, for the reports that write none (-check,
// -events, -route): every entity delta is read and checked as the delta modes read it, so
// that what they refuse is refused here too, and the player records are kept in 16 slots as
// players keep them. The entities' records are not: nothing here reads them.
class frame_reader : public frame_engine {
public:
    explicit frame_reader(const settings& config);

    void reset_delta_state() override;
    void take_baseline(demo_pass& pass) override;
    void take_playerinfo(demo_pass& pass) override;
    void take_packetentities(demo_pass& pass) override;
    void take_frame(demo_pass& pass, int32_t sequence, int32_t reference) override;
    void clear_events() override {}
    const plinfo& player() const override { return player_[current_]; }
    void forget_reference() override {}

private:
    const settings& config_;
    plinfo player_[ring_slots];
    int current_;
};

}  // namespace vorlix
