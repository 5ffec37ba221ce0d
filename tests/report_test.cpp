// The report template language and the inventory formatter.

#include <gtest/gtest.h>

#include "report/inventory.hpp"
#include "report/template.hpp"
#include "facts/captured_facts.hpp"
#include "pass/demo_pass.hpp"
#include "support/demo_builder.hpp"
#include "support/harness.hpp"

namespace {

// Checks the template language and the inventory formatter by calling them directly and capturing
// what they write. The fixture fills one level record and points the report state at it, so a test
// changes the record and the next rendering shows the change. State and writer outlive a single
// call: item lists, formats and pending backspaces set by one rendering are in force for the next
// one in the same test. Each test gets a fresh fixture, so nothing carries over between tests.
class reports : public ::testing::Test {
protected:
    harness::scratch_dir dir;
    harness::test_pass pass{{"-report"}};
    // Refers into the pass, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    vorlix::level_record& stats = pass.stats();
    vorlix::report_state state;
    vorlix::report_writer out;
    void SetUp() override {
        // Must come before the file name is read below, since this call is what supplies it.
        pass.pass->reset_file_state("demos/one.dm2");
        state.filename = pass.facts().filename;
        state.level = &stats;
        stats.playername.set("Player", 6);
        stats.kills = 12;
        stats.totalkills = 30;
    }
    // The template is handed over as a C string, so a zero byte inside the text would end it.
    std::string render(const std::string& text) {
        return harness::capture_reports(out, [&] { vorlix::report(out, state, text.c_str()); });
    }
    // Goes past the template language: the bytes are formatted directly with the list and format
    // now held in the state.
    std::string inventory(const std::string& text) {
        vorlix::captured_text t;
        t.set(text.data(), text.size());
        return harness::capture_reports(out, [&] { vorlix::output_inventory(out, state.inventory, t); });
    }
    // Returns the full path, because an include is opened relative to the test's own working
    // directory.
    std::string file(const std::string& name, const std::string& content) {
        harness::write_text(dir.file(name), content);
        return dir.file(name);
    }
};

// Takes ints because a list of char would reject constants above 0x7f as narrowing where char is
// signed.
std::string hex_text(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

TEST_F(reports, template_text_and_keywords) {
    struct template_case {
        std::string text;
        std::string printed;
    };
    // A keyword is the whole run of letters after the percent sign, in exact case: %killsx is
    // unknown and stays as text, while the digit in %kills2 ends the name and prints after the 12.
    // In %%kills the first percent sign is plain text and the second starts the keyword.
    std::vector<template_case> cases = {
        {"", ""},
        {"plain\ttext\\{}\n", "plain\ttext\\{}\n"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%5", "%5"},
        {"% ", "% "},
        {"%%kills", "%12"},
        {"%Kills", "%Kills"},
        {"%killsx", "%killsx"},
        {"%kills2", "122"},
        {"%kills/%totalkills", "12/30"},
        {"%filename by %playername", "demos/one.dm2 by Player"},
        {"[%mapname|%bspname|%game]", "[||]"},
        {"%skill", "??"},
        {"%time", "0:00.0"},
        {"%startitem|%enditem", "|"},
        {"%invitems", ""},               // no '{': nothing, and the text ends
        {"%invitems x %kills", ""},
        {"%invitems{a}b%kills", "b12"},
        {"%invitems{abc", ""},           // the rest is the argument
        {"%\xe9kills", "%\xe9kills"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(render(c.text), c.printed);
    }
}

TEST_F(reports, numbers_skills_and_items) {
    // Kills print as an unsigned 32-bit number, so -1 becomes 4294967295. The four time digits are
    // minutes, tens of seconds, seconds and tenths, and minutes may have two digits.
    stats.kills = -1;
    stats.time[0] = 12, stats.time[1] = 3, stats.time[2] = 4, stats.time[3] = 5;
    EXPECT_EQ(render("%kills %time"), "4294967295 12:34.5");
    const char* names[] = {"Easy", "Medium", "Hard", "Hard+", "??"};
    for (int skill = 0; skill < 5; ++skill) {
        stats.skill = static_cast<uint8_t>(skill);
        EXPECT_EQ(render("%skill"), names[skill]);
    }
    stats.itemname.set(7, "Shotgun", 7);
    // Index 8 has no name set and the others lie below or far above it; all of them print nothing
    // and the report goes on.
    for (int index : {7, 8, -1, 256, 300}) {
        stats.startitem = static_cast<int16_t>(index);
        EXPECT_EQ(render("%startitem"), index == 7 ? "Shotgun" : "");
    }
}

TEST_F(reports, built_in_template_and_dumps) {
    std::string builtin = vorlix::standard_report;
    // Pins the length first, the same figure that the command line test relies on.
    ASSERT_EQ(builtin.size(), 244u);
    EXPECT_EQ(render("%dumpreport"), builtin);
    EXPECT_EQ(render("%dumpinv"), std::string("%invitems{") + vorlix::standard_invitems + "}\n%invformat{" +
                                      vorlix::standard_invformat + "}");
    EXPECT_EQ(render("%invitems{a,b}%dumpinv").substr(0, 15), "%invitems{a,b}\n");
    // The first closing brace ends the argument, so the rest, y and a brace, is ordinary text
    // printed before the dump, and the format is just x.
    std::string dumped = render("%invformat{x}y}%dumpinv");
    EXPECT_EQ(dumped.substr(0, 12), "y}%invitems{");
    EXPECT_EQ(dumped.substr(dumped.size() - 14), "\n%invformat{x}");
    EXPECT_EQ(std::string(vorlix::standard_invitems).size(), 212u);
    EXPECT_EQ(std::string(vorlix::standard_invformat).size(), 1208u);
}

TEST_F(reports, includes) {
    file("a", "<%kills>");
    std::string a = dir.file("a");
    // Blanks or a colon between the keyword and its brace are skipped.
    EXPECT_EQ(render("%include {" + a + "}"), "<12>");
    EXPECT_EQ(render("%include: {" + a + "}"), "<12>");
    EXPECT_EQ(render("%include{" + a + "}x"), "<12>x");
    // settings made inside an include last after it
    file("set", "%invitems{hp}%invformat{[%hp]}");
    EXPECT_EQ(render("%include{" + dir.file("set") + "}%startinv"), "no inventory in demo");
    // Byte 5 stores 4 plus one. The brackets come from the format that the previous rendering's
    // include set, still in force here.
    stats.startinv.set("\x05", 1);
    EXPECT_EQ(render("%startinv"), "[4]");
    // a zero byte ends a template file
    file("z", std::string("one\0two", 7));
    EXPECT_EQ(render("%include{" + dir.file("z") + "}"), "one");
    EXPECT_EQ(harness::fatal_message([&] { render("%include{" + dir.file("missing") + "}"); }),
              "could not open " + dir.file("missing") + ": No such file or directory");
    file("self", "x%include{" + dir.file("self") + "}");
    std::string printed;
    EXPECT_EQ(harness::fatal_message([&] { printed = render("%include{" + dir.file("self") + "}"); }),
              "include nesting too deep in " + dir.file("self"));
}

TEST_F(reports, the_worked_inventory_example) {
    std::string text = hex_text({0x03, 0x33, 0x01, 0x02, 0x0d, 0x02, 0x02, 0x01, 0x01, 0x06, 0x02, 0x01, 0x01,
                                 0x01, 0x01, 0x15, 0x01, 0x33, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                 0x63, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01});
    // Catches a dropped or extra byte, which would shift every later value to the wrong item.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(inventory(text),
              " Health: 99 (max 100)  Armor: 50 Combat     Powerups: \n"
              " Weapons: 1 2 3     6                       Items   : Power Shield \n"
              "                    *                       Keys    : Blue \n"
              " Sh: 20  Bu: 0  Ce: 50  Gr: 5  Rk: 0  Sl: 0  ");
    EXPECT_EQ(out.backspace, 0);
}

TEST_F(reports, case_lists_and_number_fields) {
    struct case_list {
        const char* format;
        int value;
        const char* printed;
    };
    // Entries are tried in order. A number before the colon must equal the value, and a label that
    // is no number counts as 0. An entry without a label takes any value and the rest of the
    // bracket, commas included, so 5 prints b,c. The count of # signs is a minimum width: 7 is
    // padded to three places and 1234 is not cut. A backslash protects a comma but not a #. With
    // no match, nothing is printed.
    std::vector<case_list> cases = {
        {"%x[###]", 7, "  7"},
        {"%x[###]", 1234, "1234"},
        {"%x[0: none     ,###]", 0, " none     "},
        {"%x[0: none     ,###]", 50, " 50"},
        {"%x[1:Body   ,2:Combat ,3:Jacket ]", 0, ""},
        {"%x[1:Body   ,2:Combat ,3:Jacket ]", 4, ""},
        {"%x[1:Body   ,2:Combat ,3:Jacket ]", 2, "Combat "},
        {"%x[0:,1:Quad  ,# Quads  ]", 1, "Quad  "},
        {"%x[0:,1:Quad  ,# Quads  ]", 3, "3 Quads  "},
        {"%x[0: ,2]", 0, " "},
        {"%x[0: ,2]", 9, "2"},
        {"%x[-1:none,#]", -1, "none"},
        {"%x[1:a,b,c]", 5, "b,c"},
        {"%x[1:a\\,b,c]", 1, "a,b"},
        {"%x[1:100%]", 1, "100%"},
        {"%x[ +1:one]", 1, "one"},
        {"%x[lbl:zero]", 0, "zero"},
        {"%x[1:a\\#b]", 1, "a1b"},
        {"%x", 16382, "16382"},
        {"%y[1:a]", 1, "%y[1:a]"},
        {"%x[1:open", 1, "open"},
        {"#,\\:%x", 1, "#,\\:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        state.inventory.invitems = std::string("x");
        state.inventory.invformat = std::string(c.format);
        // a one-value text: value 0 is x
        unsigned stored = static_cast<unsigned>(c.value + 1);
        std::string text = stored < 64 ? hex_text({static_cast<int>(stored)})
                                       : hex_text({static_cast<int>(64 | (stored & 63)), static_cast<int>(stored >> 6)});
        EXPECT_EQ(inventory(text), c.printed);
    }
}

TEST_F(reports, value_decoding) {
    state.inventory.invformat = "%a %b %c";
    state.inventory.invitems = "a b\nc";
    EXPECT_EQ(inventory(hex_text({0x01})), "0 0 0");
    // 0x45 is 64 + 5, so the pair gives 2 * 64 + 5 = 133, less one. The end of the text then reads
    // as a stored 0, hence -1, and names after it get 0.
    EXPECT_EQ(inventory(hex_text({0x45, 0x02})), "132 -1 0");
    EXPECT_EQ(inventory(""), "-1 0 0");
    EXPECT_EQ(inventory(hex_text({0x03, 0x45})), "2 4 0");  // the pair's second byte is the end
    state.inventory.invitems = "hp2";
    // Digits end a reference, so this looks up hp, which is not in the list, and the text is
    // printed unchanged.
    state.inventory.invformat = "%hp2";
    EXPECT_EQ(inventory(hex_text({0x05})), "%hp2");
    // the fixed adjustments apply by position whatever the names
    state.inventory.invitems = "p0,p1,p2,p3,p4,p5,p6,p7,p8,p9,q0,q1,q2,q3,q4,q5,q6,q7,q8,q9,r0,r1,r2,r3,r4,r5,r6";
    state.inventory.invformat = "%p[#]";  // no such name: digits end the reference
    EXPECT_EQ(inventory(hex_text({0x01})), "%p[#]");
}

TEST_F(reports, more_names_and_values_than_the_tables_hold) {
    std::string names;
    for (int k = 0; k < 300; ++k) names.append("n").append(std::to_string(k)).append(",");
    names += "last";
    state.inventory.invitems = names + ",zz";
    state.inventory.invformat = "%zz|%last";
    // There are fewer bytes than would be needed to fail on length alone only if both tables were
    // larger; names beyond the table are unknown, so their references stay as text instead of
    // printing 1.
    std::string text(400, '\x02');
    EXPECT_EQ(inventory(text), "%zz|%last");
}

TEST_F(reports, backspaces_carry_from_one_inventory_to_the_next) {
    state.inventory.invitems = "a";
    // With no text after it, the backspace stays pending in the writer.
    state.inventory.invformat = "x\b";
    EXPECT_EQ(inventory("\x01"), "x");
    EXPECT_EQ(out.backspace, 1);
    // Value 0 picks an empty text, which has no character to give up, so the pending backspace
    // removes the a of the following text.
    state.inventory.invformat = "%a[0:]abc";
    EXPECT_EQ(inventory("\x01"), "bc");  // the empty case text does not take it
    // Two are pending: the number prints whole, the text after it loses only its first character,
    // the space, and one remains.
    state.inventory.invformat = "\b\b%a yz";
    EXPECT_EQ(inventory("\x01"), "0yz");  // numbers are never shortened, one character a piece
    EXPECT_EQ(out.backspace, 1);
    // The message for a missing inventory neither loses a character nor uses up the pending
    // backspace.
    EXPECT_EQ(render("%endinv"), "no inventory in demo");
    EXPECT_EQ(out.backspace, 1);
}
