#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "delta/encode.hpp"
#include "io/demo_sink.hpp"
#include "recording/recording_reader.hpp"
#include "wire/records.hpp"

namespace vorlix {

// One player's view of a server recording, as that player's own client would have recorded it:
// a demo gamestate for every level the recording holds (serverdata with the player's slot, the
// configstrings, a baseline for every entity of the first frame), then one frame a recording
// frame, numbered from 1 and each against the one before, with the messages that reached the
// player. Blocks stay within what a player's packet takes.
class recording_view : public recording_listener {
public:
    // slot: the player, never the server's spectator.
    recording_view(int slot, demo_sink& out, size_t block_limit);

    void level(const recording_reader& walk) override;
    void frame(const recording_reader& walk, std::span<const recording_message> messages, bool frame) override;
    // The end marker after the last block.
    void finish();

    // For the warnings: entities farthest from the player left out to fit a frame in its
    // block, in how many frames; messages left out, too long for any block or none a view may
    // hold (a command other than a sound's, a message of the frames); sounds of entities not in
    // use.
    long entities_left_out = 0;
    long frames_cut = 0;
    // Entities left out of frames with more than a player draws, farthest first.
    long entities_crowded_out = 0;
    long frames_crowded = 0;
    long messages_dropped = 0;
    long sounds_dropped = 0;
    long frames_written = 0;
    long blocks_written = 0;

private:
    // A message put together for the block: bytes in unit_bytes_.
    struct unit {
        size_t at, length;
    };
    void add_unit(std::vector<unit>& part, const uint8_t* data, size_t length);
    // The demo messages of a payload one by one, those a view may hold.
    void add_payload(std::vector<unit>& part, std::span<const uint8_t> payload);
    // Of the spectator's messages, the scoreboard (and the prints, where players' own are not in
    // the recording).
    void add_spectator_payload(std::vector<unit>& part, std::span<const uint8_t> payload, bool prints);
    void add_configstring(std::vector<unit>& part, int index, std::string_view text);
    void add_message(const recording_reader& walk, const recording_message& m);
    // The frame's messages and the frame itself: frame_ holds the frame's bytes.
    size_t encode_frame(const recording_reader& walk, const plinfo& view);
    // The frame's entities by their distance from the view, the farthest last; the farthest
    // of them taken out of the frame.
    // changes_only: only the entities whose change the frame writes (one entering, or moved).
    void rank_by_distance(const plinfo& view, bool changes_only = false);
    void leave_out_farthest();
    // The frame's bytes into frame_, against the frame before or against nothing.
    size_t write_frame(const plinfo& view, bool against_nothing, int words);
    // The farthest change left out: an entity that enters stays out, one held stays as held.
    void leave_out_farthest_change();
    // Blocks of the units in order, each as full as the limit lets it.
    void write_units(const std::vector<unit>& units);
    void put_block(const uint8_t* data, size_t length);

    demo_sink& out_;
    const int slot_;
    const size_t limit_;
    bool any_level_ = false;
    int32_t frame_number_ = 0;  // written last in this level, 0 for none
    uint8_t spectator_prints_ = 0;

    // What the player holds after the frame written last, and the frame being made.
    std::unique_ptr<entinfo[]> held_;
    std::unique_ptr<entinfo[]> now_;
    std::unique_ptr<entinfo[]> baseline_;
    active_set held_active_{};
    active_set now_active_{};
    plinfo held_player_{};
    int bound_ = 0;  // entity numbers held lie below it

    std::vector<uint8_t> unit_bytes_;
    std::vector<unit> before_, after_, all_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> block_;
    std::vector<std::pair<double, int>> by_distance_;
};

// What a view of slot shows in the frame the walk read last: the player's state, held while the
// player is out of play; the server's spectator's before the player first came into play; in
// the intermission the spectator's camera (where it stands, where it looks, how wide) with the
// player's own statistics.
plinfo view_of(const recording_reader& walk, int slot);

}  // namespace vorlix
