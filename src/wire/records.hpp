#pragma once

#include <cstdint>

namespace vorlix {

// The complete state of one entity in one frame.
struct entinfo {
    uint8_t active;  // present in this frame
    uint8_t culled;  // present in the input, hidden by -fov
    uint8_t model;
    uint8_t model2;
    uint8_t model3;
    uint8_t model4;
    uint16_t animframe;
    int32_t skin_lo;  // low 8 bits of the skin value
    int32_t skin_hi;  // the skin value shifted right by 8
    uint32_t effects;
    uint32_t renderflags;
    int16_t origin[3];
    uint8_t angles[3];
    int16_t old_origin[3];
    uint8_t sound;
    uint8_t event;  // one-shot: cleared at the end of every block
    uint16_t solid;
};

// The complete state of the player in one frame.
struct plinfo {
    uint8_t movetype;
    int16_t origin[3];
    int16_t velocity[3];
    uint8_t movetime;
    uint8_t moveflags;
    int16_t gravity;
    int16_t delta_angles[3];
    int8_t view_offset[3];
    int16_t view_angles[3];
    int8_t kick_angles[3];
    uint8_t gun_index;
    uint8_t gun_frame;
    int8_t gun_offset[3];
    int8_t gun_angles[3];
    uint8_t blend[4];
    uint8_t fov;
    uint8_t view_flags;
    int16_t stat[32];
};

constexpr int max_entities = 1024;
constexpr int ring_slots = 16;

inline int32_t skin_value(const entinfo& e) {
    return static_cast<int32_t>(static_cast<uint32_t>(e.skin_lo) |
                                (static_cast<uint32_t>(e.skin_hi) << 8));
}

}  // namespace vorlix
