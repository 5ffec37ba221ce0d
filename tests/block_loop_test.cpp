// The block loop: lengths, the end marker, -truncate, and the block rules of -range and
// -reconnect.

#include <gtest/gtest.h>

#include "support/demo_builder.hpp"
#include "pass/demo_blocks.hpp"
#include "support/harness.hpp"

using namespace build;
using harness::rewrite;

// With no block to edit, the lines that switches inject are still written, each in a block of its
// own ahead of the end marker.
TEST(block_loop, a_demo_of_only_the_end_marker) {
    EXPECT_EQ(rewrite({"-nop"}, end_marker()), end_marker());
    bytes injected = rewrite({"-hand=2", "-chain=next"}, end_marker());
    // The length is little-endian and does not count its own four bytes: 9 is the type byte, the 7
    // characters of "hand 2\n" and the closing zero; "demomap next\n" has 13 characters and gives
    // 15.
    EXPECT_EQ(injected, cat({bytes{0x09, 0, 0, 0, 0x0B, 'h', 'a', 'n', 'd', ' ', '2', 0x0A, 0},
                             bytes{0x0F, 0, 0, 0, 0x0B, 'd', 'e', 'm', 'o', 'm', 'a', 'p', ' ', 'n', 'e', 'x', 't',
                                   0x0A, 0},
                             end_marker()}));
}

TEST(block_loop, empty_blocks_are_never_written) {
    bytes input = demo({block({}), block({stufftext("hand 1\n")}), block({nop()})});
    // The first block was empty in the input and the second becomes empty once its hand command is
    // taken out; neither leaves a zero length behind.
    EXPECT_EQ(rewrite({"-hand"}, input), demo({block({nop()})}));
}

TEST(block_loop, bytes_after_the_end_marker_stay_after_it) {
    bytes demo_bytes = demo({block({nop()}), block({stufftext("hand 1\n")})});
    // another demo appended, or bytes that are no demo at all
    for (const bytes& after : {bytes{1, 2, 3}, demo_bytes, bytes(300000, 7)}) {
        bytes input = cat({demo_bytes, after});
        EXPECT_TRUE(rewrite({"-nop"}, input) == input);
        // The second kind of tail holds a hand command too, and it stays: edits stop at the first
        // end marker.
        EXPECT_TRUE(rewrite({"-hand"}, input) == cat({demo({block({nop()})}), after}));
        EXPECT_TRUE(rewrite({"-truncate"}, input) == input);
        EXPECT_TRUE(rewrite({"-bestdelta"}, input) == input);
        // those that keep levels only keep no bytes after them
        EXPECT_TRUE(rewrite({"-reconnect"}, input) == demo_bytes);
        harness::test_pass split({"-split"});
        vorlix::memory_sink pieces;
        harness::scratch_dir dir;
        harness::write_file(dir.file("in.dm2"), input);
        split.pass->process_demo(dir.file("in.dm2").c_str(), pieces);
        // ASSERT rather than EXPECT, since the next line indexes the first piece.
        ASSERT_EQ(pieces.pieces.size(), 1u);
        EXPECT_TRUE(pieces.pieces[0] == demo_bytes);
    }
}

TEST(block_loop, truncate_completes_a_demo_cut_anywhere) {
    // Built without an end marker, so even the full length is a demo cut short.
    bytes whole = demo({block({nop(), stufftext("a\n")}), block({print(1, "b\n")})}, false);
    bytes first_two = demo({block({nop(), stufftext("a\n")}), block({print(1, "b\n")})});
    bytes first_one = demo({block({nop(), stufftext("a\n")})});
    // Length field, nop, then the stufftext: type byte, "a\n" and its closing zero, 9 bytes in
    // all.
    size_t first_block = 4 + 1 + 4;
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        bytes input(whole.begin(), whole.begin() + static_cast<long>(cut));
        if (cut >= first_block) {
            // The second block counts only when its last byte is there; any shorter cut drops it
            // whole, also one inside its length field.
            bytes expected = cut == whole.size() ? first_two : first_one;
            EXPECT_EQ(rewrite({"-truncate"}, input), expected);
        } else {
            // before one block is complete there is no demo to complete: the file is kept
            std::string message = harness::fatal_message([&] { rewrite({"-truncate"}, input); });
            // Below 4 bytes the length itself cannot be read; from 4 to 8 it is read, but the
            // block it announces is incomplete. A find result of 0 means the message starts with
            // the text.
            EXPECT_EQ(message.find(cut < 4 ? "read error in " : "not a demo: "), 0u) << message;
        }
        std::string message = harness::fatal_message([&] { rewrite({"-nop"}, input); });
        // Without -truncate the cuts from 9 on fail as well, the last one because only the end
        // marker is missing.
        EXPECT_EQ(message.find(cut < 4 ? "read error in " : cut < first_block ? "not a demo: " : "read error in "), 0u) << message;
    }
}

TEST(block_loop, truncate_still_writes_the_footer) {
    bytes input = block({nop()});
    bytes footer = {0x0C, 0, 0, 0, 0x0B, 'd', 'e', 'm', 'o', 'm', 'a', 'p', ' ', 'x', 0x0A, 0};
    // The input has no end marker; the footer goes between the last complete block and the marker
    // that is added.
    EXPECT_EQ(rewrite({"-truncate", "-chain=x"}, input), cat({block({nop()}), footer, end_marker()}));
}

TEST(block_loop, a_block_of_exactly_the_block_size_is_accepted) {
    bytes full = demo({block_of(bytes(1400, 6))});
    EXPECT_EQ(rewrite({"-nop"}, full), full);
    bytes small = demo({block_of(bytes(100, 6))});
    EXPECT_EQ(rewrite({"-nop", "-blocksize=100"}, small), small);
    // The limit is inclusive: the same 100 bytes pass at 100 and fail at 99. Only the 14
    // characters of "block too long" are compared.
    EXPECT_EQ(harness::fatal_message([&] { rewrite({"-nop", "-blocksize=99"}, small); }).substr(0, 14),
              "block too long");
}

namespace {
// Player state and entity list are empty, so a frame rewritten against another reference differs
// from its input in the reference alone.
bytes frame_block(int seq, int ref) { return block({frame(seq, ref), playerinfo(0, {}, 0, {}), packetentities({})}); }
}  // namespace

TEST(block_loop, range_keeps_frames_inside_the_window) {
    bytes input = demo({block({serverdata("g", 0, "m")}), frame_block(98, -1), frame_block(99, 98),
                        block({print(1, "x\n")}), frame_block(100, 99), frame_block(199, 100),
                        frame_block(200, 199)});
    // The start is inside the window and the end is not: 99 to 199 stay, 98 and 200 go. Blocks
    // without a frame are kept here, the one before the window included.
    bytes output = rewrite({"-range=99:200"}, input);
    // frame 99 is the first inside: written with no reference, then each refers to the one before
    bytes expected = demo({block({serverdata("g", 0, "m")}), frame_block(99, -1), block({print(1, "x\n")}),
                           frame_block(100, 99), frame_block(199, 100)});
    EXPECT_EQ(output, expected);
}

TEST(block_loop, range_forms) {
    bytes input = demo({frame_block(1, -1), frame_block(500, 1), frame_block(501, 500)});
    // Frame 500 refers to frame 1, which the window leaves out, so it is written with no
    // reference.
    EXPECT_EQ(rewrite({"-range=500"}, input), demo({frame_block(500, -1), frame_block(501, 500)}));
    EXPECT_EQ(rewrite({"-range=500:"}, input), demo({frame_block(500, -1), frame_block(501, 500)}));
    EXPECT_EQ(rewrite({"-range=:500"}, input), demo({frame_block(1, -1)}));
    // what no window is, is refused before any file is touched
    for (const char* bad : {"-range=:", "-range=abc", "-range=", "-range=501:500", "-range=1:2:3", "-range=-5"})
        EXPECT_EQ(harness::fatal_message([&] { rewrite({bad}, input); }),
                  std::string("bad value for switch -range: ") + (bad + 7));
}

TEST(block_loop, reconnect_ends_the_demo_before_the_level_change) {
    bytes level2 = block({serverdata("g", 0, "second")});
    // Only the text "reconnect\n" ends the demo: the second block lacks the newline and the third
    // has a character after it.
    bytes input = demo({block({serverdata("g", 0, "first")}), block({stufftext("reconnect")}),
                        block({stufftext("reconnect\nx")}), block({nop(), stufftext("reconnect\n"), nop()}),
                        level2, block({nop()})});
    bytes footer = {0x0C, 0, 0, 0, 0x0B, 'd', 'e', 'm', 'o', 'm', 'a', 'p', ' ', 'x', 0x0A, 0};
    // The block with the match goes whole, its nops included, and so does everything after it; the
    // footer still follows what is kept.
    EXPECT_EQ(rewrite({"-reconnect", "-chain=x"}, input),
              cat({block({serverdata("g", 0, "first")}), block({stufftext("reconnect")}),
                   block({stufftext("reconnect\nx")}), footer, end_marker()}));
    EXPECT_EQ(rewrite({"-nop"}, input), input);
}
