// Demos as text (-dump) and back (-undump): byte for byte for every demo the walk takes, odd
// encodings included; an edited text gives a demo with exactly that change; a broken text
// says where.

#include <gtest/gtest.h>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// The text of a demo, and the demo made from it again.
std::string dumped(const scratch_dir& dir, const bytes& demo_bytes) {
    harness::write_file(dir.file("d.dm2"), demo_bytes);
    auto r = run_vorlix({"-dump", "d.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bytes undumped(const scratch_dir& dir, const std::string& text) {
    harness::write_text(dir.file("t.txt"), text);
    unlink(dir.file("t.dm2").c_str());
    auto r = run_vorlix({"-undump", "t.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return harness::read_file(dir.file("t.dm2"));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Encodings no encoder writes but a demo may hold.
bytes odd_encodings() {
    return demo({
        block({serverdata("baseq2", 0, "q2dm1"), configstring(33, "maps/q2dm1.bsp"), stufftext("a \"quoted\" \\ line\n\x01\xff"),
               // a width pair wider than it needs, an unused bit, a 16-bit number below 256
               spawnbaseline(entity(0x4000 | 0x80000 | 0x2000, 7, cat({s32(5)}))),
               cat({u8(14), bytes{0x81, 0x01}, s16(9), s16(16)}),
               sound(0x01 | 0x04 | 0x08 | 0x40), muzzleflash(), download(3), download(-1), temp_entity(0, bytes(7, 2)),
               inventory(), layout("xv 10"), centerprint("c"), nop()}),
        block({frame(1, -1, 2), playerinfo(0x8000 | 0x0002, cat({s16(-8), s16(12), s16(7)}), (1u << 1) | (1u << 31), {100, -2}),
               packetentities({entity(0x1 | 0x10, 3, cat({u8(4), s16(-9)})), entity(0x40, 4),
                               entity(0x20000 | 0x10, 5, cat({u8(2), s16(300)})), entity(0x1000000, 6, cat({s16(1), s16(-1), s16(3)}))})}),
        // header bytes that carry nothing: a second and third byte of zeros
        block_of(cat({frame(2, 1, 0), u8(18), bytes{0x80 | 0x01, 0x80, 0x00, 11}, s16(16), bytes{0x80, 0x80, 0x00, 0x00}})),
    });
}

}  // namespace

TEST(demo_text, every_demo_comes_back_byte_for_byte) {
    scratch_dir dir;
    std::vector<std::pair<std::string, bytes>> set = {
        {"sample", sample_game({120, 40, 3, true})},
        {"irregular", sample_game({90, 30, 4, false, true})},
        {"odd encodings", odd_encodings()},
        {"levels", harness::join_levels({sample_game({20, 5, 1, true}), sample_game({20, 5, 2, true})})},
        // bytes after the end marker, a demo cut short, one cut in a length, a short frame form
        {"after the end", cat({demo({block({nop()})}), bytes{1, 2, 3, 0xff}})},
        {"cut short", cat({block({nop()}), s32(40), bytes(10, 6)})},
        {"cut in a length", cat({block({nop()}), bytes{3, 0}})},
        {"demo kind 2", demo({block({serverdata("g", 0, "m", 2)}), block({short_frame(4), packetentities({})})})},
        {"a malformed message", demo({block({nop(), bytes{9}})})},
    };
    for (const auto& path : harness::real_demos()) set.push_back({path, harness::read_file(path)});
    for (const auto& [name, input] : set) {
        SCOPED_TRACE(name);
        std::string text = dumped(dir, input);
        EXPECT_TRUE(undumped(dir, text) == input);
    }
}

TEST(demo_text, the_text_names_every_field) {
    scratch_dir dir;
    std::string text = dumped(dir, odd_encodings());
    for (const char* line : {
             "  serverdata protocol=34 servercount=1 demo=1 game=\"baseq2\" player=0 map=\"q2dm1\"",
             "  configstring index=33 \"maps/q2dm1.bsp\"",
             "  stufftext \"a \\\"quoted\\\" \\\\ line\\n\\x01\\xff\"",
             // wider than it needs: its width after @; a bit that changes nothing: the bits
             "  spawnbaseline 7 bits=0x8e080 effects=5@4",
             "  frame seq=1 delta=-1 suppress=0 areabits=ffff  # 0:00.0 level 1",
             "  playerinfo flags=0x8002 origin=-1,1.5,0.875 stats=1:100,31:-2",
             "    entity 3 frame=4 origin_x=-1.125",
             "  spawnbaseline 9 bits=0x181 origin_x=2",
             "    entity 4 remove",
             "    entity 5 frame=2 frame16=300",
             "    entity 6 old_origin=0.125,-0.125,0.375",
             "    end 0",
             "  frame seq=2 delta=1 suppress=0 areabits=  # 0:00.1 level 1",
             "    entity 11 bits=0x8081 origin_x=2",
             "    end 0 bits=0x8080",
             "end",
         }) {
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    }
}

TEST(demo_text, an_edit_gives_exactly_that_change) {
    scratch_dir dir;
    bytes input = sample_game({30, 8, 2, true});
    std::string text = dumped(dir, input);
    reader::decoded_demo before = reader::decode(input);

    // a longer player name: the configstring and its block grow
    bytes renamed = undumped(dir, replaced(text, "\"Sampler\\\\male/grunt\"", "\"Somebody Else\\\\male/grunt\""));
    auto blocks_in = harness::split_blocks(input), blocks_out = harness::split_blocks(renamed);
    ASSERT_EQ(blocks_in.size(), blocks_out.size());
    size_t changed = 0;
    for (size_t k = 0; k < blocks_in.size(); ++k) changed += blocks_in[k] != blocks_out[k];
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(renamed.size(), input.size() + 6);
    auto r = run_vorlix({"-stats=%playername", "t.dm2"}, dir.path());
    EXPECT_EQ(r.out, "Somebody Else\n");

    // a number: the frame's sequence; a field: an entity's origin in game units
    bytes moved = undumped(dir, replaced(text, "spawnbaseline 1 model=1 frame=0 origin_x=", "spawnbaseline 1 solid=7 model=1 frame=0 origin_x="));
    // solid's two bytes, and the two header bytes its bit needs
    ASSERT_EQ(moved.size(), input.size() + 4);
    reader::decoded_demo after = reader::decode(moved);
    ASSERT_EQ(after.frames.size(), before.frames.size());
    // what the frames carried stays; entity 1 enters from its baseline where it does
    EXPECT_EQ(after.frames.back().player, before.frames.back().player);

    // a new message in a block: the block is longer by it, nothing else changes
    bytes more = undumped(dir, replaced(text, "block 4 ", "block 4 \n  print level=2 \"hello\"\n#"));
    EXPECT_EQ(more.size(), input.size() + 8);
    EXPECT_EQ(run_vorlix({"-events", "t.dm2"}, dir.path()).out.find("print 2 \"hello\"") != std::string::npos, true);
}

TEST(demo_text, a_broken_text_says_where_and_writes_nothing) {
    scratch_dir dir;
    std::string good = "block 1 1\n  nop\nend\n";
    struct broken {
        std::string text;
        std::string message;
    };
    for (const auto& b : std::vector<broken>{
             {"block 1\n  frobnicate\nend\n", "t.txt:2: an unknown message frobnicate"},
             {"block 1\n  print level=300 \"x\"\nend\n", "t.txt:2: value 300 does not fit level"},
             {"block 1\n  print level=2 \"x\nend\n", "t.txt:2: a quote without its end"},
             {"block 1\n  print level=2\nend\n", "t.txt:2: no text"},
             {"block 1\n  nop color=red\nend\n", "t.txt:2: unknown field color"},
             {"block 1\n  spawnbaseline 5 origin_x=0.3\nend\n", "t.txt:2: value 0.3 is no eighth of a unit for origin_x"},
             {"block 1\n  spawnbaseline 5 model=256\nend\n", "t.txt:2: value 256 does not fit model"},
             {"block 1\n  spawnbaseline 5 skin=70000@2\nend\n", "t.txt:2: value 70000@2 does not fit skin"},
             {"block 1\n  raw 0g\nend\n", "t.txt:2: not hex for raw: 0g"},
             {"  nop\n", "t.txt:1: a message outside a block"},
             {"block 1\n  packetentities\n    entity 5 origin_x=1\n", "t.txt:3: a packetentities without its end"},
             {"block 1\n  stufftext \"a\\qb\"\nend\n", "t.txt:2: an unknown escape \\q"},
             {"block 1\nend\n  nop\n", "t.txt:3: only raw bytes after the end"},
             // a frame as the level's serverdata has the walk read it: short only in a server's demo
             {"block 1\n  serverdata protocol=34 servercount=1 demo=1 game=\"\" player=0 map=\"m\"\n  frame seq=5\nend\n",
              "t.txt:3: a frame of this demo needs its delta, suppress and areabits"},
             {"block 1\n  frame seq=5\nend\n", "t.txt:2: a frame of this demo needs its delta, suppress and areabits"},
             {"block 1\n  serverdata protocol=34 servercount=1 demo=2 game=\"\" player=-1 map=\"m\"\n"
              "  frame seq=5 delta=4 suppress=0 areabits=\nend\n",
              "t.txt:3: a frame of a demo recorded by a server has its seq alone"},
         }) {
        SCOPED_TRACE(b.text);
        harness::write_text(dir.file("t.txt"), b.text);
        auto r = run_vorlix({"-undump", "t.txt"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: " + b.message + "\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.txt"});
    }
    // never over a file; to -o; with no other rewriting switch
    harness::write_text(dir.file("t.txt"), good);
    harness::write_text(dir.file("t.dm2"), "mine");
    auto r = run_vorlix({"-undump", "t.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: t.dm2 already exists\n");
    EXPECT_EQ(harness::read_text(dir.file("t.dm2")), "mine");
    r = run_vorlix({"-undump", "t.txt", "-o", "other.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::read_file(dir.file("other.dm2")) == demo({block({nop()})}));
    EXPECT_EQ(run_vorlix({"-undump", "-bestdelta", "t.txt"}, dir.path()).err, "vorlix: conflicting switches -undump and -bestdelta\n");
    EXPECT_EQ(run_vorlix({"-dump", "-check", "t.dm2"}, dir.path()).err, "vorlix: conflicting switches -dump and -check\n");
    EXPECT_EQ(run_vorlix({"-dump", "other.dm2", "t.dm2", "-o", "x.txt"}, dir.path()).err,
              "vorlix: output file specified with more than one input file\n");
}
