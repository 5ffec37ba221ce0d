// libFuzzer target: the server recording reader, with a player's view written from it and the
// facts the reports take. The input: a byte choosing the player, then the recording's blocks
// after its magic (each a 2-byte length and its bytes).

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error.hpp"
#include "delta/recording_view.hpp"
#include "report/recording_report.hpp"
#include "io/demo_sink.hpp"
#include "recording/recording_reader.hpp"

namespace {
// Both listeners at once, each given every frame.
struct both : vorlix::recording_listener {
    vorlix::recording_listener* a;
    vorlix::recording_listener* b;
    void level(const vorlix::recording_reader& w) override {
        a->level(w);
        b->level(w);
    }
    void frame(const vorlix::recording_reader& w, std::span<const vorlix::recording_message> m, bool f) override {
        a->frame(w, m, f);
        b->frame(w, m, f);
    }
};
struct no_events : vorlix::event_listener {
    void take(const vorlix::demo_event&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int slot = data[0] % 8;
    vorlix::null_sink out;
    vorlix::recording_view view(slot, out, 1392);
    no_events events;
    vorlix::recording_facts facts("fuzz.mvd2", &events, true);
    both listeners;
    listeners.a = &view;
    listeners.b = &facts;
    vorlix::recording_reader walk;
    std::vector<uint8_t> block;
    try {
        size_t at = 1;
        while (at + 2 <= size) {
            const size_t length = data[at] | (data[at + 1] << 8);
            at += 2;
            if (length == 0 || length > size - at) break;
            // a copy of its own, so that a read past the block is a finding
            block.assign(data + at, data + at + length);
            walk.read_block(block.data(), block.size(), listeners);
            at += length;
        }
        walk.finish(listeners);
        view.finish();
        facts.take_routes();
    } catch (const vorlix::fatal&) {
    }
    return 0;
}
