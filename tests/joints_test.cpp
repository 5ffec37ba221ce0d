// Every mode against every kind of demo, through the real binary: what each run must hold where
// two features meet. One table of demo kinds, one of modes; each pair states its status and
// message, that a failed run leaves the input and its folder as they were, that the output
// checks ok and decodes level by level to what a player sees of the input, and that nothing
// after an end marker is lost.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

bytes one_level() { return sample_game({120, 30, 1, true}); }

// The first block of a sample game's frames.
size_t first_frame_block(const bytes& game) {
    auto blocks = harness::split_blocks(game);
    int kind = 1;
    for (size_t k = 0; k < blocks.size(); ++k)
        for (const auto& m : reader::split_messages(blocks[k], kind))
            if (m[0] == 20) return k;
    return blocks.size();
}

bytes without_block(const bytes& game, size_t drop) {
    std::vector<bytes> blocks = harness::split_blocks(game);
    bytes out;
    for (size_t k = 0; k < blocks.size(); ++k)
        if (k != drop) out = cat({out, block_of(blocks[k])});
    return cat({out, end_marker()});
}

void gzip_in_place(const std::string& path) { ASSERT_EQ(std::system(("gzip -n -f " + path).c_str()), 0); }

// The demo in a compressed stream, by zlib; what follows the stream is no part of it.
bytes gunzip(const bytes& packed) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
    bytes out(1 << 16);
    z.next_in = const_cast<uint8_t*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    size_t made = 0;
    int code = Z_OK;
    while (code == Z_OK) {
        if (made == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + made;
        z.avail_out = static_cast<uInt>(out.size() - made);
        code = inflate(&z, Z_NO_FLUSH);
        made = out.size() - z.avail_out;
    }
    EXPECT_EQ(code, Z_STREAM_END);
    inflateEnd(&z);
    out.resize(made);
    return out;
}

// A kind of demo: its plain bytes (what the file holds once uncompressed, up to and with what
// follows the end marker), what follows its end marker, what follows its compressed stream,
// and how it is stored.
struct demo_kind {
    std::string name;
    bytes plain;
    bytes after_marker;
    bool compressed = false;
    bytes after_stream;
    bool text = false;  // stored as its text, made again with -undump first
    long levels = 1;
    bool has_frames = true;
};

std::vector<demo_kind> kinds() {
    bytes one = one_level();
    bytes extra = cat({block({print(2, "appended\n")}), end_marker()});
    std::vector<demo_kind> k;
    k.push_back({"one level", one, {}, false, {}});
    k.push_back({"levels with the level change", harness::join_levels({one, sample_game({80, 20, 2, false})}, true), {}, false, {}, false, 2});
    k.push_back({"levels without the level change", harness::join_levels({one, sample_game({80, 20, 2, false})}, false), {}, false, {}, false, 2});
    k.push_back({"a missing block", without_block(one, first_frame_block(one) + 40), {}, false, {}});
    k.push_back({"bytes after the end marker", cat({one, extra}), extra, false, {}});
    // frames a server wrote before the serverdata of the level they are read with
    bytes before = sample_game({30, 10, 7, false});
    auto before_blocks = harness::split_blocks(before);
    bytes stray;
    for (size_t b = first_frame_block(before); b + 1 < before_blocks.size(); ++b) stray = cat({stray, block_of(before_blocks[b])});
    k.push_back({"frames before the serverdata", cat({stray, one}), {}, false, {}});
    k.push_back({"no frames", demo({block({serverdata("baseq2", 0, "q2dm1"), configstring(33, "maps/q2dm1.bsp")}), block({print(2, "hi\n")})}),
                 {}, false, {}, false, 1, false});
    k.push_back({"compressed", one, {}, true, {}});
    k.push_back({"compressed, bytes after the stream", one, {}, true, cat({block({nop()}), end_marker()})});
    k.push_back({"a text round trip", one, {}, false, {}, true});
    return k;
}

// The file of a kind in dir: its name.
std::string put(const scratch_dir& dir, const demo_kind& k) {
    if (k.text) {
        harness::write_file(dir.file("t.dm2"), k.plain);
        auto r = run_vorlix({"-dump", "t.dm2", "-o", "d.txt"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        unlink(dir.file("t.dm2").c_str());
        r = run_vorlix({"-undump", "d.txt"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        unlink(dir.file("d.txt").c_str());
        rename(dir.file("d.dm2").c_str(), dir.file("in.dm2").c_str());
        EXPECT_TRUE(harness::read_file(dir.file("in.dm2")) == k.plain);
        return "in.dm2";
    }
    harness::write_file(dir.file("in.dm2"), k.plain);
    if (!k.compressed) return "in.dm2";
    gzip_in_place(dir.file("in.dm2"));
    if (!k.after_stream.empty()) {
        bytes packed = cat({harness::read_file(dir.file("in.dm2.gz")), k.after_stream});
        harness::write_file(dir.file("in.dm2.gz"), packed);
    }
    return "in.dm2.gz";
}

// The demo bytes of a file as written, uncompressed.
bytes demo_of(const bytes& file) {
    if (file.size() < 2 || file[0] != 0x1f || file[1] != 0x8b) return file;
    return gunzip(file);
}

bool checks_ok(const scratch_dir& dir, const std::string& name, const std::string& blocksize = "-blocksize=1400") {
    auto r = run_vorlix({"-check", blocksize, name}, dir.path());
    return r.status == 0 && r.out.find(": ok (") != std::string::npos;
}

std::vector<reader::frame_record> frames_of(const bytes& demo) { return reader::decode(demo).shown().frames; }

// What a player sees of each frame, level by level.
void expect_same_play(const std::vector<reader::frame_record>& in, const std::vector<reader::frame_record>& out) {
    ASSERT_EQ(in.size(), out.size());
    for (size_t k = 0; k < in.size(); ++k) {
        ASSERT_EQ(in[k].level, out[k].level) << k;
        ASSERT_EQ(in[k].sequence, out[k].sequence) << k;
        ASSERT_EQ(in[k].player, out[k].player) << "frame " << in[k].sequence;
        ASSERT_EQ(in[k].entities, out[k].entities) << "frame " << in[k].sequence;
    }
}

enum class play { same, window, none };

struct mode {
    std::vector<std::string> switches;
    play frames;         // what a player sees of the output against the input
    bool reencodes;      // the frames players drop are left out
    bool keeps_after;    // what follows the end marker stays
    // the block size the output is written with
    std::string blocksize() const {
        for (const auto& s : switches)
            if (s.rfind("-blocksize=", 0) == 0) return s;
        return "-blocksize=1400";
    }
};

std::vector<mode> rewriting_modes() {
    return {
        {{"-nop"}, play::same, false, true},
        {{"-hand=1", "-game=mod", "-unchain"}, play::same, false, true},
        {{"-undelta", "-blocksize=65536"}, play::same, true, true},
        {{"-delta"}, play::same, true, true},
        {{"-bestdelta"}, play::same, true, true},
        {{"-fov", "-bestdelta", "-blocksize=65536"}, play::none, true, true},
        {{"-truncate"}, play::same, false, true},
        {{"-reconnect"}, play::none, false, false},
        {{"-range=30:70"}, play::window, true, true},
        {{"-cut=0:03,0:07", "-bestdelta"}, play::window, true, true},
    };
}

}  // namespace

TEST(joints, every_rewriting_mode_on_every_kind_of_demo) {
    for (const demo_kind& k : kinds()) {
        for (const mode& m : rewriting_modes()) {
            std::string line = k.name;
            for (const auto& s : m.switches) line += " " + s;
            SCOPED_TRACE(line);
            scratch_dir dir;
            std::string name = put(dir, k);
            bytes before = harness::read_file(dir.file(name));
            std::vector<std::string> args = m.switches;
            args.push_back(name);
            auto r = run_vorlix(args, dir.path());
            if (r.status != 0) {
                ADD_FAILURE() << r.err;
                EXPECT_TRUE(harness::read_file(dir.file(name)) == before);
                continue;
            }
            // in place: nothing else in the folder, and the demo plays
            EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
            EXPECT_TRUE(checks_ok(dir, name, m.blocksize()));
            bytes file = harness::read_file(dir.file(name));
            EXPECT_EQ(file.size() > 2 && file[0] == 0x1f && file[1] == 0x8b, k.compressed) << "kept its form";
            // what follows a compressed stream comes after the new one as it was
            if (!k.after_stream.empty() && m.keeps_after) {
                ASSERT_GE(file.size(), k.after_stream.size());
                EXPECT_TRUE(bytes(file.end() - static_cast<long>(k.after_stream.size()), file.end()) == k.after_stream);
            }
            bytes out = demo_of(file);
            if (!k.after_marker.empty() && m.keeps_after) {
                ASSERT_GE(out.size(), k.after_marker.size());
                EXPECT_TRUE(bytes(out.end() - static_cast<long>(k.after_marker.size()), out.end()) == k.after_marker);
            }
            reader::decoded_demo decoded = reader::decode(out);
            if (m.reencodes) {
                EXPECT_TRUE(decoded.problems.empty()) << decoded.problems.front();
            }
            auto seen_in = frames_of(k.plain);
            auto seen_out = decoded.shown().frames;
            // a rewrite that re-encodes writes only frames players show
            if (m.reencodes) {
                EXPECT_EQ(decoded.frames.size(), seen_out.size());
            }
            if (m.frames == play::same) {
                expect_same_play(seen_in, seen_out);
            } else if (m.frames == play::window) {
                EXPECT_EQ(seen_out.empty(), !k.has_frames);
                // every frame kept is as a player saw it in the input, in its order
                size_t at = 0;
                for (const auto& f : seen_out) {
                    while (at < seen_in.size() && (seen_in[at].level != f.level || seen_in[at].sequence != f.sequence)) ++at;
                    ASSERT_LT(at, seen_in.size()) << "frame " << f.sequence;
                    EXPECT_EQ(seen_in[at].player, f.player) << "frame " << f.sequence;
                    EXPECT_EQ(seen_in[at].entities, f.entities) << "frame " << f.sequence;
                    ++at;
                }
            }
            // a demo missing a block: the re-encoded one leaves out the frame players drop
            if (m.reencodes && k.name == "a missing block")
                EXPECT_EQ(r.err, "vorlix: warning: in.dm2: 1 frame that players drop left out\n");
            else
                EXPECT_EQ(r.err, "");
        }
    }
}

TEST(joints, a_window_that_keeps_no_frame_leaves_the_demo_as_it_was) {
    for (const demo_kind& k : kinds()) {
        if (!k.has_frames) continue;
        for (const std::string& window : {std::string("-range=5000:"), std::string("-cut=10:00,"), std::string("-range=:1")}) {
            SCOPED_TRACE(k.name + " " + window);
            scratch_dir dir;
            std::string name = put(dir, k);
            bytes before = harness::read_file(dir.file(name));
            long frames = static_cast<long>(reader::decode(k.plain).frames.size());
            auto r = run_vorlix({window, name}, dir.path());
            EXPECT_EQ(r.status, 1);
            std::string which = window.substr(0, window.find('='));
            EXPECT_EQ(r.err, "vorlix: " + which + " keeps none of the " + std::to_string(frames) + " frames of " + name + "\n");
            EXPECT_TRUE(harness::read_file(dir.file(name)) == before);
            EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        }
    }
    // in a batch it is that file's failure; -keepgoing rewrites the others
    scratch_dir dir;
    bytes long_one = sample_game({400, 10, 3, false}), short_one = sample_game({30, 10, 4, false});
    harness::write_file(dir.file("long.dm2"), long_one);
    harness::write_file(dir.file("short.dm2"), short_one);
    auto r = run_vorlix({"-keepgoing", "-cut=0:10,", "short.dm2", "long.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: -cut keeps none of the 30 frames of short.dm2\nvorlix: 1 of 2 demos failed\n");
    EXPECT_TRUE(harness::read_file(dir.file("short.dm2")) == short_one);
    EXPECT_FALSE(harness::read_file(dir.file("long.dm2")) == long_one);
    // a demo without frames is no window's to refuse
    bytes none = demo({block({serverdata("baseq2", 0, "q2dm1")}), block({print(2, "hi\n")})});
    harness::write_file(dir.file("none.dm2"), none);
    EXPECT_EQ(run_vorlix({"-range=5:9", "none.dm2"}, dir.path()).status, 0);
}

TEST(joints, every_printing_mode_on_every_kind_of_demo) {
    for (const demo_kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        scratch_dir dir;
        std::string name = put(dir, k);
        bytes before = harness::read_file(dir.file(name));
        for (const char* m : {"-check", "-json", "-report", "-events", "-dump", "-route"}) {
            SCOPED_TRACE(m);
            auto r = run_vorlix({m, name}, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(r.out.empty());
        }
        EXPECT_TRUE(harness::read_file(dir.file(name)) == before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        auto j = nlohmann::json::parse(run_vorlix({"-json", name}, dir.path()).out);
        EXPECT_EQ(j["levels"], k.levels);
        EXPECT_EQ(j["compressed"], k.compressed);
        EXPECT_EQ(j["trailing_bytes"], k.after_marker.size() + k.after_stream.size());
        std::string verdict = run_vorlix({"-check", name}, dir.path()).out;
        if (!k.after_stream.empty()) {
            EXPECT_NE(verdict.find(", " + std::to_string(k.after_stream.size()) + " bytes after the compressed stream"), std::string::npos)
                << verdict;
        }
        if (k.name == "a missing block") {
            EXPECT_EQ(j["dropped_frames"], 1);
            EXPECT_GT(j["frames_built_on_dropped"], 0);
        }
    }
}

TEST(joints, split_and_join_on_every_kind_of_demo) {
    for (const demo_kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        scratch_dir dir;
        std::string name = put(dir, k);
        bytes before = harness::read_file(dir.file(name));
        const std::string extension = k.compressed ? ".dm2.gz" : ".dm2";
        auto r = run_vorlix({"-split", name}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(harness::read_file(dir.file(name)) == before);
        for (long level = 1; level <= k.levels; ++level) EXPECT_TRUE(checks_ok(dir, "in-" + std::to_string(level) + extension));
        EXPECT_EQ(dir.entries().size(), static_cast<size_t>(k.levels) + 1);
        // joined after another demo: the last input's bytes after its end marker are kept
        harness::write_file(dir.file("first.dm2"), sample_game({40, 10, 9, false}));
        r = run_vorlix({"-join", "first.dm2", name, "-o", "joined.dm2"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (k.name == "frames before the serverdata") {
            // they follow the first demo's frames in its level: a player reads them as frames
            // whose numbers go back, and -check says so
            const std::string verdict = run_vorlix({"-check", "joined.dm2"}, dir.path()).out;
            EXPECT_NE(verdict.find("joined.dm2: frame numbers go back at block "), std::string::npos) << verdict;
        } else {
            EXPECT_TRUE(checks_ok(dir, "joined.dm2"));
        }
        bytes joined = harness::read_file(dir.file("joined.dm2"));
        bytes tail = cat({k.after_marker, k.after_stream});
        ASSERT_GE(joined.size(), tail.size());
        EXPECT_TRUE(bytes(joined.end() - static_cast<long>(tail.size()), joined.end()) == tail);
        auto j = nlohmann::json::parse(run_vorlix({"-json", "joined.dm2"}, dir.path()).out);
        EXPECT_EQ(j["levels"], k.levels + 1);
    }
}

TEST(joints, join_keeps_the_last_tail_tells_the_others_and_never_writes_over_an_input) {
    scratch_dir dir;
    bytes a = sample_game({40, 10, 1, false}), b = sample_game({30, 10, 2, false});
    bytes tail_a = cat({block({nop()}), end_marker()}), tail_b = {1, 2, 3};
    harness::write_file(dir.file("a.dm2"), cat({a, tail_a}));
    harness::write_file(dir.file("b.dm2"), cat({b, tail_b}));
    auto r = run_vorlix({"-join", "a.dm2", "b.dm2", "-o", "ab.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vorlix: warning: a.dm2: " + std::to_string(tail_a.size()) + " bytes after the end marker left out\n");
    bytes ab = harness::read_file(dir.file("ab.dm2"));
    EXPECT_TRUE(bytes(ab.end() - 3, ab.end()) == tail_b);
    // split of the join gives back each level
    ASSERT_EQ(run_vorlix({"-split", "ab.dm2"}, dir.path()).status, 0);
    EXPECT_TRUE(harness::read_file(dir.file("ab-1.dm2")) == a);
    EXPECT_TRUE(harness::read_file(dir.file("ab-2.dm2")) == b);
    // an -o that is one of the inputs, also by another name
    ASSERT_EQ(symlink("a.dm2", dir.file("link.dm2").c_str()), 0);
    for (const char* out : {"a.dm2", "b.dm2", "link.dm2", "./b.dm2"}) {
        SCOPED_TRACE(out);
        r = run_vorlix({"-join", "a.dm2", "b.dm2", "-o", out}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vorlix: output file ") + out + " is one of the input files\n");
    }
    EXPECT_TRUE(harness::read_file(dir.file("a.dm2")) == cat({a, tail_a}));
    EXPECT_TRUE(harness::read_file(dir.file("b.dm2")) == cat({b, tail_b}));
    // two game directories: told, and joined
    bytes other = demo({block({serverdata("rogue", 0, "q2dm1")}), block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({})})});
    harness::write_file(dir.file("rogue.dm2"), other);
    r = run_vorlix({"-join", "ab-1.dm2", "rogue.dm2", "-o", "mixed.dm2"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vorlix: warning: joining demos of two game directories: ab-1.dm2 of baseq2, rogue.dm2 of rogue\n");
}

TEST(joints, cut_across_levels_ends_with_the_last_kept_level) {
    // two levels of 6 and 8 seconds joined: a cut that ends inside the first is the cut of the
    // first alone, without the level change that led to the second
    bytes first = sample_game({60, 20, 1, true}), second = sample_game({80, 20, 2, true});
    for (bool level_change : {true, false}) {
        SCOPED_TRACE(level_change);
        bytes joined = harness::join_levels({first, second}, level_change);
        for (const char* cut : {"-cut=0:01,0:04", "-cut=,0:05.9"}) {
            SCOPED_TRACE(cut);
            EXPECT_TRUE(harness::rewrite({cut}, joined) == harness::rewrite({cut}, first));
        }
        // one across the two keeps the level change between them
        EXPECT_TRUE(harness::rewrite({"-cut=0:05,0:07"}, joined) ==
                    harness::join_levels({harness::rewrite({"-cut=0:05,"}, first), harness::rewrite({"-cut=,0:01"}, second)}, level_change));
        // one that begins in the second leaves the first and the level change out
        bytes late = harness::rewrite({"-cut=0:07,"}, joined);
        auto blocks = harness::split_blocks(late);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0][0], 12) << "begins with the second level's serverdata";
    }
}

TEST(joints, an_event_is_kept_by_a_cut_from_its_listed_time) {
    // the print arrives in the block of frame 30, before its frame message
    bytes game = sample_game({60, 10, 1, false});
    auto blocks = harness::split_blocks(game);
    size_t at = first_frame_block(game) + 29;
    blocks[at] = cat({print(1, "claire was cut in half by shloo's chaingun\n"), blocks[at]});
    bytes input;
    for (const auto& b : blocks) input = cat({input, block_of(b)});
    input = cat({input, end_marker()});
    scratch_dir dir;
    harness::write_file(dir.file("d.dm2"), input);
    auto r = run_vorlix({"-events", "d.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    size_t line = r.out.find("claire");
    ASSERT_NE(line, std::string::npos);
    std::string listed = r.out.substr(r.out.rfind('\n', line) + 1);
    listed = listed.substr(0, listed.find(' '));
    EXPECT_EQ(listed, "0:02.9");
    EXPECT_NE(r.out.find("0:02.9 level 1 frame 30 print 1 \"claire"), std::string::npos) << r.out;
    ASSERT_EQ(run_vorlix({"-cut=" + listed + ",0:04", "d.dm2", "-o", "cut.dm2"}, dir.path()).status, 0);
    r = run_vorlix({"-events", "cut.dm2"}, dir.path());
    EXPECT_NE(r.out.find("claire"), std::string::npos) << r.out;
}

TEST(joints, frames_before_the_first_serverdata_are_no_reference) {
    // a frame of an earlier recording, then a level whose frame 5 names frame 4, which is that
    // earlier frame's number: a player reads it against nothing it holds
    bytes input = demo({block({frame(4, -1), playerinfo_stats({{0, 9}}), packetentities({entity(0x1, 3, s16(80))})}),
                        block({serverdata("baseq2", 0, "q2dm1")}),
                        block({frame(1, -1), playerinfo_stats({{0, 1}}), packetentities({entity(0x1, 5, s16(10))})}),
                        block({frame(2, 1), playerinfo_stats({{0, 2}}), packetentities({})})});
    for (const char* m : {"-delta", "-bestdelta", "-undelta"}) {
        SCOPED_TRACE(m);
        reader::decoded_demo out = reader::decode(harness::rewrite({m}, input));
        EXPECT_TRUE(out.problems.empty()) << out.problems.front();
        ASSERT_EQ(out.frames.size(), 3u);
        // the level's frames hold only what the level sent
        EXPECT_EQ(out.frames[1].entities.size(), 1u);
        EXPECT_EQ(out.frames[1].entities.count(5), 1u);
        EXPECT_EQ(out.frames[2].entities.size(), 1u);
        EXPECT_EQ(out.frames[1].reference, -1);
    }
}

TEST(joints, every_rewriting_mode_on_the_recorded_demos) {
    if (harness::real_demos().empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    for (const auto& path : harness::real_demos()) {
        bytes input = harness::read_file(path);
        reader::decoded_demo decoded_in = reader::decode(input);
        if (decoded_in.frames.empty()) continue;
        auto seen_in = decoded_in.shown().frames;
        const int32_t first = decoded_in.frames.front().sequence;
        for (const mode& m : rewriting_modes()) {
            std::vector<std::string> args = m.switches;
            // a window in the demo's own frames
            const int32_t n = static_cast<int32_t>(decoded_in.frames.size());
            if (args[0] == "-range=30:70") args[0] = "-range=" + std::to_string(first + n / 3) + ":" + std::to_string(first + 2 * n / 3);
            auto time_of = [](int32_t tenths) {
                char text[32];
                std::snprintf(text, sizeof text, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
                return std::string(text);
            };
            if (args[0].rfind("-cut=", 0) == 0) args[0] = "-cut=" + time_of(n / 3) + "," + time_of(2 * n / 3);
            std::string line = path;
            for (const auto& s : args) line += " " + s;
            SCOPED_TRACE(line);
            scratch_dir dir;
            harness::write_file(dir.file("in.dm2"), input);
            args.push_back("in.dm2");
            if (m.reencodes) args.push_back("-blocksize=65536");
            auto r = run_vorlix(args, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.dm2"});
            EXPECT_TRUE(checks_ok(dir, "in.dm2", m.reencodes ? "-blocksize=65536" : m.blocksize()));
            reader::decoded_demo out = reader::decode(harness::read_file(dir.file("in.dm2")));
            if (m.reencodes) {
                EXPECT_TRUE(out.problems.empty()) << out.problems.front();
                EXPECT_EQ(out.shown().frames.size(), out.frames.size());
            }
            if (m.frames == play::same) expect_same_play(seen_in, out.shown().frames);
        }
    }
}
