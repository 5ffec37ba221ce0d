#pragma once

namespace vorlix {

// The whole run for a command line: returns the exit status, or throws fatal.
int run(int argc, char** argv);

// After the switches are read and checked: the numbers, the buffers and the delta mode.
void settle_settings();

// Frees what a run allocated (also after a failed run).
void end_run();

}  // namespace vorlix
