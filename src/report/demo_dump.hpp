#pragma once

#include <cstdio>

namespace vorlix {

// -dump: the demo at path as text, a line for each block and each message, every field by its
// name; what cannot be named (the rest of a block after a message that breaks the rules, the
// bytes after the end marker) as raw hex. The text gives the demo back byte for byte
// (-undump reads it: pass/demo_from_text.hpp).
void dump_demo(const char* path, std::FILE* out);

}  // namespace vorlix
