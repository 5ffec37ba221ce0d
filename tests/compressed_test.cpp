// Demos kept gzip-compressed: read in every mode as their plain form is, written back in the
// form of their destination, refused with zlib's reason when damaged, completed when cut.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {
// gzip(1) itself makes the compressed copy
void gzip_file(const std::string& path) { ASSERT_EQ(std::system(("gzip -n -f " + path).c_str()), 0); }

// Unpacks into a directory of its own, so the caller's directory listing stays as it was, and -c
// leaves the compressed file where it is. A failure is only recorded and not fatal, because the
// fatal assertions of GoogleTest cannot be used in a function that returns a value.
bytes gunzip(const std::string& path) {
    scratch_dir dir;
    std::string command = "gzip -d -c " + path + " > " + dir.file("out");
    EXPECT_EQ(std::system(command.c_str()), 0);
    return harness::read_file(dir.file("out"));
}

// Every gzip stream starts with the bytes 1f 8b. The size is tested first so that a short or empty
// file is not indexed.
bool is_gzip(const bytes& b) { return b.size() > 2 && b[0] == 0x1f && b[1] == 0x8b; }
}  // namespace

TEST(compressed, every_mode_reads_it_as_the_plain_demo) {
    // Two levels, so that the -split run at the end has two parts to write.
    bytes plain = harness::join_levels({sample_game({120, 30, 1, true}), sample_game({80, 20, 2, true})});
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-nop"}, {"-bestdelta"}, {"-undelta", "-blocksize=65536"}, {"-fov"},
                                                                  {"-range=10:50"}, {"-cut=0:02,0:15"}, {"-hand=1", "-game=x"}}) {
        SCOPED_TRACE(mode[0]);
        scratch_dir dir;
        harness::write_file(dir.file("p.dm2"), plain);
        harness::write_file(dir.file("c.dm2"), plain);
        // gzip puts c.dm2.gz in place of c.dm2, so the plain copy is gone and the program can only
        // read the compressed one.
        gzip_file(dir.file("c.dm2"));
        // Four runs of the same mode: plain to plain as the reference, compressed to plain, plain
        // to compressed, and compressed in place.
        std::vector<std::string> in_place = mode, to_plain = mode, to_gz = mode, reference = mode;
        in_place.push_back("c.dm2.gz");
        to_plain.insert(to_plain.end(), {"c.dm2.gz", "-o", "out.dm2"});
        to_gz.insert(to_gz.end(), {"p.dm2", "-o", "out.dm2.gz"});
        reference.insert(reference.end(), {"p.dm2", "-o", "ref.dm2"});
        // The in-place run has to come last. It overwrites c.dm2.gz, and the run to out.dm2 would
        // otherwise read a demo that the mode had already changed.
        for (const auto& args : {reference, to_plain, to_gz, in_place}) {
            auto r = run_vorlix(args, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        bytes expected = harness::read_file(dir.file("ref.dm2"));
        // in place it stays compressed; -o takes the form its name says
        EXPECT_TRUE(is_gzip(harness::read_file(dir.file("c.dm2.gz"))));
        // The unpacked contents are compared, because the same data may be compressed to different
        // bytes.
        EXPECT_TRUE(gunzip(dir.file("c.dm2.gz")) == expected);
        EXPECT_TRUE(harness::read_file(dir.file("out.dm2")) == expected);
        EXPECT_TRUE(gunzip(dir.file("out.dm2.gz")) == expected);
    }
    // the printing runs and -split
    scratch_dir dir;
    harness::write_file(dir.file("p.dm2"), plain);
    harness::write_file(dir.file("c.dm2"), plain);
    gzip_file(dir.file("c.dm2"));
    for (const auto& mode : std::vector<std::string>{"-report", "-events", "-check", "-json"}) {
        SCOPED_TRACE(mode);
        auto a = run_vorlix({mode, "p.dm2"}, dir.path()), b = run_vorlix({mode, "c.dm2.gz"}, dir.path());
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        if (mode == "-check") {
            // The expected line is made from the plain run's. The first five characters, "p.dm2",
            // become the other name, and the line ends in ")" and a newline, so inserting two from
            // the end turns "bytes)" into "bytes, compressed)".
            std::string expected = a.out;
            expected.replace(0, 5, "c.dm2.gz");
            expected.insert(expected.size() - 2, ", compressed");
            EXPECT_EQ(b.out, expected);
        } else if (mode == "-json") {
            auto ja = nlohmann::json::parse(a.out), jb = nlohmann::json::parse(b.out);
            EXPECT_EQ(ja["compressed"], false);
            EXPECT_EQ(jb["compressed"], true);
            // These two fields differ by design, and every other field must be equal.
            ja.erase("filename"), jb.erase("filename"), ja.erase("compressed"), jb.erase("compressed");
            EXPECT_EQ(ja, jb);
        } else if (mode == "-events") {
            EXPECT_EQ(a.out, b.out);
        }
    }
    // The part number goes before the whole ".dm2.gz" ending, the parts are compressed as their
    // source is, and the source stays.
    auto r = run_vorlix({"-split", "c.dm2.gz"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c-1.dm2.gz", "c-2.dm2.gz", "c.dm2.gz", "p.dm2"}));
    EXPECT_TRUE(gunzip(dir.file("c-2.dm2.gz")) == harness::join_levels({sample_game({80, 20, 2, true})}));
}

TEST(compressed, damaged_or_cut_short) {
    scratch_dir dir;
    bytes plain = sample_game({200, 30, 4, true});
    harness::write_file(dir.file("a.dm2"), plain);
    gzip_file(dir.file("a.dm2"));
    bytes packed = harness::read_file(dir.file("a.dm2.gz"));
    // a stream whose data is broken in the middle
    bytes damaged = packed;
    // Changes 12 bytes starting a third of the way in, beyond the short gzip header, so the
    // compressed data is what breaks. XOR with a value other than zero changes every byte it
    // touches.
    for (size_t k = damaged.size() / 3; k < damaged.size() / 3 + 12; ++k) damaged[k] ^= 0x5a;
    harness::write_file(dir.file("bad.dm2.gz"), damaged);
    auto r = run_vorlix({"-nop", "bad.dm2.gz"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The fixed part "vorlix: read error in bad.dm2.gz: " is 34 characters long. What follows is
    // zlib's wording, so the next check asks only that there is some.
    EXPECT_EQ(r.err.substr(0, 34), "vorlix: read error in bad.dm2.gz: ") << r.err;
    EXPECT_GT(r.err.size(), 36u);  // zlib's reason
    EXPECT_TRUE(harness::read_file(dir.file("bad.dm2.gz")) == damaged);
    // cut short: told as a plain demo cut short, and completed by -truncate from what can be read
    bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    harness::write_file(dir.file("cut.dm2.gz"), cut);
    r = run_vorlix({"-nop", "cut.dm2.gz"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Compared only up to "block" (55 characters), since the number after it depends on how much
    // of the data half the stream unpacks to.
    EXPECT_EQ(r.err.substr(0, 55), "vorlix: read error in cut.dm2.gz: cut short after block") << r.err;
    r = run_vorlix({"-truncate", "cut.dm2.gz", "-o", "fixed.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    bytes fixed = harness::read_file(dir.file("fixed.dm2"));
    auto blocks = harness::split_blocks(fixed);
    // Makes sure enough blocks were recovered for the comparison below to mean something, as its
    // loop would pass on an empty result.
    ASSERT_GT(blocks.size(), 3u);
    // every block kept is the demo's own, in order
    auto original = harness::split_blocks(plain);
    // Compared position by position, so a block lost or altered in the middle fails as well as one
    // that was made up.
    for (size_t k = 0; k < blocks.size(); ++k) EXPECT_TRUE(blocks[k] == original[k]) << k;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2.gz", "bad.dm2.gz", "cut.dm2.gz", "fixed.dm2"}));
}

TEST(compressed, a_member_cut_off_after_a_good_one_is_damage_that_truncate_repairs) {
    // a compressed demo, then the start of another member (a copy stopped halfway)
    scratch_dir dir;
    const bytes plain = sample_game({60, 10, 2, true});
    harness::write_file(dir.file("p.dm2"), plain);
    ASSERT_EQ(std::system(("gzip -n -c " + dir.file("p.dm2") + " > " + dir.file("one.gz")).c_str()), 0);
    const bytes one = harness::read_file(dir.file("one.gz"));
    bytes two = one;
    // gzip allows several members one after another in a file. This is one whole member followed
    // by the first half of the same bytes, so the break falls in member 2.
    two.insert(two.end(), one.begin(), one.begin() + static_cast<long>(one.size() / 2));
    harness::write_file(dir.file("d.dm2.gz"), two);
    auto check = run_vorlix({"-check", "d.dm2.gz"}, dir.path());
    EXPECT_EQ(check.status, 1);
    // With -check the damage is the result asked for, so it goes to standard output without the
    // advice about -truncate that the rewriting run gives.
    EXPECT_EQ(check.out, "d.dm2.gz: cut short in its compressed stream (member 2)\n");
    // a rewrite refuses it, the file as it was
    auto nop = run_vorlix({"-nop", "d.dm2.gz"}, dir.path());
    EXPECT_EQ(nop.status, 1);
    EXPECT_EQ(nop.err, "vorlix: read error in d.dm2.gz: cut short in its compressed stream (member 2); -truncate completes it\n");
    EXPECT_TRUE(harness::read_file(dir.file("d.dm2.gz")) == two);
    // -truncate keeps what the whole member holds, and the stream ends whole
    auto truncated = run_vorlix({"-truncate", "d.dm2.gz"}, dir.path());
    EXPECT_EQ(truncated.status, 0) << truncated.err;
    // gzip itself tests the result, so the check does not rest on the program's own reader.
    EXPECT_EQ(std::system(("gzip -t " + dir.file("d.dm2.gz")).c_str()), 0);
    ASSERT_EQ(std::system(("gzip -dc " + dir.file("d.dm2.gz") + " > " + dir.file("back.dm2")).c_str()), 0);
    // The half member would unpack to the demo's beginning once more. Equality with the plain demo
    // shows that nothing from it was added.
    EXPECT_TRUE(harness::read_file(dir.file("back.dm2")) == plain);
    EXPECT_EQ(run_vorlix({"-check", "d.dm2.gz"}, dir.path()).status, 0);
}
