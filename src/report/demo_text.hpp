#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorlix {

// -dump: the demo at path as text, a line for each block and each message, every field by its
// name; what cannot be named (the rest of a block after a message that breaks the rules, the
// bytes after the end marker) as raw hex. The text gives the demo back byte for byte.
void dump_demo(const char* path, std::FILE* out);

// -undump: the demo a text stands for; "PATH:LINE: what is wrong" for a text that does not,
// among them a text without its closing end or noend line and a block over blocksize bytes.
std::vector<uint8_t> undump_text(const char* path, size_t blocksize);

}  // namespace vorlix
