// Play time and events: -events lists what happened and when, -cut keeps a stretch of time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "common/play_time.hpp"
#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/json_lines.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::json_lines;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// Drives the program on demos, most of them built in memory, and compares what it lists and writes
// with values worked out by hand or read back by a separate decoder. A test turns blocks of
// messages into bytes, puts them in a scratch folder, runs the program there and checks status,
// output, errors and the files left behind. Where one switch should equal another, the bytes of
// the two rewrites are compared instead. The tests share no state, but within one test files
// written by earlier runs stay in its folder and matter to later runs. Tests that need recorded
// demos are skipped, or use generated input alone, when none are set up.
std::vector<std::string> text_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A line counts once its newline is found, so a tail without one is dropped: "a\nb" gives just
    // "a".
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(out.substr(start, nl - start));
    return lines;
}

// A player whose health, pickup text and frags change; frame 5 refers to frame 3, not 4, so
// what frame 4 changed is undone.
bytes eventful_level(int first) {
    // Each pair is a stat index and its new value. A frame names just what differs from the frame
    // it is read against, so an empty list means nothing changed from that one.
    auto player = [](std::initializer_list<std::pair<int, int>> stats) { return playerinfo_stats(stats); };
    // The second number of a frame is the one it is read against, -1 for none. Health goes 100,
    // 100, 0, -40, then 0 again because first + 4 is read against first + 2, and last 75. That
    // gives one death and one respawn: the step from 0 to -40 must not count as a second death.
    // Six frames make the level 0.6 seconds long.
    return demo({
        block({serverdata("baseq2", 0, "base1"), configstring(1056 + 7, "Shotgun"), configstring(33, "maps/base1.bsp")}),
        block({stufftext("precache\n")}),
        block({frame(first, -1), player({{1, 100}, {8, 0}, {14, 0}}), packetentities({}), print(3, "me: hi\n")}),
        block({frame(first + 1, first), player({{8, 1056 + 7}}), packetentities({}), centerprint("\xc8i"),
               configstring(1100, "late")}),
        block({frame(first + 2, first + 1), player({{1, 0}, {14, -1}}), packetentities({}), layout("xv 0")}),
        block({frame(first + 3, first + 2), player({{1, -40}}), packetentities({})}),
        block({frame(first + 4, first + 2), player({}), packetentities({})}),
        block({frame(first + 5, first + 4), player({{1, 75}}), packetentities({}), disconnect()}),
    });
}

}  // namespace

TEST(play_time, read_and_printed_in_whole_tenths) {
    struct reading {
        const char* text;
        long tenths;  // -1: refused
    };
    // Times come out in tenths: 1:30.5 is (60 + 30) * 10 + 5 = 905, and 75:02.1 is 75 * 600 + 21 =
    // 45021. The leading part may pass 59, as 90 and 75 do, but a part after a colon may not, so
    // 1:60 is refused. One digit may follow the point, which refuses both 1.25 and 1. with nothing
    // after it.
    for (const auto& r : std::vector<reading>{{"90", 900}, {"1:30", 900}, {"1:30.5", 905}, {"1:02:03", 37230},
                                              {"0", 0}, {"0.1", 1}, {"75:02.1", 45021}, {"1:60", -1}, {"1:2:60", -1},
                                              {"1.25", -1}, {"", -1}, {":30", -1}, {"1:", -1}, {"a", -1},
                                              {"1:02:03:04", -1}, {"-5", -1}, {"1.", -1}}) {
        SCOPED_TRACE(r.text);
        auto t = vorlix::read_time(r.text);
        // A refused text yields an empty result, shown here as -1 so that it stays apart from a
        // real time of 0.
        EXPECT_EQ(t ? *t : -1, r.tenths);
    }
    EXPECT_EQ(vorlix::time_text(53), "0:05.3");
    // Minutes run on past 59 without turning into hours, so this is the exact inverse of reading
    // 75:02.1 above.
    EXPECT_EQ(vorlix::time_text(45021), "75:02.1");
    EXPECT_EQ(vorlix::time_text(0), "0:00.0");
    EXPECT_EQ(vorlix::time_text(600), "1:00.0");
}

TEST(events, each_kind_with_its_time_level_and_frame) {
    scratch_dir dir;
    // The levels start at frames 100 and 7. With numbers that go down between them, a time taken
    // from the frame number alone would fail; it has to be counted from each level's first frame
    // and added to what came before.
    bytes two = harness::join_levels({eventful_level(100), eventful_level(7)});
    harness::write_file(dir.file("two.dm2"), two);
    auto r = run_vorlix({"-events", "two.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Events ahead of the first frame have a dash for their frame. The configstrings of the
    // opening block are not listed, while 1100, sent during play, is. A newline inside a text is
    // printed as an escape, which keeps each event on one line. Frame 105 stands at 105 - 100 = 5
    // tenths.
    std::vector<std::string> first_level = {
        "0:00.0 level 1 frame - level \"base1\" game \"baseq2\" protocol 34",
        "0:00.0 level 1 frame - stufftext \"precache\\x0a\"",
        "0:00.0 level 1 frame 100 print 3 \"me: hi\\x0a\"",
        "0:00.1 level 1 frame 101 pickup \"Shotgun\"",
        // the high bit is the game's other colour
        "0:00.1 level 1 frame 101 centerprint \"Hi\"",
        "0:00.1 level 1 frame 101 configstring 1100 \"late\"",
        "0:00.2 level 1 frame 102 death",
        "0:00.2 level 1 frame 102 frags -1",
        "0:00.2 level 1 frame 102 layout \"xv 0\"",
        // frame 104 is read against frame 102: its health of 0 holds, nothing changes
        "0:00.5 level 1 frame 105 respawn",
        "0:00.5 level 1 frame 105 disconnect",
        "0:00.5 level 1 frame 105 stufftext \"changing\\x0a\"",
        "0:00.5 level 1 frame 105 stufftext \"reconnect\\x0a\"",
    };
    auto lines = text_lines(r.out);
    // Joining puts the changing and reconnect texts after the first level but not after the last,
    // so the second level has two lines fewer: 13 + 11 = 24.
    ASSERT_EQ(lines.size(), 2 * first_level.size() - 2);
    for (size_t k = 0; k < first_level.size(); ++k) EXPECT_EQ(lines[k], first_level[k]);
    // the second level's time goes on from the first's 0.6 seconds
    EXPECT_EQ(lines[first_level.size()], "0:00.6 level 2 frame - level \"base1\" game \"baseq2\" protocol 34");
    EXPECT_EQ(lines[first_level.size() + 2], "0:00.6 level 2 frame 7 print 3 \"me: hi\\x0a\"");
    // Frame 12 is five tenths after frame 7, and the level began at 0.6 seconds, hence 1.1.
    EXPECT_EQ(lines.back(), "0:01.1 level 2 frame 12 disconnect");

    r = run_vorlix({"-events", "-json", "two.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto events = json_lines(r.out);
    // One object stands for each text line, in the same order, which lets the checks below use the
    // same indexes as the text listing.
    ASSERT_EQ(events.size(), lines.size());
    // Comparing the dumped text checks the order of the keys as well as their values. The dash of
    // the text form is null here.
    EXPECT_EQ(events[0].dump(), R"({"filename":"two.dm2","level":1,"frame":null,"time":0.0,"type":"level","protocol":34,"game":"baseq2","mapname":"base1"})");
    EXPECT_EQ(events[2].dump(), R"({"filename":"two.dm2","level":1,"frame":100,"time":0.0,"type":"print","print_level":3,"text":"me: hi\n"})");
    EXPECT_EQ(events[3].dump(), R"({"filename":"two.dm2","level":1,"frame":101,"time":0.1,"type":"pickup","text":"Shotgun"})");
    // The byte 0xc8 becomes the character U+00C8, written in UTF-8 as c3 88. The text form above
    // clears the high bit instead: 0xc8 less 0x80 is 0x48, the letter H.
    EXPECT_EQ(events[4]["text"], "\xc3\x88i");  // every byte a character, as -json has them
    EXPECT_EQ(events[5].dump(), R"({"filename":"two.dm2","level":1,"frame":101,"time":0.1,"type":"configstring","index":1100,"text":"late"})");
    EXPECT_EQ(events[7].dump(), R"({"filename":"two.dm2","level":1,"frame":102,"time":0.2,"type":"frags","frags":-1})");
    EXPECT_EQ(events[6]["type"], "death");
    EXPECT_EQ(events[9]["type"], "respawn");
    EXPECT_EQ(events[first_level.size() + 2]["time"], 0.6);
    EXPECT_EQ(events[first_level.size() + 2]["level"], 2);

    // one printing switch at a time, but for -json
    EXPECT_EQ(run_vorlix({"-events", "-check", "two.dm2"}, dir.path()).err, "vorlix: conflicting switches -events and -check\n");
    EXPECT_EQ(run_vorlix({"-report", "-events", "two.dm2"}, dir.path()).err, "vorlix: conflicting switches -report and -events\n");
}

TEST(events, the_prints_of_the_real_demos) {
    auto demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    for (const auto& path : demos) {
        SCOPED_TRACE(path);
        // every print message is an event with its level and text, in stream order: a print, or
        // a frag for an obituary
        std::vector<std::pair<int, std::string>> prints;
        int kind = 1;
        // A print message is the byte 10, a level byte, the text and a closing zero, so the text
        // runs from the third byte to just before the last. These pairs come straight from the
        // demo's messages and owe nothing to the program under test.
        for (const auto& block : harness::split_blocks(harness::read_file(path)))
            for (const auto& m : reader::split_messages(block, kind))
                if (m[0] == 10) prints.push_back({m[1], std::string(m.begin() + 2, m.end() - 1)});
        auto r = run_vorlix({"-events", "-json", path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<int, std::string>> listed;
        double last_time = 0;
        for (const auto& e : json_lines(r.out)) {
            // Time may stand still between events but may not go back, also where one level ends
            // and the next begins.
            EXPECT_GE(e["time"].get<double>(), last_time);
            last_time = e["time"].get<double>();
            // an obituary is a frag, the other prints stay prints
            if (e["type"] == "frag") listed.push_back({1, harness::demo_bytes_of(e["text"])});
            // Frags were added just above with level 1, the level obituaries are printed at.
            // Adding both kinds in one pass keeps them in stream order, which the comparison below
            // depends on.
            if (e["type"] != "print") continue;
            listed.push_back({e["print_level"].get<int>(), harness::demo_bytes_of(e["text"])});
        }
        EXPECT_TRUE(listed == prints) << listed.size() << " of " << prints.size();
    }
}

TEST(cut, on_one_level_it_keeps_what_range_keeps) {
    std::vector<std::pair<std::string, bytes>> set = {{"generated", sample_game({300, 40, 3, true})}};
    for (const auto& path : harness::real_demos())
        if (path.find("3zb2dmx") != std::string::npos || path.find("lights") != std::string::npos || path.find("libq2-test.") != std::string::npos)
            set.push_back({path, harness::read_file(path)});
    for (const auto& [name, input] : set) {
        reader::decoded_demo in = reader::decode(input);
        // The first frame's number is read next, and taking the front of an empty vector is
        // undefined, so the test has to stop here.
        ASSERT_FALSE(in.frames.empty());
        int32_t first = in.frames.front().sequence;
        struct window {
            std::string cut;
            long from, to;  // tenths
        };
        // A missing start means 0 and a missing end means the rest of the demo, for which 1000000
        // tenths is simply far past the end.
        for (const window& w : std::vector<window>{{"0:01,0:02.5", 10, 25}, {",1.5", 0, 15}, {"0.3,", 3, 1000000}, {"0,0.1", 0, 1}}) {
            SCOPED_TRACE(name + " -cut=" + w.cut);
            // Tenth t of a one-level demo is frame first + t. With a first frame of 1, the times
            // 0:01,0:02.5 become -range=11:26.
            std::string range = "-range=" + std::to_string(first + w.from) + ":" + std::to_string(first + w.to);
            EXPECT_TRUE(harness::rewrite({"-cut=" + w.cut}, input) == harness::rewrite({range}, input));
        }
    }
}

TEST(cut, across_levels_a_level_without_a_kept_frame_goes_whole) {
    // three levels of 6, 8 and 6 seconds: 0:00-0:06, 0:06-0:14, 0:14-0:20
    std::vector<bytes> levels = {sample_game({60, 20, 1, true}), sample_game({80, 20, 2, true}), sample_game({60, 20, 3, true})};
    bytes joined = harness::join_levels(levels);
    struct cut_case {
        std::string cut;
        std::vector<int> levels;  // the levels kept
    };
    // The start belongs to the stretch and the end does not. So ,0:06 stops short of level 2,
    // whose first frame is at tenth 60, and 0:14,0:14.1 keeps a single frame, the first of level
    // 3. The stretch 0:05,0:07 takes the last ten frames of level 1 and the first ten of level 2.
    for (const cut_case& c : std::vector<cut_case>{{"0:07,0:13", {2}}, {"0:05,0:07", {1, 2}}, {"0:13.5,", {2, 3}}, {",0:06", {1}},
                                                   {"0:14,0:14.1", {3}}}) {
        SCOPED_TRACE(c.cut);
        bytes out = harness::rewrite({"-cut=" + c.cut}, joined);
        reader::decoded_demo decoded = reader::decode(out);
        EXPECT_TRUE(decoded.problems.empty());
        // the kept levels, each from its serverdata, and each first frame against nothing
        std::vector<int> kept;
        // The starts in tenths: 0, then 60 after the first level, then 60 + 80 = 140.
        long level_start[] = {0, 60, 140};
        // An empty start is refused by read_time, and value_or turns that into 0, the open start
        // of the switch.
        long from = vorlix::read_time(c.cut.substr(0, c.cut.find(','))).value_or(0);
        auto to_text = c.cut.substr(c.cut.find(',') + 1);
        long to = to_text.empty() ? 1000000 : *vorlix::read_time(to_text);
        for (size_t k = 0; k < decoded.frames.size(); ++k) {
            const auto& f = decoded.frames[k];
            // A change of level number marks the first frame kept of a level. It must be read
            // against nothing, since the frames before it may have been cut away.
            if (kept.empty() || kept.back() != f.level) {
                EXPECT_EQ(f.reference, -1);
                kept.push_back(f.level);
            }
        }
        // levels are numbered in the output: map them back through their frames' times
        std::vector<int> original;
        for (int l = 0; l < 3; ++l) {
            bool any = false;
            // Frame s of level l lies at tenth level_start[l] + s - 1. For 0:14,0:14.1 only s = 1
            // of the third level gives 140, which is at least 140 and below 141.
            for (int s = 1; s <= (l == 1 ? 80 : 60); ++s) any = any || (level_start[l] + s - 1 >= from && level_start[l] + s - 1 < to);
            if (any) original.push_back(l + 1);
        }
        EXPECT_EQ(original, c.levels);
        EXPECT_EQ(kept.size(), c.levels.size());
        // a level left out is left out from its serverdata: the output holds as many
        size_t serverdata = 0;
        int kind = 1;
        // Byte 12 opens a serverdata message, and the comparison adds 1 for each one met. Counting
        // the raw messages also catches a level whose opening was left behind without any frames.
        for (const auto& b : harness::split_blocks(out))
            for (const auto& m : reader::split_messages(b, kind)) serverdata += m[0] == 12;
        EXPECT_EQ(serverdata, c.levels.size());
    }
    // a level's frames kept are those of its stretch: 0:07 to 0:13 is frames 11 to 70 of level 2
    reader::decoded_demo two = reader::decode(harness::rewrite({"-cut=0:07,0:13"}, joined));
    ASSERT_FALSE(two.frames.empty());
    // 0:07 is tenth 70, ten tenths into a level that starts at 60, and its frames count from 1: 70
    // - 60 + 1 = 11. The last tenth inside is 129, so the last frame is 129 - 60 + 1 = 70.
    EXPECT_EQ(two.frames.front().sequence, 11);
    EXPECT_EQ(two.frames.back().sequence, 70);
}

TEST(cut, bad_times_are_refused_before_any_file_is_touched) {
    scratch_dir dir;
    bytes input = sample_game({30, 5, 1, true});
    harness::write_file(dir.file("a.dm2"), input);
    // In order: an end before the start, an empty stretch, a start that is no time, no comma,
    // seconds past 59, an end that is no time, a second comma, and no value.
    for (const char* bad : {"-cut=2:00,1:00", "-cut=1:00,1:00", "-cut=abc,", "-cut=1:30", "-cut=1:75,", "-cut=,x", "-cut=1,2,3", "-cut="}) {
        SCOPED_TRACE(bad);
        auto r = run_vorlix({bad, "a.dm2"}, dir.path());
        EXPECT_EQ(r.status, 1);
        // Adding 5 steps over "-cut=", which leaves the value as it was typed.
        EXPECT_EQ(r.err, std::string("vorlix: bad value for switch -cut: ") + (bad + 5) + "\n");
        EXPECT_TRUE(harness::read_file(dir.file("a.dm2")) == input);
    }
    EXPECT_EQ(run_vorlix({"-cut=1,2", "-range=1:5", "a.dm2"}, dir.path()).err, "vorlix: conflicting switches -cut and -range\n");
    EXPECT_EQ(run_vorlix({"-split", "-cut=1,2", "a.dm2"}, dir.path()).err, "vorlix: conflicting switches -split and -cut\n");
    // The folder still holds just the input, so none of the refused runs left an output or a
    // temporary file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.dm2"});
}

TEST(events, the_kill_feed_reads_every_obituary_by_the_names_it_knows) {
    // players whose names hold spaces and the words of a message
    bytes setup = block({serverdata("baseq2", 0, "q2dm1"), configstring(1312, "claire\\female/athena"),
                         configstring(1313, "shloo\\male/grunt"), configstring(1314, "was cut\\male/grunt"),
                         configstring(1315, ":) chk\\male/grunt")});
    struct line_case {
        std::string line;
        std::string killer, victim, means;  // means "" for a print that is no obituary
    };
    // Names such as "was cut" hold words of the messages, so the line has to be split by the known
    // names and not by the first phrase that fits: "was cut was cut in half by" has the victim
    // first and the phrase second. The literal with \x10 is broken in two because a hex escape
    // would otherwise take in the a that follows.
    std::vector<line_case> cases = {
        {"claire was cut in half by shloo's chaingun\n", "shloo", "claire", "MOD_CHAINGUN"},
        {"shloo ate claire's rocket\n", "claire", "shloo", "MOD_ROCKET"},
        {"shloo almost dodged claire's rocket\n", "claire", "shloo", "MOD_R_SPLASH"},
        {"was cut was cut in half by :) chk's chaingun\n", ":) chk", "was cut", "MOD_CHAINGUN"},
        {":) chk was railed by was cut\n", "was cut", ":) chk", "MOD_RAILGUN"},
        {"claire saw the pretty lights from shloo's BFG\n", "shloo", "claire", "MOD_BFG_LASER"},
        {"shloo tried to invade claire's personal space\n", "claire", "shloo", "MOD_TELEFRAG"},
        {"claire tripped on her own grenade.\n", "", "claire", "MOD_HG_SPLASH"},
        {"shloo cratered.\n", "", "shloo", "MOD_FALLING"},
        {"shloo killed himself.\n", "", "shloo", "MOD_SUICIDE"},
        {"was cut died.\n", "", "was cut", "MOD_UNKNOWN"},
        // a name no configstring gives, another line at level 1, a line without its newline
        {"nobody was railed by shloo\n", "", "", ""},
        {"\x10" "anticheat\x11 shloo is not using anticheat.\n", "", "", ""},
        {"claire was railed by shloo", "", "", ""},
    };
    std::vector<bytes> blocks = {setup, block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({})})};
    // Case k is printed ahead of frame k + 2 in the same block, each frame read against the one
    // before. The first case thus belongs to frame 2, not to frame 1, which had already come.
    for (size_t k = 0; k < cases.size(); ++k)
        blocks.push_back(block({print(1, cases[k].line), frame(static_cast<int>(k) + 2, static_cast<int>(k) + 1),
                                playerinfo(0, {}, 0, {}), packetentities({})}));
    // the same text at another level is a message, not a death
    blocks.push_back(block({print(2, "claire was railed by shloo\n")}));
    bytes input;
    for (const auto& b : blocks) input = cat({input, b});
    input = cat({input, end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("feed.dm2"), input);
    auto r = run_vorlix({"-events", "-json", "feed.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::ordered_json> frags, prints;
    for (const auto& e : json_lines(r.out)) {
        if (e["type"] == "frag") frags.push_back(e);
        if (e["type"] == "print") prints.push_back(e);
    }
    size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Lines that are no obituary have no frag of their own, so next must not move for them, or
        // the cases after them would be compared with the wrong event.
        if (c.means.empty()) continue;
        ASSERT_LT(next, frags.size());
        const auto& e = frags[next++];
        EXPECT_EQ(e["victim"], c.victim);
        // Without a killer the key is left out, not given as an empty text.
        EXPECT_EQ(e.contains("killer"), !c.killer.empty());
        if (!c.killer.empty()) {
            EXPECT_EQ(e["killer"], c.killer);
        }
        EXPECT_EQ(e["means"], c.means);
        EXPECT_EQ(e["text"], c.line);
    }
    // No frag may be left over: a line wrongly taken for an obituary would show up here.
    EXPECT_EQ(next, frags.size());
    // Three cases that are no obituary and the level 2 line make four prints.
    EXPECT_EQ(prints.size(), 4u);
    // a frag stands at the frame of its block
    EXPECT_EQ(frags[0]["frame"], 2);
    // the text line
    r = run_vorlix({"-events", "feed.dm2"}, dir.path());
    EXPECT_NE(r.out.find("level 1 frame 2 frag killer \"shloo\" victim \"claire\" means MOD_CHAINGUN \"claire was cut in half by shloo's chaingun\\x0a\"\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frag victim \"claire\" means MOD_HG_SPLASH \"claire tripped on her own grenade.\\x0a\"\n"), std::string::npos);
    // the scoreboard: frags as the game scores them
    auto j = nlohmann::json::parse(run_vorlix({"-json", "feed.dm2"}, dir.path()).out);
    std::map<std::string, std::array<int, 3>> board;
    for (const auto& p : j["players"]) board[p["name"]] = {p["frags"].get<int>(), p["deaths"].get<int>(), p["suicides"].get<int>()};
    // claire: 3 kills less a suicide, 3 deaths; shloo: 2 kills less 2 deaths without a killer
    EXPECT_EQ(board["claire"], (std::array<int, 3>{2, 3, 1}));
    EXPECT_EQ(board["shloo"], (std::array<int, 3>{0, 5, 2}));
    // One kill, the rail, less the death without a killer, gives 0 frags; that death and the
    // chaingun make two deaths.
    EXPECT_EQ(board["was cut"], (std::array<int, 3>{0, 2, 1}));
    EXPECT_EQ(board[":) chk"], (std::array<int, 3>{1, 1, 0}));
    // The unknown name in one of the lines does not earn a place on the scoreboard.
    EXPECT_EQ(j["players"].size(), 4u);
}

TEST(events, the_duel_feed_gives_the_final_score) {
    std::string dir = harness::demos_dir();
    if (dir.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    auto r = run_vorlix({"-events", "-json", dir + "/libq2-testduel.dm2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "claire wins, 4 to 2.": the winner's frags, then the other's
    std::string winner;
    int high = -1, low = -1;
    std::map<std::string, int> kills;
    size_t obituaries = 0, feed = 0;
    for (const auto& e : json_lines(r.out)) {
        if (e["type"] == "print") {
            std::string text = e["text"];
            char name[64];
            // The width 63 leaves room in the 64 bytes for the closing zero. All three fields must
            // match; another print fails at the word wins and leaves high and low as they were.
            if (std::sscanf(text.c_str(), "%63s wins, %d to %d.", name, &high, &low) == 3) winner = name;
            // every line the game prints for a death names "by" or ends a name's possessive
            if (e["print_level"] == 1 && (text.find(" by ") != std::string::npos || text.find("'s ") != std::string::npos)) ++obituaries;
        }
        if (e["type"] == "frag") {
            ++feed;
            if (e.contains("killer")) ++kills[e["killer"]];
        }
    }
    ASSERT_FALSE(winner.empty());
    EXPECT_EQ(obituaries, 0u) << "every obituary is in the feed";
    // The final score of 4 to 2 adds up to six frags, each of them an event of the feed.
    EXPECT_EQ(feed, 6u);
    EXPECT_EQ(kills[winner], high);
    auto j = nlohmann::json::parse(run_vorlix({"-json", dir + "/libq2-testduel.dm2"}).out);
    for (const auto& p : j["players"]) {
        if (p["name"] == winner) {
            EXPECT_EQ(p["frags"], high);
        }
        if (p["name"] == "shloo") {
            EXPECT_EQ(p["frags"], low);
            EXPECT_EQ(p["deaths"], high);
        }
    }
}

TEST(clips, a_demo_around_each_event_of_a_kind) {
    // obituaries in the blocks of frames 50, 55 and 150: the first two stretches overlap
    bytes game = sample_game({200, 10, 1, false});
    auto blocks = harness::split_blocks(game);
    int kind = 1;
    size_t first = 0;
    while (first < blocks.size() && reader::split_messages(blocks[first], kind)[0][0] != 20) ++first;
    // With one block to a frame and numbers from 1, frame f is in block first + f - 1. The print
    // goes in front of the frame message of that block, so its event gets that frame's number.
    for (int f : {50, 55, 150}) blocks[first + static_cast<size_t>(f) - 1] =
            cat({print(1, f == 150 ? "Sampler ate Sampler's rocket\n" : "Sampler was railed by Sampler\n"), blocks[first + static_cast<size_t>(f) - 1]});
    bytes input;
    for (const auto& b : blocks) input = cat({input, block_of(b)});
    input = cat({input, end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("g.dm2"), input);
    auto r = run_vorlix({"-clips=frag,1,1", "g.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Frames 50 and 55 are at 4.9 and 5.4 seconds. With a second on both sides they reach from 3.9
    // to 5.9 and from 4.4 to 6.4, which run together into the first clip.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"g-clip-1.dm2", "g-clip-2.dm2", "g.dm2"}));
    EXPECT_TRUE(harness::read_file(dir.file("g.dm2")) == input);
    // the first from 1 s before frame 50 to 1 s after frame 55, the second around frame 150;
    // each as -cut writes that stretch
    EXPECT_TRUE(harness::read_file(dir.file("g-clip-1.dm2")) == harness::rewrite({"-cut=3.9,6.5"}, input));
    // Frame 150 is at 14.9 seconds, so the clip holds 13.9 to 15.9. The end given to -cut is one
    // tenth later, 16, because -cut leaves its end out.
    EXPECT_TRUE(harness::read_file(dir.file("g-clip-2.dm2")) == harness::rewrite({"-cut=13.9,16"}, input));
    for (const char* clip : {"g-clip-1.dm2", "g-clip-2.dm2"}) {
        EXPECT_EQ(run_vorlix({"-check", clip}, dir.path()).status, 0);
        EXPECT_NE(run_vorlix({"-events", clip}, dir.path()).out.find(" frag killer "), std::string::npos);
    }
    // a text the event must hold, into a folder
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    // Of the three obituaries only the one at frame 150 holds the word rocket, so one clip is
    // written and its number starts again at 1.
    r = run_vorlix({"-clips=frag:rocket,0,0", "g.dm2", "-o", "out/"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::entries_of(dir.file("out")), std::vector<std::string>{"g-clip-1.dm2"});
    // no such event: nothing written; a clip name taken: nothing written either
    r = run_vorlix({"-clips=centerprint,1,1", "g.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: -clips keeps no stretch of g.dm2\n");
    harness::write_text(dir.file("g-clip-3.dm2"), "mine");
    r = run_vorlix({"-clips=print,0,0", "g.dm2"}, dir.path());
    // The first run's g-clip-1.dm2 is still in the folder, so the refusal names that one.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: g-clip-1.dm2 already exists\n");
    // A missing time, a kind that does not exist, a time that cannot be read, and no kind at all.
    for (const char* bad : {"-clips=frag,1", "-clips=kills,1,1", "-clips=frag,x,1", "-clips=,1,1"}) {
        r = run_vorlix({bad, "g.dm2"}, dir.path());
        EXPECT_EQ(r.err, std::string("vorlix: bad value for switch -clips: ") + (bad + 7) + "\n");
    }
    EXPECT_EQ(run_vorlix({"-clips=frag,1,1", "-cut=1,2", "g.dm2"}, dir.path()).err, "vorlix: conflicting switches -clips and -cut\n");
}

TEST(clips, stretches_that_touch_are_one_clip_and_texts_name_anyone_where_no_player_is_named) {
    // a level whose configstrings name no player: any name will do in an obituary. Frags at
    // frames 50 and 70 (4.9 s and 6.9 s): one second before and 0.9 after, the first stretch
    // ends at 5.9 s, where the second begins; at 0.8 after they stand apart
    bytes game = sample_game({100, 10, 5, false});
    auto blocks = harness::split_blocks(game);
    bytes input;
    int kind = 1;
    for (const bytes& b : blocks) {
        int32_t sequence = 0;
        // Byte 20 opens a frame message, followed by its number with the low byte first. Two bytes
        // are enough for the 100 frames of this game. The number has to be known before the block
        // is rebuilt, as the prints below depend on it.
        for (const bytes& m : reader::split_messages(b, kind))
            if (m[0] == 20) sequence = m[1] | (m[2] << 8);
        bytes kept;
        for (const bytes& m : reader::split_messages(b, kind))
            // the sample game names its player; this level names none
            if (!(m[0] == 13 && (m[1] | (m[2] << 8)) >= 1312 && (m[1] | (m[2] << 8)) < 1312 + 256)) kept = cat({kept, m});
        // The print goes in front of what was kept, so it shares the block, and so the time, of
        // frame 50.
        if (sequence == 50) kept = cat({print(1, "Anybody was railed by Someone\n"), kept});
        if (sequence == 70) kept = cat({print(1, "Someone ate Anybody's rocket\n"), kept});
        input = cat({input, block_of(kept)});
    }
    input = cat({input, end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("g.dm2"), input);
    const std::string events = run_vorlix({"-events", "g.dm2"}, dir.path()).out;
    EXPECT_NE(events.find(" frag killer \"Someone\" victim \"Anybody\""), std::string::npos) << events;
    ASSERT_EQ(mkdir(dir.file("touch").c_str(), 0755), 0);
    auto r = run_vorlix({"-clips=frag,1,0.9", "g.dm2", "-o", "touch/"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::entries_of(dir.file("touch")), std::vector<std::string>{"g-clip-1.dm2"});
    // The end is the last frag's 6.9 seconds plus 0.9, plus the tenth that -cut leaves out: 7.9.
    EXPECT_TRUE(harness::read_file(dir.file("touch/g-clip-1.dm2")) == harness::rewrite({"-cut=3.9,7.9"}, input));
    ASSERT_EQ(mkdir(dir.file("apart").c_str(), 0755), 0);
    // The first stretch now ends with the frame at 5.7 seconds and the second starts at 5.9. The
    // one frame between them, at 5.8, belongs to neither and keeps the clips apart.
    r = run_vorlix({"-clips=frag,1,0.8", "g.dm2", "-o", "apart/"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::entries_of(dir.file("apart")), (std::vector<std::string>{"g-clip-1.dm2", "g-clip-2.dm2"}));
    // the victim's name picks the frag where it is the victim's, and the killer's likewise
    ASSERT_EQ(mkdir(dir.file("named").c_str(), 0755), 0);
    // The name is the victim at frame 50 and the killer at frame 70, so both frags match, and with
    // no time around them each clip is a single frame.
    r = run_vorlix({"-clips=frag:Anybody,0,0", "g.dm2", "-o", "named/"}, dir.path());
    EXPECT_EQ(harness::entries_of(dir.file("named")), (std::vector<std::string>{"g-clip-1.dm2", "g-clip-2.dm2"}));
}

TEST(clips, around_each_frag_of_the_duel) {
    std::string dir = harness::demos_dir();
    if (dir.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    scratch_dir work;
    // Clips are written beside the input, so the demo is copied to keep them out of the folder of
    // real demos.
    harness::write_file(work.file("duel.dm2"), harness::read_file(dir + "/libq2-testduel.dm2"));
    auto r = run_vorlix({"-clips=frag,5,3", "duel.dm2"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (int k = 1; k <= 6; ++k) {
        std::string clip = "duel-clip-" + std::to_string(k) + ".dm2";
        SCOPED_TRACE(clip);
        EXPECT_EQ(run_vorlix({"-check", clip}, work.path()).status, 0);
        EXPECT_NE(run_vorlix({"-events", clip}, work.path()).out.find(" frag killer "), std::string::npos);
    }
    // Six clips and the copied demo. Fewer would mean that two stretches had run together.
    EXPECT_EQ(work.entries().size(), 7u);
}
