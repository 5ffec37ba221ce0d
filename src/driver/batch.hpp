#pragma once

#include <memory>
#include <vector>

#include "common/settings.hpp"
#include "pass/demo_pass.hpp"

namespace vorlix {

// How many passes at once: -jobs, or one per processor this process may run on; never more
// than there are files.
unsigned pass_count(const settings& config, size_t files);

// Rewrites every input in place with up to `passes` passes side by side. What shows (the
// "processing" lines, the files replaced, the first error and where it stops the run) is what
// one pass after another gives: file k is renamed into place after files 1 to k-1. first is the
// run's first pass; it becomes one of the workers. Under -keepgoing a file that fails is told and
// the run goes on; the number of files that failed. Where no worker thread can be had at all,
// nothing is done and alone gets the first pass back, for one file after another.
long rewrite_in_parallel(const settings& config, const std::vector<const char*>& inputs,
                         unsigned passes, std::unique_ptr<demo_pass> first, std::unique_ptr<demo_pass>& alone);

}  // namespace vorlix
