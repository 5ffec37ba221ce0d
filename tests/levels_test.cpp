// Demos of several levels: every mode works level by level as on each level alone, -split and
// -join take demos apart and put them together, -check and -json tell the levels apart.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/shared_checks.hpp"
#include "support/json_lines.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::join_levels;
using harness::json_lines;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// The levels are whole demos of one level each, in the order in which they are joined. The name
// goes into the failure trace, to tell which set broke.
struct named_levels {
    std::string name;
    std::vector<bytes> levels;
};

// Levels of protocol 34 to join: made by the builder, and recorded ones where VORLIX_DEMOS is set.
std::vector<named_levels> level_sets() {
    // Callers get two or three sets. They join each set themselves, so that the same levels can be
    // tried with and without the level-change block.
    std::vector<named_levels> sets;
    // The first number is the count of frames: sample_game({40, 10, 5, true}) in the -json test
    // adds 40 frames to the 3 + 3 of its neighbours, 46 in all. The three levels differ in length
    // and settings, so a mix-up between them shows in the bytes.
    sets.push_back({"generated", {sample_game({60, 30, 1, true}), sample_game({90, 45, 2, false}),
                                  sample_game({70, 20, 3, true})}});
    // The fifth field is set for both levels here and left out in the set above.
    sets.push_back({"irregular references", {sample_game({50, 20, 4, true, true}), sample_game({80, 30, 5, false, true})}});
    std::string dir = harness::demos_dir();
    // Without the directory the recorded set is left out and nothing fails, so a passing run may
    // have covered the generated sets alone.
    if (!dir.empty()) {
        std::vector<bytes> real;
        for (const char* name : {"libq2-test.dm2", "q2botarc-3zb2dmx.dm2", "aqtion-demo-guide.dm2"})
            real.push_back(harness::read_file(dir + "/" + name));
        sets.push_back({"recorded", real});
    }
    return sets;
}

}  // namespace

// Two routes have to meet: the mode run over the joined demo, and the join of what the mode writes
// for each level by itself. Any state carried from one level into the next would make the bytes
// differ. The output is then decoded to check its references, which equal bytes alone would not
// prove.
TEST(levels, every_mode_writes_each_level_as_it_writes_that_level_alone) {
    for (const auto& set : level_sets()) {
        for (bool level_change : {true, false}) {
            SCOPED_TRACE(set.name + (level_change ? " with" : " without") + " the level-change block");
            bytes joined = join_levels(set.levels, level_change);
            // The input is decoded once for all modes. If the reader finds problems in it, its
            // frames are no measure for the output, and the comparison at the end of the loop is
            // skipped.
            reader::decoded_demo in = reader::decode(joined);
            // The first element spells out its type because the element type of the list is
            // deduced from it; a bare {"-delta"} gives nothing to deduce from. The loop takes a
            // copy, since mode is replaced below.
            for (std::vector<std::string> mode : {std::vector<std::string>{"-undelta"}, {"-delta"}, {"-bestdelta"},
                                                  {"-fov"}, {"-fov", "-bestdelta"}, {"-range=5:40"}}) {
                // The switches are adapted to the levels of this set before use, so the same list
                // goes to the joined demo and to each single level. The later tests on mode[0] see
                // the adapted list too.
                mode = harness::fitting_switches(mode, set.levels);
                SCOPED_TRACE(mode[0]);
                bytes out = harness::rewrite(mode, joined);
                std::vector<bytes> alone;
                // A refused level adds nothing to alone, so joining alone would then lack a level
                // that the joined output still has. The byte comparison is made only if no level
                // was refused; the reference checks run either way.
                bool each_keeps_a_frame = true;
                for (const bytes& level : set.levels) {
                    // a level alone whose frames the window leaves out is refused
                    std::string refused = harness::fatal_message([&] { alone.push_back(harness::rewrite(mode, level)); });
                    if (!refused.empty()) {
                        // rfind with position 0 tests for a prefix. No other refusal is accepted,
                        // so a mode that fails on a level for another reason fails the test.
                        EXPECT_EQ(refused.rfind("-range keeps none of the ", 0), 0u) << refused;
                        each_keeps_a_frame = false;
                    }
                }
                if (each_keeps_a_frame) {
                    // The comparison sits inside EXPECT_TRUE, so a mismatch does not print both
                    // demos byte by byte.
                    EXPECT_TRUE(out == join_levels(alone, level_change));
                }
                reader::decoded_demo decoded = reader::decode(out);
                // The streamed part is evaluated only when the check fails, that is when problems
                // has an entry, so front() is not called on an empty list.
                EXPECT_TRUE(decoded.problems.empty()) << decoded.problems.front();
                // the first frame written in each level refers to none of the level before
                for (size_t k = 0; k < decoded.frames.size(); ++k) {
                    // Frame 0 has no frame before it and is tested by itself; after that a new
                    // level shows as a change of level between neighbours.
                    if (k == 0 || decoded.frames[k].level != decoded.frames[k - 1].level) {
                        EXPECT_EQ(decoded.frames[k].reference, -1) << "level " << decoded.frames[k].level;
                    }
                }
                // frames that refer to frames never read are read as the ring has it, not the decoder
                if (in.problems.empty() && mode[0] != "-fov" && mode[0] != "-range=5:40") harness::expect_same_frames(in, decoded);
            }
        }
    }
}

TEST(levels, range_inside_the_second_level) {
    // Each level has three frames: 10 to 12, 100 to 102 and 1000 to 1002. The window 101:103
    // therefore meets the second level alone and ends past its last frame, which leaves 101 and
    // 102.
    bytes joined = join_levels({harness::numbered_level(10, "base1"), harness::numbered_level(100, "base2"), harness::numbered_level(1000, "base3")});
    bytes out = harness::rewrite({"-range=101:103"}, joined);
    reader::decoded_demo decoded = reader::decode(out);
    EXPECT_TRUE(decoded.problems.empty());
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_EQ(decoded.frames[0].sequence, 101);
    // Frame 100 lies outside the window, so 101 can't build on it and has to be written in full.
    // Frame 102 may still refer to 101.
    EXPECT_EQ(decoded.frames[0].reference, -1);
    // Levels count from 1, and the first level counts although none of its frames is left.
    EXPECT_EQ(decoded.frames[0].level, 2);
    EXPECT_EQ(decoded.frames[1].reference, 101);
    // what each level holds but its frames stays: every serverdata, the level changes between
    reader::decoded_demo in = reader::decode(joined);
    // Index 4 is frame 101: indexes 0 to 2 are frames 10 to 12, and index 3 is frame 100. Its full
    // form must hold the same state as the input had there.
    EXPECT_EQ(decoded.frames[0].player, in.frames[4].player);
    EXPECT_EQ(decoded.frames[0].entities, in.frames[4].entities);
    // three serverdata blocks, two level changes, two frames
    EXPECT_EQ(harness::split_blocks(out).size(), 7u);
}

TEST(levels, split_and_join_give_back_their_inputs) {
    for (const auto& set : level_sets()) {
        SCOPED_TRACE(set.name);
        scratch_dir dir;
        std::vector<std::string> args = {"-join"};
        for (size_t k = 0; k < set.levels.size(); ++k) {
            // Names are relative to the scratch directory, which is passed to run_vorlix, and
            // count from 1 as the names of the pieces do.
            std::string name = "in" + std::to_string(k + 1) + ".dm2";
            harness::write_file(dir.file(name), set.levels[k]);
            args.push_back(name);
        }
        args.insert(args.end(), {"-o", "all.dm2"});
        auto r = run_vorlix(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(harness::read_file(dir.file("all.dm2")) == join_levels(set.levels));

        // The directory has to be there before the split. It is named once with a trailing slash
        // and once without, and both must put the pieces inside it.
        ASSERT_EQ(mkdir(dir.file("parts").c_str(), 0755), 0);
        // Pieces take the stem of the input, here all-1.dm2 and so on. The second split reads
        // plain.dm2, so its pieces don't collide with these in the same directory.
        r = run_vorlix({"-split", "all.dm2", "-o", "parts/"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t k = 0; k < set.levels.size(); ++k)
            EXPECT_TRUE(harness::read_file(dir.file("parts/all-" + std::to_string(k + 1) + ".dm2")) == set.levels[k]) << k;

        // without the level-change block, each serverdata begins a piece all the same
        harness::write_file(dir.file("plain.dm2"), join_levels(set.levels, false));
        r = run_vorlix({"-split", "plain.dm2", "-o", "parts"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t k = 0; k < set.levels.size(); ++k)
            EXPECT_TRUE(harness::read_file(dir.file("parts/plain-" + std::to_string(k + 1) + ".dm2")) == set.levels[k]) << k;

        // The round trip the other way: the pieces joined again must give the bytes of all.dm2, so
        // the level-change blocks that the split took out come back the same.
        std::vector<std::string> again = {"-join"};
        for (size_t k = 0; k < set.levels.size(); ++k) again.push_back("parts/all-" + std::to_string(k + 1) + ".dm2");
        again.insert(again.end(), {"-o", "again.dm2"});
        r = run_vorlix(again, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(harness::read_file(dir.file("again.dm2")) == harness::read_file(dir.file("all.dm2")));
    }
}

TEST(levels, join_with_other_switches_and_its_errors) {
    scratch_dir dir;
    bytes a = harness::numbered_level(10, "base1"), b = harness::numbered_level(20, "base2");
    harness::write_file(dir.file("a.dm2"), a);
    harness::write_file(dir.file("b.dm2"), b);
    // the injected blocks once, at the start and at the end; a delta mode over the joined levels
    auto r = run_vorlix({"-join", "-hand=1", "-chain=next", "-bestdelta", "a.dm2", "b.dm2", "-o", "ab.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    bytes joined = join_levels({a, b});
    // Joining with switches must equal joining first and then applying the same switches to the
    // result.
    EXPECT_TRUE(harness::read_file(dir.file("ab.dm2")) == harness::rewrite({"-hand=1", "-chain=next", "-bestdelta"}, joined));
    auto blocks = harness::split_blocks(harness::read_file(dir.file("ab.dm2")));
    EXPECT_EQ(blocks.front(), stufftext("hand 1\n"));
    EXPECT_EQ(blocks.back(), stufftext("demomap next\n"));
    // -reconnect keeps the first of them, as in a recorded demo
    r = run_vorlix({"-join", "-reconnect", "a.dm2", "b.dm2", "-o", "first.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The result is the first input byte for byte, with nothing of the join left in it.
    EXPECT_TRUE(harness::read_file(dir.file("first.dm2")) == a);

    // A demo with nothing but a serverdata of protocol 31, enough for the join to refuse it after
    // a demo of protocol 34.
    harness::write_file(dir.file("old.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1", 1, 31)})}));
    struct failing {
        std::vector<std::string> args;
        std::string err;
    };
    for (const failing& f : std::vector<failing>{
             {{"-join", "a.dm2", "b.dm2"}, "vorlix: -join writes one demo: name it with -o\n"},
             {{"-join", "a.dm2", "old.dm2", "-o", "x.dm2"}, "vorlix: cannot join old.dm2: protocol 31, not 34 as the demos before it\n"},
             {{"-join", "a.dm2", "missing.dm2", "-o", "x.dm2"}, "vorlix: couldn't open missing.dm2: No such file or directory\n"},
             {{"-join", "-check", "a.dm2", "-o", "x.dm2"}, "vorlix: incompatible switches -join and -check\n"},
         }) {
        SCOPED_TRACE(f.args[1]);
        r = run_vorlix(f.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, f.err);
        // These are the three inputs and the two outputs made above. x.dm2 must not appear, even
        // where a.dm2 was good and the second input failed.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2", "ab.dm2", "b.dm2", "first.dm2", "old.dm2"}));
    }
}

TEST(levels, split_piece_names) {
    bytes joined = join_levels({harness::numbered_level(10, "base1"), harness::numbered_level(20, "base2")});
    struct naming {
        std::vector<std::string> output;
        std::vector<std::string> pieces;
    };
    // Without -o the whole input name is kept: run.demo gives run.demo-1.dm2. With a .DM2 name the
    // number goes before the extension, whose case stays. A directory gets the stem, as in
    // out/run-1.dm2. In v1.2/level the dot belongs to the directory, so the number goes at the end
    // and no extension is added.
    for (const naming& n : std::vector<naming>{
             {{}, {"run.demo-1.dm2", "run.demo-2.dm2"}},
             {{"-o", "ep.DM2"}, {"ep-1.DM2", "ep-2.DM2"}},
             {{"-o", "out/"}, {"out/run-1.dm2", "out/run-2.dm2"}},
             {{"-o", "out"}, {"out/run-1.dm2", "out/run-2.dm2"}},
             {{"-o", "v1.2/level"}, {"v1.2/level-1", "v1.2/level-2"}},
         }) {
        // Each case needs a fresh directory: out/ and out give the same piece names, and the
        // second of them would be refused because the files exist.
        scratch_dir dir;
        // out exists before the run, and so a plain -o out puts the pieces in it, while v1.2/level
        // is no directory and serves as the start of the names.
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("v1.2").c_str(), 0755), 0);
        harness::write_file(dir.file("run.demo"), joined);
        std::vector<std::string> args = {"-split", "run.demo"};
        args.insert(args.end(), n.output.begin(), n.output.end());
        auto r = run_vorlix(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Four blocks are the serverdata and three frames. The joined demo has nine, and the
        // ninth, the level change, goes into neither piece.
        for (const auto& piece : n.pieces) EXPECT_EQ(harness::split_blocks(harness::read_file(dir.file(piece))).size(), 4u) << piece;
        // a piece is never written over
        r = run_vorlix(args, dir.path());
        EXPECT_EQ(r.status, 1);
        // The error names the first piece, the first name that is already taken.
        EXPECT_EQ(r.err, "vorlix: " + n.pieces[0] + " already exists\n");
    }
}

TEST(levels, check_counts_levels_and_the_frames_players_drop) {
    scratch_dir dir;
    // The third level starts at frame 7, below the 50 of the second, so the numbers fall back
    // between levels. Three levels of 4 blocks and two level changes make the 14 blocks expected
    // below.
    harness::write_file(dir.file("three.dm2"), join_levels({harness::numbered_level(10, "a"), harness::numbered_level(50, "b"), harness::numbered_level(7, "c")}));
    bytes level = harness::numbered_level(10, "a");
    // Block 0 is the serverdata and blocks 1 to 3 are frames 10 to 12. Leaving out block 1 removes
    // frame 10, to which frame 11 refers.
    auto blocks = harness::split_blocks(level);
    // the first kept frame refers to a frame cut away, and the next one builds on it
    harness::write_file(dir.file("cut.dm2"), demo({block_of(blocks[0]), block_of(blocks[2]), block_of(blocks[3])}));
    // the client keeps 1024 entity records and builds only on a frame less than 896 back
    bytes crowd;
    // Frame 1 sets 300 entities. The later frames have empty packetentities and so carry all 300
    // on, taking 300 records each: frame 2 starts 300 records after frame 1, frame 3 starts 600
    // after it, and frame 4 starts 900 after it.
    for (int n = 1; n <= 300; ++n) crowd = cat({crowd, entity(0x1, n, s16(n))});
    harness::write_file(dir.file("crowd.dm2"),
                        demo({block({serverdata("baseq2", 0, "q2dm1")}), block({frame(1, -1), packetentities({crowd})}),
                              block({frame(2, 1), packetentities({})}), block({frame(3, 1), packetentities({})}),
                              block({frame(4, 1), packetentities({})}), block({frame(5, 4), packetentities({})})}));
    // The block of length 0 ends playback, yet the nop after it is still counted, which makes 3
    // blocks. With no frames the range reads 0 to 0, and the demo still passes.
    harness::write_file(dir.file("empty.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1")}), block_of({}), block({nop()})}));
    harness::write_file(dir.file("nothing.dm2"), demo({block({nop()})}));
    harness::write_file(dir.file("badnumber.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1")}),
                                                          block({frame(1, -1), packetentities({entity(0x1, 1500, s16(1))})})}));
    auto r = run_vorlix({"-check", "three.dm2", "cut.dm2", "crowd.dm2", "empty.dm2", "nothing.dm2", "badnumber.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The two are nothing.dm2 and badnumber.dm2. Dropped frames or an early end of playback don't
    // count as failures, and a failed demo doesn't stop the check of the next.
    EXPECT_EQ(r.err, "vorlix: 2 of 6 demos failed\n");
    // Every demo gets its line on standard output in the order of the arguments, failed ones
    // included; standard error has just the tally.
    EXPECT_EQ(r.out,
              "three.dm2: ok (protocol 34, 14 blocks, 9 frames in 3 levels, largest block 42 bytes)\n"
              "cut.dm2: ok (protocol 34, 3 blocks, 2 frames 11 to 12, 1 level, largest block 42 bytes, 1 frame that players drop, 1 frame built on it)\n"
              // frame 4 lies 900 records after frame 1 and is dropped; frame 5 builds on frame 4 and
              // is shown, with the state frame 4 left
              "crowd.dm2: ok (protocol 34, 6 blocks, 5 frames 1 to 5, 1 level, largest block 1304 bytes, 1 frame that players drop, 1 frame built on it)\n"
              "empty.dm2: ok (protocol 34, 3 blocks, 0 frames 0 to 0, 1 level, largest block 25 bytes, playback ends at block 2 (a block of length 0))\n"
              "nothing.dm2: not a demo (no serverdata)\n"
              "badnumber.dm2: bad entity number in badnumber.dm2\n");
}

TEST(levels, json_gives_the_facts_of_each_level) {
    scratch_dir dir;
    bytes b = harness::numbered_level(50, "base2");
    harness::write_file(dir.file("three.dm2"), join_levels({harness::numbered_level(10, "base1"), b, sample_game({40, 10, 5, true})}));
    harness::write_file(dir.file("caf\xc3\xa9.dm2"), b);
    harness::write_file(dir.file("l\xe9.dm2"), b);
    auto r = run_vorlix({"-json", "three.dm2", "caf\xc3\xa9.dm2", "l\xe9.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = json_lines(r.out);
    // One line of JSON for each demo, in the order of the arguments.
    ASSERT_EQ(lines.size(), 3u);
    const auto& j = lines[0];
    EXPECT_EQ(j["levels"], 3);
    EXPECT_EQ(j["frames"], 46);
    // Ten frames make a second: 3 frames give 0.3 and 40 frames give 4.0. The total is the sum
    // over the levels, not the span between the first and last frame numbers.
    EXPECT_DOUBLE_EQ(j["duration"].get<double>(), 0.3 + 0.3 + 4.0);
    EXPECT_EQ(j["dropped_frames"], 0);
    ASSERT_EQ(j["maps"].size(), 3u);
    EXPECT_EQ(j["maps"][0]["mapname"], "base1");
    EXPECT_EQ(j["maps"][1]["mapname"], "base2");
    EXPECT_EQ(j["maps"][1]["bspname"], "base2");
    EXPECT_EQ(j["maps"][1]["first_frame"], 50);
    EXPECT_EQ(j["maps"][1]["last_frame"], 52);
    EXPECT_EQ(j["maps"][1]["frames"], 3);
    EXPECT_DOUBLE_EQ(j["maps"][1]["duration"].get<double>(), 0.3);
    // the facts of a level are its own: the third has the kills and the inventories
    EXPECT_EQ(j["maps"][2]["mapname"], "The Proving Grounds");
    EXPECT_EQ(j["maps"][1]["kills"], 0);
    // A level without an inventory has the key with a null value; the key is not left out.
    EXPECT_TRUE(j["maps"][1]["startinv"].is_null());
    // The first two levels add no kills, so the total of the demo equals that of the third.
    EXPECT_EQ(j["maps"][2]["kills"], j["kills"]);
    EXPECT_EQ(j["maps"][2]["startinv"], j["startinv"]);
    EXPECT_EQ(j["maps"][2]["skill"], j["skill"]);
    // the key order of a level
    std::vector<std::string> keys;
    // This needs json_lines to return a type that keeps the order of insertion; the default
    // nlohmann::json sorts its keys, and mapname would then not come before bspname.
    for (const auto& [key, value] : j["maps"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mapname", "bspname", "game", "playername", "first_frame", "last_frame",
                                              "frames", "duration", "skill", "kills", "totalkills", "secrets",
                                              "totalsecrets", "time", "seconds", "startitem", "enditem", "startinv",
                                              "endinv", "players"}));
    // a demo of one level has its scoreboard at the top only
    EXPECT_FALSE(lines[1]["maps"][0].contains("players"));
    EXPECT_TRUE(lines[1]["players"].is_array());
    // a file name that is UTF-8 stays as given; another has U+FFFD for each byte that is not,
    // and its exact bytes in base64
    EXPECT_EQ(lines[1]["filename"], "caf\xc3\xa9.dm2");
    EXPECT_FALSE(lines[1].contains("filename_bytes"));
    EXPECT_EQ(lines[2]["filename"], "l\xef\xbf\xbd.dm2");
    // The name has six bytes, which base64 turns into eight characters without padding.
    EXPECT_EQ(lines[2]["filename_bytes"], "bOkuZG0y");
}
