// The engine's bookkeeping of active records and events, its caches, and the measured trials
// of -bestdelta must write exactly what the plain model writes: every record copied at each
// frame, every entity number walked, every candidate written out in full.

#include <gtest/gtest.h>

#include "delta/frame_ring.hpp"
#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

namespace {

struct outcome {
    harness::bytes demo;
    std::string error;
    bool operator==(const outcome&) const = default;
};

// Both walks read the same file, so that their messages name the same demo.
outcome run(const std::vector<std::string>& switches, const std::string& path, bool plain) {
    outcome o;
    using engine = harness::test_pass::engine;
    o.error = harness::fatal_message(
        [&] { o.demo = harness::test_pass(switches, plain ? engine::plain : engine::real).rewrite_file(path); });
    return o;
}

}  // namespace

TEST(fast_path, writes_the_same_bytes_as_the_plain_model) {
    std::vector<std::pair<std::string, harness::bytes>> set;
    for (const auto& p : harness::real_demos()) set.push_back({p, harness::read_file(p)});
    set.push_back({"generated, many entities", build::sample_game({150, 400, 11, true})});
    set.push_back({"generated, still scene", build::sample_game({300, 30, 2, false})});
    set.push_back({"generated, irregular references", build::sample_game({400, 120, 5, true, true})});
    std::vector<std::vector<std::string>> modes = {
        {"-bestdelta"}, {"-bestdelta", "-blocksize=65536"}, {"-bestdelta", "-blocksize=3000"},
        {"-delta"}, {"-undelta", "-blocksize=65536"}, {"-fov"}, {"-fov", "-bestdelta", "-blocksize=65536"},
        {"-range=40:90", "-bestdelta", "-blocksize=65536"},
    };
    for (const auto& [name, input] : set) {
        harness::scratch_dir dir;
        harness::write_file(dir.file("in.dm2"), input);
        for (const auto& mode : modes) {
            SCOPED_TRACE(name + " " + mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
            outcome fast = run(mode, dir.file("in.dm2"), false);
            outcome plain = run(mode, dir.file("in.dm2"), true);
            EXPECT_EQ(fast.error, plain.error);
            EXPECT_TRUE(fast.demo == plain.demo);
        }
    }
}

TEST(fast_path, events_and_hidden_entities_across_blocks) {
    using namespace build;
    // two frames in one block (the first slot keeps its events), packetentities in a block of
    // its own, a baseline that carries an event, an entity hidden and back again
    bytes input = demo({
        block({spawnbaseline(entity(0x800 | 0x20, 5, cat({u8(7), u8(9)}))), spawnbaseline(entity(0x800, 6, u8(7)))}),
        block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({entity(0x1, 5, s16(50)), entity(0x1, 6, s16(-50))}),
               frame(2, 1), playerinfo(0, {}, 0, {}), packetentities({entity(0x20, 6, u8(3))})}),
        block({frame(3, 1), playerinfo(0x0100, cat({s16(0), s16(-32768), s16(0)}), 0, {})}),
        block({packetentities({entity(0x20, 5, u8(4))})}),
        block({frame(4, 3), playerinfo(0, {}, 0, {}), packetentities({})}),
        block({frame(5, 2), playerinfo(0, {}, 0, {}), packetentities({entity(0x40, 5)})}),
    });
    harness::scratch_dir dir;
    harness::write_file(dir.file("in.dm2"), input);
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-delta"}, {"-bestdelta"}, {"-undelta"}, {"-fov"},
                                                                  {"-fov", "-bestdelta"}}) {
        SCOPED_TRACE(mode.back());
        EXPECT_EQ(run(mode, dir.file("in.dm2"), false), run(mode, dir.file("in.dm2"), true));
    }
}

TEST(fast_path, entities_numbered_past_all_before_them) {
    using namespace build;
    // the first entities of a level are low; then one far above them enters, one enters in a
    // frame set up before any other, a baseline comes for a number never seen, and a frame
    // whose reference is gone keeps what its slot held
    const uint32_t wide = 0x100;  // a 16-bit entity number
    bytes input = demo({
        block({packetentities({entity(0x1, 20, s16(4))})}),
        block({spawnbaseline(entity(0x800, 5, u8(7)))}),
        block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({entity(0x1, 5, s16(50))})}),
        block({frame(2, 1), playerinfo(0, {}, 0, {}), packetentities({entity(wide | 0x1 | 0x2, 700, cat({s16(3), s16(9)}))})}),
        block({spawnbaseline(entity(wide | 0x800 | 0x1, 800, cat({u8(9), s16(-20)}))),
               frame(3, 77), playerinfo(0, {}, 0, {}), packetentities({entity(wide | 0x2, 1000, s16(8))})}),
        block({frame(4, 2), playerinfo(0, {}, 0, {}),
               packetentities({entity(wide | 0x40, 700), entity(wide | 0x4, 800, u8(1)), entity(wide | 0x1, 1000, s16(2))})}),
        block({frame(5, 4), playerinfo(0, {}, 0, {}), packetentities({entity(wide | 0x1, 700, s16(6))})}),
    });
    harness::scratch_dir dir;
    harness::write_file(dir.file("in.dm2"), input);
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-delta"}, {"-bestdelta"}, {"-undelta"}, {"-fov"},
                                                                  {"-fov", "-bestdelta"}, {"-range=2:4"}}) {
        SCOPED_TRACE(mode.back());
        outcome real = run(mode, dir.file("in.dm2"), false);
        EXPECT_EQ(real.error, "");
        EXPECT_EQ(real, run(mode, dir.file("in.dm2"), true));
    }
}

namespace {

// The player after each frame, as the reports see it.
struct player_log : vorlix::event_listener {
    std::vector<harness::bytes> players;
    void take(const vorlix::demo_event&) override {}
    void take_player(const vorlix::demo_event& at, const vorlix::plinfo& p) override {
        const auto* b = reinterpret_cast<const uint8_t*>(&p);
        players.emplace_back(b, b + sizeof p);
        players.back().push_back(static_cast<uint8_t>(at.frame));
    }
};

struct reading {
    std::vector<harness::bytes> players;
    std::string error;
    bool operator==(const reading&) const = default;
};

reading read_frames(const std::string& switch_name, const std::string& path, harness::test_pass::engine which) {
    harness::test_pass pass({switch_name}, which);
    player_log log;
    pass.pass->events = &log;
    reading r;
    r.error = harness::fatal_message([&] { pass.rewrite_file(path); });
    r.players = log.players;
    return r;
}

}  // namespace

// The reports that write no frame read them without the entities' records: they must refuse
// what the delta modes refuse, and hold the player as they hold it.
TEST(fast_path, the_reports_read_frames_as_the_delta_modes_do) {
    using engine = harness::test_pass::engine;
    std::vector<std::pair<std::string, harness::bytes>> set;
    for (const auto& p : harness::real_demos()) set.push_back({p, harness::read_file(p)});
    harness::bytes game = build::sample_game({120, 60, 4, true, true});
    set.push_back({"generated", game});
    // byte flips all over the generated game: most stop at some message
    uint32_t seed = 11;
    for (int k = 0; k < 120; ++k) {
        harness::bytes flipped = game;
        for (int n = 0; n < 3; ++n) {
            seed = seed * 1103515245u + 12345u;
            flipped[(seed >> 8) % flipped.size()] ^= static_cast<uint8_t>(1 + (seed >> 24) % 255);
        }
        set.push_back({"flipped " + std::to_string(k), flipped});
    }
    int refused = 0;
    for (const auto& [name, input] : set) {
        SCOPED_TRACE(name);
        harness::scratch_dir dir;
        harness::write_file(dir.file("in.dm2"), input);
        reading real = read_frames("-events", dir.file("in.dm2"), engine::real);
        EXPECT_EQ(real, read_frames("-events", dir.file("in.dm2"), engine::plain));
        EXPECT_EQ(read_frames("-check", dir.file("in.dm2"), engine::real).error,
                  read_frames("-check", dir.file("in.dm2"), engine::plain).error);
        refused += !real.error.empty();
    }
    EXPECT_GT(refused, 20);  // the flips reach the decoders
}

// The walk that measures a frame for the reports tells whether every number names a record; a
// frame of the last record reads, one past it stops every mode alike.
TEST(fast_path, the_reports_and_the_delta_modes_refuse_one_record_past_the_last) {
    using namespace build;
    using engine = harness::test_pass::engine;
    for (int number : {vorlix::max_entities - 1, vorlix::max_entities}) {
        SCOPED_TRACE(number);
        harness::scratch_dir dir;
        const std::string path = dir.file("in.dm2");
        harness::write_file(path, demo({block({serverdata("baseq2", 0, "q2dm1")}),
                                        block({frame(1, -1), playerinfo_stats({}),
                                               packetentities({entity(0x1, number, s16(1))})})}));
        const std::string expected = number < vorlix::max_entities ? "" : "bad entity number in " + path;
        EXPECT_EQ(read_frames("-check", path, engine::real).error, expected);
        EXPECT_EQ(read_frames("-events", path, engine::real).error, expected);
        EXPECT_EQ(run({"-delta"}, path, false).error, expected);
    }
}
