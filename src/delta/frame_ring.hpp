#pragma once

#include <cstdint>

#include "delta/encode.hpp"

namespace vorlix {

constexpr int8_t no_frame = -1;

// Sequence number of the frame in each slot; 0 where the slot holds none.
extern int32_t framenum[16];
// Slot of the frame being decoded.
extern uint8_t fnindex;
// Slot of the frame encoded last (the best candidate during the search); -1 for none.
extern int8_t previndex;

// Tests set it to walk every entity number in every step, as the slow reference for the
// bookkeeping below.
extern bool direct_encoding;

// The active records of each slot.
extern active_set slot_active[16];

// Before a delta changes record number of the current slot or of the baseline.
void prepare_record(int number);
// After a delta changed record number of the current slot.
void note_decoded(int number, bool active, bool event);
// After a delta changed the baseline record of number.
void note_baseline(int number, bool event);
// After -fov hid record number of the current slot.
void note_culled(int number);

void reset_ring();

// A frame message: advance to the next slot and set it up from the frame it refers to.
void ring_step(int32_t sequence, int32_t reference);
// A packetentities message while the engine runs: decode, then write the frame anew.
void engine_packetentities();
// At the end of every block: events are one-shot.
void clear_events();

}  // namespace vorlix
