// Printing runs through the binary: templates from files and from the command line, several
// demos, the report file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// Runs the vorlix program on small demos built in a scratch directory and compares its exit
// status, standard output, standard error and the files left behind. The struct writes two demos
// when it is constructed, and tests that need levels, timings or templates of their own build them
// in a plain scratch directory instead. Passing that directory to the run lets demos, templates
// and output files be named without a path. Expected texts are exact, so a changed space or
// newline in a report fails here.
struct printing_dir {
    harness::scratch_dir dir;
    printing_dir() {
        // The template tests read these values back: the name ends at the backslash (Alice), the
        // map file loses its directory and suffix (base1), skill 2 prints as Hard, and statistics
        // 29 and 30 are kills and total kills. The single inventory byte 5 stores a value plus
        // one, so it prints as 4.
        harness::write_file(dir.file("one.dm2"),
                            demo({block({serverdata("baseq2", 0, "Outer Base"), configstring(1312, "Alice\\female"),
                                         configstring(33, "maps/base1.bsp"), configstring(1570, "2"),
                                         configstring(1574, "\x05"), playerinfo_stats({{29, 3}, {30, 9}})})}));
        // Byte 7 prints as 6, which tells this inventory from the other demo's 4.
        harness::write_file(dir.file("two.dm2"), demo({block({configstring(1574, "\x07")})}));
    }
    // For the test's own reads and writes, which do not happen inside the scratch directory; the
    // program is given bare names.
    std::string path(const std::string& name) const { return dir.file(name); }
};

}  // namespace

TEST(report_cli, each_report_describes_its_own_demo) {
    printing_dir d;
    // two.dm2 holds no serverdata, no names and no statistics: its report shows none of one's
    auto r = run_vorlix({"-stats=%filename|%game|%mapname|%bspname|%playername|%kills/%totalkills|%time", "one.dm2",
                         "two.dm2"},
                        d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one.dm2|baseq2|Outer Base|base1|Alice|3/9|0:00.0\ntwo.dm2|||||0/0|0:00.0\n");
    r = run_vorlix({"-report", "one.dm2", "two.dm2"}, d.dir.path());
    // With nothing known, the fixed words of the built-in report still print and just the values
    // are empty.
    EXPECT_NE(r.out.find("two.dm2 by \n\nMap:      ()\n"), std::string::npos) << r.out;
}

TEST(report_cli, the_built_in_report) {
    printing_dir d;
    auto r = run_vorlix({"-report", "one.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The comparison stops before the inventories, whose layout is checked in the formatter's own
    // tests. Time and secrets are zero because the demo sends no such statistics.
    EXPECT_EQ(r.out.substr(0, r.out.find("Start inventory")),
              "one.dm2 by Alice\n\nMap:     Outer Base (base1)\nSkill:   Hard\nKills:   3/9\nSecrets: 0/0\n"
              "Time:    0:00.0\n\nStart item: \nEnd item  : \n\n");
    // The demo sends one inventory, which counts as the starting one, so the end of the report has
    // none to show.
    EXPECT_NE(r.out.find("End inventory:\nno inventory in demo\n\n"), std::string::npos);
}

TEST(report_cli, template_files_with_includes_and_settings_for_the_rest_of_the_demo) {
    printing_dir d;
    // Three files deep: the innermost sets the item list and format, which print nothing, and then
    // prints the kills. For the first demo that leaves 3 inside the parentheses of inc1.tpl and
    // the brackets of this file.
    harness::write_text(d.path("main.tpl"), "[%filename %include{inc1.tpl}]");
    harness::write_text(d.path("inc1.tpl"), "(%include {inc2.tpl})");
    harness::write_text(d.path("inc2.tpl"), "%invitems{hp}%invformat{hp=%hp}%kills");
    // The -stats text sets no format itself, so its hp= can come only from the settings the
    // -report template made earlier for the same demo.
    auto r = run_vorlix({"-report=main.tpl", "-stats=%startinv;", "one.dm2", "two.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // the second demo starts with the built-in list and format again, and with its own kills
    EXPECT_EQ(r.out, "[one.dm2 (3)]hp=4;\n[two.dm2 (0)]hp=6;\n");
    // Without the template that changed them, the built-in list and format are in force, and their
    // output begins with the health label.
    r = run_vorlix({"-stats=%startinv", "two.dm2"}, d.dir.path());
    EXPECT_EQ(r.out.substr(0, 9), " Health: ");
}

TEST(report_cli, dumps_on_the_command_line) {
    printing_dir d;
    auto r = run_vorlix({"-stats=%dumpreport", "one.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 0);
    // The dump is the built-in report's 244 characters; the one more is the newline that ends each
    // -stats text.
    EXPECT_EQ(r.out.size(), 244u + 1);
    EXPECT_EQ(r.out.substr(0, 25), "%filename by %playername\n");
    // Setting a list prints nothing by itself, so the output begins with the dump, which shows the
    // new list and not the built-in one.
    r = run_vorlix({"-stats=%invitems{a,b}%dumpinv", "one.dm2"}, d.dir.path());
    EXPECT_EQ(r.out.substr(0, 15), "%invitems{a,b}\n");
    EXPECT_EQ(r.out.back(), '\n');
    // An empty -stats is still a template: each demo gives an empty text and its newline.
    r = run_vorlix({"-stats=", "one.dm2", "two.dm2"}, d.dir.path());
    EXPECT_EQ(r.out, "\n\n");
}

TEST(report_cli, several_demos_into_one_report_file) {
    printing_dir d;
    // The -o switch stands between the demos on purpose: a name after its argument is still an
    // input, and the reports keep the order of the demos.
    auto r = run_vorlix({"-stats=%filename:%kills", "one.dm2", "-o", "all.txt", "two.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::read_text(d.path("all.txt")), "one.dm2:3\ntwo.dm2:0\n");
    // the demos themselves are never written in a printing run
    EXPECT_EQ(d.dir.entries(), (std::vector<std::string>{"all.txt", "one.dm2", "two.dm2"}));
}

TEST(report_cli, a_missing_template_ends_the_run_after_the_first_walk) {
    printing_dir d;
    // The -stats text comes first and needs no file, yet the empty output below shows that it is
    // not printed once the other template fails to open.
    auto r = run_vorlix({"-stats=before", "-report=missing.tpl", "one.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not open missing.tpl: No such file or directory\n");
    EXPECT_EQ(r.out, "");
    // The file exists and includes itself, so what ends this run is the limit on nesting and not a
    // failed open.
    harness::write_text(d.path("loop.tpl"), "%include{loop.tpl}");
    r = run_vorlix({"-report=loop.tpl", "one.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: include nesting too deep in loop.tpl\n");
}

TEST(report_cli, a_later_report_switch_without_argument_keeps_the_file) {
    printing_dir d;
    harness::write_text(d.path("t.tpl"), "T");
    // A bare -report would select the built-in report if it reset the choice. The output is also
    // exactly one letter, because -report, unlike -stats, adds no newline of its own.
    auto r = run_vorlix({"-report=t.tpl", "-report", "one.dm2"}, d.dir.path());
    EXPECT_EQ(r.out, "T");
}

TEST(report_cli, reports_of_the_real_demos) {
    auto demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    std::vector<std::string> args = {"-report"};
    args.insert(args.end(), demos.begin(), demos.end());
    auto r = run_vorlix(args);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t reports = 0;
    // Reports are printed for each level, so this count equals the number of demos only while
    // every recorded demo holds a single level.
    for (size_t at = r.out.find("\nMap:     "); at != std::string::npos; at = r.out.find("\nMap:     ", at + 1))
        ++reports;
    EXPECT_EQ(reports, demos.size());
    EXPECT_NE(r.out.find("Map:     The Edge (q2dm1)"), std::string::npos);
    EXPECT_NE(r.out.find("Map:     Installation (demo2)"), std::string::npos);
}

TEST(report_cli, the_report_file_may_not_be_a_demo_it_reports_on) {
    printing_dir d;
    // Kept from before the run, to prove that the refusal comes before the file is opened for
    // writing and emptied.
    harness::bytes one = harness::read_file(d.path("one.dm2"));
    // The output is spelled differently from the input, so comparing the two names as text would
    // not find that they are one file.
    auto r = run_vorlix({"-report", "one.dm2", "two.dm2", "-o", "./one.dm2"}, d.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: output file ./one.dm2 is one of the input files\n");
    EXPECT_EQ(harness::read_file(d.path("one.dm2")), one);
}

TEST(report_cli, a_report_that_cannot_be_written_is_an_error) {
    printing_dir d;
    // Descriptor 1 is pointed at /dev/full, where writes fail for lack of space. Output is usually
    // buffered, so such a failure may appear only at the final flush, and the program has to check
    // that too.
    auto r = run_vorlix({"-report", "one.dm2"}, d.dir.path(), [] {
        int full = open("/dev/full", O_WRONLY);
        if (full >= 0) dup2(full, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not write standard output\n");
}

TEST(report_cli, the_run_s_time_counts_its_minutes) {
    // three levels whose clocks (statistics 26 to 23: minutes, tens, seconds, tenths) stop at
    // 0:45.3, 1:05.0 and 0:30.9: the run took 2:21.2
    scratch_dir dir;
    // Seconds are passed as two digits, the way the statistics carry them: level(0, 4, 5, 3) is
    // 0:45.3.
    auto level = [](int minutes, int tens, int seconds, int tenths) {
        return demo({block({serverdata("baseq2", 0, "Base"), configstring(33, "maps/base1.bsp")}),
                     block({frame(1, -1), playerinfo_stats({{26, minutes}, {25, tens}, {24, seconds}, {23, tenths}}), packetentities({})})});
    };
    harness::write_file(dir.file("run.dm2"), harness::join_levels({level(0, 4, 5, 3), level(1, 0, 5, 0), level(0, 3, 0, 9)}));
    auto r = run_vorlix({"-stats=%time %runtime", "run.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The second column carries over the minute: 45.3 + 65.0 = 110.3 s, or 1:50.3, and 30.9 s more
    // make 141.2 s, or 2:21.2.
    EXPECT_EQ(r.out, "0:45.3 0:45.3\n1:05.0 1:50.3\n0:30.9 2:21.2\n");
}

TEST(report_cli, the_play_time_is_what_json_calls_duration) {
    // generated levels of 60, 90 and 40 frames, then the recorded demos
    scratch_dir dir;
    // Ten frames make a second, so 60, 90 and 40 frames last 6, 9 and 4 seconds, and the running
    // total goes 6, 15, 19.
    harness::write_file(dir.file("run.dm2"), harness::join_levels({sample_game({60, 20, 1, true}), sample_game({90, 30, 2, true}),
                                                                   sample_game({40, 10, 3, false})}));
    auto r = run_vorlix({"-stats=%level %playtime %runplaytime", "run.dm2"}, dir.path());
    EXPECT_EQ(r.out, "1 0:06.0 0:06.0\n2 0:09.0 0:15.0\n3 0:04.0 0:19.0\n");
    for (const std::string& path : harness::real_demos()) {
        SCOPED_TRACE(path);
        const auto facts = nlohmann::json::parse(run_vorlix({"-json", path}).out);
        // Rounded, not cut off: a decimal fraction times ten can land just below the whole number
        // and would lose a tenth.
        const long tenths = std::lround(facts["duration"].get<double>() * 10);
        char text[32];
        // For 75.3 s this gets 753 tenths: 753 / 600 = 1 minute, 75 % 60 = 15 seconds and 3
        // tenths, printed as 1:15.3.
        std::snprintf(text, sizeof text, "%ld:%02ld.%ld\n", tenths / 600, tenths / 10 % 60, tenths % 10);
        EXPECT_EQ(run_vorlix({"-stats=%playtime", path}).out, text);
    }
}

TEST(report_cli, a_demo_of_several_levels_is_reported_level_by_level) {
    scratch_dir dir;
    std::vector<bytes> levels = {sample_game({60, 20, 1, true}), sample_game({90, 30, 2, true}), sample_game({40, 10, 3, false})};
    harness::write_file(dir.file("run.dm2"), harness::join_levels(levels));
    // Holds only facts that a level has by itself. The place and the run totals stay out, since
    // they differ when the level is a file of its own.
    const std::string facts = "%mapname|%bspname|%game|%playername|%skill|%kills/%totalkills|%secrets/%totalsecrets|%time|%startitem|%enditem";
    auto r = run_vorlix({"-stats=" + facts + "|%level/%levels|%runtime|%runkills|%runsecrets", "run.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u);
    // each line is that level's report alone, then its place and the totals so far
    long tenths = 0;
    int kills = 0, secrets = 0;
    for (size_t k = 0; k < levels.size(); ++k) {
        SCOPED_TRACE(k);
        std::string name = "l" + std::to_string(k) + ".dm2";
        harness::write_file(dir.file(name), levels[k]);
        // Time, kills and secrets are asked for again at the end, where they can be split off and
        // added up without taking the facts apart.
        std::string alone = run_vorlix({"-stats=" + facts + "|%time|%kills|%secrets", name}, dir.path()).out;
        alone.pop_back();
        // the level's own facts, then its time, kills and secrets to add up
        std::vector<std::string> parts;
        // Running up to and including the end keeps a last field that is empty; the position then
        // moves one past the end and the loop stops.
        for (size_t at = 0, bar; at <= alone.size(); at = bar + 1) {
            bar = alone.find('|', at);
            if (bar == std::string::npos) bar = alone.size();
            parts.push_back(alone.substr(at, bar - at));
        }
        // Ten fields from the facts and three added ones. The check also guards the fixed indices
        // 10 to 12 against a fact that contains a bar.
        ASSERT_EQ(parts.size(), 13u);
        const std::string& time = parts[10];
        // Everything is summed in tenths of a second: 1:05.3 gives 600 + 50 + 3 = 653.
        tenths += std::stol(time.substr(0, time.find(':'))) * 600 + std::stol(time.substr(time.find(':') + 1, 2)) * 10 + (time.back() - '0');
        kills += std::stoi(parts[11]);
        secrets += std::stoi(parts[12]);
        char run[32];
        std::snprintf(run, sizeof run, "%ld:%02ld.%ld", tenths / 600, tenths % 600 / 10, tenths % 10);
        // Cuts the three added values and the bars before them, which leaves the facts as the
        // level printed them alone.
        std::string expected = alone.substr(0, alone.size() - time.size() - parts[11].size() - parts[12].size() - 3) + "|" +
                               std::to_string(k + 1) + "/3|" + run + "|" + std::to_string(kills) + "|" + std::to_string(secrets);
        EXPECT_EQ(lines[k], expected);
    }
    // a demo of one level prints as it always did; its place is 1 of 1
    r = run_vorlix({"-stats=%level/%levels %runtime %runkills", "l0.dm2"}, dir.path());
    // With a single level the run totals equal the level's own, so both outputs match to the
    // newline.
    std::string one = run_vorlix({"-stats=%time %kills", "l0.dm2"}, dir.path()).out;
    EXPECT_EQ(r.out, "1/1 " + one);
    // the splits template of examples/
    r = run_vorlix({"-report=" + std::string(VORLIX_SOURCE_DIR) + "/examples/splits.tpl", "run.dm2"}, dir.path());
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    // The first test looks only at the very start of the output: the last level's line must follow
    // a newline and not come first.
    EXPECT_EQ(r.out.rfind("3/3\t", 0) == std::string::npos && r.out.find("\n3/3\t") != std::string::npos, true) << r.out;
}

TEST(report_cli, json_gives_no_game_for_a_demo_of_the_base_game) {
    scratch_dir dir;
    harness::write_file(dir.file("base.dm2"), demo({block({serverdata("", 0, "q2dm1")}), block({frame(1, -1), packetentities({})})}));
    harness::write_file(dir.file("mod.dm2"), demo({block({serverdata("ctf", 0, "q2dm1")}), block({frame(1, -1), packetentities({})})}));
    // An empty game directory in the server data means the base game; it reads as null here and
    // not as an empty string.
    EXPECT_EQ(nlohmann::json::parse(run_vorlix({"-json", "base.dm2"}, dir.path()).out)["game"], nullptr);
    EXPECT_EQ(nlohmann::json::parse(run_vorlix({"-json", "mod.dm2"}, dir.path()).out)["game"], "ctf");
}

TEST(report_cli, templates_that_include_without_end_or_are_the_output_are_refused) {
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), sample_game({30, 5, 1, true}));
    // each includes the next twice, 32 deep: 2^32 includes, were there no bound on them all
    for (int k = 1; k <= 32; ++k)
        harness::write_text(dir.file("t" + std::to_string(k) + ".tpl"),
                            "%include{t" + std::to_string(k + 1) + ".tpl}%include{t" + std::to_string(k + 1) + ".tpl}");
    harness::write_text(dir.file("t33.tpl"), "x");
    auto r = run_vorlix({"-report=t1.tpl", "a.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: too many includes in t33.tpl\n");
    // 10,000 includes, the last ones the leaf's
    EXPECT_GT(r.out.size(), 4000u);
    // 33 deep: told, with the file
    harness::write_text(dir.file("t33.tpl"), "%include{t33.tpl}");
    r = run_vorlix({"-report=t32.tpl", "a.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: include nesting too deep in t33.tpl\n");
    // the template, or a file it includes, as the -o file: refused, the file as it was
    harness::write_text(dir.file("one.tpl"), "%mapname\n");
    r = run_vorlix({"-report=one.tpl", "a.dm2", "-o", "one.tpl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: output file one.tpl is one of the input files\n");
    EXPECT_EQ(harness::read_text(dir.file("one.tpl")), "%mapname\n");
    // The output file is not named by any -report switch; it is found to be an input only by
    // following the includes.
    harness::write_text(dir.file("outer.tpl"), "%include{report.txt}");
    harness::write_text(dir.file("report.txt"), "the report before");
    r = run_vorlix({"-report=outer.tpl", "a.dm2", "-o", "report.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: output file report.txt is one of the input files\n");
    EXPECT_EQ(harness::read_text(dir.file("report.txt")), "the report before");
    // an include whose brace does not end names no file: the message names the template that
    // holds it, an included one, or the switch whose text it is
    harness::write_text(dir.file("open.tpl"), "%mapname %include{");
    harness::write_text(dir.file("outer.tpl"), "%include{open.tpl}");
    struct row {
        std::vector<std::string> args;
        const char* err;
    };
    // In the last row the braces do close but hold nothing, which counts as a missing file name as
    // well.
    for (const row& w : {row{{"-report=open.tpl", "a.dm2"}, "vorlix: could not open an include without a file name in open.tpl\n"},
                         row{{"-report=outer.tpl", "a.dm2"}, "vorlix: could not open an include without a file name in open.tpl\n"},
                         row{{"-stats=%include {}", "a.dm2"}, "vorlix: could not open an include without a file name in -stats\n"}}) {
        r = run_vorlix(w.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, w.err);
    }
}
