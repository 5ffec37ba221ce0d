#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "common/play_time.hpp"
#include "common/settings.hpp"
#include "driver/command_line.hpp"
#include "facts/demo_events.hpp"
#include "io/demo_sink.hpp"

namespace vorlix {

// -clips: a demo around each event of the kind asked for, cut as -cut cuts a stretch of play
// time, from one walk that finds the events and one that writes every clip.
using time_stretches = std::vector<std::pair<tenths, tenths>>;

// The stretches of play time around the events of the kind asked for in the demo read at path
// (told as told_as), those that overlap or touch as one; wanted, where given, says which events
// count.
time_stretches clip_stretches(const settings& config, const char* path, const char* told_as = nullptr,
                              std::function<bool(const demo_event&)> wanted = {});
// Every clip of the stretches, a window of one walk over the demo at path, into the pieces.
void write_clips(const settings& config, const char* path, const char* told_as, time_stretches&& stretches,
                 piece_sink& pieces);
// Each input's clips, NAME-clip-K.dm2 beside it or in the -o folder, all or none.
void clip_all(const settings& config, const arguments& args, long& failed);

}  // namespace vorlix
