#pragma once

// recording/: server recordings (MVD2). recording_layout.hpp holds their layout; this file reads
// one, block by block, every message by its exact length, into the state of the match a view or
// a report is made from.

#include <bitset>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_cursor.hpp"
#include "facts/demo_events.hpp"
#include "io/input_file.hpp"
#include "wire/messages.hpp"
#include "recording/recording_layout.hpp"
#include "wire/records.hpp"

namespace vorlix {

// One message of a recording's frame, as the walk read it: its bytes lie in the block read and
// stay valid until the walk reads the next one.
struct recording_message {
    uint8_t op;
    uint8_t extra;        // the high 3 bits of its first byte
    int player = -1;      // unicast: the slot it was sent to
    int number = 0;       // print: its level; configstring: its index
    std::string_view text;           // print, configstring (without the NUL)
    std::span<const uint8_t> payload;  // unicast and multicast: demo messages
    // sound
    unsigned flags = 0;
    unsigned sound = 0, volume = 0, attenuation = 0, offset = 0;
    int entity = 0, channel = 0;

    bool reliable() const;
};

// What a walk of a recording counted: the verdict's numbers and more, to check a reader by.
struct recording_counts {
    long blocks = 0;  // before the end marker
    long frames = 0;  // frame messages and gamestate snapshots
    long frame_messages = 0;
    long levels = 0;  // serverdata messages
    long largest_block = 0;
    long first_block = 0;
    long bytes = 0;           // read from the file (uncompressed), the magic included
    long trailing_bytes = 0;  // after the end marker
    long bytes_after_stream = 0;
    bool compressed = false;
    bool no_serverdata = false;  // it ends before any block, so before a serverdata
    bool cut_short = false;
    long whole_bytes = 0;  // of the complete blocks, the magic and lengths included
    long serverdata_configstrings = 0;
    long configstrings = 0;  // messages after the gamestate
    long unicasts = 0, reliable_unicasts = 0;
    long multicasts[6] = {};  // all, phs, pvs, then the same reliable
    long sounds = 0;
    long prints[4] = {};  // by level
    long removed_players_with_fields = 0, removed_entities_with_fields = 0;
    int highest_entity = 0;
    std::bitset<max_entities> entities_seen;  // ever in use
    int most_entities = 0;
    int most_players = 0;  // slots in the list of one frame, the spectator's included
    std::bitset<recording_max_players> slots_seen;  // ever in the list
    std::bitset<recording_max_players> players_seen;  // the same without the server's spectator
};

class recording_reader;

// Where the walk hands what it read.
class recording_listener {
public:
    virtual ~recording_listener() = default;
    // A serverdata with its configstrings and snapshot read: a level (or the same one afresh
    // after a pause) begins.
    virtual void level(const recording_reader&) {}
    // A frame applied (the snapshot is frame 0), with the messages of its block; frame false
    // for messages of a block without a frame message.
    virtual void frame(const recording_reader&, std::span<const recording_message>, bool /*frame*/) {}
};

// The reader of one recording: its blocks, each message by its exact length, and the state of
// every player and entity after each frame.
class recording_reader {
public:
    recording_reader();

    // The whole file at path (plain or gzip-compressed); errors name the file and the block.
    void read(const char* path, recording_listener& listener);
    // A file cut short (a server that crashed writes no end marker, and may stop inside a
    // block) ends the walk after its last complete block, counts.cut_short set, where this is
    // set; otherwise it is an error.
    bool to_last_complete_block = false;
    // One block at data, as the walk of a file reads it (the fuzz target's way in).
    void read_block(const uint8_t* data, size_t length, recording_listener& listener);
    // The end of the blocks: a frame still waiting goes to the listener.
    void finish(recording_listener& listener);

    recording_counts counts;

    // The level read last.
    int32_t version = 0;
    unsigned flags = 0;
    int32_t spawn_count = 0;
    std::string game;
    int spectator_slot = -1;  // the server's spectator, -1 for none
    int maxclients = 0;
    long frame_in_level = 0;  // 0: the snapshot
    long level_number = 0;    // from 1
    const std::string& configstring(int index) const { return configstrings_[static_cast<size_t>(index)]; }
    // Before the first backslash of the player's skin configstring.
    std::string_view player_name(int slot) const;
    // The map's name: configstring 33 without "maps/" and ".bsp".
    std::string map_name() const;

    // The last state of every player slot and entity number, and whether it is in use.
    const plinfo& player(int slot) const { return players_[static_cast<size_t>(slot)]; }
    bool player_in_use(int slot) const { return player_in_use_[static_cast<size_t>(slot)]; }
    const entinfo& entity(int number) const { return entities_[static_cast<size_t>(number)]; }
    // Entity numbers in use lie below this.
    int entity_bound() const { return entity_bound_; }

    const char* path() const { return path_.c_str(); }
    // The file read, as it was opened.
    const file_identity& identity() const { return identity_; }

private:
    void walk_block(byte_cursor c, recording_listener& listener);
    void read_serverdata(byte_cursor& c, unsigned extra, recording_listener& listener);
    void read_frame_body(byte_cursor& c, bool gamestate);
    void read_players(byte_cursor& c, bool gamestate);
    void read_entities(byte_cursor& c, bool gamestate);
    void rebuild_player_entities();
    void flush(recording_listener& listener);
    [[noreturn]] void refuse(const char* reason) const;

    std::string path_;
    file_identity identity_;
    // "PATH, block N": what every message of the block names.
    std::string where_;
    std::vector<std::string> configstrings_;
    std::unique_ptr<plinfo[]> players_;
    std::unique_ptr<bool[]> player_in_use_;
    std::unique_ptr<entinfo[]> entities_;
    int entity_bound_ = 0;
    int entities_in_use_ = 0;
    // The entities written in the frame read last (a record, or a player's position).
    uint64_t written_[max_entities / 64] = {};
    void written(int number) { written_[number / 64] |= uint64_t{1} << (number % 64); }
    template <class F>
    void for_each_written(F&& f) {
        for (int w = 0; w < max_entities / 64; ++w)
            for (uint64_t bits = written_[w]; bits; bits &= bits - 1)
                f(entities_[static_cast<size_t>(w * 64 + __builtin_ctzll(bits))]);
    }
    bool serverdata_seen_ = false;
    // The frame applied and not yet handed on, and the messages since the last one handed on.
    bool frame_waiting_ = false;
    std::vector<recording_message> messages_;
};

// One text message of a payload sent to one player: a layout, a print, a configstring, a
// centre print or a stufftext, its whole bytes and its text.
struct payload_text {
    unsigned type;
    int number;  // print: its level; configstring: its index
    std::string_view text;
    std::span<const uint8_t> bytes;
};
// The text messages at the start of a payload, each handed to take, as a server walks what it
// relays: the walk stops at any other message and at one cut short.
template <class F>
void walk_payload_texts(std::span<const uint8_t> payload, F&& take);

// The players of a recording (the server's spectator not among them), slot by slot, with each
// name a slot had while in the list, in the order they came.
struct recording_player {
    int slot;
    std::vector<std::string> names;
    // the most frames it was in play (in the list) of one level, and that level's frames
    long most_frames = 0;
    long of_frames = 0;
    // while the walk reads a level: its frames in play there, and the level they were counted in
    long frames_in_level = 0;
    long counted_level = 0;
    size_t best_level = 0;
    // the stretches of frames it was in play: level (from 1), first and last frame of a view
    // (numbered from 1 in each level)
    struct stretch {
        long level;
        long first, last;
    };
    std::vector<stretch> in_play;
    bool in_play_at(long level, long frame) const {
        for (const stretch& s : in_play)
            if (s.level == level && s.first <= frame && frame <= s.last) return true;
        return false;
    }
};
class recording_roster : public recording_listener {
public:
    void level(const recording_reader& walk) override;
    void frame(const recording_reader& walk, std::span<const recording_message>, bool frame) override;
    std::vector<recording_player> players;  // by slot
    // the frames of each level
    std::vector<long> level_frames;
};


template <class F>
void walk_payload_texts(std::span<const uint8_t> payload, F&& take) {
    const uint8_t* p = payload.data();
    const uint8_t* const end = p + payload.size();
    while (p < end) {
        const unsigned type = *p;
        // the texts' places are the message rows'
        const size_t head = type < message_types ? message_rows[type].text_at : 0;
        if (head == 0 || static_cast<size_t>(end - p) <= head) return;
        const void* nul = std::memchr(p + head, 0, static_cast<size_t>(end - p) - head);
        if (!nul) return;
        const uint8_t* next = static_cast<const uint8_t*>(nul) + 1;
        const int number = type == svc_print ? p[1] : type == svc_configstring ? (p[1] | (p[2] << 8)) : 0;
        take(payload_text{type, number,
                          std::string_view(reinterpret_cast<const char*>(p + head), static_cast<size_t>(next - p) - head - 1),
                          std::span<const uint8_t>(p, static_cast<size_t>(next - p))});
        p = next;
    }
}

}  // namespace vorlix
