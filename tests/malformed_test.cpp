// Tiny demos that each break one rule: the pass stops with its message and reads nothing
// outside the block.

#include <gtest/gtest.h>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"

using namespace build;

namespace {

// One row of the table that two tests walk, once through the harness and once through the program
// itself. The message is held without the "vorlix: " and the newline that the program puts around
// it, so both tests can build what they expect from the same row.
struct broken {
    const char* name;
    bytes demo;
    std::string message;  // "%s" stands for the input path
    // A row whose braces stop after the message gets this default, so -nop is what most rows run
    // under. A row that names its own switches replaces the list and doesn't add to it.
    std::vector<std::string> switches = {"-nop"};
};

// Puts the path in place of the first "%s" alone; a message without one comes back as it is. The 2
// skips the two characters of the mark: "bad block length in %s" with "in.dm2" gives "bad block
// length in in.dm2", and text after the mark is kept.
std::string fill(const std::string& message, const std::string& path) {
    size_t at = message.find("%s");
    return at == std::string::npos ? message : message.substr(0, at) + path + message.substr(at + 2);
}

// Takes bytes, not messages, so a row can hand over a type that doesn't exist or stop in the
// middle of a field. The block's own length still fits what it holds, which leaves the contents as
// the one broken thing.
bytes block_bytes(const bytes& raw_messages) { return demo({block_of(raw_messages)}); }

// The sizes in the messages follow from the bytes. A block with one nop takes 4 + 1 bytes, so two
// stray bytes after it give "byte 5 of 7". The text row begins with "hell", which read as a
// little-endian length is 0x6C6C6568, or 1819043176. A first length of 10 with 4 bytes behind it
// is "not a demo", while a first length of 4 with 4 bytes is a whole block that lacks only the end
// marker.
std::vector<broken> broken_demos() {
    // The entity itself is whole: its mask 0x1 asks for one 16-bit value and gets it. The walk
    // therefore gets past it and fails only where the next entity header would begin, at the end
    // of the block.
    bytes pe_open = cat({u8(18), entity(0x1, 5, s16(3))});  // no end entry
    // The overflow rows are valid as input and break the limit only once rewritten. With
    // -game=longer the 16 bytes of serverdata become 21, since "longer" has five letters more than
    // "g". With 1,379 of the nops the block is then at 1,400 bytes, and the next one gives the
    // 1401 of the message, not the 1405 of the whole block.
    return {
        {"type 0", block_bytes({0}), "bad message encountered in %s"},
        {"type 19", block_bytes({19, 0, 0}), "deltapacketentities msg encountered in %s"},
        {"type 21", block_bytes({21}), "unknown message type in %s"},
        {"type 255", block_bytes({255}), "unknown message type in %s"},
        {"temp_entity 31", block_bytes(temp_entity(31, bytes(20, 0))), "bad temp_entity type in %s"},
        {"temp_entity 56", block_bytes(temp_entity(56, bytes(20, 0))), "bad temp_entity type in %s"},
        {"temp_entity 255 at block end", block_bytes({3, 255}), "bad temp_entity type in %s"},
        {"temp_entity without its type", block_bytes({3}), "malformed message in %s"},
        {"temp_entity cut", block_bytes(temp_entity(0, bytes(3, 0))), "malformed message in %s"},
        {"temp_entity 40 cut in its value", block_bytes({3, 40, 1, 2}), "malformed message in %s"},
        {"stufftext without NUL", block_bytes(cat({u8(11), raw("hand 1\n")})), "malformed message in %s"},
        {"print cut after level", block_bytes({10, 1}), "malformed message in %s"},
        {"configstring cut in index", block_bytes({13, 1}), "malformed message in %s"},
        {"configstring without NUL", block_bytes(cat({u8(13), s16(33), raw("maps")})), "malformed message in %s"},
        {"serverdata without map NUL",
         block_bytes(cat({u8(12), s32(34), s32(1), u8(1), text("baseq2"), s16(0), raw("q2dm1")})),
         "malformed message in %s"},
        {"serverdata cut before player number",
         block_bytes(cat({u8(12), s32(34), s32(1), u8(1), text("baseq2")})), "malformed message in %s"},
        {"download below -1", block_bytes(cat({u8(16), s16(-2), bytes(4, 0)})), "malformed message in %s"},
        {"download -4", block_bytes(cat({u8(16), s16(-4)})), "malformed message in %s"},
        {"download past the block", block_bytes(cat({u8(16), s16(1000), bytes(10, 0)})),
         "malformed message in %s"},
        {"inventory cut", block_bytes(bytes(100, 5)), "malformed message in %s"},
        {"muzzleflash cut", block_bytes({1, 2}), "malformed message in %s"},
        {"sound cut", block_bytes({9, 0x1F, 0, 0}), "malformed message in %s"},
        {"frame cut", block_bytes({20, 1, 0, 0}), "malformed message in %s"},
        {"frame area bytes past the block", block_bytes(cat({u8(20), s32(1), s32(-1), u8(0), u8(200)})),
         "malformed message in %s"},
        {"playerinfo mask past the block", block_bytes({17, 0, 0, 1, 0}), "malformed message in %s"},
        {"playerinfo stats past the block", block_bytes(cat({u8(17), s16(0), s32(0xFF)})),
         "malformed message in %s"},
        {"playerinfo fields past the block", block_bytes(cat({u8(17), s16(0x7FFF), bytes(10, 0)})),
         "malformed message in %s"},
        {"packetentities without end", block_bytes(pe_open), "malformed message in %s"},
        {"packetentities fields past the block", block_bytes(cat({u8(18), entity(0x8000000, 5)})),
         "malformed message in %s"},
        {"packetentities header past the block", block_bytes({18, 0x80}), "malformed message in %s"},
        {"spawnbaseline cut", block_bytes(cat({u8(14), entity(0x1 | 0x2, 5, s16(1))})), "malformed message in %s"},
        {"block too long", cat({s32(1401), bytes(1401, 6), end_marker()}), "block too long in %s: block 1 is 1401 bytes, over the block size 1400 (-blocksize raises it)"},
        {"negative length", cat({s32(-2), bytes(10, 6)}), "bad block length in %s"},
        {"negative length with -truncate", cat({s32(-100)}), "bad block length in %s", {"-truncate"}},
        {"cut inside a length", cat({block({nop()}), bytes{1, 0}}),
         "read error in %s: cut short after block 1 (byte 5 of 7); -truncate completes it"},
        {"cut inside a block", cat({s32(10), bytes(4, 6)}), "not a demo: %s starts with a block length of 10 bytes, longer than the file"},
        {"first block as long as the file allows", cat({s32(4), bytes(4, 6)}), "read error in %s: cut short after block 1 (byte 8 of 8); -truncate completes it"},
        {"a text", raw("hello, this is no demo\n"), "not a demo: %s starts with a block length of 1819043176 bytes, longer than the file"},
        {"a second block over the block size", cat({block({nop()}), s32(1401), bytes(1401, 6), end_marker()}),
         "block too long in %s: block 2 is 1401 bytes, over the block size 1400 (-blocksize raises it)"},
        {"no end marker", block({nop()}), "read error in %s: cut short after block 1 (byte 5 of 5); -truncate completes it"},
        {"empty file", {}, "read error in %s: the file is empty"},
        {"no complete block, with -truncate", cat({s32(10), bytes(4, 6)}), "not a demo: %s starts with a block length of 10 bytes, longer than the file",
         {"-truncate"}},
        {"output block overflow", demo({block_of(cat({serverdata("g", 0, "m"), bytes(1400 - 16, 6)}))}),
         "block too large in output of %s: block 1 would be 1401 bytes, over the block size 1400 (-blocksize raises it)", {"-game=longer"}},
        // the engine's checks
        {"entity number 1024", demo({block({frame(1, -1), packetentities({entity(0x1, 1024, s16(0))})})}),
         "bad entity number in %s", {"-undelta"}},
        {"negative entity number", demo({block({frame(1, -1), packetentities({entity(0x1, -5, s16(0))})})}),
         "bad entity number in %s", {"-delta"}},
        {"baseline number 1024", demo({block({spawnbaseline(entity(0x1, 1024, s16(0)))})}),
         "bad entity number in %s", {"-bestdelta"}},
        {"engine: delta past the block", demo({block_of(cat({frame(1, -1), u8(18), entity(0x8000000, 5)}))}),
         "malformed message in %s", {"-undelta"}},
        {"engine: playerinfo past the block", demo({block_of(cat({frame(1, -1), u8(17), s16(0x7FFF)}))}),
         "malformed message in %s", {"-undelta"}},
        {"engine: output block overflow",
         demo({block({frame(1, -1), packetentities({entity(0x1, 1, s16(5)), entity(0x1, 2, s16(5)),
                                                    entity(0x1, 3, s16(5))})})}),
         "block too large in output of %s: block 1 would be 33 bytes, over the block size 30 (-blocksize raises it)", {"-undelta", "-blocksize=30"}},
    };
}

}  // namespace

// Runs each row inside the test process. The full path stands in the message here, because the
// pass is given the full path.
TEST(malformed, each_broken_rule_stops_the_pass_with_its_message) {
    for (const auto& c : broken_demos()) {
        SCOPED_TRACE(c.name);
        harness::scratch_dir dir;
        std::string path = dir.file("in.dm2");
        harness::write_file(path, c.demo);
        // An empty string would mean that the pass ended without a fatal error, so a row that is
        // wrongly accepted fails the comparison below too.
        std::string message = harness::fatal_message([&] {
            harness::test_pass(c.switches).rewrite_file(path);
        });
        // The whole text is compared, not its start, so block numbers, byte positions and sizes
        // have to be right as well.
        EXPECT_EQ(message, fill(c.message, path));
    }
}

// The same rows through the program, where the exit status, the text on standard error and the
// files left behind can be seen too.
TEST(malformed, the_binary_leaves_the_input_and_its_directory_as_they_were) {
    for (const auto& c : broken_demos()) {
        SCOPED_TRACE(c.name);
        harness::scratch_dir dir;
        harness::write_file(dir.file("in.dm2"), c.demo);
        std::vector<std::string> args = c.switches;
        args.push_back("in.dm2");
        // Run from inside the directory with a bare file name, so the message names "in.dm2" and
        // not the scratch path.
        auto r = harness::run_vorlix(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: " + fill(c.message, "in.dm2") + "\n");
        EXPECT_EQ(harness::read_file(dir.file("in.dm2")), c.demo);
        // The listing includes hidden names, so a half-written output left under a temporary name
        // would show up here.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.dm2"});
    }
}

// 400 inputs go through four modes each, 1,600 rewrites in all. The seed is fixed, so a failing
// round comes back on the next run.
TEST(malformed, random_bytes_never_read_outside_the_block) {
    // Under the sanitizers this shows that no walk leaves its block; the outcome is either a
    // new demo or one of the messages above.
    uint32_t seed = 12345;
    // A linear congruential generator; the unsigned product wraps, which C++ defines. The value is
    // taken from bits 16 to 23 because the lowest bits of such a generator repeat after very few
    // steps.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0xFF;
    };
    for (int round = 0; round < 400; ++round) {
        // The length runs from 1 to 64. It can't be 0, which the write to the first byte below
        // relies on.
        size_t len = 1 + next() % 64;
        bytes messages(len);
        for (auto& b : messages) b = static_cast<uint8_t>(next());
        // Of the 256 values a random first byte can have, 235 lie above 20 and would end the walk
        // at once as unknown. One round in three starts with a type from 0 to 20, so that more
        // walks get into the fields of a message.
        if (round % 3 == 0) messages[0] = static_cast<uint8_t>(next() % 21);
        // A well-formed serverdata stands in a block of its own ahead of the random one, so what
        // stops the pass comes from the random bytes and not from a missing start.
        bytes input = demo({block({serverdata("g", 0, "m")}), block_of(messages)});
        for (const char* mode : {"-nop", "-undelta", "-bestdelta", "-fov"}) {
            std::string message = harness::fatal_message([&] { harness::rewrite({mode}, input); });
            if (!message.empty()) {
                // find() == 0 asks for the start of the message, not for the words anywhere in it.
                // "bad " covers several messages at once, such as those for a bad message,
                // temp_entity type or entity number.
                bool known = message.find("malformed message") == 0 || message.find("unknown message") == 0 ||
                             message.find("bad ") == 0 || message.find("deltapacketentities") == 0 ||
                             message.find("block too large") == 0 || message.find("buffer overflow") == 0 ||
                             message.find("unsupported protocol") == 0;
                EXPECT_TRUE(known) << message;
            }
        }
    }
}
