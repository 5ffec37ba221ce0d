// Server recordings: the walk of the two recorded files, the player's views written from them,
// and what the program refuses.
#include <gtest/gtest.h>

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
