/*
 * Holds the globals that delta coding works on: the baselines, one full entity table for each ring
 * slot and the player states beside them.
 */
#include "delta/records.hpp"

#include <cstring>
#include <new>

#include "delta/frame_ring.hpp"
#include "driver/error.hpp"

namespace vorlix {

entinfo* baseline;
entinfo (*frame)[max_entities];
plinfo plinf[ring_slots];

void allocate_delta_arrays() {
    free_delta_arrays();
    baseline = new (std::nothrow) entinfo[max_entities];
    frame = new (std::nothrow) entinfo[ring_slots][max_entities];
    if (!baseline || !frame) error("out of memory");
}

void free_delta_arrays() {
    delete[] baseline;
    delete[] frame;
    baseline = nullptr;
    frame = nullptr;
}

// The first two memsets write through the pointers, so allocate_delta_arrays must have run since
// the last free.
void reset_delta_state() {
    std::memset(baseline, 0, sizeof(entinfo) * max_entities);
    std::memset(frame, 0, sizeof(entinfo) * max_entities * ring_slots);
    std::memset(plinf, 0, sizeof plinf);
    reset_ring();
}

}  // namespace vorlix
