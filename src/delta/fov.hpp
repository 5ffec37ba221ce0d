#pragma once

#include <cstdint>

namespace vorlix {

class frame_ring;

// Hides the entities of the ring's current frame that lie behind the player's eye; models up
// to maxbsp (inline models) stay.
void remove_fov_entities(frame_ring& ring, int16_t maxbsp);
// On a new slot: entities hidden in the frame it came from are present again.
void restore_culled_entities(frame_ring& ring);

// The side vector for a view yaw: a quarter turn clockwise from the view, 128 long.
struct side_vector {
    int rx;
    int ry;
};
side_vector side_for(int view_yaw, int kick_yaw);

}  // namespace vorlix
