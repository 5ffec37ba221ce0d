// Verdicts for folders of demos: demos of other engines refused by name, -keepgoing, -check,
// and --help, -h, --version.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// What the binary writes to a terminal: its standard output a pseudo-terminal, run in dir.
std::string on_terminal(const std::vector<std::string>& args, const std::string& dir) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
    // itself.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    // ptsname returns a buffer that a later call may overwrite, so the name is copied, and before
    // the fork, so that the child has it too.
    const std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // A session of its own detaches the child from the terminal the tests run on.
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        // _exit rather than exit: the child is a copy of the test process and must not run its
        // exit handlers or flush its buffered output a second time.
        if (fd < 0 || chdir(dir.c_str()) != 0) _exit(127);
        // Only standard output becomes the terminal; standard error stays that of the tests and is
        // not part of the result.
        dup2(fd, 1);
        harness::exec_vorlix(args);
    }
    std::string out;
    char buffer[4096];
    // The output is read to its end before the wait below. The other way round, a child that fills
    // the terminal's buffer would block on its write while the parent waits for it to exit. The
    // parent never opens the slave side, as holding it open would keep the read from ending.
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the child has closed its side
    }
    int status = 0;
    // Reaps the child; its status is not looked at, so callers judge by the text alone.
    waitpid(pid, &status, 0);
    close(master);
    // the terminal ends its lines with a carriage return too
    std::string lines;
    // Drops every carriage return, including one the program might print itself.
    for (char c : out)
        if (c != '\r') lines += c;
    return lines;
}

// A small demo of three blocks: the serverdata, frame 7 that refers to no other and brings in
// entity 3, and frame 8 against it with nothing changed. Only the protocol number differs between
// calls, so a refusal can come from nothing else.
bytes game(int protocol) {
    return demo({block({serverdata("baseq2", 0, "q2dm1", 1, protocol)}),
                 block({frame(7, -1), playerinfo(0, {}, 0, {}), packetentities({entity(0x1, 3, s16(8))})}),
                 block({frame(8, 7), playerinfo(0, {}, 0, {}), packetentities({})})});
}

// The real demo with the protocol of its first serverdata replaced.
bytes with_protocol(bytes demo_bytes, int protocol) {
    // Starts behind the 4-byte length of the first block, where a byte of 12 could be mistaken for
    // the command.
    size_t at = 4;
    while (at < demo_bytes.size() && demo_bytes[at] != 12) ++at;  // the first block starts with it
    // The protocol is the 32-bit number right after the command byte. Replacing it in place leaves
    // the block's length true, and the demo is taken by value, so the caller's bytes stay as they
    // were.
    bytes p = s32(protocol);
    std::copy(p.begin(), p.end(), demo_bytes.begin() + static_cast<long>(at + 1));
    return demo_bytes;
}

}  // namespace

TEST(verdicts, other_protocols_are_refused_by_name) {
    for (int protocol : {25, 26, 30, 35, 36, 56, 0, -1}) {
        SCOPED_TRACE(protocol);
        std::string message = harness::fatal_message([&] { harness::rewrite({"-nop"}, game(protocol)); });
        // Compared only up to " in ", because the name that follows is the harness's choice.
        EXPECT_EQ(message.substr(0, message.find(" in ")), "unsupported protocol " + std::to_string(protocol));
    }
    for (int protocol : {31, 32, 33, 34}) {
        SCOPED_TRACE(protocol);
        // 31 to 34 are accepted, and -nop must give back the very same bytes.
        EXPECT_EQ(harness::rewrite({"-nop"}, game(protocol)), game(protocol));
    }
    // a serverdata cut before its protocol is what it was: malformed
    std::string cut = harness::fatal_message([] { harness::rewrite({"-nop"}, demo({block({bytes{12, 34, 0, 0}})})); });
    EXPECT_EQ(cut.substr(0, 21), "malformed message in ");
    // a block too long for the block size, of another engine, says which
    bytes big = demo({block({serverdata("baseq2", 0, std::string(1500, 'm'), 1, 56)})});
    scratch_dir dir;
    harness::write_file(dir.file("big.dm2"), big);
    auto r = run_vorlix({"-nop", "big.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: unsupported protocol 56 in big.dm2\n");
    // The same block with a supported protocol gets as far as the size error.
    harness::write_file(dir.file("big.dm2"), demo({block({serverdata("baseq2", 0, std::string(1500, 'm'), 1, 34)})}));
    r = run_vorlix({"-nop", "big.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: block too long in big.dm2: block 1 is 1520 bytes, over the block size 1400 (-blocksize raises it)\n");
}

TEST(verdicts, real_demos_of_another_protocol_are_refused_and_left_alone) {
    auto demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    bytes original = harness::read_file(demos.front());
    for (int protocol : {26, 35, 36}) {
        scratch_dir dir;
        bytes patched = with_protocol(original, protocol);
        harness::write_file(dir.file("d.dm2"), patched);
        auto r = run_vorlix({"-bestdelta", "d.dm2"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: unsupported protocol " + std::to_string(protocol) + " in d.dm2\n");
        // The switch would rewrite the demo in place, so a refusal has to leave the bytes alone
        // and, as the next check shows, no other file behind in the folder.
        EXPECT_EQ(harness::read_file(dir.file("d.dm2")), patched);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"d.dm2"});
    }
}

TEST(verdicts, keepgoing_rewrites_every_other_file) {
    std::vector<bytes> inputs;
    // Lengths of 40 to 90 frames and different seeds make each demo distinct, so a result written
    // to the wrong file would show.
    for (int k = 0; k < 6; ++k) inputs.push_back(sample_game({40 + 10 * k, 15, static_cast<uint32_t>(k + 1), true}));
    // Half of the third demo is missing its end, which makes d2.dm2 the one failing input.
    bytes cut(inputs[2].begin(), inputs[2].begin() + static_cast<long>(inputs[2].size() / 2));
    inputs[2] = cut;
    // One job and four must give the same files, the same status and the same number of lines.
    for (const char* jobs : {"-jobs=1", "-jobs=4"}) {
        SCOPED_TRACE(jobs);
        scratch_dir dir;
        std::vector<std::string> args = {jobs, "-keepgoing", "-bestdelta"};
        for (size_t k = 0; k < inputs.size(); ++k) {
            std::string name = std::string("d").append(std::to_string(k)).append(".dm2");
            harness::write_file(dir.file(name), inputs[k]);
            args.push_back(name);
        }
        auto r = run_vorlix(args, dir.path());
        EXPECT_EQ(r.status, 1);
        // The first 47 characters stop at the b of "block", so the test does not depend on where
        // the half falls.
        EXPECT_EQ(r.err.substr(0, 47), "vorlix: read error in d2.dm2: cut short after b");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
        for (size_t k = 0; k < inputs.size(); ++k) {
            std::string name = std::string("d").append(std::to_string(k)).append(".dm2");
            // The cut file must stay as it was; the others must match a rewrite of the same input
            // on its own.
            bytes expected = k == 2 ? cut : harness::rewrite({"-bestdelta"}, inputs[k]);
            // A plain comparison under EXPECT_TRUE keeps a failure from printing whole demos.
            EXPECT_TRUE(harness::read_file(dir.file(name)) == expected) << name;
        }
        EXPECT_EQ(dir.entries().size(), inputs.size());
    }
    // reports go on too
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), game(34));
    harness::write_file(dir.file("b.dm2"), game(56));
    // a.dm2 is named on both sides of the failing file, so two lines of output prove that the run
    // went on after it.
    auto r = run_vorlix({"-keepgoing", "-stats=%bspname|%mapname", "a.dm2", "b.dm2", "a.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "|q2dm1\n|q2dm1\n");
    EXPECT_EQ(r.err, "vorlix: unsupported protocol 56 in b.dm2\nvorlix: 1 of 3 demos failed\n");
    // errors of the run itself still end it at once
    r = run_vorlix({"-keepgoing", "-nop", "a.dm2", "b.dm2", "-o", "x"}, dir.path());
    // With b.dm2 among the inputs, this being the whole of standard error shows that no demo was
    // reported on first.
    EXPECT_EQ(r.err, "vorlix: output file specified with more than one input file\n");
}

TEST(verdicts, check_prints_a_line_for_each_demo) {
    scratch_dir dir;
    bytes good = game(34);
    // Takes off the 4-byte end marker and the last 6 bytes of block 3, so two blocks are left
    // whole.
    bytes cut(good.begin(), good.end() - 10);
    // Two blocks are over 1392 bytes: the serverdata with 1520, and the configstring with 1 + 2 +
    // 1401 = 1404. The single frame gives the verdict's "1 frame 3 to 3".
    bytes big = demo({block({serverdata("baseq2", 0, std::string(1500, 'm'))}),
                      block({frame(3, -1), playerinfo(0, {}, 0, {}), packetentities({})}),
                      block({configstring(1000, std::string(1400, 'x'))})});
    harness::write_file(dir.file("good.dm2"), good);
    harness::write_file(dir.file("cut.dm2"), cut);
    harness::write_file(dir.file("other.dm2"), game(26));
    harness::write_file(dir.file("big.dm2"), big);
    harness::write_file(dir.file("empty.dm2"), {});
    // The raised block size lets the 1520 bytes of big.dm2 through; the count of blocks that
    // players skip still goes by 1392.
    auto r = run_vorlix({"-check", "-blocksize=4000", "good.dm2", "cut.dm2", "other.dm2", "big.dm2", "empty.dm2"},
                        dir.path());
    EXPECT_EQ(r.status, 1);
    auto blocks = harness::split_blocks(good);
    ASSERT_EQ(blocks.size(), 3u);
    size_t largest = std::max({blocks[0].size(), blocks[1].size(), blocks[2].size()});
    // The byte where block 2 ends: two 4-byte lengths and the two blocks. The assertion below
    // makes sure that the cut lies beyond it, inside block 3.
    size_t two_blocks = 8 + blocks[0].size() + blocks[1].size();
    ASSERT_LT(two_blocks, cut.size());
    EXPECT_EQ(r.out,
              "good.dm2: ok (protocol 34, 3 blocks, 2 frames 7 to 8, 1 level, largest block " +
                  std::to_string(largest) + " bytes)\n"
                  "cut.dm2: cut short after block 2 (byte " +
                  std::to_string(two_blocks) + " of " + std::to_string(cut.size()) +
                  "); -truncate completes it\n"
                  "other.dm2: unsupported protocol 26 in other.dm2\n"
                  "big.dm2: ok (protocol 34, 3 blocks, 1 frame 3 to 3, 1 level, largest block 1520 bytes, 2 blocks "
                  "over 1392 bytes, which players skip)\n"
                  "empty.dm2: read error in empty.dm2: the file is empty\n");
    // The failures are cut, other and empty; big.dm2 counts as ok in spite of its long blocks.
    EXPECT_EQ(r.err, "vorlix: 3 of 5 demos failed\n");
    // A check only reads, even where its verdict names a switch that would complete the file.
    EXPECT_EQ(harness::read_file(dir.file("cut.dm2")), cut);
    EXPECT_EQ(dir.entries().size(), 5u);
    // all well: status 0; into a file with -o
    r = run_vorlix({"-check", "good.dm2", "-o", "verdicts.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_text(dir.file("verdicts.txt")).substr(0, 13), "good.dm2: ok ");
    r = run_vorlix({"-check", "-report", "good.dm2"}, dir.path());
    // The two refusals are worded differently: "conflicting" for -report, "incompatible" for -nop.
    EXPECT_EQ(r.err, "vorlix: conflicting switches -check and -report\n");
    r = run_vorlix({"-check", "-nop", "good.dm2"}, dir.path());
    EXPECT_EQ(r.err, "vorlix: incompatible switches -check and -nop\n");
}

TEST(verdicts, check_on_the_real_demos) {
    auto demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    std::vector<std::string> args = {"-check"};
    args.insert(args.end(), demos.begin(), demos.end());
    auto r = run_vorlix(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(demos.size()));
    size_t oks = 0;
    // Stops at the first digit, so any protocol from 30 to 39 counts; ++at moves past the match
    // just found, without which the search would find it forever.
    for (size_t at = 0; (at = r.out.find(": ok (protocol 3", at)) != std::string::npos; ++at) ++oks;
    EXPECT_EQ(oks, demos.size());
    std::string foreign = harness::demos_dir() + "/../foreign/mission64-demo1.dm2";
    // This part is left out where reading the file gives no bytes.
    if (!harness::read_file(foreign).empty()) {
        r = run_vorlix({"-check", foreign});
        EXPECT_EQ(r.status, 1);
        // The path appears twice, once as the start of the verdict line and once in the message
        // itself.
        EXPECT_EQ(r.out, foreign + ": unsupported protocol 56 in " + foreign + "\n");
    }
}

TEST(verdicts, help_and_version) {
    auto help = run_vorlix({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, 34), "vorlix - demo manipulation utility");
    EXPECT_NE(help.out.find("\t-check: check demos and print a verdict for each\n"), std::string::npos);
    EXPECT_EQ(help.err, "");
    // Help wins wherever it stands: after a file that does not exist, and even where -o would take
    // its value.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"-nop", "missing.dm2", "-h"}, {"-o", "--help"}}) {
        auto r = run_vorlix(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help.out);
    }
    auto version = run_vorlix({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vorlix " VORLIX_VERSION "\n");
    auto bare = run_vorlix({});
    EXPECT_EQ(bare.status, 1);
    // Without arguments the same text goes to standard error, with status 1.
    EXPECT_EQ(bare.err, help.out);
    // -hand begins like -h but is not taken for it: the run goes on to open the file.
    EXPECT_EQ(run_vorlix({"-hand", "missing.dm2"}).err, "vorlix: couldn't open missing.dm2: No such file or directory\n");
}

TEST(check, a_file_name_s_control_bytes_are_escaped_on_a_terminal) {
    scratch_dir dir;
    // 0x1b starts a terminal's colour sequence and 0x07 rings its bell. Each hex escape ends at
    // the next character that is no hex digit, here the bracket and the dot; a letter from a to f
    // there would become part of it.
    const std::string name = "a\x1b[31mred.dm2", recording = "b\x07.mvd2";
    harness::write_file(dir.file(name), game(34));
    harness::write_file(dir.file(recording), harness::read_file(VORLIX_SOURCE_DIR "/examples/sample.mvd2"));
    const std::string shown = on_terminal({"-check", name, recording}, dir.path());
    EXPECT_NE(shown.find("a\\x1b[31mred.dm2: ok (protocol 34, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("b\\x07.mvd2: ok (MVD2, "), std::string::npos) << shown;
    // Searches the whole output, so a raw byte anywhere fails, not just one in the names.
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\x07'), std::string::npos);
    // into a pipe or a file as they are
    auto piped = run_vorlix({"-check", name}, dir.path());
    // Found at position 0: the line starts with the name's raw bytes.
    EXPECT_EQ(piped.out.find(name + ": ok ("), 0u) << piped.out;
    // and a verdict that is not ok likewise
    harness::write_text(dir.file(name), "junk");
    // Only the escaped name is checked, as the reason given for the junk is not the point here.
    EXPECT_NE(on_terminal({"-check", name}, dir.path()).find("a\\x1b[31mred.dm2: "), std::string::npos);
}
