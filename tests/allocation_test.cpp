// The pass allocates nothing per block or per message: the number of allocations does not grow
// with the length of the demo. Its own binary, since it counts every operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/harness.hpp"
#include "support/sample_game.hpp"

namespace {
std::atomic<long> allocations{0};
// through a pointer, so that the compiler does not pair this free with the operator new below
void (*volatile release)(void*) = std::free;
}

void* operator new(size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {
// Allocations of one pass over the demo, the switches already set up.
long allocations_of_pass(harness::test_pass& pass, const std::string& path) {
    long before = allocations;
    pass.rewrite_file(path);
    return allocations - before;
}
}  // namespace

TEST(allocation, a_longer_demo_needs_no_more_allocations) {
    harness::scratch_dir dir;
    std::string short_demo = dir.file("short.dm2"), long_demo = dir.file("long.dm2");
    harness::write_file(short_demo, build::sample_game({200, 100, 4, true}));
    harness::write_file(long_demo, build::sample_game({2000, 100, 4, true}));
    for (const char* mode : {"-nop", "-undelta", "-delta", "-bestdelta", "-fov", "-game=x", "-computer"}) {
        SCOPED_TRACE(mode);
        harness::test_pass pass({mode, "-blocksize=65536"});
        // a first pass grows what lives for the run (captured texts keep their room)
        allocations_of_pass(pass, long_demo);
        long few = allocations_of_pass(pass, short_demo);
        long many = allocations_of_pass(pass, long_demo);
        // the memory sink of the test grows with the output; the pass itself must not
        EXPECT_LE(many - few, 8) << few << " and " << many;
    }
}
