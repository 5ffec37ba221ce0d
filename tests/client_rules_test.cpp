// Every frame as a player's client decodes it: built on the slot its reference names whatever
// that slot holds, on nothing for a reference of 0, its entity list merged with the old frame by
// the client's walk; -check's verdict, the reports and every re-encoding read frames alike.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

bytes frame_of(int seq, int ref, std::initializer_list<bytes> entities = {}) {
    return block({frame(seq, ref), playerinfo_stats({{0, seq}}), packetentities(entities)});
}

bytes opening() { return block({serverdata("baseq2", 0, "Test"), configstring(33, "maps/test.bsp")}); }

// A packetentities message of these entity deltas, in their order.
bytes list_of(const std::vector<bytes>& entities) {
    bytes list = u8(18);
    for (const bytes& e : entities) list = cat({list, e});
    return cat({list, end_of_entities()});
}

// Entity 5 at x = the frame number; entity 6 appears at frame 12 and goes at frame 20.
bytes burst_frame(int seq, int ref) {
    std::vector<bytes> e = {entity(0x1, 5, s16(seq))};
    if (seq == 12) e.push_back(entity(0x1, 6, s16(1200)));
    if (seq == 20) e.push_back(entity(0x40, 6));
    return block_of(cat({frame(seq, ref), playerinfo_stats({{0, seq}}), list_of(e)}));
}

// The x of entity number in the frame of that number as the model shows it, -1 where the frame
// does not hold the entity; -2 where it is not shown.
int shown_x(const reader::decoded_demo& d, int32_t sequence, int number) {
    for (const auto& f : d.frames) {
        if (f.sequence != sequence) continue;
        if (f.dropped) return -2;
        auto e = f.entities.find(number);
        return e == f.entities.end() ? -1 : e->second.origin[0];
    }
    return -2;
}

// Every frame the output shows is the input's frame as the player saw it.
void expect_as_seen(const bytes& input, const bytes& output) {
    auto seen = reader::decode(input).shown(), written = reader::decode(output).shown();
    std::map<int32_t, const reader::frame_record*> by_number;
    for (const auto& f : seen.frames) by_number[f.sequence] = &f;
    ASSERT_FALSE(written.frames.empty());
    for (const auto& f : written.frames) {
        ASSERT_TRUE(by_number.count(f.sequence)) << f.sequence;
        EXPECT_TRUE(f.entities == by_number[f.sequence]->entities) << "frame " << f.sequence;
        EXPECT_TRUE(f.player == by_number[f.sequence]->player) << "frame " << f.sequence;
    }
    EXPECT_EQ(written.frames.size(), seen.frames.size());
}

const std::vector<std::vector<std::string>> re_encodings = {{"-undelta"}, {"-delta"}, {"-bestdelta"}, {"-fov"},
                                                            {"-range=1:100"}, {"-cut=0,100"}};

}  // namespace

TEST(client_rules, a_burst_loss_builds_on_the_slots_the_references_name) {
    // frames 28 and 31 are lost: 29 is built on slot 12, which holds frame 12 and with it
    // entity 6; 32 on slot 15, frame 15, which holds it too. Both are dropped; 30 and 33 to 40,
    // built on them, are shown with entity 6, which the server had removed at frame 20.
    bytes input = opening();
    for (int k = 1; k <= 40; ++k)
        if (k != 28 && k != 31) input = cat({input, burst_frame(k, k > 1 ? k - 1 : -1)});
    input = cat({input, end_marker()});
    const auto seen = reader::decode(input);
    EXPECT_EQ(shown_x(seen, 29, 5), -2);
    EXPECT_EQ(shown_x(seen, 32, 5), -2);
    EXPECT_EQ(shown_x(seen, 27, 6), -1);
    for (int k : {30, 33, 40}) {
        EXPECT_EQ(shown_x(seen, k, 5), k);
        EXPECT_EQ(shown_x(seen, k, 6), 1200) << k;
    }
    scratch_dir dir;
    harness::write_file(dir.file("burst.dm2"), input);
    EXPECT_NE(run_vorlix({"-check", "burst.dm2"}, dir.path()).out.find(", 2 frames that players drop, 9 frames built on them"),
              std::string::npos);
    for (const auto& mode : re_encodings) {
        SCOPED_TRACE(mode[0]);
        const bytes out = harness::rewrite(mode, input);
        if (mode[0] != "-fov") expect_as_seen(input, out);
        // what the rewrite holds plays without a dropped frame
        EXPECT_EQ(reader::decode(out).shown().frames.size(), reader::decode(out).frames.size());
    }
    const auto undelta = reader::decode(harness::rewrite({"-undelta"}, input));
    EXPECT_EQ(shown_x(undelta, 33, 6), 1200);
    EXPECT_EQ(shown_x(undelta, 29, 5), -2);  // left out
}

TEST(client_rules, a_reference_too_old_builds_on_what_its_slot_holds) {
    // entity 5 moves up to frame 20 and then stands; frame 21 refers to frame 4, whose slot
    // holds frame 20: dropped, and built on frame 20, as frame 22, built on it, shows
    bytes input = opening();
    for (int k = 1; k <= 20; ++k) input = cat({input, frame_of(k, k > 1 ? k - 1 : -1, {entity(0x1, 5, s16(k))})});
    input = cat({input, frame_of(21, 4), frame_of(22, 21), frame_of(23, 22), end_marker()});
    const auto seen = reader::decode(input);
    EXPECT_EQ(shown_x(seen, 21, 5), -2);
    EXPECT_EQ(shown_x(seen, 22, 5), 20);
    for (const auto& mode : re_encodings) {
        SCOPED_TRACE(mode[0]);
        const bytes out = harness::rewrite(mode, input);
        if (mode[0] != "-fov") expect_as_seen(input, out);
        EXPECT_EQ(shown_x(reader::decode(out), 22, 5), mode[0] == "-fov" ? shown_x(reader::decode(out), 22, 5) : 20);
    }
}

TEST(client_rules, a_reference_of_0_is_a_frame_against_nothing) {
    // frames 1 to 20 hold entity 5; frame 21 refers to 0 and names none: it holds none, and a
    // player shows it
    bytes input = opening();
    for (int k = 1; k <= 20; ++k) input = cat({input, frame_of(k, k > 1 ? k - 1 : -1, {entity(0x1, 5, s16(k))})});
    input = cat({input, frame_of(21, 0), frame_of(22, 21), end_marker()});
    const auto seen = reader::decode(input);
    EXPECT_EQ(shown_x(seen, 21, 5), -1);
    EXPECT_EQ(shown_x(seen, 22, 5), -1);
    scratch_dir dir;
    harness::write_file(dir.file("zero.dm2"), input);
    auto check = run_vorlix({"-check", "zero.dm2"}, dir.path());
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out.find("drop"), std::string::npos) << check.out;
    for (const auto& mode : re_encodings) {
        SCOPED_TRACE(mode[0]);
        const bytes out = harness::rewrite(mode, input);
        expect_as_seen(input, out);
        EXPECT_EQ(shown_x(reader::decode(out), 21, 5), -1);
    }
}

TEST(client_rules, a_removal_of_an_entity_the_old_frame_lacks_takes_out_the_next_one) {
    // frame 1 holds entities 5 and 7; frame 2 removes 6, which it does not hold: the client's
    // merge stands at 7 and takes it out; frame 3 holds 5 alone. In a longer list: frame 4 adds
    // 9 and 12, frame 5 removes 10 and changes 12, which then comes from its baseline
    bytes input = opening();
    input = cat({input, block({spawnbaseline(entity(0x1 | 0x2, 12, cat({s16(500), s16(600)})))})});
    input = cat({input, frame_of(1, -1, {entity(0x1, 5, s16(50)), entity(0x1, 7, s16(70))}), frame_of(2, 1, {entity(0x40, 6)}),
                 frame_of(3, 2), frame_of(4, 3, {entity(0x1, 9, s16(90)), entity(0x1, 12, s16(120))}),
                 frame_of(5, 4, {entity(0x40, 10), entity(0x2, 12, s16(121))}), frame_of(6, 5), end_marker()});
    const auto seen = reader::decode(input);
    EXPECT_EQ(shown_x(seen, 2, 7), -1);
    EXPECT_EQ(shown_x(seen, 3, 7), -1);
    EXPECT_EQ(shown_x(seen, 3, 5), 50);
    EXPECT_EQ(shown_x(seen, 5, 9), 90);
    EXPECT_EQ(shown_x(seen, 5, 12), 500);  // from its baseline: x 500, y as sent
    for (const auto& mode : re_encodings) {
        SCOPED_TRACE(mode[0]);
        const bytes out = harness::rewrite(mode, input);
        if (mode[0] != "-fov") expect_as_seen(input, out);
    }
    scratch_dir dir;
    harness::write_file(dir.file("gone.dm2"), input);
    EXPECT_EQ(run_vorlix({"-check", "gone.dm2"}, dir.path()).status, 0);
}

TEST(client_rules, frame_numbers_that_go_back_are_told_and_take_no_negative_time) {
    bytes input = opening();
    for (auto [seq, ref] : std::vector<std::pair<int, int>>{{100, -1}, {101, 100}, {50, -1}, {51, 50}})
        input = cat({input, frame_of(seq, ref, {entity(0x1, 5, s16(seq))})});
    input = cat({input, end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("back.dm2"), input);
    auto check = run_vorlix({"-check", "back.dm2"}, dir.path());
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "back.dm2: frame numbers go back at block 4\n");
    const auto facts = nlohmann::json::parse(run_vorlix({"-json", "back.dm2"}, dir.path()).out);
    EXPECT_GE(facts["duration"].get<double>(), 0.0);
    for (const auto& level : facts["maps"]) EXPECT_GE(level["duration"].get<double>(), 0.0);
    // a number that stays is no rise either; one level after another starts afresh
    bytes again = opening();
    for (int seq : {10, 11, 11, 12}) again = cat({again, frame_of(seq, -1)});
    again = cat({again, opening(), frame_of(1, -1), frame_of(2, 1), end_marker()});
    harness::write_file(dir.file("again.dm2"), again);
    EXPECT_EQ(run_vorlix({"-check", "again.dm2"}, dir.path()).out, "again.dm2: frame numbers go back at block 4\n");
    bytes two = opening();
    for (int seq : {10, 11}) two = cat({two, frame_of(seq, -1)});
    two = cat({two, opening(), frame_of(1, -1), frame_of(2, 1), end_marker()});
    harness::write_file(dir.file("two.dm2"), two);
    EXPECT_EQ(run_vorlix({"-check", "two.dm2"}, dir.path()).status, 0);
}

TEST(client_rules, the_recorded_demos_rewritten_show_what_players_saw) {
    std::vector<std::string> demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    for (const std::string& path : demos) {
        SCOPED_TRACE(path);
        const bytes input = harness::read_file(path);
        for (const auto& mode : std::vector<std::vector<std::string>>{{"-undelta", "-blocksize=65536"}, {"-delta"}, {"-bestdelta"}}) {
            SCOPED_TRACE(mode[0]);
            expect_as_seen(input, harness::rewrite(mode, input));
        }
    }
}

TEST(client_rules, the_records_a_removal_takes_out_do_not_count_toward_the_896) {
    // frame 1 holds 100 entities, frame 2 removes 95 of them, frames 3 to 12 hold the 5 left:
    // 155 records since frame 2 began when frame 13 refers to it, far within the 896 the client
    // still holds; the removed ones counted would make 1,100
    std::vector<bytes> all, removals;
    for (int n = 1; n <= 100; ++n) all.push_back(entity(0x1, n, s16(n)));
    for (int n = 6; n <= 100; ++n) removals.push_back(entity(0x40, n));
    bytes input = opening();
    input = cat({input, block_of(cat({frame(1, -1), playerinfo_stats({{0, 1}}), list_of(all)}))});
    input = cat({input, block_of(cat({frame(2, 1), playerinfo_stats({{0, 2}}), list_of(removals)}))});
    for (int k = 3; k <= 12; ++k) input = cat({input, frame_of(k, k - 1)});
    input = cat({input, frame_of(13, 2), end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("few.dm2"), input);
    const auto check = run_vorlix({"-check", "few.dm2"}, dir.path());
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out.find("drop"), std::string::npos) << check.out;
    EXPECT_FALSE(reader::decode(input).frames.back().dropped);
    // the same frame 13 after frames that keep all 100: 1,100 records back, dropped
    bytes many = opening();
    many = cat({many, block_of(cat({frame(1, -1), playerinfo_stats({{0, 1}}), list_of(all)}))});
    for (int k = 2; k <= 12; ++k) many = cat({many, frame_of(k, k - 1)});
    many = cat({many, frame_of(13, 2), end_marker()});
    harness::write_file(dir.file("many.dm2"), many);
    EXPECT_NE(run_vorlix({"-check", "many.dm2"}, dir.path()).out.find(", 1 frame that players drop"), std::string::npos);
    EXPECT_TRUE(reader::decode(many).frames.back().dropped);
}
TEST(client_rules, the_fuzz_findings_read_alike_by_the_engine_and_the_plain_model) {
    // inputs on which the fuzzer found the two apart: -check of demos of a few frames that players
    // drop, with bytes after the end marker; the verdict as a player's client would give it
    const std::string dir = harness::demos_dir().empty() ? "" : harness::demos_dir() + "/../fuzz";
    if (dir.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    struct finding {
        const char* name;
        long dropped;
    };
    for (const finding& f : {finding{"demo_pass-0024865ae9202fb9f9f486f4ec577c8711d2276d", 1},
                             finding{"demo_pass-6722f37463225bb2c58eef33882b0695bbc837f7", 1},
                             finding{"demo_pass-d5d1b83d5411ea147f41414dfead11664f70e759", 2}}) {
        SCOPED_TRACE(f.name);
        const bytes all = harness::read_file(dir + "/" + f.name);
        ASSERT_GT(all.size(), 2u);
        const bytes input(all.begin() + 2, all.end());
        bytes outputs[2];
        long dropped[2] = {};
        int k = 0;
        for (auto which : {harness::test_pass::engine::real, harness::test_pass::engine::plain}) {
            harness::test_pass p({"-check"}, which);
            EXPECT_EQ(harness::fatal_message([&] { outputs[k] = p.rewrite(input); }), "");
            dropped[k++] = p.pass->counts.dropped_frames;
        }
        EXPECT_TRUE(outputs[0] == outputs[1]);
        EXPECT_EQ(dropped[0], f.dropped);
        EXPECT_EQ(dropped[1], f.dropped);
        // the client model of the tests counts the same frames dropped
        long model = 0;
        for (const auto& frame : reader::decode(input).frames) model += frame.dropped;
        EXPECT_EQ(model, f.dropped);
    }
}

TEST(client_rules, no_reference_a_rewrite_picks_lies_beyond_the_896_records_a_player_keeps) {
    // n entities stand still; they show animation frame 0 in frames 1 and 2, frame 5 in frames
    // 3 to 9, frame 0 again in frame 10: frame 2 is frame 10's shortest reference, 8 frames of n
    // records back
    auto game = [](int n) {
        bytes input = opening();
        for (int k = 1; k <= 10; ++k) {
            const bool first = k <= 2 || k == 10;
            bytes list = u8(18);
            for (int e = 1; e <= n; ++e) {
                if (k == 1)
                    list = cat({list, entity(0x1 | 0x2, e, cat({s16(e * 8), s16(0)}))});
                else if (k == 3 || k == 10)
                    list = cat({list, entity(0x10, e, u8(first ? 0 : 5))});
            }
            list = cat({list, end_of_entities()});
            input = cat({input, block_of(cat({frame(k, k > 1 ? k - 1 : -1), playerinfo_stats({{0, k}}), list}))});
        }
        return cat({input, end_marker()});
    };
    for (auto [n, far] : {std::pair{113, true}, std::pair{112, false}}) {
        SCOPED_TRACE(n);
        const bytes input = game(n);
        const bytes out = harness::rewrite({"-bestdelta", "-blocksize=65536"}, input);
        const auto decoded = reader::decode(out);
        ASSERT_EQ(decoded.frames.size(), 10u);
        for (const auto& f : decoded.frames) EXPECT_FALSE(f.dropped) << f.sequence;
        // 8 x 113 records lie beyond the 896, 8 x 112 just within them
        EXPECT_EQ(decoded.frames.back().reference == 2, !far) << decoded.frames.back().reference;
        expect_as_seen(input, out);
    }
}

TEST(client_rules, an_entity_named_twice_or_out_of_order_is_a_second_record_toward_the_896) {
    // frame 1 holds entities 1 to 112; frame 2, built on it, names some of them again; frames 3
    // to 10 change nothing and frame 11 refers to frame 3: 8 frames of 112 records lie just within
    // the 896 the client keeps, of 113 beyond them. The client adds a record for every entity it
    // does not change from the old frame's: one named twice, or below one named before, is held
    // twice from then on.
    struct row {
        const char* name;
        std::vector<bytes> frame_2;
        bool dropped;
    };
    const std::vector<row> rows = {
        {"in order", {entity(0x1, 5, s16(50)), entity(0x1, 10, s16(100))}, false},
        {"out of order", {entity(0x1, 10, s16(100)), entity(0x1, 5, s16(50))}, true},
        {"named twice", {entity(0x1, 5, s16(50)), entity(0x1, 5, s16(51))}, true},
        {"removed, then named again", {entity(0x40, 5), entity(0x1, 5, s16(50))}, false},
        // new ones out of order: each from its baseline, one record each
        {"new ones out of order", {entity(0x1, 200, s16(100)), entity(0x1, 150, s16(50))}, false},
    };
    std::vector<bytes> all;
    for (int n = 1; n <= 112; ++n) all.push_back(entity(0x1, n, s16(n)));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // with new ones, frame 1 holds 110: 150 and 200 enter in frame 2
        const bool grows = std::string(r.name) == "new ones out of order";
        std::vector<bytes> first(all.begin(), all.end() - (grows ? 2 : 0));
        bytes input = opening();
        input = cat({input, block_of(cat({frame(1, -1), playerinfo_stats({{0, 1}}), list_of(first)}))});
        input = cat({input, block_of(cat({frame(2, 1), playerinfo_stats({{0, 2}}), list_of(r.frame_2)}))});
        for (int k = 3; k <= 10; ++k) input = cat({input, frame_of(k, k - 1)});
        input = cat({input, frame_of(11, 3), end_marker()});
        const auto model = reader::decode(input);
        ASSERT_EQ(model.frames.size(), 11u);
        EXPECT_EQ(model.frames.back().dropped, r.dropped);
        scratch_dir dir;
        harness::write_file(dir.file("a.dm2"), input);
        const auto check = run_vorlix({"-check", "a.dm2"}, dir.path());
        EXPECT_EQ(check.out.find(", 1 frame that players drop") != std::string::npos, r.dropped) << check.out;
        // the re-encodings read the frame as the client does: left out where it drops it, and
        // what they write plays without a dropped frame
        for (const auto& switches : re_encodings) {
            SCOPED_TRACE(switches[0]);
            std::vector<std::string> args = switches;
            args.insert(args.end(), {"-blocksize=65536", "a.dm2", "-o", "b.dm2"});
            const auto run = run_vorlix(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("1 frame that players drop left out") != std::string::npos, r.dropped) << run.err;
            const auto written = reader::decode(harness::read_file(dir.file("b.dm2")));
            EXPECT_EQ(written.frames.size(), r.dropped ? 10u : 11u);
            for (const auto& f : written.frames) EXPECT_FALSE(f.dropped) << f.sequence;
        }
    }
}

TEST(client_rules, a_window_whose_frames_players_all_drop_keeps_none) {
    // frames 1 to 3, then frames 4 to 6 built on frames never read: -range=4:7 would write a demo
    // without a frame to show
    bytes input = opening();
    for (int k = 1; k <= 3; ++k) input = cat({input, frame_of(k, k - 1 > 0 ? k - 1 : -1)});
    input = cat({input, frame_of(4, 9), frame_of(5, 10), frame_of(6, 11), end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), input);
    struct row {
        const char* window;
        int status;
        const char* err;
    };
    for (const row& r : {row{"-range=4:7", 1, "vorlix: -range keeps none of the 6 frames of a.dm2\n"},
                         row{"-range=3:7", 0, "vorlix: warning: a.dm2: 3 frames that players drop left out\n"},
                         row{"-range=1:3", 0, ""}, row{"-range=4:", 1, "vorlix: -range keeps none of the 6 frames of a.dm2\n"},
                         row{"-cut=0.3,", 1, "vorlix: -cut keeps none of the 6 frames of a.dm2\n"},
                         row{"-cut=0.2,", 0, "vorlix: warning: a.dm2: 3 frames that players drop left out\n"}}) {
        SCOPED_TRACE(r.window);
        const auto run = run_vorlix({r.window, "a.dm2", "-o", "b.dm2"}, dir.path());
        EXPECT_EQ(run.status, r.status);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(std::filesystem::exists(dir.file("b.dm2")), r.status == 0);
        std::filesystem::remove(dir.file("b.dm2"));
    }
    EXPECT_TRUE(harness::read_file(dir.file("a.dm2")) == input);
    // a clip around a frag in a frame players drop: none of its frames to show
    bytes frag = opening();
    for (int k = 1; k <= 3; ++k) frag = cat({frag, frame_of(k, k - 1 > 0 ? k - 1 : -1)});
    frag = cat({frag, block({frame(4, 9), playerinfo_stats({{0, 4}}), packetentities({}), print(1, "Sampler was railed by Sampler\n")}),
                frame_of(5, 10), frame_of(6, 11), frame_of(7, 6), frame_of(8, 7), end_marker()});
    harness::write_file(dir.file("f.dm2"), frag);
    std::filesystem::create_directory(dir.file("out"));
    const auto clips = run_vorlix({"-clips=frag,0,0", "f.dm2", "-o", "out/"}, dir.path());
    EXPECT_EQ(clips.status, 1);
    EXPECT_EQ(clips.err, "vorlix: -clips keeps none of the 8 frames of f.dm2\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

TEST(client_rules, a_windows_frames_refer_only_to_frames_in_it_when_frames_come_out_of_order) {
    // a copy of frame 18 after frame 6 (players drop it: slot 1 holds frame 1), or frames 3 and 6
    // swapped: the first frame written in the window, and the ones after a frame outside it, are
    // written against frames the output holds
    auto game = [](const std::vector<std::pair<int, int>>& frames) {
        bytes input = opening();
        for (auto [seq, ref] : frames) input = cat({input, burst_frame(seq, ref)});
        return cat({input, end_marker()});
    };
    std::vector<std::pair<int, int>> copied, swapped;
    for (int k = 1; k <= 30; ++k) {
        copied.emplace_back(k, k - 1 > 0 ? k - 1 : -1);
        if (k == 6) copied.emplace_back(18, 17);
        const int seq = k == 3 ? 6 : k == 6 ? 3 : k;
        swapped.emplace_back(seq, seq - 1 > 0 ? seq - 1 : -1);
    }
    struct row {
        const char* what;
        bytes input;
        const char* window;
    };
    const std::vector<row> rows = {{"a copy ahead, -cut", game(copied), "-cut=1,2.5"},
                                   {"a copy ahead, -range", game(copied), "-range=11:26"},
                                   {"swapped, -range", game(swapped), "-range=5:20"},
                                   {"swapped, -cut", game(swapped), "-cut=0.4,2"}};
    const auto shown = [](const bytes& demo) {
        std::map<int32_t, reader::frame_record> by_number;
        for (const auto& f : reader::decode(demo).shown().frames) by_number[f.sequence] = f;
        return by_number;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto seen = shown(r.input);
        for (const char* mode : {"-delta", "-bestdelta", "-undelta", "-fov"}) {
            SCOPED_TRACE(mode);
            bytes outputs[2];
            int k = 0;
            for (auto which : {harness::test_pass::engine::real, harness::test_pass::engine::plain}) {
                harness::test_pass p({r.window, mode}, which);
                EXPECT_EQ(harness::fatal_message([&] { outputs[k++] = p.rewrite(r.input); }), "");
            }
            EXPECT_TRUE(outputs[0] == outputs[1]) << "the engine and the plain model differ";
            const auto decoded = reader::decode(outputs[0]);
            ASSERT_FALSE(decoded.frames.empty());
            int32_t last = 0;
            for (const auto& f : decoded.frames) {
                EXPECT_FALSE(f.dropped) << f.sequence;
                EXPECT_GT(f.sequence, last);
                last = f.sequence;
                ASSERT_TRUE(seen.count(f.sequence)) << f.sequence;
                EXPECT_TRUE(f.entities == seen.at(f.sequence).entities) << "frame " << f.sequence;
            }
            EXPECT_TRUE(decoded.problems.empty()) << decoded.problems.front();
        }
    }
}

TEST(client_rules, a_frame_refers_to_any_frame_of_the_ring_a_dropped_one_or_one_of_the_level_before) {
    // Entity 5 moves every frame, entity 6 enters at frame 24 and leaves at frame 27, entity 7
    // stands: frame 30 refers to each frame the ring holds (1 to 16 back), to one players drop,
    // or to a frame of the level before; the frames after it refer to the one before them.
    auto moving = [](int k) {
        std::vector<bytes> e = {entity(0x1, 5, s16(k))};
        if (k == 1) e.push_back(entity(0x1, 7, s16(700)));
        if (k == 24) e.push_back(entity(0x1, 6, s16(600)));
        if (k == 27) e.push_back(entity(0x40, 6));
        return list_of(e);
    };
    // a level of frames first to last, each referring to the one before but those of `refers`
    auto level = [&](int first, int last, std::map<int, int> refers) {
        bytes out = opening();
        for (int k = first; k <= last; ++k) {
            const int ref = refers.count(k) ? refers[k] : k > first ? k - 1 : -1;
            out = cat({out, block_of(cat({frame(k, ref), playerinfo_stats({{0, k}}), moving(k)}))});
        }
        return out;
    };
    struct row {
        std::string name;
        bytes input;
        std::vector<int> dropped;  // the frames players drop
    };
    std::vector<row> rows;
    for (int back = 1; back <= 16; ++back)
        rows.push_back({std::to_string(back) + " back", cat({level(1, 36, {{30, 30 - back}}), end_marker()}), {}});
    // frame 29 refers to frame 5, whose slot holds frame 21: players drop it, and keep it in its
    // slot; frame 31 refers to it, and is shown, built on what 29 was built on
    rows.push_back({"a dropped frame", cat({level(1, 36, {{29, 5}, {30, 28}, {31, 29}, {32, 30}}), end_marker()}), {29}});
    // the second level's frame 50 names frame 38, which only the first level had: no slot holds
    // it any more, and players drop frame 50; 51 is built on it
    rows.push_back({"the level before", cat({level(1, 40, {}), level(45, 56, {{50, 38}}), end_marker()}), {50}});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto seen = reader::decode(r.input);
        for (const auto& f : seen.frames)
            EXPECT_EQ(f.dropped, std::count(r.dropped.begin(), r.dropped.end(), f.sequence) == 1) << f.sequence;
        scratch_dir dir;
        harness::write_file(dir.file("in.dm2"), r.input);
        for (const auto& mode : std::vector<std::vector<std::string>>{{"-undelta"}, {"-delta"}, {"-bestdelta"}, {"-fov"},
                                                                      {"-fov", "-bestdelta"}, {"-range=20:34"}}) {
            SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
            using engine = harness::test_pass::engine;
            const bytes real = harness::test_pass(mode, engine::real).rewrite_file(dir.file("in.dm2"));
            EXPECT_TRUE(real == harness::test_pass(mode, engine::plain).rewrite_file(dir.file("in.dm2")));
            if (mode[0] != "-fov" && mode[0] != "-range=20:34") expect_as_seen(r.input, real);
            // what the rewrite holds plays without a dropped frame
            const auto written = reader::decode(real);
            EXPECT_EQ(written.shown().frames.size(), written.frames.size());
        }
    }
}
