#pragma once

#include <cstdio>

#include "common/error.hpp"
#include "pass/demo_pass.hpp"
#include "recording/recording_reader.hpp"

namespace vorlix {

// -check's verdicts: "ok" with what the walk counted, or what is wrong; false when not ok.
// Of a demo:
bool print_verdict(std::FILE* out, const char* input, const walk_counts& c, const fatal* failure);
// Of a server recording:
bool print_recording_verdict(std::FILE* out, const char* input, const recording_counts& c, const fatal* failure);

}  // namespace vorlix
