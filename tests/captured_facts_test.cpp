// The facts a walk captures for the reports, and which of them carry from one file to the next.

#include <gtest/gtest.h>

#include "facts/captured_facts.hpp"
#include "support/demo_builder.hpp"
#include "support/harness.hpp"

using namespace build;

namespace {

// Keeps a text captured as empty apart from one never captured, which a plain comparison of
// strings would not show.
std::string text_or_absent(const vorlix::captured_text& t) { return t.present ? t.text : "<absent>"; }

// Each walk is a pass of its own; the facts are those of its last demo.
class captured_facts : public ::testing::Test {
protected:
    // Replacing the pass drops the facts of the walk before, so a test can walk several demos in
    // turn. The rewritten bytes are ignored.
    void walk_demo(const std::vector<std::string>& switches, const bytes& input) {
        pass = std::make_unique<harness::test_pass>(switches);
        pass->rewrite(input);
    }
    // All messages go into one block, in the order given; several tests below depend on that
    // order.
    void walk(std::initializer_list<bytes> messages) { walk_demo({"-nop"}, demo({block(messages)})); }
    vorlix::level_record& stats() { return pass->stats(); }
    vorlix::captured_facts& facts() { return pass->facts(); }

    // Null until a walk or the test itself sets it, so stats() and facts() may be called only
    // after that.
    std::unique_ptr<harness::test_pass> pass;
};

}  // namespace

TEST_F(captured_facts, serverdata_gives_game_player_and_map) {
    // Player names start at configstring 1312, so player 3 has 1315, and the text at 1312 is
    // another player's. The name ends at the backslash.
    walk({serverdata("rogue", 3, "The Outer Base"), configstring(1315, "Ranger\\male/grunt\\x"),
          configstring(1312, "Other")});
    EXPECT_EQ(text_or_absent(stats().game), "rogue");
    EXPECT_EQ(facts().player_number, 3);
    EXPECT_EQ(text_or_absent(stats().mapname), "The Outer Base");
    EXPECT_EQ(text_or_absent(stats().playername), "Ranger");
}

TEST_F(captured_facts, configstring_cuts) {
    struct cut_case {
        int index;
        const char* text;
        const char* playername;
        const char* bspname;
    };
    // The map name loses "maps/" and what follows the last dot, so "base1.v2.bsp" keeps its inner
    // dot. Where nothing is left, or the text is as short as "abc", the name is present but empty.
    for (const auto& c : {cut_case{1312, "NoBackslash", "NoBackslash", "<absent>"},
                          cut_case{1312, "", "", "<absent>"},
                          cut_case{33, "maps/q2dm1.bsp", "<absent>", "q2dm1"},
                          cut_case{33, "maps/base1.v2.bsp", "<absent>", "base1.v2"},
                          cut_case{33, "maps/nodot", "<absent>", "nodot"},
                          cut_case{33, "maps/", "<absent>", ""},
                          cut_case{33, "abc", "<absent>", ""},
                          cut_case{33, "maps/.bsp", "<absent>", ""}}) {
        SCOPED_TRACE(c.text);
        walk({serverdata("g", 0, "m"), configstring(c.index, c.text)});
        EXPECT_EQ(text_or_absent(stats().playername), c.playername);
        EXPECT_EQ(text_or_absent(stats().bspname), c.bspname);
    }
}

TEST_F(captured_facts, a_player_number_outside_0_to_255_names_no_player) {
    struct number_case {
        int number;
        int index;  // the configstring that would be the player's by 16-bit arithmetic
        const char* playername;
    };
    // Each index is 1312 plus the number, for example 1312 + 256 = 1568, so the rows outside the
    // range would give a name if the number were not checked first.
    for (const auto& c : {number_case{-1, 1311, "<absent>"}, number_case{256, 1568, "<absent>"},
                          number_case{1000, 2312, "<absent>"}, number_case{0, 1312, "P"}, number_case{255, 1567, "P"}}) {
        SCOPED_TRACE(c.number);
        walk({serverdata("g", c.number, "m"), configstring(c.index, "P\\x")});
        EXPECT_EQ(text_or_absent(stats().playername), c.playername);
    }
    // the item name stays an item name
    walk({serverdata("g", -1, "m"), configstring(1311, "Recammer\\x")});
    // Item names start at 1056, so 1311 is item 255. Unlike a player name, the text is not cut at
    // the backslash.
    EXPECT_EQ(text_or_absent(stats().itemname[255]), "Recammer\\x");
    // -1279 + 1312 is the world model: bspname keeps it
    walk({serverdata("g", -1279, "m"), configstring(33, "maps/q2dm1.bsp")});
    EXPECT_EQ(text_or_absent(stats().bspname), "q2dm1");
    EXPECT_EQ(text_or_absent(stats().playername), "<absent>");
}

TEST_F(captured_facts, maxbsp_counts_inline_models_only) {
    // "*4" comes after "*5" and does not lower the result; the ordinary model and the "*bsp" of
    // the world do not count.
    walk({configstring(37, "*5"), configstring(36, "*4"), configstring(38, "models/x.md2"), configstring(33, "*bsp")});
    EXPECT_EQ(facts().maxbsp, 5);
    walk({configstring(287, "*255")});
    EXPECT_EQ(facts().maxbsp, 255);
    walk({configstring(288, "*256")});
    // "*255" at 287 is the last that counts; "*256" one index further leaves the value at 0.
    EXPECT_EQ(facts().maxbsp, 0);
}

TEST_F(captured_facts, items_inventories_and_skill) {
    walk({configstring(1056, "first"), configstring(1311, "last"), configstring(1574, "A"), configstring(1574, "B"),
          configstring(1574, "C")});
    EXPECT_EQ(text_or_absent(stats().itemname[0]), "first");
    EXPECT_EQ(text_or_absent(stats().itemname[255]), "last");
    // The first text at 1574 is the start inventory and the latest one the end inventory, so "B"
    // is overwritten by "C".
    EXPECT_EQ(text_or_absent(stats().startinv), "A");
    EXPECT_EQ(text_or_absent(stats().endinv), "C");
    walk({configstring(1574, "only")});
    EXPECT_EQ(text_or_absent(stats().startinv), "only");
    // A single text is the start only; it is not copied to the end.
    EXPECT_FALSE(stats().endinv.present);
}

TEST_F(captured_facts, skill_from_the_configstring_and_from_set_cb) {
    // "set cb " with the digit at offset 33 selecting the skill digit: offset 15 + k
    std::string cb = "set cb 0123456789012345678901234" + std::string("2");  // offset 33 holds '2'
    ASSERT_EQ(cb.size(), 33u);
    // offset 33 is the 33rd text byte: '2' (50) selects offset 17, which holds '0' + (17 - 8) % 10
    walk({stufftext(cb)});
    // Offsets count the type byte as 0, so offset 17 is cb[16]: the tenth character after "set cb
    // ", a 9.
    EXPECT_EQ(stats().skill, static_cast<uint8_t>(cb[16] - '0'));

    // The configstring wins on both sides: it replaces the 9 found before it, and the later "set
    // cb ", which would give 1, does not replace it.
    walk({stufftext(cb), configstring(1570, "2"), stufftext("set cb " + std::string(40, '1'))});
    EXPECT_EQ(stats().skill, 2);
    walk({configstring(1570, "3"), stufftext(cb)});
    EXPECT_EQ(stats().skill, 3);
    walk({stufftext("set cb short")});
    // 42 is the value that stays when no skill was found.
    EXPECT_EQ(stats().skill, 42);  // offset 33 is not in the text
    std::string far = "set cb " + std::string(25, 'x') + "z";  // 'z' selects offset 89
    walk({stufftext(far)});
    // The text ends at offset 33, so offset 89 lies past it and nothing is taken.
    EXPECT_EQ(stats().skill, 42);
    std::string low = "set cb " + std::string(25, 'x') + "!";  // '!' selects offset 0
    walk({stufftext(low)});
    // Offset 0 is the type byte, not a character of the text, so it is refused as well.
    EXPECT_EQ(stats().skill, 42);
    walk({configstring(1570, "")});
    // An empty text gives its closing zero as the digit: 0 - 48 wraps to 208 in eight bits.
    EXPECT_EQ(stats().skill, static_cast<uint8_t>(0 - '0'));
}

TEST_F(captured_facts, statistics_of_the_player) {
    // Each pair is a statistic's index and its value. The times come in the first message only and
    // must outlast the three that follow without them.
    walk({playerinfo_stats({{12, 0}, {23, 5}, {24, 4}, {25, 3}, {26, 2}}), playerinfo_stats({{12, 7}}),
          playerinfo_stats({{12, 0}, {27, 1}, {28, 2}, {29, -1}, {30, 4}}), playerinfo_stats({{12, 9}, {11, 99}})});
    // The leading 0 is passed over: the start item is the first value of statistic 12 that is not
    // zero.
    EXPECT_EQ(stats().startitem, 7);
    EXPECT_EQ(stats().enditem, 9);
    // The times are stored in reverse: statistic 26 goes to time[0] and 23 to time[3].
    EXPECT_EQ(stats().time[0], 2);
    EXPECT_EQ(stats().time[1], 3);
    EXPECT_EQ(stats().time[2], 4);
    EXPECT_EQ(stats().time[3], 5);
    EXPECT_EQ(stats().secrets, 1);
    EXPECT_EQ(stats().totalsecrets, 2);
    // The value is signed, so -1 must not come back as 65535.
    EXPECT_EQ(stats().kills, -1);
    EXPECT_EQ(stats().totalkills, 4);
}

TEST_F(captured_facts, edits_do_not_change_what_is_captured) {
    walk_demo({"-game=other", "-hand"}, demo({block({serverdata("mine", 0, "m"), stufftext("hand 1\n")})}));
    // -game changes the name that is written, while the fact comes from the message as it was
    // read.
    EXPECT_EQ(text_or_absent(stats().game), "mine");
}

TEST_F(captured_facts, a_second_file_starts_every_fact_afresh) {
    // One pass reads both files here; the walk helpers would build a new one and hide anything
    // left over.
    pass = std::make_unique<harness::test_pass>(std::vector<std::string>{"-nop"});
    harness::scratch_dir dir;
    // Sets the facts checked below to values other than their defaults; player 2 takes the name at
    // 1314.
    harness::write_file(dir.file("one"),
                        demo({block({serverdata("g1", 2, "map one"), configstring(1314, "P1"), configstring(33, "maps/one.bsp"),
                                     configstring(1570, "1"), configstring(1056 + 3, "Item"), configstring(37, "*5"),
                                     configstring(1574, "a"), configstring(1574, "b"),
                                     playerinfo_stats({{12, 3}, {23, 1}, {27, 2}, {29, 6}})})}));
    // The second demo has nothing to capture, so any value other than a default must come from the
    // first.
    harness::write_file(dir.file("two"), demo({block({nop()})}));
    // facts().filename refers to the path as named, so the names must outlive the check
    std::string one = dir.file("one"), two = dir.file("two");
    pass->rewrite_file(one);
    // Shows that the first file was captured at all; otherwise the checks after the second would
    // prove nothing.
    EXPECT_EQ(facts().maxbsp, 5);
    pass->rewrite_file(two);
    EXPECT_STREQ(facts().filename, two.c_str());
    EXPECT_EQ(text_or_absent(stats().game), "<absent>");
    EXPECT_EQ(text_or_absent(stats().mapname), "<absent>");
    EXPECT_EQ(text_or_absent(stats().playername), "<absent>");
    EXPECT_EQ(text_or_absent(stats().bspname), "<absent>");
    EXPECT_EQ(facts().player_number, 0);
    EXPECT_EQ(stats().time[3], 0);
    EXPECT_EQ(stats().secrets, 0);
    EXPECT_EQ(stats().kills, 0);
    EXPECT_EQ(stats().skill, 42);
    EXPECT_FALSE(stats().itemname[3].present);
    EXPECT_EQ(stats().startitem, 0);
    EXPECT_EQ(stats().enditem, 0);
    EXPECT_FALSE(stats().startinv.present);
    EXPECT_FALSE(stats().endinv.present);
    EXPECT_EQ(facts().maxbsp, 0);
}

TEST_F(captured_facts, nothing_is_captured_from_playerinfo_while_the_engine_runs) {
    walk_demo({"-undelta"}, demo({block({frame(1, -1), playerinfo_stats({{29, 5}}), packetentities({})})}));
    // Statistic 29 is the kills, sent as 5 here, yet the value stays at its default under
    // -undelta.
    EXPECT_EQ(stats().kills, 0);
}
