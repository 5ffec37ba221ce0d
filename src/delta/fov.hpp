#pragma once

namespace vorlix {

// Hides the entities of the current frame that lie behind the player's eye.
void remove_fov_entities();
// On a new slot: entities hidden in the frame it came from are present again.
void restore_culled_entities();

// The side vector for a view yaw: a quarter turn clockwise from the view, 128 long.
struct side_vector {
    int rx;
    int ry;
};
side_vector side_for(int view_yaw, int kick_yaw);

}  // namespace vorlix
