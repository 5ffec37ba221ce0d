// Faults through the binary: a write that fails part-way, a run ended by a signal, inputs that
// are not what they seem, and inputs at the bounds. In each case the input demo is as it was,
// no half-written destination exists, and the message and status are the usual ones.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif

bytes big_demo() { return sample_game({3000, 60, 9, true}); }

bool has_temporary(const scratch_dir& dir) {
    auto names = dir.entries();
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".vorlix.", 0) == 0; });
}

void limit_file_size(rlim_t bytes) {
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace

TEST(faults, a_write_that_fails_part_way) {
    bytes input = big_demo();
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "to -o");
        scratch_dir dir;
        harness::write_file(dir.file("a.dm2"), input);
        harness::write_file(dir.file("old.dm2"), {1, 2, 3});
        std::vector<std::string> args = {"-undelta", "-blocksize=65536", "a.dm2"};
        if (!in_place) args.insert(args.end(), {"-o", "old.dm2"});
        auto r = run_vorlix(args, dir.path(), [] { limit_file_size(50000); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vorlix: could not write ") + (in_place ? "a.dm2" : "old.dm2") + ": File too large\n");
        EXPECT_EQ(harness::read_file(dir.file("a.dm2")), input);
        EXPECT_EQ(harness::read_file(dir.file("old.dm2")), (bytes{1, 2, 3}));
        EXPECT_FALSE(has_temporary(dir));
    }
}

TEST(faults, a_signal_in_the_middle_of_a_pass_leaves_no_file_behind) {
    bytes input = big_demo();
    // made without a name, and under a hidden one where the file system cannot do that
    for (const char* making : {"unnamed", "named"}) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ, SIGPIPE, SIGRTMIN, SIGRTMAX, SIGKILL}) {
            SCOPED_TRACE(std::string(making) + " " + std::to_string(sig));
            scratch_dir dir;
            harness::write_file(dir.file("a.dm2"), input);
            harness::write_file(dir.file("out.dm2"), {9});
            bool named = std::string(making) == "named";
            // reads slowed down, so the pass is surely under way when the signal comes
            auto running = harness::start_vorlix({"-bestdelta", "a.dm2", "-o", "out.dm2"}, dir.path(),
                                                 [named] { harness::slow_reads_in_child(40000, named ? "tmpfile" : nullptr); });
            for (int k = 0; k < 1000 && !harness::writing_new_file(running.pid(), dir.path()); ++k) usleep(2000);
            ASSERT_TRUE(harness::writing_new_file(running.pid(), dir.path()));
            kill(running.pid(), sig);
            auto r = running.finish();
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_EQ(harness::read_file(dir.file("out.dm2")), bytes{9});
            // nothing cleans up after SIGKILL, and nothing needs to where the file has no name
            if (!named || sig != SIGKILL) {
                EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2", "out.dm2"}));
            }
        }
    }
}

TEST(faults, a_kill_in_the_middle_of_a_batch_and_a_folder_renamed_during_one) {
    bytes input = big_demo();
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    std::vector<std::string> args = {"-jobs=3", "-bestdelta"};
    for (int k = 0; k < 6; ++k) {
        harness::write_file(dir.file("d/" + std::to_string(k) + ".dm2"), input);
        args.push_back("d/" + std::to_string(k) + ".dm2");
    }
    auto running = harness::start_vorlix(args, dir.path(), [] { harness::slow_reads_in_child(20000); });
    for (int k = 0; k < 1000 && !harness::writing_new_file(running.pid(), dir.file("d")); ++k) usleep(2000);
    kill(running.pid(), SIGKILL);
    EXPECT_EQ(running.finish().status, 128 + SIGKILL);
    const std::vector<std::string> demos = {"0.dm2", "1.dm2", "2.dm2", "3.dm2", "4.dm2", "5.dm2"};
    EXPECT_EQ(harness::entries_of(dir.file("d")), demos);

    // the folder moves while its demos are rewritten: what was begun is put in place in it. The
    // passes run side by side and begin in an order of the system's: the folder moves once the
    // first demo's pass has begun (its demo open, or rewritten already) and a new file is made
    running = harness::start_vorlix(args, dir.path(), [] { harness::slow_reads_in_child(20000); });
    auto first_begun = [&] {
        const std::string fds = "/proc/" + std::to_string(running.pid()) + "/fd";
        for (const std::string& fd : harness::entries_of(fds)) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fds + "/" + fd, ec) == dir.file("d/0.dm2")) return true;
        }
        return harness::read_file(dir.file("d/0.dm2")) != input;
    };
    for (int k = 0; k < 1000 && !(harness::writing_new_file(running.pid(), dir.file("d")) && first_begun()); ++k)
        usleep(2000);
    ASSERT_EQ(rename(dir.file("d").c_str(), dir.file("moved").c_str()), 0);
    auto r = running.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 24), "vorlix: couldn't open d/") << r.err;
    EXPECT_EQ(harness::entries_of(dir.file("moved")), demos);
    // the first was rewritten where it now lies
    EXPECT_TRUE(harness::read_file(dir.file("moved/0.dm2")) == harness::rewrite({"-bestdelta"}, input));
}

TEST(faults, a_vanished_input_and_a_directory_as_input) {
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("d.dm2").c_str(), 0755), 0);
    auto r = run_vorlix({"-nop", "gone.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: couldn't open gone.dm2: No such file or directory\n");
    r = run_vorlix({"-nop", "d.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: couldn't open d.dm2: Is a directory\n");
    r = run_vorlix({"-report", "d.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: couldn't open d.dm2: Is a directory\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"d.dm2"});
}

TEST(faults, a_hundred_thousand_tiny_blocks) {
    bytes input;
    input.reserve(100000 * 5 + 4);
    for (int k = 0; k < 100000; ++k) {
        bytes b = block({nop()});
        input.insert(input.end(), b.begin(), b.end());
    }
    bytes end = end_marker();
    input.insert(input.end(), end.begin(), end.end());
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), input);
    auto r = run_vorlix({"-nop", "a.dm2"}, dir.path(), [] {
        // bounded memory; the sanitizers' own reservations would not fit the limit
        if (!under_sanitizer) {
            rlimit limit{256u << 20, 256u << 20};
            setrlimit(RLIMIT_DATA, &limit);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(dir.file("a.dm2")), input);
}

TEST(faults, one_block_of_a_large_block_size) {
    // eight megabytes of downloads in one block
    bytes messages;
    while (messages.size() + 30000 < 8000000) {
        bytes d = download(29996);
        messages.insert(messages.end(), d.begin(), d.end());
    }
    bytes input = demo({block_of(messages)});
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), input);
    auto r = run_vorlix({"-nop", "-blocksize=8000000", "a.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(dir.file("a.dm2")), input);
    r = run_vorlix({"-nop", "-blocksize=4000000", "a.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: block too long in a.dm2: block 1 is 7980000 bytes, over the block size 4000000 (-blocksize raises it)\n");
}

TEST(faults, two_thousand_files_in_one_run) {
    scratch_dir dir;
    bytes input = demo({block({serverdata("g", 0, "m"), stufftext("hand 1\n")})});
    std::vector<std::string> args = {"-hand"};
    for (int k = 0; k < 2000; ++k) {
        std::string name = std::string("d").append(std::to_string(k)).append(".dm2");
        harness::write_file(dir.file(name), input);
        args.push_back(name);
    }
    // a file left open per demo would run out of descriptors
    auto r = run_vorlix(args, dir.path(), [] {
        rlimit limit{32, 32};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    bytes expected = demo({block({serverdata("g", 0, "m")})});
    EXPECT_EQ(harness::read_file(dir.file("d0.dm2")), expected);
    EXPECT_EQ(harness::read_file(dir.file("d1999.dm2")), expected);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2000);
    EXPECT_EQ(dir.entries().size(), 2000u);
}

TEST(faults, a_signal_while_the_new_file_is_made_ends_the_run_once_it_is_made) {
    // SIGXFSZ is never held (the kernel's must reach the writing thread): sent by another process
    // while the file is being made, it waits until the file is in a slot, then ends the run
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), big_demo());
    auto running = harness::start_vorlix({"-bestdelta", "a.dm2", "-o", "out.dm2"}, dir.path(), [] {
        harness::fail_in_child("tmpfile");
        setenv("VORLIX_CREATE_DELAY_US", "400000", 1);
        // a run that waited for itself would spin here: the processor time limit ends it
        rlimit cpu{5, 6};
        setrlimit(RLIMIT_CPU, &cpu);
    });
    usleep(150000);
    kill(running.pid(), SIGXFSZ);
    auto r = running.finish();
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.dm2"});
}
