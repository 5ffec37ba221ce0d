// What a replace guarantees, through the binary: the new demo is on the disk before it takes
// the old one's place, a link is followed, only a regular file is replaced, a failing read is
// no end of the demo, the replaced file's mode and owner stay, a report never empties what the
// run reads, and a signal the caller ignores stays ignored.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "support/demo_builder.hpp"
#include "support/sample_game.hpp"
#include "support/harness.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// Two blocks: the first holds the server data, one configstring and the stuffed hand command, the
// second one frame. The truncate test rebuilds the first block by hand to find where the second
// starts, so a change here must be made there as well.
bytes sample() {
    return demo({block({serverdata("baseq2", 0, "q2dm1"), configstring(33, "maps/q2dm1.bsp"), stufftext("hand 0\n")}),
                 block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({entity(0x1, 3, s16(8))})})});
}
// The expected bytes come from the harness, run with the same switch on the same input, so the
// tests compare two results and hold no stored copy of the output.
bytes with_hand(const bytes& input) { return harness::rewrite({"-hand=1"}, input); }

// Asks the shell, since command -v is a shell builtin; exit status 0 means the name was found. The
// name goes into the command line unquoted, so pass a plain word.
bool has_command(const char* name) {
    std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// The mask drops the file type and keeps the set-ID and sticky bits with the permissions, so a
// regular file with st_mode 0100600 gives 0600. Links are followed. A failed stat gives 0, the
// same as a file with no permissions.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Hidden names are listed too, so a temporary file left behind shows up in a comparison. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    // readdir returns names in no set order; sorting lets callers compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The newline is dropped from each line, and a last line without one still counts. Empty text
// gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

namespace {
// What a trace of the file operations shows of a run: each flush of a new file, each placement
// (a rename, or a link to the final name), each flush of a directory, with its directory.
struct file_event {
    std::string call;  // "fdatasync", "place", "fsync"
    std::string where;  // the directory, for places and directory flushes
};

// Parses the output of strace -f -y, in which a process number stands before the call and a
// descriptor is printed with its path, as in 7</tmp/s/d1>. Events keep the order of the trace,
// which is what the test below judges.
std::vector<file_event> file_events(const std::string& trace) {
    std::vector<file_event> events;
    for (const auto& line : lines_of(trace)) {
        // When calls overlap, strace prints one as an unfinished line with the arguments and a
        // later resumed line. Without this skip, the resumed half of a renameat would match below
        // and be parsed as a second placement with no arguments.
        if (line.find("resumed>") != std::string::npos) continue;
        // Returns the text between the next pair of angle brackets at or after from: for
        // fsync(7</tmp/s/d1>) it gives /tmp/s/d1.
        auto path_after = [&line](size_t from) {
            size_t open = line.find('<', from), close = line.find('>', open);
            return line.substr(open + 1, close - open - 1);
        };
        if (line.find(" fdatasync(") != std::string::npos) {
            // The directory stays empty because the test just counts these flushes.
            events.push_back({"fdatasync", ""});
        } else if (line.find(" fsync(") != std::string::npos) {
            events.push_back({"fsync", path_after(line.find(" fsync("))});
        } else if (line.find(" renameat") != std::string::npos || line.find(" linkat(") != std::string::npos) {
            // the third argument is the directory of the new name, the fourth the name
            size_t third = line.find(", ", line.find(", ") + 2);
            // For renameat(5</s/d2>, ".vorlix.x", 5</s/d2>, "out.dm2") third is the position of
            // the second comma, and the next comma leads to the quote before out.dm2. The rest of
            // the line stays attached to name, which does no harm to a prefix test. A file name
            // containing a comma and a space would shift the count.
            std::string name = line.substr(line.find('"', line.find(", ", third + 2)) + 1);
            if (name.rfind(".vorlix.", 0) == 0) continue;  // a hidden name, not yet in place
            events.push_back({"place", path_after(third)});
        }
    }
    return events;
}
}  // namespace

// Runs the binary under strace in several modes, turns the trace into events and checks their
// order around each placement.
TEST(replace, each_new_file_reaches_the_disk_before_it_is_put_in_place_and_its_directory_after) {
    if (!has_command("strace")) GTEST_SKIP() << "strace is not installed";
    struct traced {
        std::string mode;
        // Joined with spaces into a shell command, so no argument may need quoting.
        std::vector<std::string> args;
        // One for each output file: four for the batch of four demos, two for the split of a demo
        // with two levels.
        size_t placements;
    };
    for (const traced& t : std::vector<traced>{
             {"in place", {"-hand=1", "d1/a.dm2"}, 1},
             {"to -o", {"-hand=1", "d1/a.dm2", "-o", "d2/out.dm2"}, 1},
             {"a batch across two folders", {"-jobs=2", "-hand=1", "d1/a.dm2", "d2/b.dm2", "d2/c.dm2", "d1/e.dm2"}, 4},
             {"one after another", {"-jobs=1", "-hand=1", "d1/a.dm2", "d2/b.dm2", "d2/c.dm2"}, 3},
             {"-split", {"-split", "d1/ep.dm2"}, 2},
             {"a report", {"-report", "d1/a.dm2", "-o", "d2/r.txt"}, 1},
         }) {
        SCOPED_TRACE(t.mode);
        scratch_dir dir;
        ASSERT_EQ(mkdir(dir.file("d1").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("d2").c_str(), 0755), 0);
        for (const char* name : {"d1/a.dm2", "d2/b.dm2", "d2/c.dm2", "d1/e.dm2"}) harness::write_file(dir.file(name), sample());
        harness::write_file(dir.file("d1/ep.dm2"), harness::join_levels({sample(), sample()}));
        std::string trace = dir.file("trace");
        // the leak checker of a sanitized build does not work under ptrace
        std::string command = "cd " + dir.path() + " && ASAN_OPTIONS=detect_leaks=0 strace -f -y -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat -o " +
                              trace + " " + VORLIX_BINARY;
        for (const auto& a : t.args) command += " " + a;
        // strace exits with the status of the program it traced, so 0 also means that the run
        // itself succeeded.
        ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
        std::vector<file_event> events = file_events(harness::read_text(trace));
        size_t placed = 0, flushed_files = 0;
        for (size_t k = 0; k < events.size(); ++k) {
            if (events[k].call == "fdatasync") ++flushed_files;
            if (events[k].call != "place") continue;
            ++placed;
            // every file is on the disk before one is put in place
            EXPECT_GE(flushed_files, placed);
            // its directory is flushed before anything is put in place in another one, and
            // before the run ends
            bool flushed = false;
            // Looks ahead from the placement to the first flush of its directory and gives up at a
            // placement elsewhere. With place d1, place d1, fsync d1, place d2, fsync d2, both
            // placements in d1 share one flush and pass; with place d1, place d2, fsync d1, the
            // first one fails.
            for (size_t e = k + 1; e < events.size() && !flushed; ++e) {
                if (events[e].call == "fsync" && events[e].where == events[k].where) flushed = true;
                if (events[e].call == "place" && events[e].where != events[k].where) break;
            }
            EXPECT_TRUE(flushed) << "placement " << placed << " in " << events[k].where;
        }
        // Without this count, a trace in which no placement was recognised would pass, as the loop
        // would have checked nothing.
        EXPECT_EQ(placed, t.placements);
    }
}

// The callback makes the named call fail in the started process, which the run reports as an
// input/output error.
TEST(replace, a_flush_that_fails_leaves_the_demo_as_it_was) {
    for (const char* mode : {"in place", "-o over a file", "report"}) {
        SCOPED_TRACE(mode);
        scratch_dir dir;
        harness::write_file(dir.file("a.dm2"), sample());
        harness::write_text(dir.file("out"), "old");
        std::vector<std::string> args = {"-hand=1", "a.dm2"};
        std::string destination = "a.dm2";
        // The comma operator puts both the added arguments and the new destination under this
        // condition. In place, the file named out is a bystander that must stay untouched.
        if (std::string(mode) != "in place") args.insert(args.end(), {"-o", "out"}), destination = "out";
        if (std::string(mode) == "report") args[0] = "-report";
        auto r = run_vorlix(args, dir.path(), [] { harness::fail_in_child("fdatasync"); });
        EXPECT_EQ(r.status, 1);
        // The message names the file that was to be written, which with -o is not the demo that
        // was read.
        EXPECT_EQ(r.err, "vorlix: could not write " + destination + ": Input/output error\n");
        EXPECT_EQ(harness::read_file(dir.file("a.dm2")), sample());
        EXPECT_EQ(harness::read_text(dir.file("out")), "old");
        // An exact listing also proves that no temporary file is left behind.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2", "out"}));
    }
    // the directory's flush fails after the rename: the run says so
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), sample());
    auto r = run_vorlix({"-hand=1", "a.dm2"}, dir.path(), [] { harness::fail_in_child("fsync"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: could not write a.dm2: Input/output error\n");
    // The content is not checked here, because the rename has already happened when this flush
    // fails.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2"}));
    // in a batch the files renamed one after another into one directory share its flush
    scratch_dir batch;
    for (const char* name : {"b1.dm2", "b2.dm2", "b3.dm2"}) harness::write_file(batch.file(name), sample());
    r = run_vorlix({"-jobs=3", "-hand=1", "b1.dm2", "b2.dm2", "b3.dm2"}, batch.path(), [] { harness::fail_in_child("fsync"); });
    EXPECT_EQ(r.status, 1);
    // Compares just the 24 characters before the file name, so the test does not depend on which
    // demo the message names.
    EXPECT_EQ(r.err.substr(0, 24), "vorlix: could not write ");
    EXPECT_EQ(batch.entries(), (std::vector<std::string>{"b1.dm2", "b2.dm2", "b3.dm2"}));
    r = run_vorlix({"-jobs=3", "-hand=1", "b1.dm2", "b2.dm2", "b3.dm2"}, batch.path(), [] { harness::fail_in_child("fdatasync"); });
    EXPECT_EQ(r.status, 1);
    // The whole text is compared: three jobs still give one message, for the first demo on the
    // command line.
    EXPECT_EQ(r.err, "vorlix: could not write b1.dm2: Input/output error\n");
}

TEST(replace, a_link_is_followed_and_stays_a_link) {
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
    harness::write_file(dir.file("real/d.dm2"), sample());
    harness::write_file(dir.file("real/out.dm2"), {1, 2, 3});
    // A relative link target is resolved from the directory of the link, so the path starts with a
    // step up out of links.
    ASSERT_EQ(symlink("../real/d.dm2", dir.file("links/d.dm2").c_str()), 0);
    ASSERT_EQ(symlink("../real/out.dm2", dir.file("links/out.dm2").c_str()), 0);

    auto r = run_vorlix({"-hand=1", "links/d.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(lstat(dir.file("links/d.dm2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(harness::read_file(dir.file("real/d.dm2")), with_hand(sample()));

    r = run_vorlix({"-nop", "real/d.dm2", "-o", "links/out.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(dir.file("links/out.dm2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // This run was given just -nop, but its input was already rewritten by the run above, hence
    // the expected hand change.
    EXPECT_EQ(harness::read_file(dir.file("real/out.dm2")), with_hand(sample()));
    // the temporary files were beside the demos the links name, and are gone
    EXPECT_EQ(names_in(dir.file("real")), (std::vector<std::string>{"d.dm2", "out.dm2"}));
    EXPECT_EQ(names_in(dir.file("links")), (std::vector<std::string>{"d.dm2", "out.dm2"}));
}

TEST(replace, only_a_regular_file_is_replaced) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    auto r = run_vorlix({"-truncate", "-nop", "fifo"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // refused as an input before anything is read: a pipe would wait for a writer
    EXPECT_EQ(r.err, "vorlix: couldn't open fifo: not a regular file\n");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Making a device node takes root, so other users skip this part.
    if (geteuid() == 0) {
        // a device like /dev/null, in place and behind a link
        ASSERT_EQ(mknod(dir.file("nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(symlink("nulldev", dir.file("link").c_str()), 0);
        for (const char* name : {"nulldev", "link"}) {
            r = run_vorlix({"-truncate", "-nop", name}, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("vorlix: couldn't open ") + name + ": not a regular file\n");
            // Checks the node itself for both names, so a run through the link must leave the
            // device behind it in place too.
            ASSERT_EQ(stat(dir.file("nulldev").c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        }
    }
    // As root there are the fifo, the device and the link; otherwise just the fifo. A temporary
    // file would raise the count.
    EXPECT_EQ(dir.entries().size(), geteuid() == 0 ? 3u : 1u);
}

TEST(replace, a_failing_read_is_no_end_of_the_demo) {
    scratch_dir dir;
    for (const auto& switches : std::vector<std::vector<std::string>>{{"-truncate", "-nop"}, {"-nop"}}) {
        std::vector<std::string> args = switches;
        // On Linux this file opens as a regular one, but reading it at offset 0 fails because no
        // memory is mapped there. That gets past the check for regular files and yields a real
        // read error. It matters with -truncate, where an input that simply ends early can still
        // be completed.
        args.insert(args.end(), {"/proc/self/mem", "-o", "out.dm2"});
        auto r = run_vorlix(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: read error in /proc/self/mem: Input/output error\n");
        // Neither the output nor a temporary file may exist after the error.
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(replace, truncate_needs_one_complete_block) {
    bytes whole = sample();
    struct file_case {
        const char* name;
        bytes content;
        std::string message;
    };
    auto getlong_of = [](const bytes& b) { return int{b[0]} | int{b[1]} << 8 | int{b[2]} << 16 | int{b[3]} << 24; };
    const std::string no_block = "read error in d.dm2: not a demo (no complete block)";
    const std::string longer = "not a demo: d.dm2 starts with a block length of " + std::to_string(getlong_of(whole)) +
                               " bytes, longer than the file";
    for (const auto& c : {file_case{"empty", {}, "read error in d.dm2: the file is empty"}, file_case{"text", {'o', 'k', '\n'}, no_block},
                          file_case{"cut in the length", bytes(whole.begin(), whole.begin() + 2), no_block},
                          file_case{"cut in the first block", bytes(whole.begin(), whole.begin() + 12), longer}}) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        harness::write_file(dir.file("d.dm2"), c.content);
        auto r = run_vorlix({"-truncate", "d.dm2"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: " + c.message + "\n");
        EXPECT_EQ(harness::read_file(dir.file("d.dm2")), c.content);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.dm2"}));
    }
    // one block complete: completed as before
    scratch_dir dir;
    bytes first = demo({block({serverdata("baseq2", 0, "q2dm1"), configstring(33, "maps/q2dm1.bsp"), stufftext("hand 0\n")})}, false);
    harness::write_file(dir.file("d.dm2"), cat({first, bytes(whole.begin() + static_cast<long>(first.size()), whole.end() - 6)}));
    auto r = run_vorlix({"-truncate", "d.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(dir.file("d.dm2")), cat({first, end_marker()}));
}

TEST(replace, the_replaced_file_keeps_its_mode_and_owner) {
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), sample());
    // A single byte is no demo: what the destination held before does not matter, while its mode
    // does.
    harness::write_file(dir.file("q.dm2"), {1});
    ASSERT_EQ(chmod(dir.file("q.dm2").c_str(), 0600), 0);
    auto r = run_vorlix({"-nop", "a.dm2", "-o", "q.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(dir.file("q.dm2")), 0600u);
    EXPECT_EQ(harness::read_file(dir.file("q.dm2")), sample());
    // set-user-ID and set-group-ID do not pass to the new file
    ASSERT_EQ(chmod(dir.file("a.dm2").c_str(), 06750), 0);
    r = run_vorlix({"-hand=1", "a.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(dir.file("a.dm2")), 0750u);
    if (geteuid() == 0) {
        // Giving a file to another user takes root. The ids are plain numbers and need no account.
        ASSERT_EQ(chown(dir.file("q.dm2").c_str(), 1234, 1235), 0);
        r = run_vorlix({"-nop", "a.dm2", "-o", "q.dm2"}, dir.path());
        struct stat st;
        ASSERT_EQ(stat(dir.file("q.dm2").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1235u);
    }
}

TEST(replace, a_report_never_empties_what_the_run_reads) {
    scratch_dir dir;
    harness::write_file(dir.file("p.dm2"), sample());
    harness::write_text(dir.file("t.tpl"), "map %bspname %include{inc.tpl}\n");
    harness::write_text(dir.file("inc.tpl"), "by %playername");
    // a template, or a file it includes, is no place for the report: refused, left as it was
    auto r = run_vorlix({"-report=t.tpl", "p.dm2", "-o", "t.tpl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: output file t.tpl is one of the input files\n");
    EXPECT_EQ(harness::read_text(dir.file("t.tpl")), "map %bspname %include{inc.tpl}\n");
    r = run_vorlix({"-report=t.tpl", "p.dm2", "p.dm2", "-o", "inc.tpl"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: output file inc.tpl is one of the input files\n");
    EXPECT_EQ(harness::read_text(dir.file("inc.tpl")), "by %playername");
    // the reports of the demos before an error are kept
    harness::write_file(dir.file("cut.dm2"), {1, 2});
    r = run_vorlix({"-stats=%bspname", "p.dm2", "cut.dm2", "p.dm2", "-o", "rep.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(harness::read_text(dir.file("rep.txt")), "q2dm1\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.dm2", "inc.tpl", "p.dm2", "rep.txt", "t.tpl"}));
}

TEST(replace, a_signal_the_caller_ignores_stays_ignored) {
    scratch_dir dir;
    bytes input = sample();
    harness::write_file(dir.file("in.dm2"), input);
    // Returns while the program is still running, so that the signal can be sent in the middle of
    // the work.
    auto running = harness::start_vorlix({"-hand=1", "in.dm2", "-o", "out.dm2"}, dir.path(), [] {
        // An ignored signal stays ignored across exec, so the program starts with SIGHUP ignored,
        // as under nohup.
        signal(SIGHUP, SIG_IGN);
        // Slowed reads keep the run busy long enough for the loop below to catch it writing.
        harness::slow_reads_in_child(50000);
    });
    // Polls up to 500 times with pauses of 2 ms, about a second in total, until the new file is
    // being written. If that is not seen in time, the signal is sent anyway.
    for (int k = 0; k < 500 && !harness::writing_new_file(running.pid(), dir.path()); ++k) usleep(2000);
    kill(running.pid(), SIGHUP);
    auto r = running.finish();
    // Had the program put its own handler or the default action in place of the ignored one, the
    // signal could have ended the run before the output was complete.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(dir.file("out.dm2")), with_hand(input));
}

TEST(replace, two_runs_on_one_demo_at_once_keep_both_results_and_tell_the_second) {
    // the first run pauses between its checks and its rename; the second comes to its rename
    // meanwhile: it waits, finds the first one's result in place, and says so
    scratch_dir dir;
    const bytes input = build::sample_game({120, 20, 3, false});
    harness::write_file(dir.file("a.dm2"), input);
    auto first = harness::start_vorlix({"-fov", "a.dm2"}, dir.path(), [] {
        harness::fail_in_child("nothing");
        setenv("VORLIX_RENAME_DELAY_US", "700000", 1);
    });
    usleep(200000);
    auto second = run_vorlix({"-fov", "-setfov=100", "a.dm2"}, dir.path());
    auto done = first.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "vorlix: warning: could not overwrite a.dm2: changed during the run\n");
    // the first one's result in place, the second one's kept beside it under a hidden name
    EXPECT_TRUE(harness::read_file(dir.file("a.dm2")) == harness::rewrite({"-fov"}, input));
    const auto names = dir.entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".vorlix.")) << names[0];
}
