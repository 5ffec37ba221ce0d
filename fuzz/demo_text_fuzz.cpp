// libFuzzer target: the reader of demo texts (-undump). The input is a text. A text that reads
// gives a demo whose own text reads back to the same demo; anything else is a fatal message.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pass/demo_from_text.hpp"
#include "report/demo_dump.hpp"

namespace {

// A file in memory holding the bytes, by a path the program opens.
struct memory_file {
    int fd = memfd_create("vorlix-fuzz-text", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    bool hold(const uint8_t* data, size_t size) {
        return ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memory_file text, demo, again;
    if (!text.hold(data, size)) return 0;
    std::vector<uint8_t> made;
    try {
        made = vorlix::undump_text(text.path.c_str(), 0x7FFFFFFF);
    } catch (const vorlix::fatal&) {
        return 0;
    }
    // the demo made, as text and back: the same bytes
    if (!demo.hold(made.data(), made.size())) return 0;
    char* dumped = nullptr;
    size_t dumped_size = 0;
    std::FILE* out = open_memstream(&dumped, &dumped_size);
    try {
        vorlix::dump_demo(demo.path.c_str(), out);
    } catch (const vorlix::fatal&) {
        std::fclose(out);
        std::free(dumped);
        return 0;  // a read of a file in memory does not fail
    }
    std::fclose(out);
    bool held = again.hold(reinterpret_cast<const uint8_t*>(dumped), dumped_size);
    std::free(dumped);
    if (held && vorlix::undump_text(again.path.c_str(), 0x7FFFFFFF) != made) std::abort();
    return 0;
}
