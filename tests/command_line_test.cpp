// The command line through the real binary: each case its arguments, status, and output.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "driver/switches.hpp"
#include "support/demo_builder.hpp"
#include "support/harness.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// The usage text from the switch table: the heading, a line a row, the help line and the date.
std::string usage_from_the_rows() {
    std::string text = "vorlix - demo manipulation utility\n\nUsage: vorlix [switches] files [-o outfile]\n\n    Possible switches:\n";
    // The table ends at a row whose name is null. Since the expected text is built from the same
    // rows, a new switch needs no edit here, but the heading, the help line and the date are
    // literals that must change together with the program's own text.
    for (const vorlix::switch_record* row = vorlix::optname; row->name; ++row) text += std::string("\t") + row->help + "\n";
    return text + "\t--help, --version: print this text, or the version\n\t\n2026-12-22 the vorlix authors\n";
}

bytes sample_demo() {
    // Later tests lean on these contents: the "hand 2" command gives -hand something to take out,
    // the "baseq2" game name gives -game something to rewrite, and the single frame 10 is what the
    // -range cases are measured against.
    return demo({block({serverdata("baseq2", 1, "q2dm1"), configstring(33, "maps/q2dm1.bsp"),
                        stufftext("hand 2\n")}),
                 block({frame(10, -1), playerinfo(0, {}, 0, {}), packetentities({})})});
}

// A directory holding the demos a and b, compared against their bytes after each run.
struct workspace {
    scratch_dir dir;
    bytes a = sample_demo();
    bytes b = demo({block({stufftext("hand 0\n")})});
    // Members are initialised in the order they are declared, so the directory and both byte
    // strings exist before the files are written.
    workspace() {
        harness::write_file(dir.file("a"), a);
        harness::write_file(dir.file("b"), b);
    }
    // Takes in also the names of the files that a run was expected to add. A temporary file left
    // behind, or an output made under a wrong name, fails the last check because the whole
    // directory listing is compared.
    void expect_untouched(const std::vector<std::string>& also = {}) const {
        EXPECT_EQ(harness::read_file(dir.file("a")), a);
        EXPECT_EQ(harness::read_file(dir.file("b")), b);
        std::vector<std::string> names = {"a", "b"};
        names.insert(names.end(), also.begin(), also.end());
        // The comparison depends on order and the listing is expected sorted, so the added names
        // are merged in: {"c", "y"} gives a, b, c, y.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.entries(), names);
    }
};

// The message leaves out the leading "vorlix: " and the final newline, which the test adds. Where
// a refusal prints a second line, the message carries that line's own "vorlix: " prefix.
struct refusal {
    std::vector<std::string> args;
    std::string message;
};

}  // namespace

TEST(command_line, no_arguments_print_the_usage_text) {
    auto r = run_vorlix({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage_from_the_rows());
    EXPECT_EQ(r.out, "");
    // each row's line names its switch, with its value as the switch takes one
    size_t rows = 0;
    // The count goes up with the row in the loop header, so after the loop it holds the number of
    // rows before the null name.
    for (const vorlix::switch_record* row = vorlix::optname; row->name; ++row, ++rows) {
        SCOPED_TRACE(row->name);
        std::string help = row->help, name = row->name;
        // The assertion must stop the test here: substr throws if the name is longer than the help
        // text, and a match proves that it is not.
        ASSERT_EQ(help.compare(0, name.size(), name), 0);
        // Takes up to three characters after the name, enough to tell the forms apart. For "-nop:
        // pass demos" they are ": p", for "-clips=<kind" they are "=<k", and a switch whose value
        // may be left out shows "[=<".
        std::string after = help.substr(name.size(), 3);
        if (!row->argument)
            EXPECT_EQ(after[0], ':');
        else
            EXPECT_TRUE(after.substr(0, 2) == "=<" || after == "[=<") << after;
    }
    // The count is fixed, so adding or removing a switch has to be matched here even though the
    // usage text follows the table by itself.
    EXPECT_EQ(rows, 31u);
    // the new switches stand after -nop, in the order they came
    EXPECT_NE(r.err.find("\t-nop: pass demos through unchanged\n\t-clips=<kind,before,after>: write a demo around each event of a kind\n"
                           "\t-pov=<xx>: write a player's view of a server recording (all: every player; with -clips, its clips)\n"),
              std::string::npos);
}

TEST(command_line, refusals_leave_every_file_as_it_was) {
    // Values long enough to be refused. For -chain, 1390 characters is one more than the longest
    // value accepted in accepted_edges_of_the_checks. A case below refuses ten characters together
    // with -blocksize=20, so the limit also depends on the block size.
    std::string long_hand(1393, 'x');
    std::string long_chain(1390, 'x');
    // Many rows hold more than one mistake, and the message fixes which is told first. Bad values
    // and unknown switches are told in argument order: "-setfov=0 -foo" complains of -setfov,
    // "-foo -setfov=0" of -foo. Both come before clashes between switches and before a file that
    // cannot be opened. A missing input is told before a missing name for -o, as "-game -o" shows.
    std::vector<refusal> cases = {
        {{"-blocksize=2000", "a"}, "nothing to do"},
        {{"a"}, "nothing to do"},
        {{"-report", "-game", "a"}, "incompatible switches -report and -game"},
        {{"-game=x", "-nop", "-check", "-report", "a"}, "incompatible switches -game and -check"},
        {{"-json", "-check", "-report", "a"}, "conflicting switches -json and -check"},
        {{"-check", "-stats=x", "a"}, "conflicting switches -check and -stats"},
        {{"-range=1:5", "-split", "a"}, "conflicting switches -range and -split"},
        {{"-game", "a", "-o"}, "-o without argument"},
        {{"-split", "a", "-o", ""}, "bad value for switch -o: ''"},
        {{"-nop", "a", "-o", "--", ""}, "bad value for switch -o: ''"},
        {{"-game", "-o"}, "no input files"},
        {{"-game", "a", "b", "-o", "c"}, "output file specified with more than one input file"},
        {{"-foo=bar", "a"}, "unknown switch -foo\nvorlix: did you mean -fov?"},
        {{"-bestdetla", "a"}, "unknown switch -bestdetla\nvorlix: did you mean -bestdelta?"},
        {{"--versoin", "a"}, "unknown switch --versoin\nvorlix: did you mean --version?"},
        {{"-xyzzy", "a"}, "unknown switch -xyzzy"},
        {{"-nop=1", "a"}, "switch -nop needs no args"},
        {{"-stats", "a"}, "switch -stats needs arg"},
        {{"-o=x", "a"}, "unknown switch -o\nvorlix: did you mean -fov?"},
        {{"-Nop", "a"}, "unknown switch -Nop\nvorlix: did you mean -nop?"},
        {{"-blocksize=0", "-nop", "a"}, "blocksize must be non-negative"},
        {{"-blocksize=abc", "-nop", "a"}, "bad value for switch -blocksize: abc"},
        {{"-blocksize=2000x", "-nop", "a"}, "bad value for switch -blocksize: 2000x"},
        {{"-blocksize=4294967295", "-nop", "a"}, "bad value for switch -blocksize: 4294967295"},
        {{"-blocksize=2147483648", "-nop", "a"}, "bad value for switch -blocksize: 2147483648"},
        {{"-undelta", "-bestdelta", "a"}, "conflicting switches -undelta and -bestdelta"},
        {{"-delta", "-delta", "a"}, "conflicting switches -delta and -delta"},
        {{"-fov", "-undelta", "-delta", "a"}, "conflicting switches -undelta and -delta"},
        {{"-fov", "-bestdelta", "-delta", "a"}, "conflicting switches -bestdelta and -delta"},
        {{"-hand=" + long_hand, "a"}, "bad value for switch -hand: " + long_hand},
        {{"-chain=" + long_chain, "a"}, "switch -chain arg too long"},
        {{"-blocksize=20", "-chain=1234567890", "a"}, "switch -chain arg too long"},
        {{"-nop", "missing.dm2"}, "couldn't open missing.dm2: No such file or directory"},
        {{"-nop", "."}, "couldn't open .: Is a directory"},
        {{"-report", "missing.dm2"}, "couldn't open missing.dm2: No such file or directory"},
        // every value is checked as it is read, before anything else
        {{"-setfov=abc", "a"}, "bad value for switch -setfov: abc"},
        {{"-setfov=0", "a"}, "bad value for switch -setfov: 0"},
        {{"-setfov=180", "a"}, "bad value for switch -setfov: 180"},
        {{"-setfov=90", "-setfov=300", "a"}, "bad value for switch -setfov: 300"},
        {{"-setfov=-1", "a"}, "bad value for switch -setfov: -1"},
        {{"-hand=1; quit", "a"}, "bad value for switch -hand: 1; quit"},
        {{"-hand=", "a"}, "bad value for switch -hand: "},
        {{"-range=400:100", "a"}, "bad value for switch -range: 400:100"},
        {{"-range=5:5", "a"}, "bad value for switch -range: 5:5"},
        {{"-range=a:b", "a"}, "bad value for switch -range: a:b"},
        {{"-range=1:2:3", "a"}, "bad value for switch -range: 1:2:3"},
        {{"-jobs=abc", "-nop", "a"}, "bad value for switch -jobs: abc"},
        {{"-jobs=4097", "-nop", "a"}, "bad value for switch -jobs: 4097"},
        {{"-game=", "a"}, "bad value for switch -game: "},
        {{"-game=..", "a"}, "bad value for switch -game: .."},
        {{"-game=a/b", "a"}, "bad value for switch -game: a/b"},
        {{"-game=" + std::string(64, 'g'), "a"}, "bad value for switch -game: " + std::string(64, 'g')},
        {{"-chain=a;quit", "a"}, "bad value for switch -chain: a;quit"},
        {{"-chain=a\"b", "a"}, "bad value for switch -chain: a\"b"},
        // control bytes in a value are shown, never sent to the terminal
        {{"-chain=a\nb", "a"}, "bad value for switch -chain: a\\x0ab"},
        {{"-game=\x1b]0;owned\x07", "a"}, "bad value for switch -game: \\x1b]0;owned\\x07"},
        {{"-nop", "no\x1b[2Jsuch\x7f.dm2"}, "couldn't open no\\x1b[2Jsuch\\x7f.dm2: No such file or directory"},
        {{"-setfov=0", "-foo", "a"}, "bad value for switch -setfov: 0"},
        {{"-foo", "-setfov=0", "a"}, "unknown switch -foo\nvorlix: did you mean -fov?"},
        {{"-setfov=0", "-report", "-game", "missing"}, "bad value for switch -setfov: 0"},
        // after "--" every argument is a file
        {{"-nop", "--", "-o"}, "couldn't open -o: No such file or directory"},
        {{"-nop", "--", "--help"}, "couldn't open --help: No such file or directory"},
        {{"-nop", "a", "-o", "nosuchdir/out"}, "could not create temporary file for nosuchdir/out: No such file or directory"},
    };
    for (const auto& c : cases) {
        // A new workspace for each case, so that a file changed by one case cannot make the next
        // one fail or pass.
        workspace w;
        std::string line;
        // The joined arguments go into the failure trace, because many cases start with the same
        // switch.
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // The run starts inside the workspace, so the bare names in the arguments, and in the
        // messages that repeat them, need no directory part.
        auto r = run_vorlix(c.args, w.dir.path());
        EXPECT_EQ(r.status, 1);
        // The whole error output is compared, so an extra line, or a missing "did you mean" hint,
        // fails the case.
        EXPECT_EQ(r.err, "vorlix: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
        w.expect_untouched();
    }
}

TEST(command_line, accepted_edges_of_the_checks) {
    std::string chain(1389, 'x');
    // These stand just inside the limits whose other side is refused above: -setfov takes 1 and
    // 179 but not 0 or 180, and -jobs takes 0 and 4096 but not 4097. Repeating -nop is accepted,
    // while repeating -delta alone is a conflict.
    std::vector<std::vector<std::string>> cases = {
        {"-hand=2", "a"},             {"-chain=" + chain, "a"},   {"-fov", "-undelta", "a"},
        // the demo's one frame is number 10
        {"-range=5", "a"},            {"-range=:11", "a"},        {"-range=5:", "a"},
        {"-range=10:11", "a"},          {"-game", "a"},             {"-game=my-mod_2.x", "a"},
        {"-setfov", "a"},             {"-setfov=1", "a"},         {"-setfov=179", "a"},
        {"-nop", "-nop", "a"},        {"-jobs=0", "-nop", "a"},   {"-jobs=4096", "-nop", "a"},
        {"-nop", "--", "a"},          {"-nop", "a", "--"},
        // -fov and -range imply -delta: given twice, it is still the one mode
        {"-fov", "-delta", "-delta", "a"}, {"-range=10:11", "-delta", "-delta", "a"},
        {"-cut=,0:01", "-delta", "-delta", "a"},
    };
    for (const auto& c : cases) {
        workspace w;
        SCOPED_TRACE(c[0]);
        auto r = run_vorlix(c, w.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Only the names are compared, not the bytes: without -o the run writes back over a, and
        // several of these switches change it. The check is that no extra file stays behind.
        EXPECT_EQ(w.dir.entries(), (std::vector<std::string>{"a", "b"}));
    }
}

TEST(command_line, output_path_rules) {
    workspace w;
    // -o -game c a: c is the output, a the only input
    auto r = run_vorlix({"-o", "-game", "c", "a"}, w.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(w.dir.file("a")), w.a);
    bytes c = harness::read_file(w.dir.file("c"));
    EXPECT_NE(c, w.a);
    // The serverdata message holds the game name as text, so going from six characters to eight
    // lengthens the file by exactly two bytes and nothing else changes size.
    EXPECT_EQ(c.size(), w.a.size() + 2);  // "baseq2" became "tallymod"

    // With two -o switches the later one counts: y receives the demo, and x is neither created nor
    // read as an input.
    r = run_vorlix({"-o", "x", "-o", "y", "-nop", "a"}, w.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(w.dir.file("y")), w.a);
    // The c here is left over from the first run. That x is not in the list is what proves the
    // first -o had no effect.
    w.expect_untouched({"c", "y"});
}

TEST(command_line, several_inputs_print_one_processing_line_each) {
    workspace w;
    // With no -o each input is written back over itself, and -nop must give the same bytes, so
    // both files can still be compared with what the workspace wrote.
    auto r = run_vorlix({"-nop", "a", "b"}, w.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "processing a\nprocessing b\n");
    EXPECT_EQ(r.err, "");
    w.expect_untouched();

    // With one input there is nothing to tell apart, so the progress line is not printed.
    r = run_vorlix({"-nop", "a"}, w.dir.path());
    EXPECT_EQ(r.out, "");
}

TEST(command_line, an_error_in_a_later_file_keeps_the_earlier_ones_done) {
    workspace w;
    // Three bytes cannot even hold the four-byte length that starts a block in this demo format,
    // so no complete block can be found.
    harness::write_file(w.dir.file("bad"), {5, 0, 0});
    // The broken file stands in the middle so that both sides show: a before it is rewritten, and
    // b after it is never reached, which is why no "processing b" line is expected.
    auto r = run_vorlix({"-hand", "a", "bad", "b"}, w.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "processing a\nprocessing bad\n");
    EXPECT_EQ(r.err, "vorlix: read error in bad: not a demo (no complete block)\n");
    EXPECT_NE(harness::read_file(w.dir.file("a")), w.a);  // its hand command is gone
    EXPECT_EQ(harness::read_file(w.dir.file("b")), w.b);
    EXPECT_EQ(harness::read_file(w.dir.file("bad")), (bytes{5, 0, 0}));
    EXPECT_EQ(w.dir.entries(), (std::vector<std::string>{"a", "b", "bad"}));
}

TEST(command_line, an_output_folder_takes_the_demo_under_the_input_s_name) {
    workspace w;
    ASSERT_EQ(mkdir(w.dir.file("out").c_str(), 0755), 0);
    // A file already in the folder, there to show that writing into the folder leaves its other
    // contents alone.
    harness::write_text(w.dir.file("out/keep"), "x");
    const bytes input = harness::read_file(w.dir.file("a"));
    // an existing folder, or a name ending in "/"
    for (const char* output : {"out", "out/"}) {
        SCOPED_TRACE(output);
        auto r = run_vorlix({"-nop", "a", "-o", output}, w.dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(harness::read_file(w.dir.file("out/a")) == input);
        EXPECT_EQ(harness::read_text(w.dir.file("out/keep")), "x");
        // Removed so that the second spelling has to write the file again instead of passing on
        // the first one's result. It also leaves the folder holding only keep, which the last
        // check relies on.
        unlink(w.dir.file("out/a").c_str());
    }
    // a folder that is not there is said, nothing written
    auto r = run_vorlix({"-nop", "a", "-o", "none/"}, w.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not create temporary file for none/a: No such file or directory\n");
    // the folder the input lies in: the input replaced where it still stands as read
    r = run_vorlix({"-game=x", "a", "-o", "."}, w.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(harness::read_file(w.dir.file("a")) == input);
    EXPECT_EQ(w.dir.entries(), (std::vector<std::string>{"a", "b", "out"}));
    EXPECT_EQ(harness::entries_of(w.dir.file("out")), std::vector<std::string>{"keep"});
}

TEST(command_line, an_output_path_that_is_no_regular_file_is_left_alone) {
    // a demo must not take the place of a pipe or a device (think of -o /dev/null as root)
    workspace w;
    // Nobody reads this pipe. Opening a pipe for writing normally waits for a reader, so a program
    // that simply opened its output could hang here instead of refusing.
    ASSERT_EQ(mkfifo(w.dir.file("pipe").c_str(), 0644), 0);
    auto r = run_vorlix({"-nop", "a", "-o", "pipe"}, w.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not create pipe: not a regular file\n");
    struct stat st;
    ASSERT_EQ(lstat(w.dir.file("pipe").c_str(), &st), 0);
    // The error message alone would not show that the pipe was kept. Renaming a finished demo over
    // it would leave a regular file under the same name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    w.expect_untouched({"pipe"});
}

TEST(command_line, a_failing_call_says_why) {
    // Unlike in refusal, err is the complete error output, with prefix and newline. The call is
    // the name given to fail_in_child.
    struct failing_call {
        const char* call;
        std::vector<std::string> args;
        std::string err;
    };
    // Each step of writing a file fails in turn, and the message names the destination the user
    // knows, not the temporary file. So a failed create without -o speaks of a, and with "-o
    // r.txt" it speaks of r.txt, for a demo and for a printed report alike.
    for (const auto& c : std::vector<failing_call>{
             {"create", {"-hand=1", "a"}, "vorlix: could not create temporary file for a: Permission denied\n"},
             {"create", {"-report", "a", "-o", "r.txt"}, "vorlix: could not create temporary file for r.txt: Permission denied\n"},
             {"fdatasync", {"-hand=1", "a", "-o", "out"}, "vorlix: could not write out: Input/output error\n"},
             {"write", {"-hand=1", "a"}, "vorlix: could not write a: No space left on device\n"},
             {"rename", {"-hand=1", "a", "-o", "out"}, "vorlix: could not create out: Permission denied\n"},
         }) {
        SCOPED_TRACE(std::string(c.call) + " " + c.args[0]);
        workspace w;
        // The callable passed as the third argument sets up the failure for this one run.
        auto r = run_vorlix(c.args, w.dir.path(), [&c] { harness::fail_in_child(c.call); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // No extra names are passed, so neither a half-written out nor a temporary file may remain
        // after the failure.
        w.expect_untouched();
    }
}

TEST(command_line, a_failed_rename_over_the_input_says_so) {
    scratch_dir dir;
    bytes demo_bytes = sample_demo();
    harness::write_file(dir.file("a"), demo_bytes);
    // Without -o the rename goes over the input, and the wording changes to a warning about
    // overwriting. The status is still 1, as for the other failed calls.
    auto r = run_vorlix({"-hand=1", "a"}, dir.path(), [] { harness::fail_in_child("rename"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: warning: could not overwrite a: Permission denied\n");
    EXPECT_EQ(harness::read_file(dir.file("a")), demo_bytes);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a"}));
}

TEST(command_line, printing_run_to_an_output_file) {
    workspace w;
    // Two inputs with one -o are refused for switches that write a demo, but a printing switch
    // gathers the lines of all its inputs in the one file. Nothing goes to standard output then,
    // not even the "processing" lines.
    auto r = run_vorlix({"-stats=%filename", "a", "b", "-o", "c"}, w.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::read_text(w.dir.file("c")), "a\nb\n");
    w.expect_untouched({"c"});

    // A folder after -o is accepted when a demo is written, since the demo can take the input's
    // name. A printed report is refused instead, because the path must be a regular file.
    ASSERT_EQ(mkdir(w.dir.file("d").c_str(), 0755), 0);
    r = run_vorlix({"-report", "a", "-o", "d"}, w.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not create d: not a regular file\n");
}

TEST(command_line, a_replaced_input_keeps_its_permission_bits) {
    workspace w;
    // The mode 0640 is neither the usual 0644 of a new file nor the 0600 of a private temporary
    // one, so it can hardly come out right unless it is taken from the old file.
    ASSERT_EQ(chmod(w.dir.file("a").c_str(), 0640), 0);
    auto r = run_vorlix({"-hand", "a"}, w.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(w.dir.file("a").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits, so none of those may appear either.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Giving a file to another user needs root, so this part runs only then. The two ids differ,
    // which would expose an owner and group that were swapped.
    if (geteuid() == 0) {
        // run by root over another user's demo, the demo stays that user's
        ASSERT_EQ(chown(w.dir.file("a").c_str(), 1234, 1235), 0);
        r = run_vorlix({"-nop", "a"}, w.dir.path());
        ASSERT_EQ(stat(w.dir.file("a").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1235u);
    }
}

TEST(command_line, allocation_failure_is_out_of_memory) {
    workspace w;
    // The value 2000000000 is below the 2147483648 that the switch refuses, so it passes the check
    // and the failure comes later, from the allocation itself.
    auto r = run_vorlix({"-blocksize=2000000000", "-nop", "a"}, w.dir.path(), [] {
        // 512u << 20 is 536870912 bytes, about a quarter of the block size asked for, so the
        // allocation cannot succeed. It is set as both the soft and the hard limit.
        rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
    });
#if defined(__SANITIZE_ADDRESS__)
    // Skipping returns from the test, so none of the expectations below are checked in such a
    // build.
    GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit gives";
#endif
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: out of memory\n");
    w.expect_untouched();
}

TEST(command_line, each_message_names_what_is_wrong_and_what_to_do) {
    scratch_dir dir;
    // The first block is the "largest block 25 bytes" that -check reports below: 1 byte for the
    // message type, 4 for the protocol, 4 for the server count, 1 for the demo flag, 7 for
    // "baseq2" with its zero, 2 for the player and 6 for "q2dm1" with its zero.
    harness::write_file(dir.file("x.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1")}), block({frame(1, -1), packetentities({})})}));
    // Differs from x.dm2 only in the game name, which is what makes the -join row warn about two
    // directories.
    harness::write_file(dir.file("base.dm2"), demo({block({serverdata("", 0, "q2dm1")}), block({frame(1, -1), packetentities({})})}));
    harness::write_file(dir.file("empty.dm2"), {});
    // The field name servercuont is misspelt on purpose. It stands on the second line of the text,
    // hence the "t.txt:2" in the message.
    harness::write_text(dir.file("t.txt"), "block 1 20\n  serverdata protocol=34 servercuont=1 demo=1 game=\"baseq2\" player=0 map=\"m\"\nend\n");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
        // The default lets rows that print nothing to standard output leave this field out.
        std::string out = "";
    };
    // A warning does not make a run fail, so the -join row expects status 0 with text on the error
    // output. With -check the verdict on each demo goes to standard output and only the count of
    // failures to the error output, where "demo" or "demos" follows the total.
    const row rows[] = {
        // the rules of the switches the program began with stand as they are
        {{"-blocksize=0", "-nop", "x.dm2"}, 1, "vorlix: blocksize must be non-negative\n"},
        {{"-bestdelta", "-o"}, 1, "vorlix: no input files\n"},
        {{"--help=1"}, 1, "vorlix: --help takes no value\n"},
        {{"--version=2", "x.dm2"}, 1, "vorlix: --version takes no value\n"},
        {{"-h=x"}, 1, "vorlix: -h takes no value\n"},
        {{"-nop", "empty.dm2"}, 1, "vorlix: read error in empty.dm2: the file is empty\n"},
        {{"-undump", "t.txt", "-o", "t.dm2"}, 1, "vorlix: t.txt:2: unknown field servercuont\n"},
        {{"-join", "x.dm2", "base.dm2", "-o", "j.dm2"}, 0, "vorlix: warning: joining demos of two game directories: x.dm2 of baseq2, base.dm2 of (none)\n"},
        {{"-check", "x.dm2"}, 0, "", "x.dm2: ok (protocol 34, 2 blocks, 1 frame 1 to 1, 1 level, largest block 25 bytes)\n"},
        {{"-check", "x.dm2", "empty.dm2"}, 1, "vorlix: 1 of 2 demos failed\n",
         "x.dm2: ok (protocol 34, 2 blocks, 1 frame 1 to 1, 1 level, largest block 25 bytes)\nempty.dm2: read error in empty.dm2: the file is empty\n"},
        {{"-check", "empty.dm2"}, 1, "vorlix: 1 of 1 demo failed\n", "empty.dm2: read error in empty.dm2: the file is empty\n"},
    };
    // The rows share one directory, so no row may change an input that a later one reads. The
    // -join row adds j.dm2, which no other row uses.
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.front() + " " + r.args.back());
        auto got = run_vorlix(r.args, dir.path());
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, r.out);
    }
}

TEST(command_line, an_output_link_to_a_file_not_made_yet_makes_it_where_it_points) {
    workspace w;
    // The link's target is a relative name that does not exist yet, and it is resolved from the
    // folder in which the link lies.
    ASSERT_EQ(symlink("made.dm2", w.dir.file("link.dm2").c_str()), 0);
    auto r = run_vorlix({"-nop", "a", "-o", "link.dm2"}, w.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::read_file(w.dir.file("made.dm2")) == w.a);
    struct stat st;
    // lstat looks at the link itself. stat would follow it to made.dm2 and report a regular file
    // even where the link was still in place.
    ASSERT_EQ(lstat(w.dir.file("link.dm2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    w.expect_untouched({"link.dm2", "made.dm2"});
}
