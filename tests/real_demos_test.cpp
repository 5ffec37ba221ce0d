// The recorded demos of VORLIX_DEMOS: passed through byte for byte, and completed by -truncate
// when they are cut.

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace {
// Only fetches the list, which may be empty; the skipping is left to REQUIRE_DEMOS.
std::vector<std::string> demos_or_skip() {
    auto demos = harness::real_demos();
    return demos;
}
}  // namespace

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and the test would run on. It declares the list in the test's own scope.
#define REQUIRE_DEMOS(list)                                               \
    auto list = demos_or_skip();                                          \
    if (list.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set or empty"

TEST(real_demos, nop_reproduces_every_demo_in_place_and_to_an_output_file) {
    REQUIRE_DEMOS(demos);
    for (const auto& path : demos) {
        SCOPED_TRACE(path);
        harness::scratch_dir dir;
        harness::bytes original = harness::read_file(path);
        harness::write_file(dir.file("in.dm2"), original);
        auto r = harness::run_vorlix({"-nop", "in.dm2"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(harness::read_file(dir.file("in.dm2")), original);
        // The recorded demo itself is the input here, so -o sends the output to the scratch
        // directory.
        r = harness::run_vorlix({"-nop", path, "-o", "out.dm2"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(harness::read_file(dir.file("out.dm2")), original);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.dm2", "out.dm2"}));
    }
}

TEST(real_demos, truncate_completes_cut_copies_that_then_pass_unchanged) {
    REQUIRE_DEMOS(demos);
    // A fixed seed gives the same cuts on each run over the same demos, so a failure can be
    // repeated.
    uint32_t seed = 99;
    for (const auto& path : demos) {
        harness::bytes original = harness::read_file(path);
        auto blocks = harness::split_blocks(original);
        // block boundaries, so that some cuts fall right after a block or inside a length
        std::vector<size_t> ends;
        size_t at = 0;
        // Each block takes 4 length bytes and its body, so ends holds the offset just after it:
        // bodies of 10 and 20 bytes give 14 and 38.
        for (const auto& b : blocks) ends.push_back(at += 4 + b.size());
        for (int k = 0; k < 6; ++k) {
            seed = seed * 1103515245u + 12345u;
            size_t cut;
            size_t boundary = ends[(seed >> 8) % ends.size()];
            switch (k % 3) {
                case 0: cut = (seed >> 4) % original.size(); break;  // anywhere
                case 1: cut = boundary; break;                      // right after a block
                default: cut = boundary + 1 + (seed % 3); break;    // inside a length
            }
            // Past the last block only the end marker is left, and boundary + 1 could land inside
            // it; the limit keeps the last four bytes of the demo out of each copy.
            if (cut > original.size() - 4) cut = original.size() - 4;
            SCOPED_TRACE(path + " cut at " + std::to_string(cut));
            harness::bytes input(original.begin(), original.begin() + static_cast<long>(cut));
            harness::bytes repaired = harness::rewrite({"-truncate"}, input);
            // every block read in full is kept, then the end marker
            size_t whole = 0;
            // The ends rise, so the last one not past the cut wins: with ends 14 and 38, a cut at
            // 30 keeps 14 bytes. A cut in the first block keeps 0, and the result is the marker
            // alone.
            for (size_t e : ends)
                if (e <= cut) whole = e;
            harness::bytes expected(original.begin(), original.begin() + static_cast<long>(whole));
            expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});
            EXPECT_EQ(repaired, expected);
            EXPECT_EQ(harness::rewrite({"-nop"}, repaired), repaired);
        }
    }
}

TEST(real_demos, a_foreign_protocol_demo_is_refused_and_left_alone) {
    std::string dir = harness::demos_dir();
    if (dir.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    std::string foreign = dir + "/../foreign/mission64-demo1.dm2";
    harness::bytes original = harness::read_file(foreign);
    // An empty read counts as no such demo, so the test is skipped rather than failed.
    if (original.empty()) GTEST_SKIP() << "no foreign demo beside the real ones";
    // The refusal must be the same whatever block size is asked for, and must come before the
    // input is written over.
    for (const char* size : {"-blocksize=1400", "-blocksize=65536"}) {
        harness::scratch_dir scratch;
        harness::write_file(scratch.file("m.dm2"), original);
        auto r = harness::run_vorlix({"-nop", size, "m.dm2"}, scratch.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: unsupported protocol 56 in m.dm2\n");
        EXPECT_EQ(harness::read_file(scratch.file("m.dm2")), original);
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{"m.dm2"});
    }
}
