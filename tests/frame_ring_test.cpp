// The ring of 16 frames and the choice of the reference under each mode.

#include <gtest/gtest.h>

#include "delta/frame_ring.hpp"
#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"

using namespace build;
using harness::rewrite;

namespace {

// A frame whose player has statistic 0 set to stat, with the given entity deltas.
bytes frame_with(int seq, int ref, int stat, std::initializer_list<bytes> entities = {}) {
    return block({frame(seq, ref), playerinfo_stats({{0, stat}}), packetentities(entities)});
}

std::vector<int32_t> references(const bytes& demo) {
    std::vector<int32_t> refs;
    for (const auto& f : reader::decode(demo).frames) refs.push_back(f.reference);
    return refs;
}

}  // namespace

TEST(frame_ring, a_frame_takes_the_slot_of_its_number_as_a_player_keeps_it) {
    // frames 101 to 116 fill the slots from 101 & 15 = 5 round to 116 & 15 = 4; 120 skips three
    bytes input;
    for (int k = 1; k <= 16; ++k) input = cat({input, frame_with(100 + k, k == 1 ? -1 : 99 + k, k)});
    input = cat({input, frame_with(120, 116, 17), end_marker()});
    harness::test_pass pass({"-delta"});
    pass.rewrite(input);
    EXPECT_EQ(pass.ring().current_slot(), 8);
    EXPECT_EQ(pass.ring().frame_number(5), 101);
    EXPECT_EQ(pass.ring().frame_number(4), 116);
    EXPECT_EQ(pass.ring().frame_number(7), 103);
    EXPECT_EQ(pass.ring().frame_number(8), 120);
}

TEST(frame_ring, a_reference_16_frames_back_is_found_in_the_frames_own_slot) {
    bytes input = frame_with(1, -1, 0, {entity(0x1, 5, s16(10))});
    input = cat({input, frame_with(2, 1, 0, {entity(0x1, 5, s16(20))})});
    for (int k = 3; k <= 16; ++k) input = cat({input, frame_with(k, k - 1, 0)});
    input = cat({input, frame_with(17, 1, 0), end_marker()});
    auto out = reader::decode(rewrite({"-undelta"}, input));
    ASSERT_EQ(out.frames.size(), 17u);
    EXPECT_EQ(out.frames[15].entities.at(5).origin[0], 20);
    EXPECT_EQ(out.frames[16].entities.at(5).origin[0], 10);
}

TEST(frame_ring, of_two_slots_holding_the_reference_the_other_one_wins_over_the_own) {
    // frame 1 (slot 1) and frame 16 (slot 0) both carry the number 7; frame 17 goes to slot 1
    // again and names 7: slot 0 is copied first, then slot 1 onto itself, so slot 0's stays
    bytes input = frame_with(7, -1, 0, {entity(0x1, 5, s16(70))});
    for (int k = 2; k <= 16; ++k) input = cat({input, frame_with(k == 16 ? 7 : 100 + k, -1, 0, {entity(0x1, 5, s16(k))})});
    input = cat({input, frame_with(17, 7, 0), end_marker()});
    auto out = reader::decode(rewrite({"-undelta"}, input));
    ASSERT_EQ(out.frames.size(), 17u);
    EXPECT_EQ(out.frames[16].entities.at(5).origin[0], 16);
}

TEST(frame_ring, a_reference_no_slot_holds_starts_from_what_the_slot_held) {
    // frame 3 names 77, which was never seen: its slot is fresh, so it starts empty. Players
    // drop it, so it is left out; frame 4, built on it, is written as players see it
    bytes input = demo({frame_with(1, -1, 4, {entity(0x1, 5, s16(10))}), frame_with(2, 1, 4), frame_with(3, 77, 4),
                        frame_with(4, 3, 4)});
    for (const char* mode : {"-undelta", "-delta", "-bestdelta"}) {
        SCOPED_TRACE(mode);
        auto out = reader::decode(rewrite({mode}, input));
        ASSERT_EQ(out.frames.size(), 3u);
        EXPECT_EQ(out.frames[1].entities.size(), 1u);
        EXPECT_EQ(out.frames[2].sequence, 4);
        EXPECT_NE(out.frames[2].reference, 3);
        EXPECT_TRUE(out.frames[2].entities.empty());
        EXPECT_EQ(out.frames[2].player.stat[0], 4);  // the delta is applied to the empty record
    }
}

TEST(frame_ring, delta_refers_to_the_frame_before_and_undelta_to_none) {
    bytes input = demo({frame_with(1, -1, 1), frame_with(2, 1, 2), frame_with(3, 1, 3), frame_with(4, 2, 4)});
    EXPECT_EQ(references(rewrite({"-delta"}, input)), (std::vector<int32_t>{-1, 1, 2, 3}));
    EXPECT_EQ(references(rewrite({"-undelta"}, input)), (std::vector<int32_t>{-1, -1, -1, -1}));
}

TEST(frame_ring, bestdelta_ties_go_to_a_ring_frame_then_to_the_later_one) {
    // all frames equal: every trial ties with the baseline's; the latest frame wins
    bytes input = demo({frame_with(1, -1, 0), frame_with(2, 1, 0), frame_with(3, 2, 0)});
    EXPECT_EQ(references(rewrite({"-bestdelta"}, input)), (std::vector<int32_t>{-1, 1, 2}));
    // frame 4 equals frame 1 only: the shortest trial wins over later ones
    bytes back = demo({frame_with(1, -1, 5), frame_with(2, 1, 6), frame_with(3, 2, 7), frame_with(4, 3, 5)});
    EXPECT_EQ(references(rewrite({"-bestdelta"}, back)), (std::vector<int32_t>{-1, 1, 2, 1}));
}

TEST(frame_ring, bestdelta_never_looks_more_than_12_frames_back) {
    for (int match : {1, 2}) {
        SCOPED_TRACE(match);
        bytes input;
        for (int k = 1; k <= 13; ++k) input = cat({input, frame_with(k, k == 1 ? -1 : k - 1, k == match ? 5 : 6)});
        input = cat({input, frame_with(14, 13, 5), end_marker()});
        auto refs = references(rewrite({"-bestdelta"}, input));
        EXPECT_EQ(refs.back(), match == 1 ? 13 : 2);
    }
}

TEST(frame_ring, bestdelta_chooses_among_the_trials_that_fit_the_block) {
    // frame 2 is small against frame 1, but against the baseline every entity carries its
    // position and where it came from
    bytes moving1 = u8(18), moving2 = u8(18);
    for (int n = 1; n <= 10; ++n) {
        moving1 = cat({moving1, entity(0x1, n, s16(1))});
        moving2 = cat({moving2, entity(0x1, n, s16(2))});
    }
    bytes f1 = block_of(cat({frame(1, -1), playerinfo(0, {}, 0, {}), moving1, end_of_entities()}));
    bytes f2 = block_of(cat({frame(2, 1), playerinfo(0, {}, 0, {}), moving2, end_of_entities()}));
    ASSERT_EQ(f2.size(), 4u + 61u);
    // 7 + 1 + 10 x 13 + 2 bytes against the baseline
    EXPECT_EQ(references(rewrite({"-bestdelta", "-blocksize=140"}, demo({f1, f2}))), (std::vector<int32_t>{-1, 1}));
    // the baseline trial no longer fits: it is no candidate, and frame 1 still is
    bytes fitted = rewrite({"-bestdelta", "-blocksize=139"}, demo({f1, f2}));
    EXPECT_EQ(references(fitted), (std::vector<int32_t>{-1, 1}));
    auto out = reader::decode(fitted), in = reader::decode(demo({f1, f2}));
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[1].entities, in.frames[1].entities);
    // frame 100 is too old to refer to frame 1 in the output, and against the baseline it does
    // not fit: no candidate fits
    bytes f100 = block_of(cat({frame(100, 1), playerinfo(0, {}, 0, {}), moving2, end_of_entities()}));
    std::string message = harness::fatal_message([&] { rewrite({"-bestdelta", "-blocksize=139"}, demo({f1, f100})); });
    EXPECT_EQ(message.substr(0, 19), "buffer overflow in ");
    EXPECT_EQ(message.substr(message.size() - 25), " - try a larger blocksize");
    EXPECT_EQ(harness::fatal_message([&] { rewrite({"-bestdelta", "-blocksize=160"}, demo({f1, f100})); }), "");
}

TEST(frame_ring, short_frames_are_all_written_against_the_baseline) {
    bytes setup = block({serverdata("g", 0, "m", 2), spawnbaseline(entity(0x1, 5, s16(3)))});
    bytes f1 = block({short_frame(1), playerinfo_stats({{0, 7}}), packetentities({entity(0x1, 5, s16(9))})});
    bytes f2 = block({short_frame(2), playerinfo_stats({{1, 8}}), packetentities({entity(0x1, 5, s16(9))})});
    for (const char* mode : {"-delta", "-bestdelta", "-undelta"}) {
        SCOPED_TRACE(mode);
        bytes out = rewrite({mode}, demo({setup, f1, f2}));
        // stat 1 set in the second frame is written on its own: each starts from zero
        EXPECT_EQ(out, demo({setup, f1, f2}));
    }
}

TEST(frame_ring, playerinfo_goes_with_packetentities) {
    // no playerinfo: one is written all the same; no packetentities: the playerinfo is lost
    bytes input = demo({block({frame(1, -1), packetentities({})}),
                        block({frame(2, 1), playerinfo_stats({{0, 3}})})});
    bytes out = rewrite({"-delta"}, input);
    EXPECT_EQ(out, demo({block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({})}), block({frame(2, 1)})}));
}

TEST(frame_ring, range_with_bestdelta_refers_to_nothing_before_the_window) {
    bytes input = demo({frame_with(1, -1, 0), frame_with(2, 1, 0), frame_with(3, 2, 0), frame_with(4, 3, 0)});
    bytes out = rewrite({"-bestdelta", "-range=3"}, input);
    EXPECT_EQ(references(out), (std::vector<int32_t>{-1, 3}));
    EXPECT_TRUE(reader::decode(out).problems.empty());
}

TEST(frame_ring, a_baseline_for_entity_0_passes_whole_and_changes_nothing) {
    bytes zero = spawnbaseline(entity(0x1 | 0x2, 0, cat({s16(1), s16(2)})));
    bytes input = demo({block({zero, nop()}), frame_with(1, -1, 0)});
    bytes out = rewrite({"-undelta"}, input);
    EXPECT_EQ(harness::split_blocks(out)[0], cat({zero, nop()}));
}
