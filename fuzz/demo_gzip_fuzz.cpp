// libFuzzer target: a compressed demo as it is stored, a .dm2.gz file of any bytes: damaged
// streams, streams cut short, members after members, bytes after the stream. The pass reads it
// through the compressed reader with -nop and with -check. Any outcome but a crash, a leak or a
// sanitizer report is fine, so long as both agree on whether the demo can be read.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/settings.hpp"
#include "driver/run.hpp"
#include "driver/switches.hpp"
#include "pass/demo_blocks.hpp"
#include "pass/demo_pass.hpp"

namespace {

int demo_fd = -1;
std::string demo_path;

// The pass's error, or "" when it read the demo to its end.
std::string run_pass(const char* mode, std::vector<uint8_t>* written) {
    try {
        vorlix::settings config;
        vorlix::parse_switch(config, mode);
        std::unique_ptr<vorlix::demo_pass> pass = vorlix::make_pass(config, vorlix::settle_settings(config));
        vorlix::memory_sink out;
        pass->process_demo(demo_path.c_str(), out);
        if (written) *written = out.bytes;
        // -check's verdict of a member that does not end: not ok, as a rewrite refuses it
        if (pass->counts.member_cut_short > 0) return "cut short in its compressed stream";
        return "";
    } catch (const vorlix::fatal& f) {
        return f.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (demo_fd < 0) {
        demo_fd = memfd_create("vorlix-fuzz-gzip", 0);
        demo_path = "/proc/self/fd/" + std::to_string(demo_fd);
    }
    if (ftruncate(demo_fd, 0) != 0 || pwrite(demo_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    std::vector<uint8_t> copy;
    const std::string rewritten = run_pass("-nop", &copy);
    const std::string checked = run_pass("-check", nullptr);
    // -check reads every frame as the delta modes do, so it may refuse more; never less
    if (!checked.empty() || rewritten.empty()) return 0;
    std::fprintf(stderr, "-nop refused what -check read: %s\n", rewritten.c_str());
    std::abort();
}
