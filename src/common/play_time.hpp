#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlix {

// Play time in whole tenths of a second: servers run 10 frames a second.
using tenths = long;

// "M:SS.d", the minutes without bound ("0:05.3", "75:02.1").
std::string time_text(tenths t);
// "[[H:]M:]S[.d]" with at most one decimal digit ("90", "1:30", "1:30.5", "1:02:03"); nothing
// for anything else.
std::optional<tenths> read_time(std::string_view text);

}  // namespace vorlix
