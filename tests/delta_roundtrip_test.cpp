// Re-encoded demos decode, frame by frame and as a player reads them, to exactly the records of
// their input, and refer only to frames they hold.

#include <gtest/gtest.h>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/shared_checks.hpp"
#include "support/sample_game.hpp"

namespace {

using harness::bytes;

// Rewrites whole demos with the program and decodes input and output with the tests' reader, to
// compare their frames. The demo set joins the real demos the harness finds with two generated
// ones, and most tests run their checks over each of them. Besides equal frames, the tests check
// which earlier frame each output frame refers to, that -bestdelta is no larger than -delta, and
// that a window keeps the right frames. The last test uses real demos only, because it is about
// rewriting that can fail.
struct named_demo {
    std::string name;
    bytes content;
};

// The generated demos are always in the set, so the loops have input even where no real demos are
// available.
std::vector<named_demo> demo_set() {
    std::vector<named_demo> set;
    for (const auto& path : harness::real_demos()) set.push_back({path, harness::read_file(path)});
    set.push_back({"generated 300x60", build::sample_game({300, 60, 7, true})});
    set.push_back({"generated 120x300", build::sample_game({120, 300, 3, false})});
    return set;
}

}  // namespace

TEST(delta_roundtrip, every_mode_keeps_every_record_of_every_frame) {
    for (const auto& d : demo_set()) {
        SCOPED_TRACE(d.name);
        reader::decoded_demo in = reader::decode(d.content);
        for (const char* mode : {"-undelta", "-delta", "-bestdelta"}) {
            SCOPED_TRACE(mode);
            bytes output = harness::rewrite_fitting({mode}, d.content);
            reader::decoded_demo out = reader::decode(output);
            // The message is evaluated only on failure, so front() is not called on an empty list.
            EXPECT_TRUE(out.problems.empty()) << out.problems.front();
            // the frames players drop are left out; those built on them are as players saw them
            harness::expect_same_frames(in.shown(), out);
            // Maps the sequence of each frame already seen in the output to its index there.
            std::map<int32_t, size_t> position;
            for (size_t k = 0; k < out.frames.size(); ++k) {
                const auto& f = out.frames[k];
                if (std::string(mode) == "-undelta") {
                    EXPECT_EQ(f.reference, -1);
                } else if (std::string(mode) == "-delta") {
                    // With -delta each frame refers to the one written just before it, and the
                    // first to none.
                    EXPECT_EQ(f.reference, k == 0 ? -1 : out.frames[k - 1].sequence);
                } else if (f.reference != -1) {
                    // Must be an assertion that stops the test, since the lookup two lines below
                    // would insert a missing sequence as index 0.
                    ASSERT_TRUE(position.count(f.reference)) << "frame " << f.sequence;
                    // Two separate limits: 12 counts sequence numbers, 16 counts frames of the
                    // output.
                    EXPECT_LE(f.sequence - f.reference, 12);
                    EXPECT_LE(k - position[f.reference], 16u);
                }
                // Entered after the checks, so a frame that refers to itself or to a later one is
                // caught.
                position[f.sequence] = k;
            }
        }
    }
}

// Compares bytes, not decoded records, and gives all the runs the same block size so that the
// limit itself causes no difference.
TEST(delta_roundtrip, undelta_of_the_bestdelta_output_is_undelta_of_the_input) {
    for (const auto& d : demo_set()) {
        SCOPED_TRACE(d.name);
        bytes best = harness::rewrite_fitting({"-bestdelta", "-blocksize=65536"}, d.content);
        EXPECT_EQ(harness::rewrite_fitting({"-undelta", "-blocksize=65536"}, best),
                  harness::rewrite_fitting({"-undelta", "-blocksize=65536"}, d.content));
    }
}

TEST(delta_roundtrip, bestdelta_is_never_larger_than_delta) {
    for (const auto& d : demo_set()) {
        SCOPED_TRACE(d.name);
        EXPECT_LE(harness::rewrite_fitting({"-bestdelta"}, d.content).size(), harness::rewrite_fitting({"-delta"}, d.content).size());
    }
}

TEST(delta_roundtrip, range_keeps_exactly_the_frames_of_the_window) {
    for (const auto& d : demo_set()) {
        SCOPED_TRACE(d.name);
        reader::decoded_demo in = reader::decode(d.content);
        if (in.frames.size() < 20) continue;
        // The window runs from a third to two thirds of the frames: with 60 frames, from the
        // sequence at index 20 to the one at index 40.
        int32_t first = in.frames[in.frames.size() / 3].sequence;
        int32_t last = in.frames[2 * in.frames.size() / 3].sequence;
        std::string window = "-range=" + std::to_string(first) + ":" + std::to_string(last);
        for (const char* mode : {"-delta", "-undelta", "-bestdelta"}) {
            SCOPED_TRACE(mode);
            bytes output = harness::rewrite_fitting({window, mode}, d.content);
            reader::decoded_demo out = reader::decode(output);
            EXPECT_TRUE(out.problems.empty()) << out.problems.front();
            reader::decoded_demo expected;
            // The start of the window is included and its end is not. Frames marked as dropped are
            // left out here too.
            for (const auto& f : in.frames)
                if (f.sequence >= first && f.sequence < last && !f.dropped) expected.frames.push_back(f);
            harness::expect_same_frames(expected, out);
            ASSERT_FALSE(out.frames.empty());
            // Whatever the mode, no earlier frame is in the output for the first one to refer to.
            EXPECT_EQ(out.frames.front().reference, -1);
        }
    }
}

TEST(delta_roundtrip, bestdelta_fits_wherever_delta_fits) {
    if (harness::real_demos().empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    for (const auto& path : harness::real_demos()) {
        SCOPED_TRACE(path);
        bytes input = harness::read_file(path);
        bytes delta, best;
        // An empty message means that the rewrite succeeded. Where -delta itself fails, nothing is
        // asked of -bestdelta and the demo is passed over.
        if (!harness::fatal_message([&] { delta = harness::rewrite({"-delta"}, input); }).empty()) continue;
        EXPECT_EQ(harness::fatal_message([&] { best = harness::rewrite({"-bestdelta"}, input); }), "");
        EXPECT_LE(best.size(), delta.size());
        reader::decoded_demo decoded = reader::decode(input);
        harness::expect_same_frames(decoded.shown(), reader::decode(best));
        // with a window too: the frames after it are never written, so never a reason to fail
        if (decoded.frames.empty()) continue;
        const int32_t first = decoded.frames.front().sequence, last = decoded.frames.back().sequence;
        // A short window near the start, one that covers only the first sequence number, and the
        // second half without the last frame, as the end is excluded.
        for (auto [from, to] : {std::pair{first + 10, first + 20}, std::pair{first, first + 1}, std::pair{(first + last) / 2, last}}) {
            std::string window = "-range=" + std::to_string(from) + ":" + std::to_string(to);
            SCOPED_TRACE(window);
            // Passing over a failed window also keeps the size check below from using the delta
            // output of an earlier run.
            if (!harness::fatal_message([&] { delta = harness::rewrite({"-delta", window}, input); }).empty()) continue;
            EXPECT_EQ(harness::fatal_message([&] { best = harness::rewrite({"-bestdelta", window}, input); }), "");
            EXPECT_LE(best.size(), delta.size());
        }
    }
}
