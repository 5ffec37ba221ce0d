// Facts as data (-json) and levels as files (-split).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "report/json.hpp"
#include "report/output.hpp"
#include "report/template.hpp"
#include "facts/level_facts.hpp"
#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/json_lines.hpp"
#include "support/shared_checks.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// Checks that the facts given as JSON agree with what the report keywords print, and that the
// levels of a demo can be taken apart without losing or mixing anything. Some checks run a pass
// inside the test, rewrite a file through it and then read the facts it gathered both ways; the
// others run the whole program in a scratch folder and read its output and files. The demos are
// built so that a fact taken from the wrong level, or a text escaped wrongly, gives a different
// answer.
const char* keywords[] = {"filename", "playername", "mapname", "bspname", "game", "skill", "time",
                          "kills", "totalkills", "secrets", "totalsecrets", "startitem", "enditem"};

// The bytes a JSON string stands for: each code point one byte.
std::string bytes_of(const nlohmann::json& value) {
    // A fact the demo lacks is null in JSON and prints as nothing in a report, so the two compare
    // as empty texts.
    if (value.is_null()) return "";
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    return harness::demo_bytes_of(value.get<std::string>());
}

// Every fact of the line against what the report keyword prints for the same pass.
void expect_line_matches_reports(harness::test_pass& pass, const std::string& line) {
    nlohmann::json j = nlohmann::json::parse(line);  // throws on anything that is not JSON
    vorlix::report_writer out;
    vorlix::report_state state;
    state.filename = pass.facts().filename;
    // The state points into the pass and copies nothing, so the reports below read the very facts
    // the JSON line was made from. The pass must not rewrite another file before they are done.
    state.level = &pass.stats();
    for (const char* keyword : keywords) {
        SCOPED_TRACE(keyword);
        std::string printed = harness::capture_reports(out, [&] {
            vorlix::report(out, state, (std::string("%") + keyword).c_str());
        });
        // Looking a key up with at throws when it is missing, so a keyword without its JSON value
        // fails the test instead of passing as empty.
        EXPECT_EQ(bytes_of(j.at(keyword)), printed);
    }
    const auto& t = pass.stats().time;
    // The time is kept as minutes, tens of seconds, seconds and tenths: 1, 3, 0, 5 gives 60 + 30 +
    // 0 + 0.5 = 90.5.
    EXPECT_DOUBLE_EQ(j.at("seconds").get<double>(), t[0] * 60.0 + t[1] * 10.0 + t[2] + t[3] / 10.0);
    EXPECT_EQ(j.at("blocks"), pass.pass->counts.blocks);
    EXPECT_EQ(j.at("frames"), pass.pass->counts.frames);
    EXPECT_EQ(j.at("levels"), pass.pass->counts.levels);
    for (const char* inv : {"startinv", "endinv"}) {
        const auto& t_inv = std::string(inv) == "startinv" ? pass.stats().startinv : pass.stats().endinv;
        EXPECT_EQ(j.at(inv).is_null(), !t_inv.present) << inv;
    }
}

std::string json_line(harness::test_pass& pass, const std::string& path) {
    // The rewrite has to come first, because it fills in the facts and counts that facts_json then
    // reads.
    pass.rewrite_file(path);
    return vorlix::facts_json(path.c_str(), pass.facts(), pass.pass->counts);
}

bytes odd_texts_demo() {
    // Quotes, backslashes, control characters and bytes above 0x7f are what a JSON string must
    // escape or convert. Each must come back as the same single byte.
    std::string odd = "q\"b\\s\t\n\x01\x7f\x80\xe9\xff end";
    // The 3 in serverdata is the player's slot, which makes 1312 + 3 = 1315 the configstring with
    // the name. Likewise stat 12 holds 5 and so selects the item named at 1056 + 5.
    return demo({block({serverdata("g\"\\\xf0", 3, odd), configstring(33, "maps/x\xfey.bsp"), configstring(1315, odd + "\\skin"),
                        configstring(1056 + 5, "It\"em\x9a"), configstring(1574, "\x05\x03\x02\x41\x01")}),
                 block({frame(1, -1), playerinfo_stats({{12, 5}, {23, 7}, {24, 2}, {25, 4}, {26, 1}, {29, -1}, {30, 3}}),
                        packetentities({})})});
}

bytes reconnect_block() { return block({print(2, "changing\n"), stufftext("reconnect\n")}); }

// Three levels, an empty one between the second and the third, and a reconnect at the end.
bytes episode() {
    bytes blocks = cat({harness::level_blocks(10, "base1"), reconnect_block(), harness::level_blocks(20, "base2"), reconnect_block(),
                        reconnect_block(), harness::level_blocks(30, "base3"), reconnect_block()});
    return cat({blocks, end_marker()});
}

}  // namespace

TEST(json, each_value_is_what_the_report_prints) {
    scratch_dir dir;
    std::vector<std::string> paths = harness::real_demos();
    harness::write_file(dir.file("odd.dm2"), odd_texts_demo());
    harness::write_file(dir.file("game.dm2"), sample_game({80, 20, 4, true}));
    // A demo with one block and no serverdata is complete but has no level to tell facts about.
    harness::write_file(dir.file("nothing.dm2"), demo({block({nop()})}));
    for (const char* name : {"odd.dm2", "game.dm2", "nothing.dm2"}) paths.push_back(dir.file(name));
    // one pass for all: facts carry from one demo to the next as in reports
    harness::test_pass pass({"-json"});
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        expect_line_matches_reports(pass, json_line(pass, path));
    }
    // A new pass, so that nothing carried over from the demos above can stand in for a value of
    // this one.
    harness::test_pass odd({"-json"});
    nlohmann::json j = nlohmann::json::parse(json_line(odd, dir.file("odd.dm2")));
    EXPECT_EQ(bytes_of(j["mapname"]), "q\"b\\s\t\n\x01\x7f\x80\xe9\xff end");
    // a stored -1 is one number in both: the report's unsigned form
    EXPECT_EQ(j["kills"], 4294967295u);
    EXPECT_EQ(j["protocol"], 34);
    EXPECT_EQ(j["startinv"]["armor"], 2);  // the inventory formatter's reading of the values
    // atype, armor, screens, shields, and weapon, max and health, which are never 0
    EXPECT_EQ(j["startinv"].size(), 7u);
    EXPECT_EQ(j["startinv"]["max"], 100);
    harness::test_pass nothing({"-json"});
    j = nlohmann::json::parse(json_line(nothing, dir.file("nothing.dm2")));
    EXPECT_TRUE(j["protocol"].is_null());
    EXPECT_TRUE(j["mapname"].is_null());
    EXPECT_TRUE(j["startinv"].is_null());
}

TEST(json, one_line_a_demo_and_an_error_object_for_a_broken_one) {
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), odd_texts_demo());
    // Three bytes are too few even for the four-byte length that opens a block.
    harness::write_file(dir.file("cut.dm2"), bytes{5, 0, 0});
    harness::write_file(dir.file("b.dm2"), demo({block({nop()})}));
    auto r = run_vorlix({"-json", "a.dm2", "cut.dm2", "b.dm2"}, dir.path());
    // One broken demo sets the status for the whole run, yet the demos after it are still read.
    // Its error is a line of the output, so nothing goes to the error stream.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, nl - start)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], (nlohmann::json{{"filename", "cut.dm2"}, {"error", "read error in cut.dm2: not a demo (no complete block)"}}));
    // the second demo has no serverdata: it has no map, as %mapname shows
    EXPECT_TRUE(lines[2]["mapname"].is_null());
    // Parsing into this JSON type sorts the keys, so the order can only be seen in the raw text:
    // the filename comes first.
    EXPECT_EQ(r.out.substr(0, 21), "{\"filename\":\"a.dm2\",\"");
    for (const auto& [other, message] : std::vector<std::pair<std::string, std::string>>{
             {"-stats=x", "vorlix: conflicting switches -json and -stats\n"},
             {"-check", "vorlix: conflicting switches -json and -check\n"},
             {"-report", "vorlix: conflicting switches -json and -report\n"}})
        EXPECT_EQ(run_vorlix({"-json", other, "a.dm2"}, dir.path()).err, message);
}

TEST(split, each_level_becomes_a_demo_that_plays_by_itself) {
    scratch_dir dir;
    bytes input = episode();
    harness::write_file(dir.file("ep.dm2"), input);
    auto r = run_vorlix({"-split", "ep.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The stretch between the second and third levels holds no level, so it gets no file and uses
    // up no number.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ep-1.dm2", "ep-2.dm2", "ep-3.dm2", "ep.dm2"}));
    EXPECT_EQ(harness::read_file(dir.file("ep.dm2")), input);
    // the first is what -reconnect writes; together they hold every block but the reconnects
    EXPECT_EQ(harness::read_file(dir.file("ep-1.dm2")), harness::rewrite({"-reconnect"}, input));
    std::vector<bytes> kept;
    for (const char* piece : {"ep-1.dm2", "ep-2.dm2", "ep-3.dm2"}) {
        bytes b = harness::read_file(dir.file(piece));
        // The next check steps back four bytes from the end, which needs at least that many.
        ASSERT_GE(b.size(), 4u);
        EXPECT_TRUE(std::equal(b.end() - 4, b.end(), end_marker().begin())) << piece;
        for (auto& blk : harness::split_blocks(b)) kept.push_back(blk);
    }
    std::vector<bytes> expected;
    // Every block that is not a reconnect must turn up in the pieces once and in the same order.
    // Comparing whole blocks shows that splitting without other switches changes no byte within
    // them.
    for (auto& blk : harness::split_blocks(input))
        if (blk != harness::split_blocks(reconnect_block())[0]) expected.push_back(blk);
    EXPECT_TRUE(kept == expected);

    // with every other switch, each piece is a demo of its own
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-bestdelta"}, {"-delta", "-hand=1", "-chain=next"}, {"-fov"}}) {
        SCOPED_TRACE(mode[0]);
        // Each mode gets its own folder, since -split refuses to write over the pieces of an
        // earlier run.
        scratch_dir d;
        harness::write_file(d.file("ep.dm2"), input);
        std::vector<std::string> args = {"-split"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back("ep.dm2");
        r = run_vorlix(args, d.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> reconnect_args = mode;
        reconnect_args.push_back("-reconnect");
        EXPECT_EQ(harness::read_file(d.file("ep-1.dm2")), harness::rewrite(reconnect_args, input));
        for (const char* piece : {"ep-1.dm2", "ep-2.dm2", "ep-3.dm2"}) {
            auto decoded = reader::decode(harness::read_file(d.file(piece)));
            ASSERT_EQ(decoded.frames.size(), 3u) << piece;
            // A piece has no earlier frames to lean on, so its first frame must be complete in
            // itself.
            EXPECT_EQ(decoded.frames[0].reference, -1) << piece;
            EXPECT_TRUE(decoded.problems.empty()) << piece;
        }
    }
}

TEST(split, names_and_what_is_never_overwritten) {
    scratch_dir dir;
    bytes input = episode();
    harness::write_file(dir.file("run"), input);
    auto r = run_vorlix({"-split", "run"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // A name without an extension keeps its whole text and the pieces still end in .dm2; with -o
    // below, the number goes in front of the extension.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"run", "run-1.dm2", "run-2.dm2", "run-3.dm2"}));

    scratch_dir out;
    harness::write_file(out.file("ep.dm2"), input);
    r = run_vorlix({"-split", "ep.dm2", "-o", "level.dm2"}, out.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"ep.dm2", "level-1.dm2", "level-2.dm2", "level-3.dm2"}));

    scratch_dir taken;
    harness::write_file(taken.file("ep.dm2"), input);
    harness::write_text(taken.file("ep-2.dm2"), "mine");
    r = run_vorlix({"-split", "ep.dm2"}, taken.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: ep-2.dm2 already exists\n");
    // The first piece's name was free, yet ep-1.dm2 is not there: a single taken name stops the
    // run without leaving some of the pieces behind.
    EXPECT_EQ(taken.entries(), (std::vector<std::string>{"ep-2.dm2", "ep.dm2"}));
    EXPECT_EQ(harness::read_text(taken.file("ep-2.dm2")), "mine");

    for (const auto& [other, message] : std::vector<std::pair<std::string, std::string>>{
             {"-reconnect", "vorlix: conflicting switches -split and -reconnect\n"},
             {"-range=1:5", "vorlix: conflicting switches -split and -range\n"}})
        EXPECT_EQ(run_vorlix({"-split", other, "ep.dm2"}, taken.path()).err, message);
}

namespace {

// A level in which every fact differs from those of level k for any other k.
bytes level_of_its_own(int k) {
    const std::string n = std::to_string(k);
    std::vector<int> start = {2, 50 + k, 0, 1, 11, 1, 1, 0, 0, 5, 1, 0, 0, 0, 0, 20 + k};
    std::vector<int> end = {3, 10 + k, 0, 0, 12, 0, 1, 1, 0, 5, 1, 0, 0, 0, 0, 30 + k};
    auto frame_with = [&](int seq, std::initializer_list<std::pair<int, int>> stats) {
        return block({frame(seq, seq - 1), playerinfo_stats(stats), packetentities({})});
    };
    // Stat 12 picks the item. For k = 1 it is 2 in the first frame, the name at 1056 + 2, "Start
    // 1", and 3 in the second, the name at 1056 + 3, "End 1". The second inventory follows the
    // last frame, so it can only be the one the level ends with.
    return demo({block({serverdata("game" + n, 0, "Map " + n), configstring(33, "maps/bsp" + n + ".bsp"),
                        configstring(1570, std::string(1, static_cast<char>('0' + k % 4))),
                        configstring(1312, "Player " + n + "\\male/grunt"), configstring(1056 + 1 + k, "Start " + n),
                        configstring(1056 + 2 + k, "End " + n), inventory_configstring(start)}),
                 frame_with(1, {{12, 1 + k}, {23, k}, {24, 1}, {25, k % 6}, {26, k}, {27, k}, {28, 3 + k},
                                {29, 2 * k}, {30, 10 + k}}),
                 frame_with(2, {{12, 2 + k}}), block({inventory_configstring(end)})});
}

}  // namespace

// Every fact of a level, as the report keyword prints it and as -json gives it, is in a demo of
// several levels what that level alone gives: nothing of one level shows in another's.
TEST(levels, every_fact_of_a_level_is_that_levels_own) {
    scratch_dir dir;
    std::vector<bytes> levels = {level_of_its_own(1), level_of_its_own(2), level_of_its_own(3)};
    harness::write_file(dir.file("run.dm2"), harness::join_levels(levels));
    auto run_json = harness::json_lines(run_vorlix({"-json", "run.dm2"}, dir.path()).out);
    ASSERT_EQ(run_json.size(), 1u);
    const auto& maps = run_json[0].at("maps");
    ASSERT_EQ(maps.size(), levels.size());
    // The loop runs over the program's own table of facts, so a row added there is checked here
    // too. For its keyword the demo above must then give each level a different value.
    for (const vorlix::fact_row& row : vorlix::level_fact_rows) {
        SCOPED_TRACE(row.json_key ? row.json_key : row.keyword ? row.keyword : "item names");
        std::vector<std::string> printed;
        if (row.keyword) {
            // The angle brackets mark where a value starts and ends, so an empty one, or one with
            // spaces, is still seen whole.
            std::string out = run_vorlix({std::string("-stats=<%") + row.keyword + ">", "run.dm2"}, dir.path()).out;
            // For "<a>\n<b>\n" the first end is 2, which gives "a", and the search goes on at 4,
            // past the bracket and the newline.
            for (size_t at = 0, end; (end = out.find(">\n", at)) != std::string::npos; at = end + 2)
                printed.push_back(out.substr(at + 1, end - at - 1));
            // The values are indexed by level from here on, so a missing one has to stop the test.
            ASSERT_EQ(printed.size(), levels.size()) << out;
            // the levels tell apart in each fact
            EXPECT_NE(printed[0], printed[1]);
            EXPECT_NE(printed[1], printed[2]);
        }
        for (size_t k = 0; k < levels.size(); ++k) {
            SCOPED_TRACE(k);
            std::string name = "l" + std::to_string(k) + ".dm2";
            harness::write_file(dir.file(name), levels[k]);
            if (row.keyword) {
                std::string alone = run_vorlix({std::string("-stats=<%") + row.keyword + ">", name}, dir.path()).out;
                EXPECT_EQ("<" + printed[k] + ">\n", alone);
            }
            // Rows without a JSON key have nothing to look up here, and the scoreboard is left out
            // of this comparison.
            if (!row.json_key || row.kind == vorlix::fact_kind::scoreboard) continue;
            auto level_alone = harness::json_lines(run_vorlix({"-json", name}, dir.path()).out);
            ASSERT_EQ(level_alone.size(), 1u);
            EXPECT_EQ(maps[k].at(row.json_key), level_alone[0].at(row.json_key));
            // With a single level, the top of the line and its one maps entry tell the same fact.
            EXPECT_EQ(level_alone[0].at("maps")[0].at(row.json_key), level_alone[0].at(row.json_key));
            // the top of the demo's line holds its last level's facts
            if (k + 1 == levels.size()) {
                EXPECT_EQ(run_json[0].at(row.json_key), level_alone[0].at(row.json_key));
            }
        }
    }
}

// Levels of the same game hold one table of item names between them: a level whose names
// change, or differ, still reports its own.
TEST(levels, item_names_shared_between_levels_stay_each_levels_own) {
    auto level = [](const std::vector<std::pair<int, std::string>>& names, const std::string& later = "") {
        bytes opening = cat({serverdata("baseq2", 0, "Map"), configstring(33, "maps/m.bsp")});
        for (const auto& [k, name] : names) opening = cat({opening, configstring(1056 + k, name)});
        bytes blocks = cat({block_of(opening), block({frame(1, -1), playerinfo_stats({{12, 3}}), packetentities({})})});
        // a name changed during play, then the item selected that carries it
        if (!later.empty()) blocks = cat({blocks, block({configstring(1056 + 4, later)})});
        return cat({blocks, block({frame(2, 1), playerinfo_stats({{12, 4}}), packetentities({})}), end_marker()});
    };
    const std::vector<std::pair<int, std::string>> game = {{3, "Blaster"}, {4, "Shotgun"}}, other = {{3, "Knife"}, {4, "Pistol"}};
    // The order matters: two equal levels, one with other names, one that renames an item during
    // play, and then the first again. Were the rename written into a shared table, the last level
    // would end with Super Shotgun.
    const std::vector<bytes> levels = {level(game), level(game), level(other), level(game, "Super Shotgun"), level(game)};
    scratch_dir dir;
    harness::write_file(dir.file("run.dm2"), harness::join_levels(levels));
    const std::string run = run_vorlix({"-stats=%startitem/%enditem", "run.dm2"}, dir.path()).out;
    EXPECT_EQ(run, "Blaster/Shotgun\nBlaster/Shotgun\nKnife/Pistol\nBlaster/Super Shotgun\nBlaster/Shotgun\n");
    const auto maps = harness::json_lines(run_vorlix({"-json", "run.dm2"}, dir.path()).out).at(0).at("maps");
    ASSERT_EQ(maps.size(), levels.size());
    for (size_t k = 0; k < levels.size(); ++k) {
        const std::string name = "l" + std::to_string(k) + ".dm2";
        harness::write_file(dir.file(name), levels[k]);
        // Each level run by itself has no other level to share names with, which makes it the
        // measure for its entry in the joined demo.
        const auto alone = harness::json_lines(run_vorlix({"-json", name}, dir.path()).out).at(0);
        EXPECT_EQ(maps[k].at("startitem"), alone.at("startitem")) << k;
        EXPECT_EQ(maps[k].at("enditem"), alone.at("enditem")) << k;
    }
}

TEST(json, a_text_that_reads_as_a_key_of_the_line_stays_a_text) {
    // the maps entries take their place in the line after the rest is written: a text holding
    // what the place looks like changes nothing
    scratch_dir dir;
    // The map's name is spelled like the keys themselves. In the line its quotes are escaped, so
    // it differs from the real keys, and a search for the place must not stop at it.
    const std::string odd = "\"maps\":null,\"players\":[]";
    harness::write_file(dir.file("m.dm2"), demo({block({serverdata("baseq2", 0, odd), configstring(33, "maps/m.bsp")}),
                                                 block({frame(1, -1), packetentities({})})}));
    const auto lines = harness::json_lines(run_vorlix({"-json", "m.dm2"}, dir.path()).out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(bytes_of(lines[0].at("mapname")), odd);
    // The entry for the one level must still be there, which shows that it went to the real key
    // and not into the text.
    ASSERT_EQ(lines[0].at("maps").size(), 1u);
    EXPECT_EQ(bytes_of(lines[0].at("maps")[0].at("mapname")), odd);
}
