// What a failed or interrupted run leaves: every file as it was. Bytes after the end marker,
// inputs that are no regular files, reports whose writing fails, -split interrupted or beaten
// to a name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {
// A demo of two joined games, so that -split makes two pieces, ep-1.dm2 and ep-2.dm2. With the
// reads slowed down it also keeps the program busy long enough for a test to step in halfway.
bytes two_levels() { return harness::join_levels({sample_game({400, 30, 1, true}), sample_game({400, 30, 2, true})}); }
}  // namespace

// The second demo starts right after the first one's end marker. A rewrite has to carry its bytes
// along, while the counts of -check and the reports stop at the marker.
TEST(nothing_lost, bytes_after_the_end_marker_are_kept_and_told) {
    scratch_dir dir;
    bytes a = sample_game({50, 10, 1, true}), b = sample_game({40, 10, 2, false});
    bytes both = cat({a, b});
    harness::write_file(dir.file("c.dm2"), both);
    auto r = run_vorlix({"-nop", "c.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::read_file(dir.file("c.dm2")) == both);
    r = run_vorlix({"-check", "c.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Block count and largest block are worked out from the first demo alone. If the walk ran on
    // into the second, both numbers and the 50 frames would come out differently.
    auto blocks = harness::split_blocks(a);
    size_t largest = 0;
    for (const bytes& block : blocks) largest = std::max(largest, block.size());
    EXPECT_EQ(r.out, "c.dm2: ok (protocol 34, " + std::to_string(blocks.size()) + " blocks, 50 frames 1 to 50, 1 level, largest block " +
                         std::to_string(largest) + " bytes, " + std::to_string(b.size()) + " bytes after the end marker)\n");
    r = run_vorlix({"-json", "c.dm2"}, dir.path());
    EXPECT_EQ(nlohmann::json::parse(r.out)["trailing_bytes"], b.size());
    harness::write_file(dir.file("a.dm2"), a);
    r = run_vorlix({"-json", "a.dm2"}, dir.path());
    // Without a tail the field is still there with the value 0, so a reader of the JSON needn't
    // handle its absence.
    EXPECT_EQ(nlohmann::json::parse(r.out)["trailing_bytes"], 0);
}

// Reading /dev/zero has no end, and opening a pipe for reading waits until somebody writes to it.
// The program therefore has to look at the kind of file before it reads, or this test would hang
// instead of failing.
TEST(nothing_lost, inputs_that_are_no_regular_files_are_refused_at_once) {
    scratch_dir dir;
    // ASSERT and not EXPECT: without the pipe the last input would be a missing file, which is
    // another error.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    for (const char* input : {"/dev/zero", "/dev/null", "pipe"}) {
        for (const char* mode : {"-check", "-nop", "-report"}) {
            SCOPED_TRACE(std::string(mode) + " " + input);
            std::vector<std::string> args = {mode, input};
            // -nop would otherwise write over its input. With -o it has a new name to write to,
            // and the listing at the end shows that out.dm2 wasn't made either.
            if (std::string(mode) == "-nop") args.insert(args.end(), {"-o", "out.dm2"});
            auto r = run_vorlix(args, dir.path());
            EXPECT_EQ(r.status, 1);
            // -check gives its verdict on standard output, after the name of the input; the other
            // modes report on standard error.
            if (std::string(mode) == "-check")
                EXPECT_EQ(r.out, std::string(input) + ": couldn't open " + input + ": not a regular file\n");
            else
                EXPECT_EQ(r.err, std::string("vorlix: couldn't open ") + input + ": not a regular file\n");
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pipe"});
}

// Forty demos make a report longer than the 8,192 bytes the program is allowed to write to a file,
// so the writing fails partway, after some of it has gone through.
TEST(nothing_lost, a_report_whose_writing_fails_keeps_the_old_one) {
    scratch_dir dir;
    std::vector<std::string> args = {"-report"};
    for (int k = 0; k < 40; ++k) {
        std::string name = std::string("d").append(std::to_string(k)).append(".dm2");
        harness::write_file(dir.file(name), sample_game({20, 5, static_cast<uint32_t>(k + 1), true}));
        args.push_back(name);
    }
    harness::write_text(dir.file("rep.txt"), "the old report\n");
    args.insert(args.end(), {"-o", "rep.txt"});
    // The limit belongs to the process that runs the program. A write past RLIMIT_FSIZE raises
    // SIGXFSZ, which ends a process by default; only where that signal is ignored or handled does
    // the write return the "File too large" expected below.
    auto r = run_vorlix(args, dir.path(), [] {
        rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not write rep.txt: File too large\n");
    EXPECT_EQ(harness::read_text(dir.file("rep.txt")), "the old report\n");
    // The 40 demos and the old report: no partial report is left beside them.
    EXPECT_EQ(dir.entries().size(), 41u);
}

// Two ways to stop a split halfway, by a signal and by a name that gets taken. In both the
// directory has to end up without a single piece of it.
TEST(nothing_lost, split_is_all_or_nothing) {
    // interrupted: the pieces put in place go again
    for (int sig : {SIGTERM, SIGINT}) {
        scratch_dir dir;
        harness::write_file(dir.file("ep.dm2"), two_levels());
        auto running = harness::start_vorlix({"-split", "-bestdelta", "ep.dm2"}, dir.path(), [] { harness::slow_reads_in_child(30000); });
        // Waits up to about two seconds, in steps of 2 ms, for the program to have a new file
        // under way. A signal sent earlier could arrive before there is anything to clean up, and
        // the test would show nothing.
        for (int k = 0; k < 1000 && !harness::writing_new_file(running.pid(), dir.path()); ++k) usleep(2000);
        kill(running.pid(), sig);
        // The shell's way of telling a death by signal: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(running.finish().status, 128 + sig);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"ep.dm2"});
    }
    // a name taken while the pieces are made is never written over, and no piece is left
    scratch_dir dir;
    harness::write_file(dir.file("ep.dm2"), two_levels());
    auto running = harness::start_vorlix({"-split", "ep.dm2"}, dir.path(), [] { harness::slow_reads_in_child(30000); });
    for (int k = 0; k < 1000 && !harness::writing_new_file(running.pid(), dir.path()); ++k) usleep(2000);
    // The name was free when the run began, so a look at the start isn't enough: the program has
    // to notice the file when it puts the piece in place.
    harness::write_text(dir.file("ep-2.dm2"), "mine");
    auto r = running.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: ep-2.dm2 already exists\n");
    // ep-1.dm2 is missing although its own name was free, because one piece that can't be placed
    // takes back the others.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ep-2.dm2", "ep.dm2"}));
    EXPECT_EQ(harness::read_text(dir.file("ep-2.dm2")), "mine");
}

TEST(nothing_lost, a_signal_once_the_last_piece_is_in_place_finds_the_split_done) {
    // the pieces in place, their folder on its way to the disk: the split is done, and the
    // signal ends nothing
    for (int sig : {SIGINT, SIGTERM}) {
        scratch_dir dir;
        harness::write_file(dir.file("ep.dm2"), two_levels());
        // The delay is set for the program's process only. It holds the program in its last step,
        // after the pieces have their names, so that the test has time to see them and send the
        // signal before the process ends.
        auto running = harness::start_vorlix({"-split", "ep.dm2"}, dir.path(), [] {
            harness::fail_in_child("nothing");
            setenv("VORLIX_FSYNC_DELAY_US", "400000", 1);
        });
        for (int k = 0; k < 1000 && dir.entries().size() < 3; ++k) usleep(2000);
        // The names are checked and not just counted, since the signal may go out only when both
        // pieces stand under their final names.
        ASSERT_EQ(dir.entries(), (std::vector<std::string>{"ep-1.dm2", "ep-2.dm2", "ep.dm2"}));
        kill(running.pid(), sig);
        const auto r = running.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ep-1.dm2", "ep-2.dm2", "ep.dm2"}));
        // each piece whole: what a split that no signal reached writes
        scratch_dir calm;
        harness::write_file(calm.file("ep.dm2"), two_levels());
        ASSERT_EQ(run_vorlix({"-split", "ep.dm2"}, calm.path()).status, 0);
        for (const char* piece : {"ep-1.dm2", "ep-2.dm2"})
            EXPECT_TRUE(harness::read_file(dir.file(piece)) == harness::read_file(calm.file(piece))) << piece;
    }
}

TEST(nothing_lost, an_input_replaced_during_the_run_is_not_written_over) {
    scratch_dir dir;
    bytes input = sample_game({400, 30, 1, true});
    harness::write_file(dir.file("a.dm2"), input);
    auto running = harness::start_vorlix({"-bestdelta", "a.dm2"}, dir.path(), [] { harness::slow_reads_in_child(30000); });
    for (int k = 0; k < 1000 && !harness::writing_new_file(running.pid(), dir.path()); ++k) usleep(2000);
    // another program puts its own file in the demo's place
    harness::write_text(dir.file("new"), "another file");
    // rename() swaps the file behind the name in one step. The program still has the old file
    // open, but a.dm2 now leads to another one, which it must notice before it puts its output
    // there.
    ASSERT_EQ(rename(dir.file("new").c_str(), dir.file("a.dm2").c_str()), 0);
    auto r = running.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: warning: could not overwrite a.dm2: changed during the run\n");
    EXPECT_EQ(harness::read_text(dir.file("a.dm2")), "another file");
    // the rewritten demo is kept too, under its hidden name
    auto names = dir.entries();
    // The replaced input and the program's own output. The dot sorts before "a", so the hidden
    // name comes first.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".vorlix.", 0), 0u);
    EXPECT_EQ(run_vorlix({"-check", names[0]}, dir.path()).status, 0);
}

// The file behind the name stays the same one here, so a comparison of identity alone would miss
// the change. Appending changes the size; writing in place keeps the size and leaves only the time
// to tell.
TEST(nothing_lost, a_demo_written_to_during_the_run_is_not_written_over) {
    // the same file, grown or rewritten in place by another program: its size or times tell
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "appended" : "written in place");
        scratch_dir dir;
        bytes input = sample_game({400, 30, 1, true});
        harness::write_file(dir.file("a.dm2"), input);
        auto running = harness::start_vorlix({"-bestdelta", "a.dm2"}, dir.path(), [] { harness::slow_reads_in_child(30000); });
        for (int k = 0; k < 1000 && !harness::writing_new_file(running.pid(), dir.path()); ++k) usleep(2000);
        bytes theirs = input;
        if (append) {
            theirs.insert(theirs.end(), {1, 2, 3});
        } else {
            // Flipping one bit is sure to give another byte, whatever stood there.
            theirs[100] ^= 1;
            usleep(20000);  // a modification time the file system tells from the first
        }
        {
            // "ab" and "r+b" both leave the existing contents in place, where "wb" would empty the
            // file first. The inner braces end with the file closed, so the change is on its way
            // before the program is waited for.
            FILE* f = fopen(dir.file("a.dm2").c_str(), append ? "ab" : "r+b");
            ASSERT_NE(f, nullptr);
            if (append) {
                fwrite(theirs.data() + input.size(), 1, 3, f);
            } else {
                fseek(f, 100, SEEK_SET);
                fputc(theirs[100], f);
            }
            fclose(f);
        }
        auto r = running.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: warning: could not overwrite a.dm2: changed during the run\n");
        EXPECT_TRUE(harness::read_file(dir.file("a.dm2")) == theirs);
        EXPECT_EQ(dir.entries().size(), 2u);
    }
}

TEST(nothing_lost, truncate_never_turns_blocks_of_no_bytes_into_an_empty_demo) {
    // 4,096 bytes of zeros read as 1,024 blocks of no bytes and no end marker: no serverdata, and
    // -truncate would leave an end marker alone; a block of bytes before the cut keeps its demo
    struct row {
        const char* what;
        bytes input;
        std::string check;  // after "PATH: "
        int truncate_status;
        std::string truncate_err;
    };
    // In the last row the nop block takes 5 bytes and the eight zeros are two more blocks of no
    // bytes, which makes three blocks and 13 bytes; the 7 is the stray byte 14. One block with
    // bytes in it is enough for -truncate to accept that file.
    const std::vector<row> rows = {
        {"zeros", bytes(4096, 0), "not a demo (no serverdata)\n", 1, "vorlix: not a demo: z.dm2 has no serverdata\n"},
        {"one empty block, cut", bytes{0, 0, 0, 0, 5}, "not a demo (no serverdata)\n", 1,
         "vorlix: not a demo: z.dm2 has no serverdata\n"},
        {"a block, then zeros", cat({block({nop()}), bytes(8, 0), bytes{7}}),
         "cut short after block 3 (byte 13 of 14); -truncate completes it\n", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        harness::write_file(dir.file("z.dm2"), r.input);
        // -check comes first because it only reads. After a -truncate that succeeds, the file
        // would no longer be the damaged one.
        const auto check = run_vorlix({"-check", "z.dm2"}, dir.path());
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.out, "z.dm2: " + r.check);
        const auto truncated = run_vorlix({"-truncate", "z.dm2"}, dir.path());
        EXPECT_EQ(truncated.status, r.truncate_status);
        EXPECT_EQ(truncated.err, r.truncate_err);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"z.dm2"});
        // Only a refused file has to keep its bytes; the row that succeeds is rewritten under its
        // own name.
        if (r.truncate_status != 0) {
            EXPECT_TRUE(harness::read_file(dir.file("z.dm2")) == r.input);
        }
    }
}
