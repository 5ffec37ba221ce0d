// What the player holds: a rewrite that keeps a stretch of the frames (-cut, -range, -clips)
// starts with the configstrings, layout and inventory the player holds at its first frame,
// though the blocks that sent them during play are left out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "support/client_tables.hpp"
#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// The frame number of a block, 0 for none.
int32_t frame_of(const bytes& block) {
    int kind = 1;
    int32_t sequence = 0;
    for (const bytes& m : reader::split_messages(block, kind))
        if (m[0] == 20) sequence = static_cast<int32_t>(m[1] | (m[2] << 8) | (m[3] << 16) | (static_cast<uint32_t>(m[4]) << 24));
    return sequence;
}

bytes inventory_of(std::initializer_list<std::pair<int, int>> values) {
    bytes m = inventory();
    for (auto [item, count] : values) {
        m[1 + 2 * static_cast<size_t>(item)] = static_cast<uint8_t>(count);
        m[2 + 2 * static_cast<size_t>(item)] = static_cast<uint8_t>(count >> 8);
    }
    return m;
}

// A game whose blocks carry, before their frames, the messages given by frame number; after
// is put after the block of that frame, as a block of its own without a frame.
bytes game_with(int frames, const std::map<int32_t, bytes>& before, const std::map<int32_t, bytes>& after = {}) {
    bytes out;
    for (const bytes& b : harness::split_blocks(sample_game({frames, 10, 3, false}))) {
        const int32_t f = frame_of(b);
        auto in = before.find(f);
        out = cat({out, block_of(f != 0 && in != before.end() ? cat({in->second, b}) : b)});
        auto later = after.find(f);
        if (f != 0 && later != after.end()) out = cat({out, block_of(later->second)});
    }
    return cat({out, end_marker()});
}

// Models, sounds, skins, the status bar, scores, layouts and inventories sent during play; one
// changed twice, one cleared, one at the last number; one in a block without a frame.
const std::map<int32_t, bytes> during_play = {
    {1, configstring(5, "xv 0 yb -24 num 3 1")},
    {10, configstring(40, "models/objects/rocket/tris.md2")},
    {15, layout("xv 32 yv 8 string \"scores 1\"")},
    {20, cat({configstring(1312 + 3, "Bot\\female/athena"), configstring(300, "weapons/rocklf1a.wav")})},
    {25, inventory_of({{3, 1}, {7, 50}, {19, 200}})},
    {30, configstring(5, "xv 0 yb -24 num 3 1 xv 50 num 2 14")},
    {35, configstring(40, "")},
    {40, cat({configstring(1570, "12:00"), configstring(2079, "last")})},
    {45, layout("xv 32 yv 8 string \"scores 2\"")},
    {60, inventory_of({{3, 1}, {7, 25}})},
};
const std::map<int32_t, bytes> frameless = {{50, configstring(1571, "Countdown")}};

// Every level of out starts with what the player of in holds at that frame.
void expect_tables_as_read(const bytes& in, const bytes& out) {
    auto firsts = reader::tables_at_first_frames(out);
    ASSERT_FALSE(firsts.empty());
    for (const auto& [place, got] : firsts) {
        SCOPED_TRACE(place.map + " frame " + std::to_string(place.sequence));
        EXPECT_EQ(reader::table_differences(reader::tables_at(in, place.map, place.sequence), got), "");
    }
}

// The frames of out as a player shows them, equal to those frames of in.
void expect_frames_as_read(const bytes& in, const bytes& out) {
    auto shown_in = reader::decode(in).shown(), shown_out = reader::decode(out).shown();
    ASSERT_FALSE(shown_out.frames.empty());
    std::map<std::pair<int, int32_t>, const reader::frame_record*> by_number;
    for (const auto& f : shown_in.frames) by_number[{f.level, f.sequence}] = &f;
    const int shift = shown_in.frames.back().level - shown_out.frames.back().level;
    for (const auto& f : shown_out.frames) {
        const reader::frame_record* was = by_number[{f.level + shift, f.sequence}];
        ASSERT_NE(was, nullptr) << f.sequence;
        EXPECT_TRUE(was->entities == f.entities && was->player == f.player) << "frame " << f.sequence;
    }
}

size_t blocks_in(const bytes& demo) { return harness::split_blocks(demo).size(); }

}  // namespace

TEST(held_tables, a_window_starts_with_what_the_player_holds_at_its_first_frame) {
    const bytes input = game_with(100, during_play, frameless);
    for (const std::vector<std::string>& switches : std::vector<std::vector<std::string>>{
             {"-cut=0.1,3"}, {"-cut=2,5"}, {"-cut=4.2,"}, {"-cut=9,"}, {"-range=41:80"}, {"-range=75"},
             {"-range=36:37"}, {"-cut=3,6", "-undelta"}, {"-range=26:90", "-bestdelta"}, {"-range=55:70", "-fov"}}) {
        SCOPED_TRACE(switches.front() + " " + switches.back());
        const bytes out = harness::rewrite(switches, input);
        expect_tables_as_read(input, out);
        // -fov leaves out what the player does not see
        if (switches.back() != "-fov") expect_frames_as_read(input, out);
    }
}

TEST(held_tables, a_window_from_the_level_s_first_frame_adds_nothing_one_frame_later_adds_one_block) {
    // frame 1's block sends the status bar: from frame 1 the kept blocks give it, from frame 2
    // nothing does
    const bytes input = game_with(100, during_play, frameless);
    size_t without_frame = 0;
    for (const bytes& b : harness::split_blocks(input)) without_frame += frame_of(b) == 0;
    EXPECT_EQ(blocks_in(harness::rewrite({"-cut=0,3"}, input)), without_frame + 30);
    EXPECT_EQ(blocks_in(harness::rewrite({"-range=1:31"}, input)), without_frame + 30);
    const bytes later = harness::rewrite({"-cut=0.1,3"}, input);
    EXPECT_EQ(blocks_in(later), without_frame + 1 + 29);
    // the block before the first frame's
    auto before_first_frame = [](const bytes& demo) {
        auto blocks = harness::split_blocks(demo);
        size_t k = 0;
        while (k < blocks.size() && frame_of(blocks[k]) == 0) ++k;
        return k > 0 ? blocks[k - 1] : bytes{};
    };
    // it holds the status bar alone
    EXPECT_TRUE(before_first_frame(later) == configstring(5, "xv 0 yb -24 num 3 1"));
    // a window where everything sent is sent again, in the order of the numbers, then the
    // layout and the inventory; the one in a block without a frame was kept with its block; the
    // model the level began with and play cleared is cleared
    EXPECT_TRUE(before_first_frame(harness::rewrite({"-range=70:80"}, input)) ==
                cat({configstring(5, "xv 0 yb -24 num 3 1 xv 50 num 2 14"), configstring(40, ""), configstring(300, "weapons/rocklf1a.wav"),
                     configstring(1312 + 3, "Bot\\female/athena"), configstring(1570, "12:00"), configstring(2079, "last"),
                     layout("xv 32 yv 8 string \"scores 2\""), inventory_of({{3, 1}, {7, 25}})}));
}

TEST(held_tables, a_window_right_after_a_level_change) {
    // the second level named apart, its tables its own: nothing of the first reaches it
    bytes second = game_with(60, {{5, configstring(1570, "second level")}, {12, layout("second")}});
    const std::string from = "The Proving Grounds", to = "The Proving Second!";
    auto at = std::search(second.begin(), second.end(), from.begin(), from.end());
    ASSERT_NE(at, second.end());
    std::copy(to.begin(), to.end(), at);
    const bytes joined = harness::join_levels({game_with(100, during_play, frameless), second});
    for (const char* window : {"-cut=10,12", "-cut=10.1,12", "-cut=11,14", "-cut=9.5,11", "-cut=8,"}) {
        SCOPED_TRACE(window);
        const bytes out = harness::rewrite({window}, joined);
        expect_tables_as_read(joined, out);
        expect_frames_as_read(joined, out);
    }
    // from the second level's first frame: its own blocks give it all
    const bytes out = harness::rewrite({"-cut=10,12"}, joined);
    for (const auto& [place, tables] : reader::tables_at_first_frames(out))
        if (place.map == to) {
            EXPECT_TRUE(tables.configstrings.count(1570) == 1 && tables.configstrings.at(1570) == "1");
        }
}

TEST(held_tables, many_changes_go_in_as_many_blocks_as_the_block_size_needs) {
    std::map<int32_t, bytes> many;
    for (int f = 1; f <= 60; ++f) many[f] = configstring(1312 + f, "Player" + std::to_string(f) + "\\male/grunt-with-a-long-skin-name");
    const bytes input = game_with(100, many);
    for (int size : {500, 700, 1400}) {
        SCOPED_TRACE(size);
        const bytes out = harness::rewrite({"-blocksize=" + std::to_string(size), "-range=70:80"}, input);
        expect_tables_as_read(input, out);
        size_t state_blocks = 0;
        for (const bytes& b : harness::split_blocks(out)) {
            EXPECT_LE(b.size(), static_cast<size_t>(size));
            int kind = 1;
            bool only_skins = frame_of(b) == 0;
            for (const bytes& m : reader::split_messages(b, kind)) only_skins = only_skins && m[0] == 13 && (m[1] | (m[2] << 8)) > 1312;
            if (only_skins) ++state_blocks;
        }
        // as few blocks as the messages' bytes need, give or take the room a message leaves
        size_t total = 0;
        for (const auto& [f, m] : many) total += m.size();
        const size_t fewest = (total + static_cast<size_t>(size) - 1) / static_cast<size_t>(size);
        EXPECT_GE(state_blocks, fewest);
        EXPECT_LE(state_blocks, fewest + 1);
    }
}

TEST(held_tables, clips_start_with_the_scores_of_their_moment) {
    // obituaries after the scores change: each clip starts with its own scores
    std::map<int32_t, bytes> play = during_play;
    for (int f : {22, 48, 77}) play[f] = cat({play.count(f) ? play[f] : bytes{}, configstring(1570, "score " + std::to_string(f)),
                                              print(1, "Sampler was railed by Sampler\n")});
    const bytes input = game_with(100, play, frameless);
    scratch_dir dir;
    harness::write_file(dir.file("g.dm2"), input);
    auto r = run_vorlix({"-clips=frag,1,1", "g.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // each clip's first frame comes a second before its frag, after the frag before it
    int k = 0;
    for (const char* score : {"1", "score 22", "score 48"}) {
        const bytes clip = harness::read_file(dir.file("g-clip-" + std::to_string(++k) + ".dm2"));
        expect_tables_as_read(input, clip);
        auto firsts = reader::tables_at_first_frames(clip);
        ASSERT_EQ(firsts.size(), 1u);
        EXPECT_EQ(firsts[0].second.configstrings.at(1570), score);
    }
}

TEST(held_tables, fifty_clips_of_one_walk_each_as_cut_writes_its_stretch) {
    // a frag every 4 seconds over 200 seconds, a configstring before each
    std::map<int32_t, bytes> play;
    for (int k = 0; k < 50; ++k) {
        const int32_t f = 20 + 40 * k;
        play[f] = cat({configstring(1570, std::to_string(k)), print(1, "Sampler was railed by Sampler\n")});
        play[f - 7] = configstring(40 + k % 5, "models/m" + std::to_string(k) + ".md2");
    }
    const bytes input = game_with(2020, play);
    scratch_dir dir;
    harness::write_file(dir.file("g.dm2"), input);
    auto r = run_vorlix({"-clips=frag,1,0.5", "g.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.entries().size(), 51u);
    for (int k = 0; k < 50; ++k) {
        SCOPED_TRACE(k);
        const int32_t f = 20 + 40 * k;
        // the frame's play time is (f - 1) tenths
        char from[16], to[16];
        std::snprintf(from, sizeof from, "%d.%d", (f - 11) / 10, (f - 11) % 10);
        std::snprintf(to, sizeof to, "%d.%d", (f + 5) / 10, (f + 5) % 10);
        const bytes clip = harness::read_file(dir.file("g-clip-" + std::to_string(k + 1) + ".dm2"));
        EXPECT_TRUE(clip == harness::rewrite({std::string("-cut=") + from + "," + to}, input)) << from << " " << to;
        if (k % 10 == 0) expect_tables_as_read(input, clip);
    }
}

TEST(held_tables, frames_that_players_drop_are_told_only_inside_the_window) {
    // frame 30 refers to a frame the ring no longer holds: players drop it
    bytes input;
    for (const bytes& b : harness::split_blocks(game_with(100, {}))) {
        bytes block = b;
        if (frame_of(b) == 30) {
            int kind = 1;
            bytes rebuilt;
            for (const bytes& m : reader::split_messages(b, kind)) rebuilt = cat({rebuilt, m[0] == 20 ? frame(30, 5, 4) : m});
            block = rebuilt;
        }
        input = cat({input, block_of(block)});
    }
    input = cat({input, end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("g.dm2"), input);
    const std::string told = "vorlix: warning: g.dm2: 1 frame that players drop left out\n";
    struct row {
        const char* window;
        bool tells;
    };
    for (const row& w : {row{"-range=10:30", false}, row{"-range=30:32", true}, row{"-range=31:50", false}, row{"-cut=2.8,3", true},
                         row{"-cut=3,5", false}, row{"-delta", true}}) {
        SCOPED_TRACE(w.window);
        auto r = run_vorlix({w.window, "g.dm2", "-o", "out.dm2"}, dir.path());
        EXPECT_EQ(r.err, w.tells ? told : "");
        unlink(dir.file("out.dm2").c_str());
    }
}

TEST(held_tables, the_recorded_demos_start_right_at_every_window) {
    std::vector<std::string> demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    for (const std::string& path : demos) {
        const bytes input = harness::read_file(path);
        for (const char* window : {"-cut=0:05,0:20", "-cut=0:30,", "-range=40:90", "-range=300:400"}) {
            SCOPED_TRACE(path + " " + window);
            bytes out;
            const std::string failed = harness::fatal_message([&] { out = harness::rewrite({window}, input); });
            if (!failed.empty()) continue;  // a window past the demo's end keeps none
            expect_tables_as_read(input, out);
        }
    }
}

TEST(held_tables, the_duel_s_clips_start_with_the_scores_of_their_moment) {
    std::string demos = harness::demos_dir();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    scratch_dir work;
    const bytes input = harness::read_file(demos + "/libq2-testduel.dm2");
    harness::write_file(work.file("duel.dm2"), input);
    auto r = run_vorlix({"-clips=frag,5,3", "duel.dm2"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        const bytes clip = harness::read_file(work.file("duel-clip-" + std::to_string(k) + ".dm2"));
        expect_tables_as_read(input, clip);
        // the scores and the match state of the clip's moment, not of the match's first second
        auto firsts = reader::tables_at_first_frames(clip);
        ASSERT_FALSE(firsts.empty());
        const auto& held = firsts[0].second.configstrings;
        for (int index = 1570; index <= 1574; ++index) {
            auto at = held.find(index);
            if (at != held.end()) {
                EXPECT_EQ(at->second.find("READY"), std::string::npos) << index;
            }
        }
    }
}

TEST(held_tables, a_frame_cut_away_is_no_reason_for_a_cut_to_fail) {
    std::string demos = harness::demos_dir();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    // without delta compression a frame of the lights demo's third minute outgrows the block
    // size: a cut that keeps it fails, one after it does not
    scratch_dir dir;
    harness::write_file(dir.file("l.dm2"), harness::read_file(demos + "/q2botarc-lights.dm2"));
    auto kept = run_vorlix({"-undelta", "-cut=2:00,2:05", "l.dm2", "-o", "a.dm2"}, dir.path());
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err.substr(0, kept.err.find(": block 1")), "vorlix: block too large in output of l.dm2");
    EXPECT_NE(kept.err.find(" bytes, over the block size 1400 (-blocksize raises it)\n"), std::string::npos) << kept.err;
    auto after = run_vorlix({"-undelta", "-cut=3:00,3:05", "l.dm2", "-o", "b.dm2"}, dir.path());
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(run_vorlix({"-check", "b.dm2"}, dir.path()).status, 0);
}
