#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

class demo_sink;

// Blocks whose frame lies inside -range, counted per file.
extern int range_entered;
// The -reconnect command has passed: this block and every later one are dropped.
extern uint8_t reconnect_seen;

// Per run: everything that lives across files as at program start.
void reset_run_state();

// Per file: the state of the pass, the captured facts and the frame ring start afresh.
void reset_file_state(const char* path);

// Walks the len bytes in inblk into outblk; true when outblk is to be written.
bool process_block(size_t len);

// The whole pass over one demo file into out; then the reports, in a printing run.
void process_demo(const char* input_path, demo_sink& out);

}  // namespace vorlix
