// libFuzzer target: the demo pass. The first two bytes choose the switches (a mode, edits, -check), the rest is the
// demo (gzip-compressed first where the low bits of the first byte are 7, so that the
// compressed reader sees it too). Any outcome but a crash, a leak or a sanitizer report is
// fine: a new demo or one of the fatal messages, so long as the plain model of the delta
// engine (the tests' own) gives the same bytes and the same message; where it does not, the
// target stops.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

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
#include "support/plain_ring.hpp"

namespace {

int demo_fd = -1;
std::string demo_path;

std::vector<std::string> switches_for(uint8_t a, uint8_t b) {
    std::vector<std::string> s;
    switch (a & 7) {
        case 1: s.push_back("-undelta"); break;
        case 2: s.push_back("-delta"); break;
        case 3:
        case 4: s.push_back("-bestdelta"); break;
        case 5: return {"-check"};  // frames read as players read them, none written
        default: break;
    }
    if (a & 0x08) s.push_back("-fov");
    if (a & 0x10) s.push_back("-range=" + std::to_string(b & 0x0F) + ":" + std::to_string(20 + (b >> 4)));
    if (a & 0x20) s.push_back("-truncate");
    if (a & 0x40) s.push_back("-game=fuzzgame");
    if (a & 0x80) s.push_back("-hand=1");
    if (b & 0x01) s.push_back("-computer");
    if (b & 0x02) s.push_back("-setfov=120");
    if (b & 0x04) s.push_back("-reconnect");
    if (b & 0x08) s.push_back("-unchain");
    if (b & 0x10) s.push_back("-grenadecounter");
    if (b & 0x20) s.push_back("-chain=next");
    if (b & 0x40) s.push_back("-blocksize=" + std::string((b & 0x80) ? "64" : "600"));
    s.push_back("-nop");
    return s;
}

// The bytes as a gzip file.
std::vector<uint8_t> gzip_wrapped(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(size)) + 64);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

struct outcome {
    std::vector<uint8_t> demo;
    std::string error;
    bool operator==(const outcome&) const = default;
};

outcome run_pass(const std::vector<std::string>& switches, bool plain) {
    outcome o;
    try {
        vorlix::settings config;
        for (const auto& s : switches) vorlix::parse_switch(config, s.c_str());
        vorlix::block_walk walk = vorlix::settle_settings(config);
        std::unique_ptr<vorlix::demo_pass> pass;
        if (plain && vorlix::needs_engine(config))
            pass = std::make_unique<vorlix::demo_pass>(config, std::move(walk), std::make_unique<model::plain_ring>(config));
        else
            pass = vorlix::make_pass(config, std::move(walk));
        vorlix::memory_sink out;
        pass->process_demo(demo_path.c_str(), out);
        o.demo = out.bytes;
    } catch (const vorlix::fatal& f) {
        o.error = f.what();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (demo_fd < 0) {
        demo_fd = memfd_create("vorlix-fuzz-demo", 0);
        demo_path = "/proc/self/fd/" + std::to_string(demo_fd);
    }
    std::vector<uint8_t> wrapped;
    const uint8_t* demo = data + 2;
    size_t length = size - 2;
    if ((data[0] & 7) == 7) {
        wrapped = gzip_wrapped(demo, length);
        demo = wrapped.data();
        length = wrapped.size();
    }
    if (ftruncate(demo_fd, 0) != 0 || pwrite(demo_fd, demo, length, 0) != static_cast<ssize_t>(length)) return 0;
    const std::vector<std::string> switches = switches_for(data[0], data[1]);
    outcome engine = run_pass(switches, false);
    if (!(engine == run_pass(switches, true))) {
        std::fprintf(stderr, "the delta engine and its plain model differ\n");
        std::abort();
    }
    return 0;
}
