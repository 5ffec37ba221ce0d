// Server recordings: the walk of the two recorded files, the player's views written from them,
// and what the program refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "stream/recording_reader.hpp"
#include "support/harness.hpp"

using namespace harness;
using vorlix::recording_counts;
using vorlix::recording_walk;

namespace {

std::string recordings_dir() {
    std::string d = demos_dir();
    return d.empty() ? d : d + "/../mvd2";
}

#define NEED_RECORDINGS()                                          \
    if (recordings_dir().empty()) GTEST_SKIP() << "VORLIX_DEMOS not set"

// What the messages of every frame held, counted the way the format's reference counts them.
struct tally : vorlix::recording_listener {
    long levels = 0, frames = 0, alone = 0;
    void level(const recording_walk&) override { ++levels; }
    void frame(const recording_walk&, std::span<const vorlix::recording_message>, bool frame) override {
        (frame ? frames : alone)++;
    }
};

struct walked {
    const char* file;
    long bytes, blocks, first_block, largest_other, configstrings_in_serverdata, frame_messages;
    std::vector<int> slots;
    int entities_ever, highest_entity;
    long configstrings, unicasts, reliable_unicasts, phs, pvs, sounds;
    long prints[4];
    long removed_players, removed_entities;
    int most_slots, most_entities;
};

}  // namespace

TEST(recording, walk_counts_equal_the_format_reference) {
    NEED_RECORDINGS();
    const walked files[] = {
        {"libq2-test.mvd2", 594734, 6202, 7121, 2271, 243, 6201, {0, 1, 2, 3, 20}, 132, 159, 653, 481, 63, 204, 2878, 1488,
         {0, 26, 10, 1}, 0, 0, 5, 117},
        {"libq2-ziptest.mvd2.gz", 229962, 793, 7988, 1581, 252, 792, {0, 2, 3, 4, 5, 6, 7, 8, 20}, 150, 172, 93, 211, 9, 39,
         1481, 557, {0, 9, 6, 0}, 4, 22, 9, 115},
    };
    for (const walked& f : files) {
        SCOPED_TRACE(f.file);
        recording_walk walk;
        tally t;
        walk.read((recordings_dir() + "/" + f.file).c_str(), t);
        const recording_counts& c = walk.counts;
        EXPECT_EQ(c.bytes, f.bytes);
        EXPECT_EQ(c.blocks, f.blocks);
        EXPECT_EQ(c.first_block, f.first_block);
        EXPECT_EQ(c.largest_block, std::max(f.first_block, f.largest_other));
        EXPECT_EQ(c.levels, 1);
        EXPECT_EQ(c.serverdata_configstrings, f.configstrings_in_serverdata);
        EXPECT_EQ(c.frame_messages, f.frame_messages);
        EXPECT_EQ(c.frames, f.frame_messages + 1);
        EXPECT_EQ(t.frames, f.frame_messages + 1);
        EXPECT_EQ(t.alone, 0);
        EXPECT_EQ(t.levels, 1);
        std::vector<int> slots;
        for (int s = 0; s < 256; ++s)
            if (c.slots_seen.test(static_cast<size_t>(s))) slots.push_back(s);
        EXPECT_EQ(slots, f.slots);
        EXPECT_EQ(static_cast<long>(c.players_seen.count()), static_cast<long>(f.slots.size()) - 1);
        EXPECT_EQ(static_cast<int>(c.entities_seen.count()), f.entities_ever);
        EXPECT_EQ(c.highest_entity, f.highest_entity);
        EXPECT_EQ(c.configstrings, f.configstrings);
        EXPECT_EQ(c.unicasts, f.unicasts);
        EXPECT_EQ(c.reliable_unicasts, f.reliable_unicasts);
        EXPECT_EQ(c.multicasts[0] + c.multicasts[3] + c.multicasts[4] + c.multicasts[5], 0);
        EXPECT_EQ(c.multicasts[1], f.phs);
        EXPECT_EQ(c.multicasts[2], f.pvs);
        EXPECT_EQ(c.sounds, f.sounds);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(c.prints[l], f.prints[l]) << "print level " << l;
        EXPECT_EQ(c.removed_players_with_fields, f.removed_players);
        EXPECT_EQ(c.removed_entities_with_fields, f.removed_entities);
        EXPECT_EQ(c.most_players, f.most_slots);
        EXPECT_EQ(c.most_entities, f.most_entities);
        EXPECT_EQ(c.trailing_bytes, 0);
        EXPECT_EQ(walk.version, 2010);
        EXPECT_EQ(walk.flags, 1u);
        EXPECT_EQ(walk.game, "opentdm");
        EXPECT_EQ(walk.map_name(), "q2dm1");
        EXPECT_EQ(walk.configstring(0), "The Edge");
        EXPECT_EQ(walk.maxclients, 25);
        EXPECT_EQ(walk.dummy, 20);
    }
}

namespace {

// A small server recording, message by message.
struct recording_builder {
    bytes file = {'M', 'V', 'D', '2'};
    void block(const bytes& b) {
        file.push_back(static_cast<uint8_t>(b.size()));
        file.push_back(static_cast<uint8_t>(b.size() >> 8));
        file.insert(file.end(), b.begin(), b.end());
    }
    bytes finished() const {
        bytes f = file;
        f.push_back(0);
        f.push_back(0);
        return f;
    }
};

void put16(bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(static_cast<unsigned>(v) >> 8));
}
void put32(bytes& b, int32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}
void put_text(bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// A normal player at an origin (in game units), looking at yaw, fov 90.
bytes player_record(int slot, int x, int y, int z, int yaw = 0) {
    bytes b{static_cast<uint8_t>(slot)};
    put16(b, 0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0100);
    b.push_back(0);
    put16(b, x * 8);
    put16(b, y * 8);
    put16(b, z * 8);
    put16(b, 0);
    put16(b, yaw * 65536 / 360);
    b.push_back(90);
    return b;
}
// An entity with a model at an origin (game units).
bytes entity_record(int number, int model, int x, int y, int z) {
    bytes b{0x80 | 0x03, 0x0A};
    if (number >= 256) b[1] |= 0x01;
    if (number >= 256)
        put16(b, number);
    else
        b.push_back(static_cast<uint8_t>(number));
    b.push_back(static_cast<uint8_t>(model));
    put16(b, x * 8);
    put16(b, y * 8);
    put16(b, z * 8);
    return b;
}
bytes frame_body(const std::vector<bytes>& players, const std::vector<bytes>& entities) {
    bytes b{0};
    for (const bytes& p : players) b.insert(b.end(), p.begin(), p.end());
    b.push_back(255);
    for (const bytes& e : entities) b.insert(b.end(), e.begin(), e.end());
    put16(b, 0);
    return b;
}
bytes serverdata(const std::string& map, int dummy, const bytes& snapshot, int spawn = 7) {
    bytes b{0x24};
    put32(b, 37);
    put16(b, 2010);
    put32(b, spawn);
    put_text(b, "opentdm");
    put16(b, dummy);
    for (auto [index, text] : std::vector<std::pair<int, std::string>>{
             {0, "Level " + map}, {30, "8"}, {33, "maps/" + map + ".bsp"}, {1312, "alice\\male/grunt"}, {1313, "bob\\female/athena"}}) {
        put16(b, index);
        put_text(b, text);
    }
    put16(b, 2080);
    b.insert(b.end(), snapshot.begin(), snapshot.end());
    return b;
}
bytes frame_message(const std::vector<bytes>& players, const std::vector<bytes>& entities) {
    bytes b{6};
    bytes body = frame_body(players, entities);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
bytes print_message(int level, const std::string& text) {
    bytes b{17, static_cast<uint8_t>(level)};
    put_text(b, text);
    return b;
}

// Alice (slot 0) and Bob (slot 1) walk along x for frames frames; entity 3 stands still.
bytes two_players(int frames, const std::string& map = "q2dm1") {
    recording_builder r;
    r.block(serverdata(map, -1, frame_body({player_record(0, 0, 0, 24), player_record(1, 100, 0, 24)}, {entity_record(1, 255, 0, 0, 24), entity_record(2, 255, 100, 0, 24), entity_record(3, 9, 50, 50, 0)})));
    for (int f = 1; f < frames; ++f) r.block(frame_message({player_record(0, f * 10, 0, 24, f), player_record(1, 100, f * 5, 24)}, {}));
    return r.finished();
}

// The player after each frame of a demo, as the reports read it.
struct origins : vorlix::event_listener {
    std::vector<std::array<int, 3>> seen;
    void take(const vorlix::demo_event&) override {}
    void take_player(const vorlix::demo_event&, const vorlix::plinfo& p) override {
        seen.push_back({p.origin[0], p.origin[1], p.origin[2]});
    }
};
std::vector<std::array<int, 3>> demo_origins(const std::string& path) {
    test_pass pass({"-events"});
    origins o;
    pass.pass->events = &o;
    pass.rewrite_file(path);
    return o.seen;
}

// The view each frame of a recording stands for: the player's, or the spectator's in the
// intermission.
struct recorded_origins : vorlix::recording_listener {
    explicit recorded_origins(int s) : slot(s) {}
    int slot;
    std::vector<std::array<int, 3>> seen;
    void frame(const recording_walk& w, std::span<const vorlix::recording_message>, bool frame) override {
        if (!frame) return;
        const vorlix::plinfo* p = &w.player(slot);
        if (w.dummy >= 0 && w.player_in_use(w.dummy) && w.player(w.dummy).movetype == 4) p = &w.player(w.dummy);
        seen.push_back({p->origin[0], p->origin[1], p->origin[2]});
    }
};

}  // namespace

TEST(recording, every_players_view_checks_ok_and_follows_that_player) {
    NEED_RECORDINGS();
    for (std::string file : {"libq2-test.mvd2", "libq2-ziptest.mvd2.gz"}) {
        SCOPED_TRACE(file);
        const std::string path = recordings_dir() + "/" + file;
        scratch_dir dir;
        run_result r = run_vorlix({"-pov=all", path, "-o", dir.path() + "/"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        recording_walk roster_walk;
        vorlix::recording_roster roster;
        roster_walk.read(path.c_str(), roster);
        const std::string stem = file.substr(0, file.find('.'));
        std::vector<std::string> expected;
        for (const auto& p : roster.players) expected.push_back(stem + "-pov-" + std::to_string(p.slot) + ".dm2");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
        for (const auto& p : roster.players) {
            SCOPED_TRACE(p.slot);
            const std::string demo = dir.file(stem + "-pov-" + std::to_string(p.slot) + ".dm2");
            run_result check = run_vorlix({"-check", demo});
            EXPECT_EQ(check.status, 0) << check.out;
            const std::string frames = std::to_string(roster_walk.counts.frames);
            EXPECT_NE(check.out.find(frames + " frames 1 to " + frames + ", 1 levels"), std::string::npos) << check.out;
            recording_walk walk;
            recorded_origins want(p.slot);
            walk.read(path.c_str(), want);
            EXPECT_EQ(demo_origins(demo), want.seen);
            // every block a player takes in one packet
            for (const bytes& b : split_blocks(read_file(demo))) EXPECT_LE(b.size(), 1392u);
        }
    }
}

TEST(recording, a_player_by_name_or_number_and_the_players_it_has_not) {
    NEED_RECORDINGS();
    const std::string path = recordings_dir() + "/libq2-test.mvd2";
    scratch_dir dir;
    EXPECT_EQ(run_vorlix({"-pov=claire", path, "-o", dir.file("c.dm2")}).status, 0);
    EXPECT_EQ(run_vorlix({"-pov=2", path, "-o", dir.file("two.dm2")}).status, 0);
    EXPECT_EQ(read_file(dir.file("c.dm2")), read_file(dir.file("two.dm2")));
    // beside the recording's copy when no -o names the place
    write_file(dir.file("match.mvd2"), read_file(path));
    EXPECT_EQ(run_vorlix({"-pov=claire", dir.file("match.mvd2")}).status, 0);
    EXPECT_EQ(read_file(dir.file("match-pov-2.dm2")), read_file(dir.file("c.dm2")));
    // never over a view written before
    run_result again = run_vorlix({"-pov=claire", dir.file("match.mvd2")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "vorlix: " + dir.file("match-pov-2.dm2") + " already exists\n");
    run_result unknown = run_vorlix({"-pov=zed", path, "-o", dir.file("z.dm2")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "vorlix: " + path + " has no player zed (its players: 0 WallFly[BZZZ], 1 [dream]shloo, 2 claire, 3 mcbass)\n");
    run_result spectator = run_vorlix({"-pov=20", path, "-o", dir.file("z.dm2")});
    EXPECT_EQ(spectator.status, 1);
    EXPECT_EQ(spectator.err, "vorlix: " + path + ": player 20 is the server's spectator, whose view is no player's\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.dm2")));
}
