// Server recordings: the walk of the two recorded files, the player's views written from them,
// and what the program refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "report/route_layout.hpp"
#include "recording/recording_reader.hpp"
#include "support/client_tables.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/shared_checks.hpp"
#include "support/recording_builder.hpp"

using namespace build::recording;

using namespace harness;
using vorlix::recording_counts;
using vorlix::recording_reader;

namespace {

// The recordings lie in mvd2, beside the directory that demos_dir() gives. An empty result is
// passed on as empty and not turned into "/../mvd2", because the macro below decides by it whether
// a test can run.
std::string recordings_dir() {
    std::string d = demos_dir();
    return d.empty() ? d : d + "/../mvd2";
}

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in. It
// therefore has to stand directly in the test's body; inside a helper it would leave only the
// helper, and the test would go on without its files.
#define NEED_RECORDINGS()                                          \
    if (recordings_dir().empty()) GTEST_SKIP() << "VORLIX_DEMOS not set"

// What the messages of every frame held, counted the way the format's reference counts them.
struct tally : vorlix::recording_listener {
    // Kept apart from the counts the reader makes itself, so the walk test can hold the two
    // against each other: what the reader says it saw and how often it really called its listener.
    long levels = 0, frames = 0, alone = 0;
    void level(const recording_reader&) override { ++levels; }
    // The last argument tells whether the messages came with a frame. The conditional picks one of
    // the two counters and the increment goes to that one.
    void frame(const recording_reader&, std::span<const vorlix::recording_message>, bool frame) override {
        (frame ? frames : alone)++;
    }
};

// What one recording is expected to hold. The rows below fill the fields by position, so a field
// added, removed or moved here needs the same change in both rows.
struct walked {
    const char* file;
    // largest_other is the largest block after the first. The first block holds the whole starting
    // state and is the largest in both files, so the two sizes are listed separately.
    long bytes, blocks, first_block, largest_other, configstrings_in_serverdata, frame_messages;
    std::vector<int> slots;
    int entities_ever, highest_entity;
    long configstrings, unicasts, reliable_unicasts, phs, pvs, sounds;
    long prints[4];
    long removed_players, removed_entities;
    int most_slots, most_entities;
};

}  // namespace

// Walks each recording once and compares the counts the reader leaves behind. One file is plain
// and one is compressed, and both go through the same call.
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
        recording_reader walk;
        tally t;
        walk.read((recordings_dir() + "/" + f.file).c_str(), t);
        const recording_counts& c = walk.counts;
        EXPECT_EQ(c.bytes, f.bytes);
        EXPECT_EQ(c.blocks, f.blocks);
        EXPECT_EQ(c.first_block, f.first_block);
        // For the first file this is the larger of 7121 and 2271, so the reader has to count the
        // first block in its maximum.
        EXPECT_EQ(c.largest_block, std::max(f.first_block, f.largest_other));
        EXPECT_EQ(c.levels, 1);
        EXPECT_EQ(c.serverdata_configstrings, f.configstrings_in_serverdata);
        EXPECT_EQ(c.frame_messages, f.frame_messages);
        // The serverdata in the first block carries a frame of its own, which is no frame message.
        // 6,201 frame messages therefore make 6,202 frames, which is also the number of blocks.
        EXPECT_EQ(c.frames, f.frame_messages + 1);
        EXPECT_EQ(t.frames, f.frame_messages + 1);
        EXPECT_EQ(t.alone, 0);
        EXPECT_EQ(t.levels, 1);
        std::vector<int> slots;
        for (int s = 0; s < 256; ++s)
            if (c.slots_seen.test(static_cast<size_t>(s))) slots.push_back(s);
        EXPECT_EQ(slots, f.slots);
        // One less than the slots seen, because slot 20 is the server's spectator and doesn't
        // count as a player.
        EXPECT_EQ(static_cast<long>(c.players_seen.count()), static_cast<long>(f.slots.size()) - 1);
        EXPECT_EQ(static_cast<int>(c.entities_seen.count()), f.entities_ever);
        EXPECT_EQ(c.highest_entity, f.highest_entity);
        EXPECT_EQ(c.configstrings, f.configstrings);
        EXPECT_EQ(c.unicasts, f.unicasts);
        EXPECT_EQ(c.reliable_unicasts, f.reliable_unicasts);
        // Of the six kinds of multicast only 1 and 2 occur in these files. The sum of the other
        // four is 0 only if each of them is, as counts aren't negative.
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
        // The same slot 20 that ends both lists of slots above.
        EXPECT_EQ(walk.spectator_slot, 20);
    }
}

namespace {

// Alice (slot 0) and Bob (slot 1) walk along x for frames frames; entity 3 stands still.
bytes two_players(int frames, const std::string& map = "q2dm1") {
    recording_builder r;
    // The first block carries the starting state and is frame 0. Entities 1 and 2 belong to the
    // players in slots 0 and 1, since a player's entity number is the slot plus one. The -1 says
    // that no slot is the server's spectator.
    r.block(serverdata(map, -1, frame_body({player_record(0, 0, 0, 24), player_record(1, 100, 0, 24)}, {entity_record(1, 255, 0, 0, 24), entity_record(2, 255, 100, 0, 24), entity_record(3, 9, 50, 50, 0)})));
    // Later frames hold only what changed, so the entities are left out and stay as they were.
    // Starting at 1 makes the number of blocks equal to the argument, as the serverdata has given
    // the first frame already.
    for (int f = 1; f < frames; ++f) r.block(frame_message({player_record(0, f * 10, 0, 24, f), player_record(1, 100, f * 5, 24)}, {}));
    return r.finished();
}

// The player after each frame of a demo, as the reports read it.
struct origins : vorlix::event_listener {
    // Origins are kept as the demo holds them, in eighths of a unit: a player at x 100 is seen as
    // 800.
    std::vector<std::array<int, 3>> seen;
    void take(const vorlix::demo_event&) override {}
    void take_player(const vorlix::demo_event&, const vorlix::plinfo& p) override {
        seen.push_back({p.origin[0], p.origin[1], p.origin[2]});
    }
};
std::vector<std::array<int, 3>> demo_origins(const std::string& path) {
    // -events makes the pass read the demo for reports, which is what brings the player's state to
    // a listener.
    test_pass pass({"-events"});
    origins o;
    // Has to be set before the file is read. The pass keeps only a pointer, so the listener must
    // live until rewrite_file() is done, as it does on this stack.
    pass.pass->events = &o;
    pass.rewrite_file(path);
    return o.seen;
}

// The view each frame of a recording stands for: the player's, or the spectator's in the
// intermission and before the player first came into play.
struct recorded_origins : vorlix::recording_listener {
    // This listener works out from the recording which origin each frame of a view should show,
    // for comparison with what demo_origins() reads from the finished view.
    explicit recorded_origins(int s) : slot(s) {}
    int slot;
    std::vector<std::array<int, 3>> seen;
    void frame(const recording_reader& w, std::span<const vorlix::recording_message>, bool frame) override {
        // Messages that came without a frame bring no new view, and counting them would shift
        // every later entry.
        if (!frame) return;
        const vorlix::plinfo* p = &w.player(slot);
        // With no spectator the slot is -1, and the first test keeps that number from being used
        // as an index.
        const bool spectator = w.spectator_slot >= 0 && w.player_in_use(w.spectator_slot);
        // Movetype 4 is the frozen view of an intermission, and a field of view of 0 is that of a
        // player who hasn't been in play yet. In both cases the spectator's view stands in,
        // provided that the spectator is in use.
        if (spectator && (w.player(w.spectator_slot).movetype == 4 || p->fov == 0)) p = &w.player(w.spectator_slot);
        seen.push_back({p->origin[0], p->origin[1], p->origin[2]});
    }
};

// Every entity a player's view shows in each frame: those of the recording in use, but the
// server's spectator's own.
struct recorded_entities : vorlix::recording_listener {
    // One map per frame, keyed by entity number, in the same form that the reader of a view gives.
    // Two frames can then be compared with a single operator.
    std::vector<std::map<int, reader::entity_state>> frames;
    void frame(const recording_reader& w, std::span<const vorlix::recording_message>, bool frame) override {
        if (!frame) return;
        // The reference points into the vector and would be lost when it grows; it is used only
        // within this call, before the next frame is added.
        std::map<int, reader::entity_state>& now = frames.emplace_back();
        // Entity 0 is the world and is not sent as an entity, so the count starts at 1.
        for (int i = 1; i < w.entity_bound(); ++i) {
            const vorlix::entinfo& e = w.entity(i);
            // A spectator in slot 20 owns entity 21, which is passed over. Without a spectator the
            // slot is -1 and the sum 0, a number this loop doesn't reach, so nothing is left out
            // by mistake.
            if (!e.active || i == w.spectator_slot + 1) continue;
            reader::entity_state& s = now[i];
            s.model = e.model, s.model2 = e.model2, s.model3 = e.model3, s.model4 = e.model4;
            s.animframe = e.animframe;
            // The skin goes through a function of its own, and the flag words are cast to signed
            // because the reader's side stores them that way; the bits stay the same.
            s.skin = vorlix::skin_value(e), s.effects = static_cast<int32_t>(e.effects);
            s.renderflags = static_cast<int32_t>(e.renderflags);
            for (int k = 0; k < 3; ++k) {
                s.origin[static_cast<size_t>(k)] = e.origin[k];
                s.angles[static_cast<size_t>(k)] = e.angles[k];
                s.old_origin[static_cast<size_t>(k)] = e.old_origin[k];
            }
            s.sound = e.sound, s.event = e.event, s.solid = e.solid;
        }
    }
};

// A view checks ok, with every frame of the recording, each shown and none refused.
void expect_whole_view(const std::string& demo, long frames) {
    // Reads the verdict of -check in pieces, since the number of blocks and the size of the
    // largest aren't known beforehand, while the frames are.
    run_result check = run_vorlix({"-check", demo});
    EXPECT_EQ(check.status, 0);
    const std::string f = std::to_string(frames);
    const std::string head = demo + ": ok (protocol 34, ";
    EXPECT_EQ(check.out.substr(0, head.size()), head) << check.out;
    // The frames must run from 1 without a gap to their number, all in one level. A view that lost
    // a frame at either end would differ here.
    const size_t at = check.out.find(" blocks, " + f + " frames 1 to " + f + ", 1 level, largest block ");
    EXPECT_NE(at, std::string::npos) << check.out;
    // The last eight characters are " bytes)" and the newline. Had -check something to add after
    // the largest block, such as bytes after the end marker, the line would end otherwise.
    EXPECT_EQ(check.out.substr(check.out.size() - 8), " bytes)\n") << check.out;
    EXPECT_EQ(check.out.find("drop"), std::string::npos) << check.out;
}

}  // namespace

// Writes the views in one run and then checks each from two sides: the player's origin against the
// recording's and the entities against the recording's. The recording is walked anew for each
// listener.
TEST(recording, every_players_view_checks_ok_and_follows_that_player) {
    NEED_RECORDINGS();
    for (std::string file : {"libq2-test.mvd2", "libq2-ziptest.mvd2.gz"}) {
        SCOPED_TRACE(file);
        const std::string path = recordings_dir() + "/" + file;
        scratch_dir dir;
        // The slash at the end makes the output a directory, in which the program picks the names
        // itself.
        run_result r = run_vorlix({"-pov=all", path, "-o", dir.path() + "/"});
        ASSERT_EQ(r.status, 0) << r.err;
        recording_reader roster_walk;
        vorlix::recording_roster roster;
        roster_walk.read(path.c_str(), roster);
        // Cut at the first dot, not the last, so "libq2-ziptest.mvd2.gz" gives "libq2-ziptest" and
        // loses both endings.
        const std::string stem = file.substr(0, file.find('.'));
        // a player in play for less than a second of every level gets no view, and a warning;
        // named, it gets one
        std::vector<std::string> expected;
        std::string warnings;
        std::vector<vorlix::recording_player> in_play;
        for (const auto& p : roster.players) {
            // A second is ten frames, so the limit is 10: a player with 9 frames in the longest
            // level gets a warning and one with 10 gets a view.
            if (p.most_frames >= 10) {
                expected.push_back(stem + "-pov-" + std::to_string(p.slot) + ".dm2");
                in_play.push_back(p);
                continue;
            }
            // The warnings are gathered in the order of the roster, and the program has to print
            // them in that order too, as they are compared as one text. A player who changed names
            // is called by the last one.
            warnings += "vorlix: warning: " + path + ": player " + std::to_string(p.slot) + " (" + p.names.back() + ") was in play for " +
                        std::to_string(p.most_frames) + " of " + std::to_string(roster_walk.counts.frames) + " frames: no view (-pov=" +
                        std::to_string(p.slot) + " writes one)\n";
            // The prefix keeps these files apart from the ones that -pov=all wrote, so the listing
            // below can pass over them.
            const std::string named = dir.file("named-" + std::to_string(p.slot) + ".dm2");
            EXPECT_EQ(run_vorlix({"-pov=" + std::to_string(p.slot), path, "-o", named}).status, 0);
            expect_whole_view(named, roster_walk.counts.frames);
        }
        EXPECT_EQ(r.err, warnings);
        if (file == "libq2-test.mvd2") {
            EXPECT_EQ(expected.size(), 2u);
        }
        std::vector<std::string> entries;
        for (const std::string& e : dir.entries())
            if (!e.starts_with("named-")) entries.push_back(e);
        // The listing is sorted as text, where "-pov-10" comes before "-pov-2"; the roster's order
        // by number could differ from that.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries, expected);
        for (const auto& p : in_play) {
            SCOPED_TRACE(p.slot);
            const std::string demo = dir.file(stem + "-pov-" + std::to_string(p.slot) + ".dm2");
            expect_whole_view(demo, roster_walk.counts.frames);
            recording_reader walk;
            recorded_origins want(p.slot);
            walk.read(path.c_str(), want);
            EXPECT_EQ(demo_origins(demo), want.seen);
            // each frame, read by a player's rules, shows the recording's entities as they were
            recording_reader again;
            recorded_entities entities;
            again.read(path.c_str(), entities);
            // Decoded by the test's own reader, so a mistake shared by the program's writing and
            // reading would still show.
            reader::decoded_demo decoded = reader::decode(read_file(demo));
            EXPECT_EQ(decoded.problems, std::vector<std::string>{});
            ASSERT_EQ(decoded.frames.size(), entities.frames.size());
            // Differences are counted and compared once at the end. With thousands of frames, one
            // failure per entity would bury the result.
            long differ = 0, jumps = 0;
            for (size_t k = 0; k < decoded.frames.size(); ++k) {
                EXPECT_FALSE(decoded.frames[k].dropped);
                EXPECT_EQ(decoded.frames[k].sequence, static_cast<int32_t>(k + 1));
                if (decoded.frames[k].entities != entities.frames[k]) ++differ;
                // an entity that stays moves on from where it stood in the frame before
                for (const auto& [number, e] : decoded.frames[k].entities) {
                    // The first frame has nothing before it to compare with. Render flag 0x80
                    // marks a beam, whose old origin is its other end and not the place it came
                    // from.
                    if (k == 0 || (e.renderflags & 0x80)) continue;
                    auto before = decoded.frames[k - 1].entities.find(number);
                    // An entity that wasn't in the frame before has no earlier place, so it is
                    // passed over and counts as no jump.
                    if (before != decoded.frames[k - 1].entities.end() && e.old_origin != before->second.origin) ++jumps;
                }
            }
            EXPECT_EQ(differ, 0);
            EXPECT_EQ(jumps, 0);
            // every block a player takes in one packet
            for (const bytes& b : split_blocks(read_file(demo))) EXPECT_LE(b.size(), 1392u);
        }
    }
}

// The same events counted from two sides: the recording's scoreboard on one, and on the other what
// the status bar in the view shows. They agree only if the view keeps the player's own numbers
// while the camera is the spectator's.
TEST(recording, a_view_s_deaths_and_frags_are_the_player_s_under_the_intermission_camera_too) {
    NEED_RECORDINGS();
    for (std::string file : {"libq2-test.mvd2", "libq2-ziptest.mvd2.gz"}) {
        SCOPED_TRACE(file);
        const std::string path = recordings_dir() + "/" + file;
        scratch_dir dir;
        ASSERT_EQ(run_vorlix({"-pov=all", path, "-o", dir.path() + "/"}).status, 0);
        const nlohmann::json facts = nlohmann::json::parse(run_vorlix({"-json", path}).out);
        const std::string stem = file.substr(0, file.find('.'));
        // The scoreboard gives each player's number, which is also the number in the name of the
        // view's file.
        for (const auto& player : facts["maps"][0]["scoreboard"]) {
            const int number = player["number"];
            SCOPED_TRACE(number);
            const std::string events = run_vorlix({"-events", dir.file(stem + "-pov-" + std::to_string(number) + ".dm2")}).out;
            // the view's deaths as its status bar's health tells them, and the most frags it
            // shows (the game sets them back to 0 once the match is over)
            long deaths = 0, most_frags = 0;
            // Goes through the output line by line. Each step starts one past the newline that
            // ended the line before, and the loop ends where no newline is left.
            for (size_t at = 0, end; (end = events.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = events.substr(at, end - at);
                // In a view the line ends with the word, as there is only one player it can be
                // about. A recording's line goes on with " names" and the number.
                if (line.ends_with(" death")) ++deaths;
                // " frags " has seven characters, so the number starts at f + 7 and stol() stops
                // where its digits end. The maximum is kept because the last value could already
                // be the 0 after the match.
                if (size_t f = line.find(" frags "); f != std::string::npos) most_frags = std::max(most_frags, std::stol(line.substr(f + 7)));
            }
            EXPECT_EQ(deaths, player["deaths"].get<long>());
            EXPECT_EQ(most_frags, player["frags"].get<long>());
        }
    }
}

// Claire is the player in slot 2, so the name and the number have to give the same file, byte for
// byte.
TEST(recording, a_player_by_name_or_number_and_the_players_it_has_not) {
    NEED_RECORDINGS();
    const std::string path = recordings_dir() + "/libq2-test.mvd2";
    scratch_dir dir;
    EXPECT_EQ(run_vorlix({"-pov=claire", path, "-o", dir.file("c.dm2")}).status, 0);
    EXPECT_EQ(run_vorlix({"-pov=2", path, "-o", dir.file("two.dm2")}).status, 0);
    EXPECT_EQ(read_file(dir.file("c.dm2")), read_file(dir.file("two.dm2")));
    // beside the recording's copy when no -o names the place
    write_file(dir.file("match.mvd2"), read_file(path));
    // Without -o the name comes from the recording: "match" with "-pov-2" for the slot, even
    // though the player was asked for by name.
    EXPECT_EQ(run_vorlix({"-pov=claire", dir.file("match.mvd2")}).status, 0);
    EXPECT_EQ(read_file(dir.file("match-pov-2.dm2")), read_file(dir.file("c.dm2")));
    // never over a view written before
    run_result again = run_vorlix({"-pov=claire", dir.file("match.mvd2")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "vorlix: " + dir.file("match-pov-2.dm2") + " already exists\n");
    // The message lists the players there are, and the server's spectator in slot 20 isn't among
    // them.
    run_result unknown = run_vorlix({"-pov=zed", path, "-o", dir.file("z.dm2")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "vorlix: " + path + " has no player zed (its players: 0 WallFly[BZZZ], 1 [dream]shloo, 2 claire, 3 mcbass)\n");
    run_result spectator = run_vorlix({"-pov=20", path, "-o", dir.file("z.dm2")});
    EXPECT_EQ(spectator.status, 1);
    EXPECT_EQ(spectator.err, "vorlix: " + path + ": player 20 is the server's spectator, whose view is no player's\n");
    // Both refused calls named this file, so neither may have created it before it failed.
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.dm2")));
}

TEST(recording, levels_and_a_player_who_leaves_the_list) {
    // two gamestates, the second of another map; Bob leaves the list for a while in the first
    recording_builder r;
    // Ten blocks make the first level, this one and nine frame messages. Only the two players and
    // their entities 1 and 2 are in it.
    r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24), player_record(1, 100, 0, 24)}, {entity_record(1, 255, 0, 0, 24), entity_record(2, 255, 100, 0, 24)})));
    // Bob is recorded in frames 1 to 3 and 7 to 9. Frame 4 removes him, and frames 5 and 6 don't
    // mention him, which must not be read as his return.
    for (int f = 1; f < 10; ++f) {
        std::vector<bytes> players{player_record(0, f * 10, 0, 24, f * 15)};
        if (f < 4 || f > 6) players.push_back(player_record(1, 100, f * 5, 24));
        if (f == 4) players.push_back(bytes{1, 0x00, 0x80});  // Bob removed
        r.block(frame_message(players, {}));
    }
    // A second serverdata starts the next level with five frames, where Bob alone is in play.
    // Nothing of the first level may show through, neither Alice nor Bob's old place.
    r.block(serverdata("q2dm2", -1, frame_body({player_record(1, 7, 7, 7)}, {entity_record(2, 255, 7, 7, 7)}), 8));
    for (int f = 1; f < 5; ++f) r.block(frame_message({player_record(1, 7 + f, 7, 7)}, {}));
    scratch_dir dir;
    write_file(dir.file("two.mvd2"), r.finished());
    run_result check = run_vorlix({"-check", dir.file("two.mvd2")});
    // 10 blocks of the first level and 5 of the second, each with one frame, give the 15 and 15.
    EXPECT_EQ(check.out, dir.file("two.mvd2") + ": ok (MVD2, 15 blocks, 15 frames, 2 players, 2 levels, largest block 151 bytes)\n");
    ASSERT_EQ(run_vorlix({"-pov=bob", dir.file("two.mvd2"), "-o", dir.file("bob.dm2")}).status, 0);
    check = run_vorlix({"-check", dir.file("bob.dm2")});
    EXPECT_EQ(check.out.substr(0, check.out.find(", largest")), dir.file("bob.dm2") + ": ok (protocol 34, 18 blocks, 15 frames in 2 levels");
    // Bob held where he was while out of the list; the second level from its own start
    std::vector<std::array<int, 3>> want;
    // Bob moves 5 units a frame along y, which is 40 eighths. Frames 0 to 3 give 0, 40, 80 and
    // 120, frames 4 to 6 stay at 120, and frame 7 goes on at 280, where the recording has him
    // again.
    for (int f = 0; f < 10; ++f) want.push_back({800, (f < 4 ? f : f <= 6 ? 3 : f) * 40, 192});
    // The frames count from 0 again, and the 7 units of the new start are 56 eighths: x goes 56,
    // 64, 72, 80, 88.
    for (int f = 0; f < 5; ++f) want.push_back({(7 + f) * 8, 56, 56});
    EXPECT_EQ(demo_origins(dir.file("bob.dm2")), want);
    // Alice's entity where Alice is, though the recording gives it no position; Bob's view
    // not predicted but as recorded
    reader::decoded_demo decoded = reader::decode(read_file(dir.file("bob.dm2")));
    ASSERT_EQ(decoded.frames.size(), 15u);
    for (size_t k = 0; k < 10; ++k) {
        // Alice walks 10 units a frame, 80 eighths, while her entity isn't recorded after the
        // first block. The place can only come from her player record.
        EXPECT_EQ(decoded.frames[k].entities.at(1).origin, (std::array<int, 3>{static_cast<int>(k) * 80, 0, 192}));
        // A player's angle in degrees becomes an entity's angle in 256 steps a turn, rounded down:
        // 15 degrees in frame 1 give 10 and 135 degrees in frame 9 give 96.
        EXPECT_EQ(decoded.frames[k].entities.at(1).angles[1], static_cast<int>(k * 15 * 256 / 360));
    }
    // Field 8 holds the movement flags, and 64 is the one that tells a client not to predict the
    // player's movement.
    for (const reader::frame_record& f : decoded.frames) EXPECT_EQ(f.player.fields[8], 64);
    // the level change between the two, as a joined demo has it
    std::vector<bytes> blocks = split_blocks(read_file(dir.file("bob.dm2")));
    // The block is built by the helper with its length and split again to get the bare contents,
    // the form in which the view's blocks are compared.
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), split_blocks(level_change_block()).front()), blocks.end());
    run_result json = run_vorlix({"-json", dir.file("two.mvd2")});
    EXPECT_NE(json.out.find(R"("bspname":"q2dm2")"), std::string::npos) << json.out;
    // Bob's 7 frames are those of the first level in which he was in the list: 0 to 3 and 7 to 9.
    // The three frames without him don't count.
    EXPECT_NE(json.out.find(R"("names":[{"name":"bob","frame":1}],"frames":7)"), std::string::npos) << json.out;
}

TEST(recording, what_does_not_fit_a_block_moves_before_the_frame_and_far_entities_go_first) {
    // the frame block of frame 1 alone, then with a print that fills it to the byte and one more
    auto with_print = [](size_t text) {
        recording_builder r;
        r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24)}, {entity_record(1, 255, 0, 0, 24)})));
        bytes b = text ? print_message(2, std::string(text, 'x')) : bytes{};
        bytes f = frame_message({player_record(0, 10, 0, 24)}, {});
        b.insert(b.end(), f.begin(), f.end());
        r.block(b);
        return r.finished();
    };
    scratch_dir dir;
    auto view = [&](const bytes& recording) {
        write_file(dir.file("r.mvd2"), recording);
        // -pov refuses to write over a file that exists, and this helper uses one name for each
        // call.
        std::filesystem::remove(dir.file("v.dm2"));
        run_result run = run_vorlix({"-pov=0", dir.file("r.mvd2"), "-o", dir.file("v.dm2")});
        EXPECT_EQ(run.status, 0) << run.err;
        return split_blocks(read_file(dir.file("v.dm2")));
    };
    // The last block of the view is the one under test, as the recording ends with that frame.
    const size_t frame = view(with_print(0)).back().size();
    // What is left of 1,392 bytes beside the frame, less the three bytes a print needs around its
    // text. This length fills the block exactly.
    const size_t fills = 1392 - frame - 3;  // type, level, text, NUL
    std::vector<bytes> full = view(with_print(fills));
    EXPECT_EQ(full.back().size(), 1392u);
    std::vector<bytes> over = view(with_print(fills + 1));
    // One byte more, and the print gets a block of its own while the frame keeps its size.
    ASSERT_EQ(over.size(), full.size() + 1);
    EXPECT_EQ(over.back().size(), frame);
    // The print moved out takes 3 bytes and fills + 1 characters. With fills at 1392 - frame - 3
    // that comes to 1392 + 1 - frame.
    EXPECT_EQ(over[over.size() - 2].size(), 1392u + 1 - frame);

    // a smaller block size is kept too
    write_file(dir.file("r.mvd2"), with_print(700));
    ASSERT_EQ(run_vorlix({"-pov=0", "-blocksize=600", dir.file("r.mvd2"), "-o", dir.file("small.dm2")}).status, 0);
    for (const bytes& b : split_blocks(read_file(dir.file("small.dm2")))) EXPECT_LE(b.size(), 600u);
    expect_whole_view(dir.file("small.dm2"), 2);

    // 120 entities on the move, each turning and animating: a frame over a block leaves out the
    // farthest, and says so
    auto moving = [](int n, int f) {
        // The bytes are written out by hand, as entity_record() has no turning or animation: two
        // flag bytes, the number, model 9 and the animation frame, then three coordinates and
        // three angles. At 14 bytes each, 120 of them take 1,680 bytes, more than a block of
        // 1,392.
        bytes b{0x9F, 0x0E, static_cast<uint8_t>(n), 9, static_cast<uint8_t>(f)};
        // x grows by 10 units with the number and by one unit with the frame. A higher number is
        // therefore farther from the player at the origin, and an entity that was held back can be
        // told by its x.
        put16(b, (n * 10 + f) * 8), put16(b, f * 128), put16(b, f * 8);
        b.insert(b.end(), {static_cast<uint8_t>(f), static_cast<uint8_t>(2 * f), static_cast<uint8_t>(3 * f)});
        return b;
    };
    recording_builder r;
    std::vector<bytes> entities{entity_record(1, 255, 0, 0, 24)};
    for (int n = 2; n < 122; ++n) entities.push_back(moving(n, 0));
    r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24)}, entities)));
    for (int f = 1; f < 3; ++f) {
        std::vector<bytes> moved;
        for (int n = 2; n < 122; ++n) moved.push_back(moving(n, f));
        r.block(frame_message({player_record(0, 0, 0, 24)}, moved));
    }
    write_file(dir.file("many.mvd2"), r.finished());
    run_result run = run_vorlix({"-pov=0", dir.file("many.mvd2"), "-o", dir.file("many.dm2")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Two of the three frames are too large; the first one, written against the baselines, has
    // nothing to leave out.
    EXPECT_NE(run.err.find("entities farthest from the player left out of 2 frames too large for a block"), std::string::npos) << run.err;
    EXPECT_EQ(run_vorlix({"-check", dir.file("many.dm2")}).status, 0);
    for (const bytes& b : split_blocks(read_file(dir.file("many.dm2")))) EXPECT_LE(b.size(), 1392u);
    // what is left out lies farther from the player (at the map's origin) than all that is kept:
    // the moves of the farthest, which stay where the player holds them, none removed
    reader::decoded_demo decoded = reader::decode(read_file(dir.file("many.dm2")));
    ASSERT_EQ(decoded.frames.size(), 3u);
    for (const reader::frame_record& f : decoded.frames) {
        // The player's own entity and the 120 others. Leaving out a move must not take the entity
        // itself out of the frame.
        EXPECT_EQ(f.entities.size(), 121u);
        int moved_to = 0;
        bool gap = false;
        for (int n = 2; n < 122; ++n) {
            // Sequence 1 is frame 0 of the recording, hence the - 1. For entity 2 the expected x
            // is 160, 168 and 176 in the three frames, so an entity held at an earlier place
            // doesn't match by chance.
            const bool moved = f.entities.at(n).origin[0] == (n * 10 + (f.sequence - 1)) * 8;
            // Has to stand before gap is updated for this entity: the question is whether a nearer
            // one was held back already.
            if (moved && gap) ADD_FAILURE() << "entity " << n << " moved beyond one that did not, frame " << f.sequence;
            if (moved) moved_to = n;
            gap = gap || !moved;
        }
        // the first frame, from the baselines, fits whole; the moves after it do not
        if (f.sequence > 1) {
            // At least the farthest entity was held back, and more than the nearest one got its
            // move, so leaving out every move wouldn't pass.
            EXPECT_LT(moved_to, 121);
            EXPECT_GT(moved_to, 2);
        }
    }
}

TEST(recording, a_frame_over_a_block_leaves_out_the_fewest_changes_and_keeps_what_stands) {
    // 120 entities stand; in the third frame forty of them change model and move, entity 3k to
    // 100k units from the player: a block one byte short of the frame leaves out the farthest
    // change alone (the first frame, of 120 entering entities, is shorter)
    recording_builder r;
    // The 120 entities stand 20 units apart with model 9, so entity 120 is at x 2400 until it is
    // moved.
    std::vector<bytes> standing{};
    for (int n = 1; n <= 120; ++n) standing.push_back(entity_record(n, 9, n * 20, 0, 0));
    r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24)}, standing)));
    r.block(frame_message({player_record(0, 0, 0, 24)}, {}));
    std::vector<bytes> moves;
    // The forty that move are entities 3, 6 and so on up to 120. Entity 3k goes to 100k on both x
    // and y, so entity 120 at 4000 is the farthest, and the model changes from 9 to 8 with the
    // move.
    for (int k = 1; k <= 40; ++k) moves.push_back(entity_record(3 * k, 8, 100 * k, 100 * k, 50));
    r.block(frame_message({player_record(0, 0, 0, 24)}, moves));
    // A last frame without changes of its own. It has room, so a change held back in the frame
    // before can be made up here.
    r.block(frame_message({player_record(0, 0, 0, 24)}, {}));
    scratch_dir dir;
    write_file(dir.file("r.mvd2"), r.finished());
    ASSERT_EQ(run_vorlix({"-pov=0", dir.file("r.mvd2"), "-o", dir.file("whole.dm2")}).status, 0);
    const auto whole = split_blocks(read_file(dir.file("whole.dm2")));
    // Looks for the block that begins with message 20, a frame, and whose number is 3; the two low
    // bytes are enough for that. The first block begins with serverdata, so 0 can stand for "not
    // found".
    size_t frame_block = 0;
    for (size_t k = 0; k < whole.size(); ++k)
        if (!whole[k].empty() && whole[k][0] == 20 && (whole[k][1] | whole[k][2] << 8) == 3) frame_block = k;
    ASSERT_GT(frame_block, 0u);
    const size_t size = whole[frame_block].size();
    // The first limit is exactly the size of the frame and must leave nothing out. The second is
    // one byte short, where a single change less is enough.
    for (size_t limit : {size, size - 1}) {
        SCOPED_TRACE(limit);
        const std::string out = dir.file("cut-" + std::to_string(limit) + ".dm2");
        run_result run = run_vorlix({"-pov=0", "-blocksize=" + std::to_string(limit), dir.file("r.mvd2"), "-o", out});
        ASSERT_EQ(run.status, 0) << run.err;
        // The warning has to be there with the smaller limit and missing with the larger one, so
        // both sides are compared as truth values.
        EXPECT_EQ(run.err.find("left out of 1 frame") != std::string::npos, limit < size) << run.err;
        EXPECT_EQ(run_vorlix({"-check", out}).status, 0);
        const auto frames = reader::decode(read_file(out)).frames;
        ASSERT_EQ(frames.size(), 4u);
        // every standing entity kept; the near changes made, the farthest one as it stood
        EXPECT_EQ(frames[2].entities.size(), 120u);
        for (int k = 1; k <= 39; ++k) EXPECT_EQ(frames[2].entities.at(3 * k).origin[0], 100 * k * 8) << k;
        // Held back, entity 120 is still at 120 * 20 = 2400 units; moved, it is at 4000. The
        // coordinates are in eighths, hence the factor 8 on either.
        EXPECT_EQ(frames[2].entities.at(120).origin[0], (limit < size ? 120 * 20 : 4000) * 8);
        EXPECT_EQ(frames[2].entities.at(120).model, limit < size ? 9 : 8);
        // and the frame after catches up
        EXPECT_EQ(frames[3].entities.at(120).origin[0], 4000 * 8);
    }
    // a block that holds no frame even against nothing and without entities
    run_result tiny = run_vorlix({"-pov=0", "-blocksize=60", dir.file("r.mvd2"), "-o", dir.file("tiny.dm2")});
    EXPECT_EQ(tiny.status, 1);
    EXPECT_NE(tiny.err.find("does not fit a block of 60 bytes even without its entities"), std::string::npos) << tiny.err;
}

TEST(recording, a_view_takes_the_players_messages_the_spectators_scoreboard_and_the_sounds_it_can_place) {
    // slot 0 plays, slot 3 is the server's spectator; entity 5 is a lift (a brush model),
    // entity 6 a light, entity 7 not in use
    auto spectator = [] {
        bytes b{3};
        put16(b, 0x0001 | 0x0100);
        b.push_back(1);
        b.push_back(90);
        return b;
    };
    bytes lift = entity_record(5, 3, 10, 20, 30);
    lift[1] |= 0x08, lift[0] |= 0x00;  // with its solid: bits 27 need the third and fourth bytes
    // Four flag bytes, where the top bit in each of the first three says that another follows.
    // They announce three coordinates, the model and, by bit 27, the solid value; the number 5 and
    // model 3 come next.
    lift = {0x80 | 0x03, 0x80 | 0x0A, 0x80, 0x08, 5, 3};
    // The place (10, 20, 30) in eighths of a unit, then solid 31, the value that marks a brush
    // model.
    put16(lift, 80), put16(lift, 160), put16(lift, 240), put16(lift, 31);
    recording_builder r;
    // The 3 makes slot 3 the server's spectator. No record is given for entity 7, which is what
    // makes its sound impossible to place.
    r.block(serverdata("q2dm1", 3, frame_body({player_record(0, 0, 0, 24), spectator()}, {entity_record(1, 255, 0, 0, 24), lift, entity_record(6, 9, 5, 6, 7)})));
    bytes b = frame_message({player_record(0, 8, 0, 24), spectator()}, {});
    // Operation, length, slot, then the payload. The length is a single byte here, so a payload
    // may have at most 255 bytes.
    auto unicast = [](int op, int slot, const bytes& payload) {
        bytes u{static_cast<uint8_t>(op), static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(slot)};
        u.insert(u.end(), payload.begin(), payload.end());
        return u;
    };
    // A print, type 10, has its level between the type and the text. The layout, the command and
    // the centre print have the text right after the type.
    auto text_message = [](int type, const std::string& t) {
        bytes m{static_cast<uint8_t>(type)};
        if (type == 10) m.push_back(2);
        put_text(m, t);
        return m;
    };
    // Five messages sent to one slot each. For a view of slot 0, the spectator's layout and print
    // are to come through and his centre print isn't; of the last two, only the one for slot 0 is.
    for (const bytes& m : {unicast(8, 3, text_message(4, "xv 0 string board")), unicast(8, 3, text_message(10, "chat to all\n")),
                           unicast(8, 3, text_message(15, "spectator only")), unicast(9, 0, text_message(15, "for slot 0")),
                           unicast(9, 1, text_message(15, "for slot 1"))})
        b.insert(b.end(), m.begin(), m.end());
    // of what the game sent the player, a command only where it plays a sound; nothing of the
    // frames or the connection; nothing of a payload past what does not walk
    bytes mixed = text_message(11, "quit\n");
    for (const bytes& m : {text_message(10, "to slot 0\n"), text_message(11, "play misc/talk.wav\n")}) mixed.insert(mixed.end(), m.begin(), m.end());
    const bytes disconnect{static_cast<uint8_t>(10), 1, 7};  // multicast to all: svc_disconnect
    // A whole print followed by 200, which is no message type. The print can be taken, but where
    // the next message would start can't be known from there on.
    bytes garbled = text_message(10, "before\n");
    garbled.insert(garbled.end(), {200, 1, 2, 3});
    for (const bytes& m : {unicast(8, 0, mixed), disconnect, unicast(8, 0, garbled)}) b.insert(b.end(), m.begin(), m.end());
    // A sound on an entity: the flag 0x08, sound 12, then a word with the entity's number above
    // three bits of channel, here channel 1.
    for (int entity : {5, 6, 7}) {
        bytes snd{16, 0x08, 12};
        put16(snd, entity * 8 + 1);
        b.insert(b.end(), snd.begin(), snd.end());
    }
    r.block(b);
    scratch_dir dir;
    write_file(dir.file("r.mvd2"), r.finished());
    run_result run = run_vorlix({"-pov=0", dir.file("r.mvd2"), "-o", dir.file("v.dm2")});
    ASSERT_EQ(run.status, 0);
    // The three are the "quit" command, the disconnect and the rest of the garbled payload.
    // Messages meant for other slots aren't counted, as they are no part of this view to begin
    // with.
    EXPECT_EQ(run.err, "vorlix: warning: " + dir.file("r.mvd2") +
                           ", player 0: 3 messages left out that are too long for a block or no part of a view\n");
    const bytes view = read_file(dir.file("v.dm2"));
    std::vector<bytes> messages;
    int kind = 0;
    for (const bytes& block : split_blocks(view))
        for (const bytes& m : reader::split_messages(block, kind)) messages.push_back(m);
    // Compares whole messages byte by byte, so a message that was shortened or got another level
    // isn't found.
    auto has = [&](const bytes& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
    EXPECT_TRUE(has(text_message(4, "xv 0 string board")));
    EXPECT_TRUE(has(text_message(10, "chat to all\n")));  // the players' own prints are not in the recording
    EXPECT_FALSE(has(text_message(15, "spectator only")));
    EXPECT_TRUE(has(text_message(15, "for slot 0")));
    EXPECT_FALSE(has(text_message(15, "for slot 1")));
    EXPECT_TRUE(has(text_message(10, "to slot 0\n")));
    EXPECT_TRUE(has(text_message(11, "play misc/talk.wav\n")));
    EXPECT_TRUE(has(text_message(10, "before\n")));
    EXPECT_FALSE(has(text_message(11, "quit\n")));
    for (const bytes& m : messages) EXPECT_NE(m[0], 7);  // no disconnect
    EXPECT_EQ(run_vorlix({"-check", dir.file("v.dm2")}).status, 0);
    // the lift's sound at the lift, the light's on it, none for an entity not in use
    bytes at_lift{9, 0x08 | 0x04, 12};
    put16(at_lift, 5 * 8 + 1), put16(at_lift, 80), put16(at_lift, 160), put16(at_lift, 240);
    // The light's sound is passed on without a position, as a client can place it by the entity
    // itself.
    bytes on_light{9, 0x08, 12};
    put16(on_light, 6 * 8 + 1);
    EXPECT_TRUE(has(at_lift));
    EXPECT_TRUE(has(on_light));
    // Any sound other than the two expected ones fails here, which is how a sound for entity 7
    // would show up.
    for (const bytes& m : messages) EXPECT_FALSE(m[0] == 9 && m != at_lift && m != on_light);
    // the player's own entity is in every frame; the spectator's never
    reader::decoded_demo decoded = reader::decode(view);
    ASSERT_EQ(decoded.frames.size(), 2u);
    for (const reader::frame_record& f : decoded.frames) {
        EXPECT_TRUE(f.entities.count(1));
        // Slot 3 owns entity 4, so the spectator would appear under this number.
        EXPECT_FALSE(f.entities.count(4));
        // entering entities start where they stand
        EXPECT_EQ(f.entities.at(6).old_origin, f.entities.at(6).origin);
    }
}

TEST(recording, damaged_cut_and_foreign_input_is_refused_and_nothing_written) {
    const bytes good = two_players(5);
    struct damage {
        const char* what;
        bytes recording;
        std::string message;  // after "vorlix: " and the file's path
    };
    // The last 10 bytes are the end marker of 2 and 8 bytes of the fifth block, so four whole
    // blocks are left. Dropping only the 2 leaves all five whole.
    bytes cut_in_block(good.begin(), good.end() - 10), no_marker(good.begin(), good.end() - 2);
    bytes bad_op = good, bad_entity = good, long_block = good;
    // the first frame block's frame message becomes operation 19, then entity 1024
    const size_t second = 4 + 2 + (good[4] | (good[5] << 8));
    // Past the two bytes of the length, so the first byte of the block's contents, its operation,
    // is changed.
    bad_op[second + 2] = 19;
    // The number 300 needs two bytes, which makes room for a larger one to be put in by hand.
    bytes e = frame_message({}, {entity_record(300, 1, 0, 0, 0)});
    // Counted from the end: 2 bytes close the entity list, 6 are the coordinates and 1 is the
    // model, so the number takes the two bytes before those nine. 0x00 and 0x04 read as 0x0400,
    // the first number past the highest, 1023.
    e[e.size() - 11] = 0x00, e[e.size() - 10] = 0x04;  // number 1024
    recording_builder b;
    // The first block's contents without its length, since block() puts one in front again. Each
    // built case needs this valid start, or the missing serverdata would be what stops the walk.
    b.block(bytes(good.begin() + 6, good.begin() + static_cast<long>(second)));
    b.block(e);
    bad_entity = b.finished();
    bytes e2 = frame_message({}, {entity_record(300, 1, 0, 0, 0)});
    // 0x8000 is negative when a 16-bit word is read as signed. The number has to be refused either
    // way, not used as an index.
    e2[e2.size() - 11] = 0x00, e2[e2.size() - 10] = 0x80;  // a number word of 32768
    recording_builder b2;
    b2.block(bytes(good.begin() + 6, good.begin() + static_cast<long>(second)));
    b2.block(e2);
    const bytes high_entity = b2.finished();
    // Low byte 0x01 and high byte 0x81 make 0x8101, 33025, which is over the limit of 32768. The
    // file doesn't hold that many bytes, but the length is refused before a cut is looked for.
    long_block[second] = 0x01, long_block[second + 1] = 0x81;  // 33025 bytes
    // the first block, then one message: each one past the table it indexes
    auto after_first = [&](const bytes& message) {
        recording_builder damaged;
        damaged.block(bytes(good.begin() + 6, good.begin() + static_cast<long>(second)));
        damaged.block(message);
        return damaged.finished();
    };
    bytes configstring_past{5};
    // Indexes run from 0 to 2079, so this is the first one past the end.
    put16(configstring_past, 2080);
    put_text(configstring_past, "x");
    bytes sound_past{16, 0, 1};
    // The entity number stands above the three bits of channel. 1024 shifted by 3 is 8192 and
    // still fits the word, so the format can carry the bad number.
    put16(sound_past, 1024 << 3);
    const bytes unicast_past{8, 1, 8, 6};  // to slot 8 of maxclients 8: a nop
    bytes players_past = frame_message({player_record(8, 0, 0, 0)}, {});
    bytes no_serverdata = good;
    // Offset 6 is the first byte after the magic and the first length, where the serverdata
    // operation should stand.
    no_serverdata[6] = 17;
    // the bytes of the magic and the first blocks, their lengths included
    auto blocks_bytes = [&](size_t blocks) {
        size_t at = 4;
        for (size_t k = 0; k < blocks; ++k) at += 2 + (good[at] | (good[at + 1] << 8));
        return std::to_string(at);
    };
    const std::string cut_at = blocks_bytes(4) + " of " + std::to_string(cut_in_block.size()) + ")";
    const std::string unmarked_at = blocks_bytes(5) + " of " + std::to_string(no_marker.size()) + ")";
    const damage cases[] = {
        {"cut in a block", cut_in_block, "read error in PATH: cut short after block 4 (byte " + cut_at},
        {"no end marker", no_marker, "read error in PATH: cut short after block 5 (byte " + unmarked_at},
        {"unknown operation", bad_op, "bad operation 19 in PATH, block 2"},
        {"entity number", bad_entity, "bad entity number in PATH, block 2"},
        {"entity number word", high_entity, "bad entity number in PATH, block 2"},
        {"block too long", long_block, "block too long in PATH: block 2 is 33025 bytes, over 32768"},
        {"no serverdata", no_serverdata, "no serverdata in the first block in PATH, block 1"},
        {"configstring number", after_first(configstring_past), "bad configstring index in PATH, block 2"},
        {"sound entity", after_first(sound_past), "bad entity number in PATH, block 2"},
        {"unicast slot", after_first(unicast_past), "bad player number in PATH, block 2"},
        {"player slot", after_first(players_past), "bad player number in PATH, block 2"},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        scratch_dir dir;
        const std::string path = dir.file("r.mvd2");
        write_file(path, d.recording);
        std::string message = d.message;
        // Each message holds the mark once. The path is known only now, because each case gets its
        // own directory.
        message.replace(message.find("PATH"), 4, path);
        // The cases fall into two groups: a recording cut off at its end still gives views, while
        // one with a damaged block gives none.
        const bool cut = std::string(d.what).starts_with("cut") || std::string(d.what) == "no end marker";
        run_result check = run_vorlix({"-check", path});
        EXPECT_EQ(check.status, 1);
        if (cut) {
            // a crashed server's recording: -check says so, and each view goes up to its last
            // complete frame, ok by -check and as the player saw it
            EXPECT_EQ(check.out, path + ": " + message.substr(message.find("cut short")) + "\n");
            run_result pov = run_vorlix({"-pov=0", path});
            EXPECT_EQ(pov.status, 0) << pov.err;
            // The warning starts at the path, so the "read error in " of the full message is
            // dropped before the comparison.
            EXPECT_EQ(pov.err, "vorlix: warning: " + message.substr(message.find(path)) +
                                   ": the views end at its last complete frame\n");
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"r-pov-0.dm2", "r.mvd2"}));
            EXPECT_EQ(run_vorlix({"-check", dir.file("r-pov-0.dm2")}).status, 0);
            const auto frames = reader::decode(read_file(dir.file("r-pov-0.dm2"))).shown().frames;
            // a frame each complete block: the last one cut in its block goes
            EXPECT_EQ(frames.size(), d.what == std::string("cut in a block") ? 4u : 5u);
        } else {
            // The fault lies in the second block, after a first that is good. A view begun on the
            // strength of the first must not be left behind.
            run_result pov = run_vorlix({"-pov=all", path});
            EXPECT_EQ(pov.status, 1);
            EXPECT_EQ(pov.err, "vorlix: " + message + "\n");
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"r.mvd2"});
            EXPECT_EQ(check.out, path + ": " + message + "\n");
        }
        // Whatever the outcome, the recording itself keeps its bytes.
        EXPECT_EQ(read_file(path), d.recording);
    }
    // the magic and the end marker: a recording of no block has no serverdata, which -check
    // and every mode say, writing nothing
    scratch_dir dir;
    const std::string path = dir.file("e.mvd2");
    const bytes empty = {'M', 'V', 'D', '2', 0, 0};
    write_file(path, empty);
    run_result check = run_vorlix({"-check", path});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, path + ": not a demo (no serverdata)\n");
    for (const char* mode : {"-pov=all", "-events"}) {
        SCOPED_TRACE(mode);
        run_result r = run_vorlix({mode, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: not a demo: " + path + " has no serverdata\n");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"e.mvd2"});
    EXPECT_EQ(read_file(path), empty);
}

TEST(recording, other_modes_name_pov_and_pov_reads_recordings_only) {
    scratch_dir dir;
    const std::string path = dir.file("r.mvd2");
    write_file(path, two_players(3));
    // One text for all the modes below, which can't work on a recording; the error names the
    // switch that can.
    const std::string names_pov = "vorlix: " + path + " is a server recording (MVD2): -pov writes a player's view of it as a demo\n";
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
             {"-nop"}, {"-delta"}, {"-game=x"}, {"-cut=0:01,"}, {"-split"}, {"-report"}, {"-dump"}}) {
        SCOPED_TRACE(mode.front());
        std::vector<std::string> args = mode;
        args.push_back(path);
        run_result r = run_vorlix(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, names_pov);
        // Checked after each mode, as -split and -report would make new files and the others would
        // write over the input.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"r.mvd2"});
    }
    // The opposite mistake, an ordinary demo given to -pov, gets a message of its own.
    write_file(dir.file("d.dm2"), read_file(VORLIX_SOURCE_DIR "/examples/sample.dm2"));
    run_result demo = run_vorlix({"-pov=0", dir.file("d.dm2")});
    EXPECT_EQ(demo.status, 1);
    EXPECT_EQ(demo.err, "vorlix: " + dir.file("d.dm2") + " is no server recording (MVD2): -pov writes a player's view of one\n");
    run_result conflict = run_vorlix({"-pov=0", "-game=x", path});
    EXPECT_EQ(conflict.status, 1);
    EXPECT_NE(conflict.err.find("conflicting switches"), std::string::npos) << conflict.err;
    // events of the recording, with the players of each print
    run_result events = run_vorlix({"-events", path});
    EXPECT_EQ(events.status, 0);
    EXPECT_NE(events.out.find("0:00.0 level 1 frame - level \"Level q2dm1\" game \"opentdm\" protocol 37"), std::string::npos) << events.out;
}

TEST(recording, the_scoreboard_follows_players_not_slots) {
    // bob frags alice twice and leaves; carol takes his slot and is railed once by alice
    recording_builder r;
    // The first print is read with Alice in slot 0 and Bob in slot 1. Frags have to be put down to
    // the person holding the slot at that moment, because the slot changes hands below.
    r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24), player_record(1, 100, 0, 24)}, {})));
    // Puts a message ahead of a frame in one block, so the print or the new name takes effect with
    // that frame.
    auto frame_with = [&](const bytes& before) {
        bytes b = before;
        bytes f = frame_message({player_record(0, 0, 0, 24), player_record(1, 100, 0, 24)}, {});
        b.insert(b.end(), f.begin(), f.end());
        r.block(b);
    };
    frame_with(print_message(1, "alice was railed by bob\n"));
    frame_with(print_message(1, "alice was railed by bob\n"));
    // Operation 5 sets a configstring. The players' strings start at 1312, so 1313 is slot 1, and
    // the text before the backslash is the name.
    bytes carol{5};
    put16(carol, 1313);
    put_text(carol, "carol\\female/athena");
    frame_with(carol);
    frame_with(print_message(1, "carol was railed by alice\n"));
    scratch_dir dir;
    write_file(dir.file("slots.mvd2"), r.finished());
    const nlohmann::json facts = nlohmann::json::parse(run_vorlix({"-json", dir.file("slots.mvd2")}).out);
    // Keyed by name and not by number, since Bob and Carol both have number 1 and one would
    // replace the other.
    std::map<std::string, std::tuple<int, int, int>> board;
    for (const auto& p : facts["players"]) board[p["name"]] = {p["number"], p["frags"], p["deaths"]};
    EXPECT_EQ(board.size(), 3u);
    // Alice has one frag, on Carol, and two deaths by Bob. Counted by slot, Carol would have taken
    // over Bob's two frags.
    EXPECT_EQ(board["alice"], std::make_tuple(0, 1, 2));
    EXPECT_EQ(board["bob"], std::make_tuple(1, 2, 0));
    EXPECT_EQ(board["carol"], std::make_tuple(1, 0, 1));
}

TEST(recording, the_limits_a_view_keeps_and_what_starts_afresh_with_a_level) {
    scratch_dir dir;
    // 128 entities a player draws; one more, and the farthest goes
    for (int count : {128, 129}) {
        SCOPED_TRACE(count);
        recording_builder r;
        std::vector<bytes> many;
        // Numbers start at 2, so the player's own entity 1 has no record here and the count is
        // exactly that of the others.
        for (int n = 2; n < 2 + count; ++n) many.push_back(entity_record(n, 9, n * 10, 0, 0));
        r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24)}, many)));
        r.block(frame_message({player_record(0, 0, 0, 24)}, {}));
        write_file(dir.file("crowd.mvd2"), r.finished());
        // The large block size takes the limit on bytes out of play, which leaves the limit on the
        // number of entities as the only reason to drop one.
        run_result run = run_vorlix({"-pov=0", "-blocksize=65536", dir.file("crowd.mvd2"), "-o", dir.file("crowd.dm2")});
        ASSERT_EQ(run.status, 0) << run.err;
        // The warning must come with 129 and must not come with 128, so a limit that is off by one
        // fails in one of the two rounds.
        EXPECT_EQ(run.err.find("of more than 128") != std::string::npos, count == 129) << run.err;
        EXPECT_EQ(reader::decode(read_file(dir.file("crowd.dm2"))).frames.back().entities.size(), 128u);
        // Both rounds write to this name, and -pov doesn't write over a file.
        std::filesystem::remove(dir.file("crowd.dm2"));
    }
    // two levels: the view numbers each level's frames afresh, and a player drops none of them;
    // alice lies dead at the end of the first and at the start of the second: a death in each;
    // a print of an obituary's words sent to one player is no obituary
    auto dead = [](int slot) {
        bytes p = player_record(slot, 0, 0, 24);
        p[3] = 2;
        return p;
    };
    recording_builder r;
    for (int level = 0; level < 2; ++level) {
        r.block(serverdata(level ? "q2dm2" : "q2dm1", -1, frame_body({level ? dead(0) : player_record(0, 0, 0, 24), player_record(1, 100, 0, 24)}, {}), 7 + level));
        for (int f = 1; f < 20; ++f) {
            bytes b;
            if (level == 0 && f == 5) {
                // Operation 8 to slot 0 with 27 bytes of payload: type 10, level 1, the 23
                // characters of the sentence, the newline and the closing 0.
                const bytes whisper{8, 27, 0, 10, 1, 'a', 'l', 'i', 'c', 'e', ' ', 'w', 'a', 's', ' ', 'r', 'a', 'i', 'l', 'e', 'd', ' ', 'b', 'y', ' ', 'b', 'o', 'b', '\n', 0};
                b = whisper;
            }
            // In the first level Alice is alive up to frame 17 and dead in frames 18 and 19. In
            // the second she is dead from the serverdata on, so her state doesn't change where the
            // levels meet.
            bytes frame = frame_message({level == 0 && f < 18 ? player_record(0, f, 0, 24) : dead(0), player_record(1, 100, f, 24)}, {});
            b.insert(b.end(), frame.begin(), frame.end());
            r.block(b);
        }
    }
    write_file(dir.file("two.mvd2"), r.finished());
    run_result view = run_vorlix({"-pov=1", dir.file("two.mvd2"), "-o", dir.file("two.dm2")});
    ASSERT_EQ(view.status, 0) << view.err;
    const std::string verdict = run_vorlix({"-check", dir.file("two.dm2")}).out;
    // The size of the largest block is taken from the verdict itself, so it isn't tested here.
    // What is tested is the number of blocks and the 40 frames, 20 for each level.
    EXPECT_EQ(verdict.substr(verdict.find(": ok")), ": ok (protocol 34, " + std::to_string(split_blocks(read_file(dir.file("two.dm2"))).size()) +
                                                        " blocks, 40 frames in 2 levels, largest block " +
                                                        verdict.substr(verdict.find("largest block ") + 14));
    EXPECT_EQ(verdict.find("drop"), std::string::npos) << verdict;
    const std::string events = run_vorlix({"-events", dir.file("two.mvd2")}).out;
    size_t deaths = 0;
    // Moves on by one character after each find, which is enough to get past the match and count
    // each line once.
    for (size_t at = events.find(" death names 0"); at != std::string::npos; at = events.find(" death names 0", at + 1)) ++deaths;
    EXPECT_EQ(deaths, 2u) << events;
    // The second death falls on the first frame of level 2. It is seen only if the state carried
    // along from frame to frame is cleared when a level begins.
    EXPECT_NE(events.find(" level 2 frame 1 death names 0"), std::string::npos) << events;
    EXPECT_NE(events.find("print 1 \"alice was railed by bob\\x0a\" to 0 names 0 1"), std::string::npos) << events;
    EXPECT_EQ(events.find(" frag "), std::string::npos) << events;
    const nlohmann::json facts = nlohmann::json::parse(run_vorlix({"-json", dir.file("two.mvd2")}).out);
    // The deaths of the scoreboard come from obituaries printed to all, and there was none. The
    // two deaths seen in the player's state don't add to it.
    for (const auto& p : facts["players"]) EXPECT_EQ(p["deaths"], 0) << p;
}

TEST(recording, facts_and_routes_of_the_sample_recording) {
    const std::string sample = VORLIX_SOURCE_DIR "/examples/sample.mvd2";
    run_result json = run_vorlix({"-json", sample});
    ASSERT_EQ(json.status, 0) << json.err;
    // The text is compared as it stands, so the order of the players and of the fields inside each
    // is part of the output that must be kept.
    const std::string players = R"("players":[{"number":0,"name":"claire","frags":1,"deaths":0,"suicides":0},)"
                                R"({"number":1,"name":"shloo","frags":0,"deaths":1,"suicides":0}])";
    EXPECT_NE(json.out.find(R"("format":"MVD2","protocol":37,"mapname":"The Edge","bspname":"q2dm1","game":"opentdm")"), std::string::npos) << json.out;
    // 300 frames at ten a second give the 30.0 seconds.
    EXPECT_NE(json.out.find(R"("blocks":300,"frames":300,"levels":1,"duration":30.0)"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("spectator":3)"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(players), std::string::npos) << json.out;
    run_result events = run_vorlix({"-events", sample});
    // Frame 1 is at 0:00.0, so frame 151 comes 150 tenths later, at 0:15.0.
    EXPECT_NE(events.out.find("0:15.0 level 1 frame 151 frag killer \"claire\" victim \"shloo\" means MOD_RAILGUN \"shloo was railed by claire\\x0a\" names 0 1\n"),
              std::string::npos) << events.out;
    run_result lines = run_vorlix({"-json", "-events", sample});
    EXPECT_NE(lines.out.find(R"("type":"print","print_level":2,"text":"shloo entered the game\n","names":[1]})"), std::string::npos) << lines.out;
    // one route a player, named by the player
    run_result route = run_vorlix({"-route", sample});
    ASSERT_EQ(route.status, 0) << route.err;
    for (const char* name : {"claire", "shloo"})
        EXPECT_NE(route.out.find(sample + ": " + name + ": The Edge, 0:30.0"), std::string::npos) << name;
    // The server's spectator has a slot but no route, so his name must not appear in the drawing.
    EXPECT_EQ(route.out.find("[MVDSPEC]"), std::string::npos);
    // the legend and the panel give the recording's player numbers; shloo's death and claire's
    // frag are marked in their colours (claire's the first colour, shloo's the second)
    EXPECT_NE(route.out.find("The Edge \xE2\x80\x94 0, 1</text>"), std::string::npos);
    EXPECT_NE(route.out.find(">0</text>"), std::string::npos);
    EXPECT_EQ(route.out.find(">2</text>"), std::string::npos);
    // The colours are asked for from the layout code and not written out here, so a change of
    // palette doesn't break the test, while two swapped players do.
    const std::string first = vorlix::route_layout::colour(0), second = vorlix::route_layout::colour(1);
    EXPECT_NE(route.out.find("\" stroke=\"" + second + "\" stroke-width=\"2\"/>"), std::string::npos);  // the cross
    EXPECT_NE(route.out.find(" Z\" fill=\"" + first + "\" stroke=\"white\"/>"), std::string::npos);  // the diamond
    // bytes after the end marker, and after a compressed stream, are told and kept out of a view
    scratch_dir dir;
    // Four bytes after the end marker. They are reported by -check and must not change a byte of
    // the views.
    bytes tail = read_file(sample);
    tail.insert(tail.end(), {'j', 'u', 'n', 'k'});
    write_file(dir.file("tail.mvd2"), tail);
    run_result check = run_vorlix({"-check", dir.file("tail.mvd2")});
    EXPECT_EQ(check.out, dir.file("tail.mvd2") + ": ok (MVD2, 300 blocks, 300 frames, 2 players, 1 level, largest block 194 bytes, 4 bytes after the end marker)\n");
    ASSERT_EQ(run_vorlix({"-pov=all", dir.file("tail.mvd2")}).status, 0);
    // With -pov=all the name after -o is a pattern: "plain.dm2" becomes "plain-pov-0.dm2" and
    // "plain-pov-1.dm2".
    ASSERT_EQ(run_vorlix({"-pov=all", sample, "-o", dir.file("plain.dm2")}).status, 0);
    EXPECT_EQ(read_file(dir.file("tail-pov-1.dm2")), read_file(dir.file("plain-pov-1.dm2")));
    // -n leaves the name and the time out of the compressed file. The three bytes go after the
    // compressed stream, not into it, so they are counted separately from bytes after the end
    // marker. The && lets a failure of either command show in the status.
    ASSERT_EQ(std::system(("gzip -n -c " + sample + " > " + dir.file("z.mvd2.gz") + " && printf xyz >> " + dir.file("z.mvd2.gz")).c_str()), 0);
    check = run_vorlix({"-check", dir.file("z.mvd2.gz")});
    EXPECT_EQ(check.out, dir.file("z.mvd2.gz") + ": ok (MVD2, 300 blocks, 300 frames, 2 players, 1 level, largest block 194 bytes, 3 bytes after the compressed stream, compressed)\n");
    ASSERT_EQ(run_vorlix({"-pov=shloo", dir.file("z.mvd2.gz")}).status, 0);
    EXPECT_EQ(read_file(dir.file("z-pov-1.dm2")), read_file(dir.file("plain-pov-1.dm2")));
}

TEST(recording, before_a_player_comes_into_play_the_view_is_the_spectators) {
    // bob (slot 1) joins at frame 3; the server's spectator (slot 3) looks on from (40, 40, 40)
    auto spectator = [] {
        // Here the spectator's record also has an origin: 320 eighths are 40 units on each axis.
        // It is given in full in each frame, so his view doesn't move.
        bytes b{3};
        put16(b, 0x0001 | 0x0002 | 0x0004 | 0x0100);
        b.push_back(1);
        put16(b, 320), put16(b, 320), put16(b, 320);
        b.push_back(90);
        return b;
    };
    recording_builder r;
    r.block(serverdata("q2dm1", 3, frame_body({player_record(0, 0, 0, 24), spectator()}, {entity_record(1, 255, 0, 0, 24)})));
    for (int f = 1; f < 6; ++f) {
        std::vector<bytes> players{player_record(0, f, 0, 24)};
        // Up to frame 2 Bob has no record at all, which is different from a player who was there
        // and left, whose last place would be kept.
        if (f >= 3) players.push_back(player_record(1, 100 + f, 0, 24));
        players.push_back(spectator());
        r.block(frame_message(players, {}));
    }
    scratch_dir dir;
    write_file(dir.file("r.mvd2"), r.finished());
    ASSERT_EQ(run_vorlix({"-pov=bob", dir.file("r.mvd2"), "-o", dir.file("bob.dm2")}).status, 0);
    // Frames 0, 1 and 2 show the spectator's place; from frame 3 on the view is Bob's own, at 103,
    // 104 and 105 units.
    std::vector<std::array<int, 3>> want(3, {320, 320, 320});
    for (int f = 3; f < 6; ++f) want.push_back({(100 + f) * 8, 0, 192});
    EXPECT_EQ(demo_origins(dir.file("bob.dm2")), want);
    reader::decoded_demo decoded = reader::decode(read_file(dir.file("bob.dm2")));
    // Field 34 is the field of view. It has to be 90 in the spectator's frames too; a 0 would mean
    // that Bob's empty state had been written.
    for (const reader::frame_record& f : decoded.frames) EXPECT_EQ(f.player.fields[34], 90) << f.sequence;
}

TEST(recording, a_frame_holds_the_128_entities_nearest_the_player) {
    // 150 entities standing in a row along x, the player at the start of it
    recording_builder r;
    // The player's own entity and 150 others make 151, which is 23 more than the 128 a frame may
    // hold.
    std::vector<bytes> entities{entity_record(1, 255, 0, 0, 24)};
    for (int n = 2; n < 152; ++n) entities.push_back(entity_record(n, 9, n * 10, 0, 24));
    r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24)}, entities)));
    r.block(frame_message({player_record(0, 0, 0, 24)}, {}));
    // the player walks to the far end: the entities kept follow
    r.block(frame_message({player_record(0, 1510, 0, 24)}, {}));
    scratch_dir dir;
    write_file(dir.file("r.mvd2"), r.finished());
    run_result run = run_vorlix({"-pov=0", dir.file("r.mvd2"), "-o", dir.file("v.dm2")});
    ASSERT_EQ(run.status, 0) << run.err;
    // 23 left out of each of the three frames make 69. The third frame leaves out other entities
    // than the first two, but the same number.
    EXPECT_EQ(run.err, "vorlix: warning: " + dir.file("r.mvd2") +
                           ", player 0: 69 entities farthest from the player left out of 3 frames of more than 128, which a player does not draw\n");
    expect_whole_view(dir.file("v.dm2"), 3);
    reader::decoded_demo decoded = reader::decode(read_file(dir.file("v.dm2")));
    ASSERT_EQ(decoded.frames.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const auto& kept = decoded.frames[k].entities;
        EXPECT_EQ(kept.size(), 128u);
        EXPECT_TRUE(kept.count(1));
        // at the start: 1 to 128; at the far end: the player's own and the 127 last, 25 to 151
        EXPECT_EQ(kept.count(128), 1u);
        // Frames 0 and 1 see from the near end and keep 1 to 128. In frame 2 the player is at the
        // far end: 25 to 151 are 127 entities, and with the player's own, however far off its
        // recorded place is, that is 128 again.
        EXPECT_EQ(kept.count(129), k < 2 ? 0u : 1u);
        EXPECT_EQ(kept.count(25), 1u);
        EXPECT_EQ(kept.count(24), k < 2 ? 1u : 0u);
    }
}

TEST(recording, every_mode_reads_a_view) {
    scratch_dir dir;
    ASSERT_EQ(run_vorlix({"-pov=claire", VORLIX_SOURCE_DIR "/examples/sample.mvd2", "-o", dir.file("v.dm2")}).status, 0);
    const bytes view = read_file(dir.file("v.dm2"));
    // Decoded once from the view as written; the rewritten versions below are measured against it.
    const reader::decoded_demo shown = reader::decode(view);
    // the re-encodings keep every frame as a player holds it
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
             {"-nop"}, {"-delta"}, {"-bestdelta"}, {"-undelta"}, {"-game=x"}, {"-hand=1"}}) {
        SCOPED_TRACE(mode.front());
        // Compares what a player holds after each frame, not the bytes, because these modes may
        // encode the same state in another way.
        expect_same_frames(shown, reader::decode(rewrite_fitting(mode, view)));
    }
    // the windows and the player's back keep what they keep, each a demo that checks ok
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
             {"-fov"}, {"-range=50:100"}, {"-cut=0:05,0:10"}, {"-split"}, {"-truncate"}}) {
        SCOPED_TRACE(mode.front());
        // Each mode starts from a fresh copy, since most of them write over their input and the
        // next would otherwise get a demo that is cut already.
        std::filesystem::copy_file(dir.file("v.dm2"), dir.file("m.dm2"), std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args = mode;
        args.push_back(dir.file("m.dm2"));
        ASSERT_EQ(run_vorlix(args).status, 0);
        // -split leaves its input and writes numbered pieces. The view has one level, so the first
        // piece is the one to check.
        const std::string written = mode.front() == "-split" ? dir.file("m-1.dm2") : dir.file("m.dm2");
        run_result check = run_vorlix({"-check", written});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(check.out.find("drop"), std::string::npos) << check.out;
    }
    // the text comes back byte for byte; the reports read it
    ASSERT_EQ(run_vorlix({"-dump", dir.file("v.dm2"), "-o", dir.file("v.txt")}).status, 0);
    // The way through text and back has to give the very same bytes, a stricter test than equal
    // frames.
    ASSERT_EQ(run_vorlix({"-undump", dir.file("v.txt"), "-o", dir.file("back.dm2")}).status, 0);
    EXPECT_EQ(read_file(dir.file("back.dm2")), view);
    for (const char* mode : {"-report", "-json", "-events", "-route"}) {
        run_result r = run_vorlix({mode, dir.file("v.dm2")});
        EXPECT_EQ(r.status, 0) << mode << r.err;
    }
    run_result json = run_vorlix({"-json", dir.file("v.dm2")});
    EXPECT_NE(json.out.find(R"("playername":"claire","mapname":"The Edge","bspname":"q2dm1","game":"opentdm")"), std::string::npos) << json.out;
}

// The recording is read more than once, and the walks must be of the same contents: players found
// in the first could be missing or different in a later one. A change has to end the run without a
// view.
TEST(recording, a_recording_that_changes_between_its_walks_gives_no_view) {
    scratch_dir dir;
    const std::string path = dir.file("r.mvd2");
    write_file(path, read_file(VORLIX_SOURCE_DIR "/examples/sample.mvd2"));
    // every read slowed down: the recording is walked once for its players and once a view
    auto running = start_vorlix({"-pov=all", path}, dir.path(), [] { slow_reads_in_child(30000); });
    // changed once the first walk has it open
    auto has_it_open = [&] {
        for (const std::string& fd : entries_of("/proc/" + std::to_string(running.pid()) + "/fd"))
            if (std::filesystem::read_symlink("/proc/" + std::to_string(running.pid()) + "/fd/" + fd, *std::make_unique<std::error_code>()) == path)
                return true;
        return false;
    };
    // Tries for about two seconds, a millisecond apart. The slowed reads keep the first walk from
    // being over before the change is made.
    for (int k = 0; k < 2000 && !has_it_open(); ++k) usleep(1000);
    // The same contents with one byte added, so both the size and the time of the file change
    // while its beginning stays valid.
    bytes changed = read_file(path);
    changed.insert(changed.end(), {'x'});
    write_file(path, changed);
    run_result r = running.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: " + path + " changed during the run\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"r.mvd2"});
}

TEST(recording, highlight_clips_from_each_players_view) {
    scratch_dir dir;
    write_file(dir.file("match.mvd2"), sample_recording());
    // Run from inside the directory, so the clips get their names from the bare name of the
    // recording: its stem, the slot and the number of the clip.
    run_result r = run_vorlix({"-pov=all", "-clips=frag,1,1", "match.mvd2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // the one frag, from claire's view and from shloo's
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"match-pov-0-clip-1.dm2", "match-pov-1-clip-1.dm2", "match.mvd2"}));
    for (int slot : {0, 1}) {
        SCOPED_TRACE(slot);
        const std::string clip = "match-pov-" + std::to_string(slot) + "-clip-1.dm2";
        EXPECT_EQ(run_vorlix({"-check", clip}, dir.path()).status, 0);
        EXPECT_NE(run_vorlix({"-events", clip}, dir.path()).out.find(" frag killer \"claire\" victim \"shloo\""), std::string::npos);
        // as -clips writes it of the view, starting with what the player holds then
        const std::string view = "view-" + std::to_string(slot) + ".dm2";
        ASSERT_EQ(run_vorlix({"-pov=" + std::to_string(slot), "match.mvd2", "-o", view}, dir.path()).status, 0);
        // The clip must equal what the two steps give when taken one after the other, first the
        // whole view and then a cut from 14 to 16.1 seconds.
        ASSERT_EQ(run_vorlix({"-cut=14,16.1", view, "-o", "cut.dm2"}, dir.path()).status, 0);
        EXPECT_EQ(read_file(dir.file(clip)), read_file(dir.file("cut.dm2")));
        const bytes clip_bytes = read_file(dir.file(clip));
        // For each place where the clip starts, the tables a client holds there are compared with
        // those of the whole view at the same map and frame. A string or baseline set before the
        // clip began must not be missing from it.
        for (const auto& [place, tables] : reader::tables_at_first_frames(clip_bytes))
            EXPECT_EQ(reader::table_differences(reader::tables_at(read_file(dir.file(view)), place.map, place.sequence), tables), "");
        // Made again in the next round, and not to be found in the listing below, which allows
        // only the recording and one clip.
        std::filesystem::remove(dir.file("cut.dm2"));
    }
    // all or none, never over a file
    for (const char* name : {"view-0.dm2", "view-1.dm2", "match-pov-1-clip-1.dm2"}) std::filesystem::remove(dir.file(name));
    r = run_vorlix({"-pov=all", "-clips=frag,1,1", "match.mvd2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: match-pov-0-clip-1.dm2 already exists\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"match-pov-0-clip-1.dm2", "match.mvd2"}));
    // an event while the player was not in play makes no clip of that view; none at all: said
    r = run_vorlix({"-pov=0", "-clips=centerprint,1,1", "match.mvd2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorlix: -clips keeps no stretch of match.mvd2\n");
}

TEST(recording, a_view_never_takes_the_place_of_its_recording) {
    scratch_dir dir;
    const bytes recording = sample_recording();
    write_file(dir.file("m.mvd2"), recording);
    // A link with a demo's ending that leads to the recording. Its name has nothing in common with
    // the recording's, so comparing names can't find it.
    ASSERT_EQ(symlink("m.mvd2", dir.file("link.dm2").c_str()), 0);
    // Four ways to name one file: bare, with "./", by its full path and through the link. The
    // program has to tell that they are the same file, and its message repeats the name as it was
    // given.
    for (const std::string& output : {std::string("m.mvd2"), std::string("./m.mvd2"), dir.file("m.mvd2"), std::string("link.dm2")}) {
        SCOPED_TRACE(output);
        run_result r = run_vorlix({"-pov=0", "m.mvd2", "-o", output}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: output file " + output + " is one of the input files\n");
        EXPECT_EQ(read_file(dir.file("m.mvd2")), recording);
        // The link has to stay too, neither replaced by a view nor removed.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.dm2", "m.mvd2"}));
    }
}

TEST(recording, the_highlights_of_the_sample_match_from_every_view_in_play) {
    NEED_RECORDINGS();
    const std::string path = recordings_dir() + "/libq2-test.mvd2";
    scratch_dir dir;
    run_result r = run_vorlix({"-pov=all", "-clips=frag,3,2", path, "-o", dir.path() + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    // the two players in play for the match, each with a clip a frag of theirs or not
    const nlohmann::json facts = nlohmann::json::parse(run_vorlix({"-json", path}).out);
    // Frags and suicides of all players together give the most clips that one view can have, as
    // each clip needs at least one of them.
    long frags = 0;
    for (const auto& p : facts["players"]) frags += p["frags"].get<long>() + p["suicides"].get<long>();
    std::map<int, int> clips;
    for (const std::string& e : dir.entries()) {
        ASSERT_TRUE(e.starts_with("libq2-test-pov-")) << e;
        // "libq2-test-pov-" has 15 characters, so the slot begins there, and stoi() stops at the
        // dash after it. "libq2-test-pov-2-clip-1.dm2" counts for slot 2.
        clips[std::stoi(e.substr(15))]++;
        EXPECT_EQ(run_vorlix({"-check", dir.file(e)}).status, 0) << e;
        EXPECT_NE(run_vorlix({"-events", dir.file(e)}).out.find(" frag "), std::string::npos) << e;
    }
    // The map has one entry per slot with a clip: the two players who also got a view in the test
    // of the views.
    EXPECT_EQ(clips.size(), 2u);
    for (const auto& [slot, count] : clips) {
        // The lower bound keeps a run that writes only a clip or two from passing; the upper one
        // finds clips written twice for the same frag.
        EXPECT_GT(count, 10) << slot;
        EXPECT_LE(count, frags) << slot;
    }
}
