// Several passes at once (-jobs): whatever runs side by side, a batch shows exactly what one
// pass after another shows: the same files and bytes, the same lines, the same status.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::scratch_dir;

namespace {

struct batch_input {
    std::vector<std::pair<std::string, bytes>> files;
    std::vector<std::pair<std::string, std::string>> hard_links;  // name, target
    std::vector<std::pair<std::string, std::string>> soft_links;
};

struct batch_outcome {
    int status;
    std::string out;
    std::string err;
    std::map<std::string, bytes> files;  // every name left in the directory, hidden ones too
    bool operator==(const batch_outcome&) const = default;
};

batch_outcome run_batch(const batch_input& in, std::vector<std::string> args, const std::string& jobs,
                        const std::function<void()>& in_child = {}) {
    scratch_dir dir;
    for (const auto& [name, content] : in.files) harness::write_file(dir.file(name), content);
    for (const auto& [name, target] : in.hard_links) EXPECT_EQ(link(dir.file(target).c_str(), dir.file(name).c_str()), 0);
    for (const auto& [name, target] : in.soft_links) EXPECT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
    if (!jobs.empty()) args.insert(args.begin(), jobs);
    auto r = harness::run_vorlix(args, dir.path(), in_child);
    batch_outcome o{r.status, r.out, r.err, {}};
    for (const auto& name : dir.entries()) o.files[name] = harness::read_file(dir.file(name));
    return o;
}

// The batch one file after another, then with several passes and with as many as there are
// processors: all three the same.
void expect_same_as_one_by_one(const batch_input& in, const std::vector<std::string>& args,
                               const std::function<void()>& in_child = {}) {
    batch_outcome one = run_batch(in, args, "-jobs=1", in_child);
    for (const char* jobs : {"-jobs=3", "-jobs=8", ""}) {
        SCOPED_TRACE(jobs);
        batch_outcome many = run_batch(in, args, jobs, in_child);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_TRUE(many.files == one.files);
    }
}

std::vector<std::string> names_of(const batch_input& in) {
    std::vector<std::string> names;
    for (const auto& f : in.files) names.push_back(f.first);
    return names;
}

batch_input generated_demos(int count) {
    batch_input in;
    for (int k = 0; k < count; ++k)
        in.files.push_back({std::string("d").append(std::to_string(k)).append(".dm2"),
                            sample_game({60 + 20 * k, 20 + k, static_cast<uint32_t>(k + 1), k % 2 == 0})});
    return in;
}

std::vector<std::string> with(std::vector<std::string> switches, const std::vector<std::string>& names) {
    switches.insert(switches.end(), names.begin(), names.end());
    return switches;
}

}  // namespace

TEST(batch, a_plain_batch_in_every_mode) {
    batch_input in = generated_demos(9);
    for (const auto& mode : std::vector<std::vector<std::string>>{
             {"-bestdelta"}, {"-undelta", "-blocksize=65536"}, {"-fov"}, {"-game=x", "-hand=1", "-chain=y"},
             {"-range=30:70"}, {"-split"}, {"-computer", "-delta"}}) {
        SCOPED_TRACE(mode[0]);
        expect_same_as_one_by_one(in, with(mode, names_of(in)));
    }
    batch_outcome r = run_batch(in, with({"-delta"}, names_of(in)), "-jobs=4");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
}

TEST(batch, a_disk_that_runs_out_gives_what_one_after_another_gives) {
    // room for one new file at a time: passes side by side take each other's room, and a pass
    // that failed so runs again alone
    batch_input in = generated_demos(7);
    expect_same_as_one_by_one(in, with({"-bestdelta"}, names_of(in)), [] { harness::fail_in_child("shared_disk"); });
    batch_outcome one = run_batch(in, with({"-bestdelta"}, names_of(in)), "-jobs=1", [] { harness::fail_in_child("shared_disk"); });
    EXPECT_EQ(one.status, 0) << one.err;
    // a disk that is full for everyone fails the same files with the same messages
    expect_same_as_one_by_one(in, with({"-keepgoing", "-hand=1"}, names_of(in)), [] { harness::fail_in_child("write"); });
}

TEST(batch, a_broken_demo_in_the_middle_stops_the_run_there) {
    batch_input in = generated_demos(8);
    bytes& broken = in.files[4].second;
    broken.resize(broken.size() / 2);
    expect_same_as_one_by_one(in, with({"-bestdelta"}, names_of(in)));
    batch_outcome r = run_batch(in, with({"-bestdelta"}, names_of(in)), "-jobs=8");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 47), "vorlix: read error in d4.dm2: cut short after b");
    EXPECT_EQ(r.out, "processing d0.dm2\nprocessing d1.dm2\nprocessing d2.dm2\nprocessing d3.dm2\nprocessing d4.dm2\n");
    for (size_t k = 4; k < in.files.size(); ++k) EXPECT_TRUE(r.files[in.files[k].first] == in.files[k].second) << k;
    EXPECT_TRUE(r.files[in.files[0].first] != in.files[0].second);
    // -truncate completes it and the run goes through
    expect_same_as_one_by_one(in, with({"-truncate", "-delta"}, names_of(in)));
}

TEST(batch, the_warnings_of_each_file_come_in_its_turn_and_none_after_the_file_that_stops_the_run) {
    // every demo lacks a block, so a rewrite warns of a frame players drop; the fifth is broken
    batch_input in = generated_demos(9);
    for (auto& [name, content] : in.files) {
        auto blocks = harness::split_blocks(content);
        bytes lacking;
        for (size_t k = 0; k < blocks.size(); ++k)
            if (k != blocks.size() / 2) lacking = cat({lacking, block_of(blocks[k])});
        content = cat({lacking, end_marker()});
    }
    bytes& broken = in.files[4].second;
    broken.resize(broken.size() / 2);
    for (const auto& switches : std::vector<std::vector<std::string>>{{"-bestdelta"}, {"-keepgoing", "-bestdelta"}}) {
        SCOPED_TRACE(switches.size());
        const batch_outcome one = run_batch(in, with(switches, names_of(in)), "-jobs=1");
        EXPECT_NE(one.err.find("d3.dm2: 1 frame that players drop left out"), std::string::npos) << one.err;
        EXPECT_EQ(one.err.find("d5.dm2:") == std::string::npos, switches.size() == 1) << one.err;
        for (int run = 0; run < 12; ++run) {
            const batch_outcome many = run_batch(in, with(switches, names_of(in)), "-jobs=8");
            EXPECT_EQ(many.err, one.err) << run;
            EXPECT_EQ(many.out, one.out) << run;
            EXPECT_EQ(many.status, one.status) << run;
        }
    }
}

TEST(batch, one_file_under_several_names_is_rewritten_one_pass_after_the_other) {
    batch_input in = generated_demos(3);
    in.hard_links.push_back({"hard.dm2", "d1.dm2"});
    in.soft_links.push_back({"soft.dm2", "d1.dm2"});
    // each pass adds a footer block: a second pass that read the first one's result shows it
    std::vector<std::string> args = {"-chain=y", "d1.dm2", "d0.dm2", "d1.dm2", "hard.dm2", "soft.dm2", "d2.dm2", "d1.dm2"};
    expect_same_as_one_by_one(in, args);
    batch_outcome r = run_batch(in, args, "-jobs=6");
    EXPECT_EQ(r.status, 0);
    bytes footer = block({stufftext("demomap y\n")});
    auto footers = [&](const bytes& demo) {
        int n = 0;
        for (auto at = demo.begin(); (at = std::search(at, demo.end(), footer.begin(), footer.end())) != demo.end(); ++at) ++n;
        return n;
    };
    // d1 named three times and once through the link, which stays a link; the hard link keeps
    // the file d1 was before
    EXPECT_EQ(footers(r.files["d1.dm2"]), 4);
    EXPECT_EQ(footers(r.files["hard.dm2"]), 1);
    EXPECT_TRUE(r.files["soft.dm2"] == r.files["d1.dm2"]);
}

TEST(batch, frames_before_the_first_serverdata_read_the_demo_kind_of_the_file_before) {
    // a demo of kind 2 has short frames; the files after it that start without a serverdata
    // are read with the kind it left
    bytes kind2 = demo({block({serverdata("g", 0, "m", 2)}), block({short_frame(1), playerinfo(0, {}, 0, {}), packetentities({})}),
                        block({short_frame(2), playerinfo(0, {}, 0, {}), packetentities({})})});
    bytes short_start = demo({block({short_frame(3), playerinfo(0, {}, 0, {}), packetentities({})}),
                              block({serverdata("g", 0, "m", 1)}), block({frame(4, -1), playerinfo(0, {}, 0, {}), packetentities({})})});
    bytes long_start = demo({block({frame(5, -1), playerinfo(0, {}, 0, {}), packetentities({})}),
                             block({frame(6, 5), playerinfo(0, {}, 0, {}), packetentities({entity(0x1, 3, s16(8))})})});
    batch_input in;
    in.files = {{"a.dm2", kind2}, {"b.dm2", short_start}, {"c.dm2", long_start}, {"d.dm2", kind2},
                {"e.dm2", long_start}, {"f.dm2", short_start}};
    for (const auto& mode : std::vector<std::string>{"-nop", "-delta", "-bestdelta", "-undelta"}) {
        SCOPED_TRACE(mode);
        expect_same_as_one_by_one(in, with({mode}, names_of(in)));
    }
    // after the kind-2 demo, the long frames of e cannot be read as short ones
    batch_outcome r = run_batch(in, with({"-nop"}, names_of(in)), "-jobs=6");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("e.dm2"), std::string::npos) << r.err;
}

TEST(batch, the_real_demos_side_by_side) {
    if (harness::real_demos().empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    batch_input in;
    for (const auto& path : harness::real_demos()) {
        size_t slash = path.rfind('/');
        in.files.push_back({std::string(path, slash + 1), harness::read_file(path)});
    }
    expect_same_as_one_by_one(in, with({"-bestdelta", "-blocksize=65536"}, names_of(in)));
    expect_same_as_one_by_one(in, with({"-bestdelta"}, names_of(in)));  // stops at the first that overflows
}

TEST(batch, a_signal_ends_every_pass_without_a_file_left_behind) {
    scratch_dir dir;
    std::vector<std::string> args = {"-bestdelta", "-jobs=4"};
    std::vector<bytes> inputs;
    for (int k = 0; k < 8; ++k) {
        inputs.push_back(sample_game({3000, 60, static_cast<uint32_t>(k + 3), true}));
        std::string name = std::string("d").append(std::to_string(k)).append(".dm2");
        harness::write_file(dir.file(name), inputs.back());
        args.push_back(name);
    }
    auto running = harness::start_vorlix(args, dir.path());
    auto has_temporary = [&] {
        auto names = dir.entries();
        return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".vorlix.", 0) == 0; });
    };
    for (int k = 0; k < 500 && !has_temporary(); ++k) usleep(1000);
    kill(running.pid(), SIGTERM);
    auto r = running.finish();
    EXPECT_TRUE(r.status == 128 + SIGTERM || r.status == 0) << r.status;
    EXPECT_FALSE(has_temporary());
    EXPECT_EQ(dir.entries().size(), 8u);
}

TEST(batch, short_of_memory_it_gives_what_one_after_another_gives) {
    batch_input in;
    for (int k = 0; k < 6; ++k) in.files.push_back({"d" + std::to_string(k) + ".dm2", sample_game({300, 120, static_cast<uint32_t>(k + 1), true})});
    auto limited = [](long kilobytes) {
        return [kilobytes] {
            rlimit limit{static_cast<rlim_t>(kilobytes) * 1024, static_cast<rlim_t>(kilobytes) * 1024};
            setrlimit(RLIMIT_AS, &limit);
        };
    };
    std::vector<std::string> args = {"-bestdelta"};
    for (const auto& f : in.files) args.push_back(f.first);
    // the least address space in which one pass after another rewrites them all (a sanitizer's
    // build, which reserves its shadow memory up front, runs in none)
    long enough = 0;
    for (long kilobytes = 6000; kilobytes <= 64000 && enough == 0; kilobytes += 500)
        if (run_batch(in, args, "-jobs=1", limited(kilobytes)).status == 0) enough = kilobytes;
    if (enough == 0) GTEST_SKIP() << "no address space limit lets this build run";
    std::printf("one pass after another needs %ld kB of address space\n", enough);
    for (long kilobytes : {enough, enough + 2000, enough + 8000}) {
        SCOPED_TRACE(kilobytes);
        batch_outcome one = run_batch(in, args, "-jobs=1", limited(kilobytes));
        ASSERT_EQ(one.status, 0) << one.err;
        batch_outcome eight = run_batch(in, args, "-jobs=8", limited(kilobytes));
        EXPECT_EQ(eight.status, one.status) << eight.err;
        EXPECT_EQ(eight.err, one.err);
        EXPECT_EQ(eight.out, one.out);
        EXPECT_TRUE(eight.files == one.files);
    }
}
