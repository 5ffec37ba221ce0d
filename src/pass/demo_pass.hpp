#pragma once

// pass/: the pass over a demo (this file): its blocks one after another, each message by its
// handler (message_handlers.hpp) with the edits of single messages (message_edits.hpp), the
// blocks it adds (injected_blocks.hpp, demo_blocks.hpp), the windows of -range, -cut and -clips
// and what a window starts with (held_tables.hpp); and the text reader of -undump, which makes
// a demo of a text (demo_from_text.hpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.hpp"
#include "wire/block.hpp"
#include "facts/captured_facts.hpp"
#include "facts/demo_events.hpp"
#include "pass/held_tables.hpp"
#include "facts/player_view.hpp"
#include "wire/records.hpp"

namespace vorlix {

class demo_sink;
class demo_pass;
class input_file;

// The delta engine as the walk sees it: the walk hands it the entity and player messages and
// the frames, and it puts what stands in their place into the output block.
class frame_engine {
public:
    virtual ~frame_engine() = default;
    // Per file and per level: every record and the ring bookkeeping back to zero.
    virtual void reset_delta_state() = 0;
    // A spawnbaseline whose type byte is copied already: the entity delta at inptr.
    virtual void take_baseline(demo_pass& pass) = 0;
    virtual void take_playerinfo(demo_pass& pass) = 0;
    virtual void take_packetentities(demo_pass& pass) = 0;
    // A frame message, copied already: advance the ring.
    virtual void take_frame(demo_pass& pass, int32_t sequence, int32_t reference) = 0;
    // At the end of every block: events are one-shot.
    virtual void clear_events() = 0;
    // The player of the frame read last, as a player holds it.
    virtual const plinfo& player() const = 0;
    // The block is the first of -range: the next frame refers to no earlier one.
    virtual void forget_reference() = 0;
};

// The frames of one level.
struct level_frames {
    int32_t first_frame = 0;
    int32_t last_frame = 0;
    // the highest frame number, which is the last one where the numbers rise as they should
    int32_t highest_frame = 0;
    long frames = 0;
    // Its play time in tenths of a second: servers run 10 frames a second. Frame numbers that
    // go back take none.
    long tenths() const { return frames == 0 ? 0 : static_cast<long>(int64_t{highest_frame} - first_frame + 1); }
};

// What the walk of one demo counted, for the verdicts.
struct walk_counts {
    bool protocol_seen = false;
    int32_t protocol = 0;  // of the first serverdata
    long blocks = 0;       // complete blocks before the end marker
    long frames = 0;
    int32_t first_frame = 0;
    int32_t last_frame = 0;
    long levels = 0;  // serverdata messages
    long largest_block = 0;
    long blocks_over_packet = 0;  // longer than a player takes
    long whole_bytes = 0;         // the bytes of the complete blocks, their lengths included
    long file_bytes = 0;          // the bytes read from the file
    bool cut_short = false;       // the file ended before its end marker
    long empty_block = 0;         // the first block of length 0, counted from 1; 0 for none
    long trailing_bytes = 0;      // after the end marker
    long bytes_after_stream = 0;  // after the compressed stream of a compressed demo
    int member_cut_short = 0;     // a compressed demo's member that does not end, from 1; 0 for none
    bool compressed = false;      // read through gzip
    long frames_back = 0;         // the first block whose frame number does not rise in its level, 0 for none
    long dropped_frames = 0;      // frames that players drop
    long built_on_dropped = 0;    // frames players show that build on a dropped one
    // One entry a level, from its serverdata (frames before the first one count to level 1).
    std::vector<level_frames> level_spans;

    level_frames& current_level() {
        if (level_spans.empty()) level_spans.emplace_back();
        return level_spans.back();
    }
    long tenths() const {
        long sum = 0;
        for (const level_frames& l : level_spans) sum += l.tenths();
        return sum;
    }
};

// -range, -cut and -clips: which frames a rewrite keeps, and whether the first kept frame of the
// window in its level, which refers to no earlier frame, has come. Without them every frame is
// kept. -range keeps frame numbers; -cut keeps play time, which gives each level a window of
// frame numbers from its first frame; -clips keeps several stretches of play time, in order, one
// after another as the frames come, each a demo of its own.
class range_window {
public:
    explicit range_window(const settings& config)
        : on_(config.keeps_window()),
          by_time_(config.on(f_cut)),
          start_(config.p_startseq),
          end_(config.p_endseq) {
        if (!config.clip_stretches.empty()) {
            stretches_.assign(config.clip_stretches.begin(), config.clip_stretches.end());
        } else if (by_time_) {
            stretches_.push_back({config.cut_from.value_or(0), config.cut_to.value_or(open_end)});
        }
    }
    bool on() const { return on_; }
    bool by_time() const { return by_time_; }
    // The stretches of play time kept (one for -cut, none for -range), and the one that the
    // frames have come to.
    size_t windows() const { return stretches_.size(); }
    size_t current() const { return current_; }
    bool keeps(int32_t sequence) const { return !on_ || (start_ <= sequence && sequence < end_); }
    // After the last window: no later frame of the level is written, so this one need not be
    // either.
    bool past_end(int32_t sequence) const { return on_ && current_ + 1 >= stretches_.size() && sequence >= end_; }
    // A frame read: true for the first kept frame of its window in its level.
    bool enter(int32_t sequence) {
        if (!on_ || !keeps(sequence) || entered_) return false;
        entered_ = true;
        ++entries_;
        return true;
    }
    // How many times a window's first kept frame of a level has come.
    long entries() const { return entries_; }
    // Per file and per level; start: the play time at which the level begins.
    void begin_level(tenths start) {
        entered_ = false;
        level_start_ = start;
    }
    // The level's first frame, which its play time counts from.
    void first_frame(int32_t sequence) {
        if (!by_time_) return;
        level_first_ = sequence;
        place_window();
    }
    // A frame of the level: past the end of one stretch, the frames come to the next.
    void at_frame(int32_t sequence) {
        while (by_time_ && sequence >= end_ && current_ + 1 < stretches_.size()) {
            ++current_;
            entered_ = false;
            place_window();
        }
    }

private:
    static constexpr tenths open_end = INT64_MAX;
    // The current stretch in the frame numbers of the level.
    void place_window() {
        const auto& [from, to] = stretches_[current_];
        start_ = level_first_ + (from - level_start_);
        end_ = to == open_end ? INT64_MAX : level_first_ + (to - level_start_);
    }
    bool on_;
    bool by_time_;
    std::vector<std::pair<tenths, tenths>> stretches_;
    size_t current_ = 0;
    int64_t start_;
    int64_t end_;
    tenths level_start_ = 0;
    int64_t level_first_ = 0;
    bool entered_ = false;
    long entries_ = 0;
};

// A block longer than this does not fit a player's 1400-byte packet with its 8-byte header.
constexpr long player_packet_block = 1392;

// The pass over one demo after another: it owns the block walk, the captured facts and the
// delta engine, and reads the settings only.
class demo_pass {
public:
    // engine: null unless the settings turn the delta engine on.
    demo_pass(const settings& config, block_walk&& walk, std::unique_ptr<frame_engine> engine);

    const settings& config;
    block_walk walk;
    captured_facts facts;
    std::unique_ptr<frame_engine> engine;

    range_window range;
    // The -reconnect command has passed: this block and every later one are dropped.
    uint8_t reconnect_seen = 0;
    // Demo kind byte of the last serverdata, carried into the next file: 2 selects the short
    // frame message.
    uint8_t isdemo = 0;
    // This file's walk has read isdemo before its first serverdata (the value it came in with).
    bool isdemo_carried_in = false;
    bool serverdata_seen = false;
    // A serverdata after the file's first began a level in the block being walked.
    bool level_began = false;
    // -cut: the block being walked holds a level change (a reconnect command).
    bool level_change_in_block = false;
    // -join: the next serverdata is the first of a later input, whose protocol must match.
    bool joined_input = false;
    walk_counts counts;
    // -check and -json: which frames a player would drop.
    player_view view;
    const bool watching_frames;
    // The packetentities message at inptr, walked for the player's view: its length when every
    // entity number it holds is one of a record, 0 otherwise. An engine that only checks the
    // deltas need not walk it again.
    size_t entities_walked = 0;
    // -events: where they go (null: nowhere), and what makes them.
    event_listener* events = nullptr;
    // The play time at which the current level begins.
    tenths level_start = 0;
    // The frames read since the level's serverdata (or the file's start), and the last one's
    // number.
    long frames_in_level = 0;
    int32_t level_last_frame = 0;

    // The level, frame and time of the frame read last.
    demo_event player_moment();
    // An event of the current level, at the frame of its block (the frame read last where the
    // block has none).
    void note_event(event_type type, int number = 0, std::string_view text = {}, std::string_view game = {});
    // An obituary of the print text: a frag event.
    void note_frag(const obituary& death, std::string_view text);
    // A frame message read: the block's events before it are of this frame.
    void frame_read();
    // A rewrite left out a frame that players drop: told where the frame lies in a window.
    void note_frame_left_out() {
        if (!range.keeps(walk.frameseq)) return;
        ++window_counts_[range.current()].left_out;
        ++window_counts_[range.current()].dropped;
    }
    // The first frame a -range, -cut or -clips window keeps in its level refers to no earlier
    // frame: true for it, whose reference is then none (the engine's too).
    bool enter_window(int32_t sequence) {
        if (!range.enter(sequence)) return false;
        if (engine) engine->forget_reference();
        walk.set_delta_reference(-1);
        return true;
    }
    // -range, -cut and -clips: the tables a player holds, for the windows that start after their
    // level's first frame (null without a window).
    std::unique_ptr<held_tables> tables;
    // The player after a frame: deaths, pickups, frags, and where it is.
    void note_player(const plinfo& player);
    // A configstring, for the pickups that name it.
    void note_configstring(int index, std::string_view text);
    // When another thread sets it, the pass gives up at the next block.
    const std::atomic<bool>* cancel = nullptr;
    // Where the pass's warnings wait for their file's turn (a batch's passes run side by side);
    // null: told at once.
    std::string* held_warnings = nullptr;
    // The name the messages give the demo read, where it is not its path (a view read from a
    // file without a name yet).
    const char* told_as = nullptr;

    // isdemo as the walk reads it; before this file's first serverdata, the value came
    // from the file before, and the pass notes that it read it.
    uint8_t read_isdemo() {
        if (!serverdata_seen) isdemo_carried_in = true;
        return isdemo;
    }

    // Per file: the state of the pass, the captured facts and the frame ring start afresh.
    void reset_file_state(const char* path);
    // A serverdata after the file's first: the frame ring, the baselines and the -range rule
    // start afresh, as a player clears everything when it reads one.
    void begin_level();
    // The file's first serverdata: whatever came before it (frames, baselines) is of no level a
    // player keeps, so the level starts afresh as the file did.
    void restart_level() { start_level(level_start); }

    // -join: the game directory of a serverdata; a later input of another game than the first
    // is told.
    void note_joined_game(std::string_view game);

    // "unsupported protocol" for a serverdata of another engine.
    void check_protocol(int32_t protocol) const;

    // Walks the len bytes at data (in inblk when not given); true when the walk's output is
    // to be written.
    bool process_block(size_t len) { return process_block(walk.inblk(), len); }
    bool process_block(const uint8_t* data, size_t len);
    // The messages of the block being walked, each by the handler of its type.
    void walk_messages();

    // The whole pass over one demo file into out.
    void process_demo(const char* input_path, demo_sink& out);
    // -join: the files one after another as the levels of one demo, a level-change block
    // between two of them.
    void process_demos(std::span<const char* const> input_paths, demo_sink& out);

private:
    void read_inputs(std::span<const char* const> input_paths, demo_sink& out);
    // -split: whether a level's piece is open, and how many were begun.
    struct piece_state {
        bool in_piece = false;
        long pieces = 0;
    };
    // One block walked and written where it goes.
    void take_block(const uint8_t* data, size_t len, demo_sink& out, piece_state& split);
    // The walked block written where it goes (keep: the walk keeps it).
    void place_block(bool keep, demo_sink& out, piece_state& split);
    // What starts afresh with a file and with every level: the frame ring, the -range window,
    // the frames a player holds, the events' statistics; start: the level's play time.
    void start_level(tenths start);
    // The footer blocks and the end marker of the demo (or -split's piece) being written.
    void finish_piece(demo_sink& out);
    // The bytes after the end marker, and those after a compressed stream, counted and written
    // after the new ones when kept; how many.
    long copy_trailing_bytes(input_file& in, demo_sink& out, bool keep);
    // -range, -cut and -clips, per window: the frames kept of this file, and the frames that
    // players drop left out of this input's rewrite (without a window, one for every frame).
    struct window_count {
        long frames = 0;
        long left_out = 0;  // of this input, told at its end
        long dropped = 0;   // of all inputs
    };
    std::vector<window_count> window_counts_;
    // A window's first kept frame of its level came in the block being walked.
    bool entered_in_block_ = false;
    // "N frames that players drop left out" of a window, and its count back to 0.
    void tell_frames_left_out(window_count& w, const char* input_path);

    // -cut and -clips: one window's demo as the blocks come. A level without a kept frame is left
    // out whole, so its blocks wait until one comes, each with its length.
    struct window_output {
        size_t window = 0;
        demo_sink* sink = nullptr;  // none for the windows still to come
        std::vector<uint8_t> held;
        bool level_kept = false;
        bool any_level_kept = false;
        // The blocks held are those of a level change and after it, for the level that follows.
        bool holding_next_level = false;
    };
    // What the windows not begun yet hold: the same for each, as each has kept no frame.
    window_output upcoming_;
    // The windows begun and not done (-cut: one; -clips: those whose level goes on).
    std::vector<window_output> open_windows_;
    void take_windowed_block(bool keep, demo_sink& out);
    void route_block(window_output& o, bool keep, bool entered);
    window_output& open_window(size_t window, demo_sink& out);
    // -clips: a window's own demo complete.
    void finish_window(window_output& o, demo_sink& out);
    void end_windows(demo_sink& out, const char* input_path, size_t inputs);
    static void hold_block(window_output& o, const uint8_t* data, size_t len);
    // -join: the first input's game directory, and that input.
    std::optional<std::string> joined_game_;
    std::string joined_game_path_;
    // An event now, or, of the block's frame (of_the_frame) where that has not come yet, at the
    // frame.
    void take_event(const demo_event& e, bool of_the_frame);
    // The events of the block read before its frame message.
    void pass_waiting_events();
    std::vector<demo_event> waiting_events_;
    bool frame_in_block_ = false;

    int16_t last_stats_[32] = {};
    bool stats_known_ = false;
    std::vector<std::string> configstrings_;
};

// Thrown when a pass is abandoned through its cancel flag.
struct pass_abandoned {};

}  // namespace vorlix
