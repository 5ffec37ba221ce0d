#include "delta/fov.hpp"

#include <cmath>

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

eye_view::eye_view(const plinfo& p, int16_t maxbsp)
    : ex_(p.origin[0] + 2 * p.view_offset[0]),
      ey_(p.origin[1] + 2 * p.view_offset[1]),
      side_(side_for(p.view_angles[1], p.kick_angles[1])),
      maxbsp_(maxbsp) {}

}  // namespace vorlix
