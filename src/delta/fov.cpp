#include "delta/fov.hpp"

#include <cmath>

#include "delta/frame_ring.hpp"

namespace vorlix {

namespace {
// 3.14159 / 180 and 3.14159 / 2: the demos were culled with this pi, so keep it
constexpr double degrees_to_radians = 0.017453277777777776;
constexpr double quarter_turn = 1.570795;
}  // namespace

side_vector side_for(int view_yaw, int kick_yaw) {
    double yaw = view_yaw * 360.0 / 65536.0 + kick_yaw / 4.0;
    double a = degrees_to_radians * yaw - quarter_turn;
    return {static_cast<int>(128.0 * std::cos(a)), static_cast<int>(128.0 * std::sin(a))};
}

void remove_fov_entities(frame_ring& ring, int16_t maxbsp) {
    const uint8_t fnindex = ring.fnindex;
    const plinfo& p = ring.plinf[fnindex];
    int ex = p.origin[0] + 2 * p.view_offset[0];
    int ey = p.origin[1] + 2 * p.view_offset[1];
    side_vector side = side_for(p.view_angles[1], p.kick_angles[1]);
    entinfo* slot = ring.frame[fnindex];
    auto test = [&](int i) {
        entinfo& e = slot[i];
        // inline models (brushes) and entities without a model stay
        if (!e.active || e.model <= maxbsp) return;
        int32_t dx = e.origin[0] - ex;
        int32_t dy = e.origin[1] - ey;
        bool in_front = side.ry * dx < side.rx * dy;
        e.active = in_front ? 1 : 0;
        e.culled = in_front ? 0 : 1;
    };
    if (ring.direct_encoding) {
        for (int i = 1; i < max_entities; ++i) test(i);
        return;
    }
    const active_set active = ring.slot_active[fnindex];
    for (int w = 0; w < active_words; ++w) {
        for (uint64_t bits = active.word[w]; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            test(i);
            if (!slot[i].active) ring.note_culled(i);
        }
    }
}

void restore_culled_entities(frame_ring& ring) {
    entinfo* slot = ring.frame[ring.fnindex];
    for (int i = 1; i < max_entities; ++i) {
        if (slot[i].culled) {
            slot[i].culled = 0;
            slot[i].active = 1;
        }
    }
}

}  // namespace vorlix
