#pragma once

#include <cstdint>

#include "wire/records.hpp"

namespace vorlix {

// The side vector for a view yaw: a quarter turn clockwise from the view, 128 long.
struct side_vector {
    int rx;
    int ry;
};
side_vector side_for(int view_yaw, int kick_yaw);

// What -fov keeps of a frame, seen from the player's eye: inline models (brushes, up to
// maxbsp) and entities without a model always, the others only in front of the eye.
class eye_view {
public:
    eye_view(const plinfo& player, int16_t maxbsp);
    // A present record: hidden (present in the input, not in the output) when behind the eye,
    // else present.
    void judge(entinfo& e) const {
        if (!e.active || e.model <= maxbsp_) return;
        int32_t dx = e.origin[0] - ex_;
        int32_t dy = e.origin[1] - ey_;
        bool in_front = side_.ry * dx < side_.rx * dy;
        e.active = in_front ? 1 : 0;
        e.culled = in_front ? 0 : 1;
    }

private:
    int ex_;
    int ey_;
    side_vector side_;
    int16_t maxbsp_;
};

}  // namespace vorlix
