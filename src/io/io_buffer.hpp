#pragma once

#include <cstddef>

namespace vorlix {

// Demos are read and written in pieces of this size.
constexpr size_t io_buffer = 1 << 18;

}  // namespace vorlix
