/*
 * Builds small levels with frame numbers of the caller's choice, and wraps the rewrite and the
 * comparison of decoded demos for tests. A rewrite is first tried with the switches as given; its
 * error text decides whether a larger block size is added for the real run.
 */
#include "support/shared_checks.hpp"

#include <gtest/gtest.h>

#include "support/harness.hpp"

using namespace build;

namespace harness {

// Entity 4 starts from its baseline at x 10 and moves to 20, then 30; entity 5 has no baseline,
// enters in the first frame and is removed in the third, where 4 stays without being written.
bytes level_blocks(int first, const std::string& map) {
    return cat({block({serverdata("baseq2", 0, map), configstring(33, "maps/" + map + ".bsp"),
                       spawnbaseline(entity(0x800 | 0x1, 4, cat({u8(2), s16(10)})))}),
                block({frame(first, -1), playerinfo(0x2, cat({s16(1), s16(2), s16(3)}), 0, {}),
                       packetentities({entity(0x1, 4, s16(20)), entity(0x800, 5, u8(3))})}),
                block({frame(first + 1, first), playerinfo(0x2, cat({s16(4), s16(2), s16(3)}), 0, {}),
                       packetentities({entity(0x1, 4, s16(30))})}),
                block({frame(first + 2, first + 1), playerinfo(0, {}, 0, {}), packetentities({entity(0x40, 5)})})});
}

bytes numbered_level(int first, const std::string& map) { return cat({level_blocks(first, map), end_marker()}); }

std::vector<std::string> fitting_switches(std::vector<std::string> switches, const std::vector<bytes>& inputs) {
    for (const bytes& input : inputs) {
        std::string message = fatal_message([&] { rewrite(switches, input); });
        // Other errors leave the switches alone, so they show up again in the caller's own run.
        // One refusal is enough, since the switch then serves all inputs.
        if (message.rfind("block too large in output of ", 0) == 0 || message.rfind("buffer overflow in ", 0) == 0) {
            switches.push_back("-blocksize=65536");
            break;
        }
    }
    return switches;
}

bytes rewrite_fitting(const std::vector<std::string>& switches, const bytes& input) {
    bytes out;
    std::string message = fatal_message([&] { out = rewrite(fitting_switches(switches, {input}), input); });
    // A failure is recorded but the test goes on, with empty bytes as the result.
    EXPECT_EQ(message, "");
    return out;
}

void expect_same_frames(const reader::decoded_demo& in, const reader::decoded_demo& out) {
    ASSERT_EQ(in.frames.size(), out.frames.size());
    for (size_t k = 0; k < in.frames.size(); ++k) {
        const auto& a = in.frames[k];
        const auto& b = out.frames[k];
        ASSERT_EQ(a.level, b.level);
        ASSERT_EQ(a.sequence, b.sequence) << "level " << a.level;
        ASSERT_EQ(a.player, b.player) << "player of frame " << a.sequence << " of level " << a.level;
        // Equal counts, with each entity of one side found in the other, mean equal sets. A failed
        // ASSERT leaves just this function, not the calling test.
        ASSERT_EQ(a.entities.size(), b.entities.size()) << "entities of frame " << a.sequence << " of level " << a.level;
        for (const auto& [n, e] : a.entities) {
            auto found = b.entities.find(n);
            ASSERT_NE(found, b.entities.end()) << "entity " << n << " of frame " << a.sequence;
            ASSERT_EQ(e, found->second) << "entity " << n << " of frame " << a.sequence;
        }
    }
}

}  // namespace harness
