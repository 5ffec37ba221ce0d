#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlix {

// -undump: the demo the text of -dump (report/demo_dump.hpp) stands for; "PATH:LINE: what is
// wrong" for a text that does not, among them a text without its closing end or noend line
// and a block over blocksize bytes.
std::vector<uint8_t> undump_text(const char* path, size_t blocksize);

}  // namespace vorlix
