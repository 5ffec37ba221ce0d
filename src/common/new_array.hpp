#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "common/error.hpp"

namespace vorlix {

// An array of n default-made T, or "out of memory": a pass's buffers and records are had once,
// when it starts, and a run that cannot have them says so.
template <class T>
std::unique_ptr<T[]> new_array(size_t n) {
    T* p = new (std::nothrow) T[n];
    if (!p) error("out of memory");
    return std::unique_ptr<T[]>(p);
}

}  // namespace vorlix
