#include "pass/demo_pass.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "pass/demo_blocks.hpp"
#include "recording/recording_layout.hpp"
#include "pass/injected_blocks.hpp"
#include "wire/messages.hpp"

namespace vorlix {

demo_pass::demo_pass(const settings& config_, block_walk&& walk_, std::unique_ptr<frame_engine> engine_)
    : config(config_),
      walk(std::move(walk_)),
      engine(std::move(engine_)),
      range(config_),
      watching_frames(config_.on(f_check) || config_.on(f_json)) {
    // -json and the reports give each level's facts
    facts.keep_levels = config.on(f_json) || config.on(f_report) || config.on(f_stats);
    if (config.keeps_window()) tables = std::make_unique<held_tables>();
}

void demo_pass::reset_file_state(const char* path) {
    walk.demo_path = path;
    joined_game_.reset();
    window_counts_.assign(std::max<size_t>(range.windows(), 1), window_count{});
    upcoming_ = window_output{};
    open_windows_.clear();
    reconnect_seen = 0;
    isdemo_carried_in = false;
    serverdata_seen = false;
    level_began = false;
    joined_input = false;
    counts = walk_counts{};
    view.reset_count();
    facts.reset_file_stats(path);
    start_level(0);
}

void demo_pass::begin_level() {
    // the messages before the serverdata end the level before
    if (events && !waiting_events_.empty()) pass_waiting_events();
    level_began = true;
    counts.level_spans.emplace_back();
    facts.begin_level();
    // the levels before take their whole play time
    start_level(counts.tenths());
}

void demo_pass::start_level(tenths start) {
    level_start = start;
    frames_in_level = 0;
    range.begin_level(start);
    stats_known_ = false;
    if (tables) tables->begin_level();
    if (events) configstrings_.assign(configstring_count, std::string());
    view.reset();
    if (engine) engine->reset_delta_state();
}

demo_event demo_pass::player_moment() {
    const level_frames& level = counts.current_level();
    return demo_event{event_type::frags, counts.levels > 0 ? counts.levels : 1, level.frames > 0, level.last_frame,
                      level_start + (level.frames > 0 ? std::max<tenths>(0, int64_t{level.last_frame} - level.first_frame) : 0),
                      0, {}, {}};
}

void demo_pass::note_event(event_type type, int number, std::string_view text, std::string_view game) {
    demo_event e = player_moment();
    e.type = type;
    e.number = number;
    e.text = text;
    e.game = game;
    // a level's own events are of the level they begin or end; the player's come after a frame
    const bool of_the_frame = type != event_type::level && type != event_type::death && type != event_type::respawn &&
                              type != event_type::pickup && type != event_type::frags;
    take_event(e, of_the_frame);
}

void demo_pass::take_event(const demo_event& e, bool of_the_frame) {
    // Servers write a block's reliable messages before its frame: a message of the block
    // belongs to the frame that follows it. The texts lie in the block, which stays until the
    // block ends.
    if (of_the_frame && !frame_in_block_) {
        waiting_events_.push_back(e);
        return;
    }
    events->take(e);
}

void demo_pass::note_frag(const obituary& death, std::string_view text) {
    demo_event e = player_moment();
    e.type = event_type::frag;
    e.text = text;
    e.victim = death.victim;
    e.killer = death.killer;
    e.means = death.means;
    take_event(e, true);
}

void demo_pass::pass_waiting_events() {
    const demo_event now = player_moment();
    for (demo_event& e : waiting_events_) {
        e.level = now.level;
        e.has_frame = now.has_frame;
        e.frame = now.frame;
        e.time = now.time;
        events->take(e);
    }
    waiting_events_.clear();
}

void demo_pass::frame_read() {
    frame_in_block_ = true;
    if (events && !waiting_events_.empty()) pass_waiting_events();
}

void demo_pass::note_configstring(int index, std::string_view text) {
    if (index >= 0 && index < configstring_count) configstrings_[static_cast<size_t>(index)] = text;
}

void demo_pass::note_player(const plinfo& player) {
    const int16_t* stats = player.stat;
    if (stats_known_) {
        const int16_t health = stats[stat_health], was = last_stats_[stat_health];
        if (was > 0 && health <= 0) note_event(event_type::death);
        if (was <= 0 && health > 0) note_event(event_type::respawn);
        const int16_t pickup = stats[stat_pickup_string];
        if (pickup != last_stats_[stat_pickup_string] && pickup != 0) {
            // the statistic names the configstring that holds the text
            std::string_view text;
            if (pickup > 0 && pickup < configstring_count) text = configstrings_[static_cast<size_t>(pickup)];
            note_event(event_type::pickup, pickup, text);
        }
        if (stats[stat_frags] != last_stats_[stat_frags]) note_event(event_type::frags, stats[stat_frags]);
    }
    std::memcpy(last_stats_, stats, sizeof last_stats_);
    stats_known_ = true;
    events->take_player(player_moment(), player);
}

void demo_pass::note_joined_game(std::string_view game) {
    if (!joined_game_) {
        joined_game_ = std::string(game);
        joined_game_path_ = walk.demo_path;
    } else if (joined_input && game != *joined_game_) {
        // a player of the joined demo loads the first game's files for every level
        // an empty game directory is the base game's
        auto named = [](std::string_view g) { return g.empty() ? std::string("(none)") : std::string(g); };
        warn_into(held_warnings, "joining demos of two game directories: %s of %s, %s of %s", joined_game_path_.c_str(),
                  named(*joined_game_).c_str(), walk.demo_path, named(game).c_str());
    }
}

void demo_pass::check_protocol(int32_t protocol) const {
    // the message layouts hold for protocols 31 to 34
    if (protocol < 31 || protocol > 34) error("unsupported protocol %d in %s", protocol, walk.demo_path);
}

bool demo_pass::process_block(const uint8_t* data, size_t len) {
    walk.start_block(data, len);
    walk.block_number = counts.blocks;
    frame_in_block_ = false;
    level_change_in_block = false;
    waiting_events_.clear();
    walk_messages();
    // a block without a frame: its messages stand at the frame before
    if (events && !waiting_events_.empty()) pass_waiting_events();
    if (engine) engine->clear_events();
    if (range.on() && walk.frameseq != 0) {
        if (!range.keeps(walk.frameseq)) return false;
        ++window_counts_[range.current()].frames;
        // a kept frame without entities: the engine had no frame to write against nothing
        enter_window(walk.frameseq);
    }
    if (config.ends_level_at_reconnect() && reconnect_seen) return false;
    return walk.outlen > 0;
}

namespace {
// Reads exactly n bytes; false when the file ends or fails first.
bool read_exact(input_file& in, uint8_t* buffer, size_t n) { return in.read(buffer, n) == n; }

[[noreturn]] void not_a_demo(const char* path, int32_t length) {
    error("not a demo: %s starts with a block length of %d bytes, longer than the file", path, length);
}
}  // namespace

void demo_pass::finish_piece(demo_sink& out) {
    write_footer_blocks(config, walk.tmpblk(), out);
    write_end_marker(out);
    out.end_piece();
}

void demo_pass::take_block(const uint8_t* data, size_t len, demo_sink& out, piece_state& split) {
    const bool splitting = config.on(f_split);
    // a level's piece plays by itself: a ring that starts afresh, its own header
    if (splitting && !split.in_piece && split.pieces > 0 && engine) engine->reset_delta_state();
    level_began = false;
    const long entries = range.entries();
    const bool keep = process_block(data, len);
    entered_in_block_ = range.entries() != entries;
    place_block(keep, out, split);
    // what the block gave the player counts from the next block on
    if (tables) tables->end_block(keep && walk.frameseq == 0);
}

void demo_pass::place_block(bool keep, demo_sink& out, piece_state& split) {
    const bool splitting = config.on(f_split);
    if (range.by_time()) {
        take_windowed_block(keep, out);
        return;
    }
    if (splitting) {
        if (reconnect_seen) {
            // the level ends before the block of its reconnect command, which goes
            if (split.in_piece) finish_piece(out);
            split.in_piece = false;
            reconnect_seen = 0;
            return;
        }
        // a level that begins without a reconnect before it ends the piece all the same
        if (level_began && split.in_piece) {
            finish_piece(out);
            split.in_piece = false;
        }
        if (!split.in_piece) {
            out.begin_piece();
            ++split.pieces;
            write_header_blocks(config, walk.tmpblk(), out);
            split.in_piece = true;
        }
    }
    if (!keep) return;
    // the first frame of -range's window in its level: first what the player holds by then
    if (entered_in_block_ && tables) tables->write_difference(out, walk.tmpblk(), walk.blocksize());
    write_block(out, walk.output(), static_cast<size_t>(walk.outlen));
}

void demo_pass::take_windowed_block(bool keep, demo_sink& out) {
    const bool frame = walk.frameseq != 0;
    // the first kept frame of a window: a window begun here starts with what was held for it
    if (entered_in_block_) open_window(range.current(), out);
    for (window_output& o : open_windows_)
        route_block(o, frame ? keep && o.window == range.current() : keep, entered_in_block_ && o.window == range.current());
    route_block(upcoming_, keep && !frame, false);
    if (!config.on(f_clips)) return;
    // a window whose frames are over and whose level has ended takes nothing more
    for (size_t k = 0; k < open_windows_.size();) {
        window_output& o = open_windows_[k];
        if (o.window < range.current() && !o.level_kept) {
            finish_window(o, out);
            open_windows_.erase(open_windows_.begin() + static_cast<long>(k));
        } else {
            ++k;
        }
    }
}

void demo_pass::route_block(window_output& o, bool keep, bool entered) {
    const bool frame = walk.frameseq != 0;
    // a level that ends without a kept frame goes whole, from the block of the level change
    // before it; a level change with no kept level after it goes too
    if (level_began) {
        if (!o.holding_next_level) o.held.clear();
        o.holding_next_level = false;
        o.level_kept = false;
    }
    if (keep && frame && !o.level_kept) {
        o.level_kept = true;
        o.any_level_kept = true;
        if (!o.held.empty()) o.sink->write(o.held.data(), o.held.size());
        o.held.clear();
        // a window that starts after its level's first frame: first what the player holds then
        if (entered && tables) tables->write_difference(*o.sink, walk.tmpblk(), walk.blocksize());
    }
    if (keep && level_change_in_block && !frame) {
        // it leads to the next level, where a level before it is in the output
        if (!o.holding_next_level) o.held.clear();
        o.holding_next_level = o.any_level_kept;
        o.level_kept = false;
    }
    if (keep && !o.level_kept) {
        hold_block(o, walk.output(), static_cast<size_t>(walk.outlen));
        return;
    }
    if (keep) write_block(*o.sink, walk.output(), static_cast<size_t>(walk.outlen));
}

demo_pass::window_output& demo_pass::open_window(size_t window, demo_sink& out) {
    for (window_output& o : open_windows_)
        if (o.window == window) return o;
    open_windows_.push_back(upcoming_);
    window_output& o = open_windows_.back();
    o.window = window;
    if (config.on(f_clips)) {
        // each clip a demo of its own, begun with its header
        o.sink = &out.begin_side_piece(static_cast<long>(window) + 1);
        write_header_blocks(config, walk.tmpblk(), *o.sink);
    } else {
        o.sink = &out;
    }
    return o;
}

void demo_pass::finish_window(window_output& o, demo_sink& out) {
    write_footer_blocks(config, walk.tmpblk(), *o.sink);
    write_end_marker(*o.sink);
    out.end_side_piece(*o.sink);
}

void demo_pass::hold_block(window_output& o, const uint8_t* data, size_t len) {
    uint8_t length[4];
    putlong(length, static_cast<int32_t>(len));
    o.held.insert(o.held.end(), length, length + 4);
    o.held.insert(o.held.end(), data, data + len);
}

void demo_pass::tell_frames_left_out(window_count& w, const char* input_path) {
    if (w.left_out > 0) warn_into(held_warnings, "%s: %s that players drop left out", input_path, counted(w.left_out, "frame").c_str());
    w.left_out = 0;
}

void demo_pass::end_windows(demo_sink& out, const char* input_path, size_t inputs) {
    const bool clips = config.on(f_clips);
    // -cut of a demo without frames: no level has play time to cut, so each stays
    if (range.by_time() && counts.frames == 0) {
        if (!clips) {
            if (!upcoming_.held.empty()) out.write(upcoming_.held.data(), upcoming_.held.size());
        } else {
            for (size_t k = 0; k < range.windows(); ++k) {
                window_output& o = open_window(k, out);
                if (!o.held.empty()) o.sink->write(o.held.data(), o.held.size());
                o.held.clear();
            }
        }
    }
    for (size_t k = 0; k < window_counts_.size(); ++k) {
        window_count& w = window_counts_[k];
        // a demo without its frames plays nothing, nor one of frames players drop: it is left as
        // it was
        if (range.on() && counts.frames > 0 && w.frames == w.dropped)
            error("%s keeps none of the %s of %s", clips ? "-clips" : range.by_time() ? "-cut" : "-range", counted(counts.frames, "frame").c_str(),
                  inputs == 1 ? input_path : "the joined demos");
        tell_frames_left_out(w, input_path);
    }
    if (!clips) return;
    for (window_output& o : open_windows_) finish_window(o, out);
    open_windows_.clear();
}

long demo_pass::copy_trailing_bytes(input_file& in, demo_sink& out, bool keep) {
    uint8_t* buffer = walk.inblk();
    const size_t room = walk.blocksize();
    long after_marker = 0, after_stream = 0;
    // a compressed demo's trailing bytes wait until its stream is known to end whole
    std::vector<uint8_t> waiting;
    const uint64_t marker_at = in.bytes_read();
    for (size_t n; (n = in.read(buffer, room)) > 0;) {
        after_marker += static_cast<long>(n);
        if (keep && in.compressed())
            waiting.insert(waiting.end(), buffer, buffer + n);
        else if (keep)
            out.write(buffer, n);
    }
    if (in.failed()) error("read error in %s: %s", walk.demo_path, in.failure().c_str());
    if (const int member = in.member_cut_short()) {
        // a member that does not end is damage: -truncate keeps what the members before hold
        counts.member_cut_short = member;
        if (!config.printing && !config.on(f_truncate))
            error("read error in %s: cut short in its compressed stream (member %d); -truncate completes it", walk.demo_path,
                  member);
        const uint64_t whole = in.member_start() > marker_at ? in.member_start() - marker_at : 0;
        if (waiting.size() > whole) waiting.resize(static_cast<size_t>(whole));
        after_marker = static_cast<long>(waiting.size());
    }
    if (!waiting.empty()) out.write(waiting.data(), waiting.size());
    // a compressed demo: what is stored after its compressed stream, kept after the new one
    for (size_t n; (n = in.read_after_stream(buffer, room)) > 0;) {
        after_stream += static_cast<long>(n);
        if (keep) out.write_after_stream(buffer, n);
    }
    if (in.failed()) error("read error in %s: %s", walk.demo_path, in.failure().c_str());
    counts.trailing_bytes += after_marker;
    counts.bytes_after_stream += after_stream;
    return after_marker + after_stream;
}

void demo_pass::process_demo(const char* input_path, demo_sink& out) {
    const char* const one[] = {input_path};
    process_demos(one, out);
}

void demo_pass::process_demos(std::span<const char* const> input_paths, demo_sink& out) {
    try {
        read_inputs(input_paths, out);
    } catch (const std::bad_alloc&) {
        // the buffers of a file, a captured text: the demo it was for is named
        error("out of memory in %s", walk.demo_path);
    }
}

void demo_pass::read_inputs(std::span<const char* const> input_paths, demo_sink& out) {
    piece_state split;
    // what follows the end marker of a demo (another demo appended to it, say) stays as it is,
    // after the new end marker, but where a rewrite keeps only levels (-reconnect, -split);
    // demos joined keep what follows the last one's, and tell what they leave of the others'
    const bool keep_trailing = !config.on(f_split) && !config.on(f_reconnect) && !config.on(f_clips);
    bool marker_seen = false;
    for (size_t k = 0; k < input_paths.size(); ++k) {
        const char* const read_path = input_paths[k];
        const char* input_path = told_as ? told_as : read_path;
        walk.demo_path = input_path;
        input_file in(read_path);
        long blocks_of_input = 0;
        if (k == 0) {
            out.open(&in);
            reset_file_state(input_path);
            counts.compressed = in.compressed();
            // -split and -clips begin each piece with its own
            if (!config.on(f_split) && !config.on(f_clips)) write_header_blocks(config, walk.tmpblk(), out);
        } else {
            joined_input = true;
            take_block(level_change_block().data(), level_change_block().size(), out, split);
        }
        for (;;) {
            if (cancel && cancel->load(std::memory_order_relaxed)) throw pass_abandoned{};
            uint8_t length_bytes[4];
            const uint8_t* at = in.next(4, length_bytes);
            bool complete = at != nullptr;
            int32_t length = complete ? getlong(at) : 0;
            if (complete) {
                if (length == -1) {
                    marker_seen = true;
                    break;
                }
                if (length < 0) error("bad block length in %s", input_path);
                if (blocks_of_input == 0 && std::memcmp(at, recording_magic, 4) == 0)
                    found_recording(input_path);
                // a file that is no demo (a text, an archive, a picture) says so
                if (blocks_of_input == 0 && in.size() >= 0 && length > in.size() - 4) not_a_demo(input_path, length);
                if (length > config.p_blocksize) {
                    // a demo of another engine says which
                    uint8_t head[5];
                    if (length >= 5 && read_exact(in, head, 5) && head[0] == svc_serverdata)
                        check_protocol(getlong(head + 1));
                    error("block too long in %s: block %ld is %d bytes, over the block size %d (-blocksize raises it)",
                          input_path, blocks_of_input + 1, length, config.p_blocksize);
                }
                at = in.next(static_cast<size_t>(length), walk.inblk());
                complete = at != nullptr;
                // a compressed file's length is known at its end
                if (!complete && blocks_of_input == 0 && !in.failed()) not_a_demo(input_path, length);
            }
            counts.file_bytes = static_cast<long>(in.bytes_read());
            if (!complete) {
                counts.cut_short = !in.failed();
                if (in.failed()) error("read error in %s: %s", input_path, in.failure().c_str());
                // cut short: -truncate drops the partial block and finishes the demo, when there
                // is a demo to finish
                if (counts.blocks == 0 && counts.file_bytes == 0) error("read error in %s: the file is empty", input_path);
                if (counts.blocks == 0) error("read error in %s: not a demo (no complete block)", input_path);
                if (!config.on(f_truncate))
                    error("read error in %s: cut short after block %ld (byte %ld of %ld); -truncate completes it",
                          input_path, counts.blocks, counts.whole_bytes, counts.file_bytes);
                // only blocks of no bytes before the cut (zeros, say): -truncate would leave
                // nothing of the file but an end marker
                if (counts.largest_block == 0) error("not a demo: %s has no serverdata", input_path);
                break;
            }
            ++counts.blocks;
            ++blocks_of_input;
            counts.whole_bytes = counts.file_bytes;
            if (length > counts.largest_block) counts.largest_block = length;
            if (length > player_packet_block) ++counts.blocks_over_packet;
            // the demo server reads a block of no bytes as the end of the demo
            if (length == 0 && counts.empty_block == 0) counts.empty_block = counts.blocks;
            take_block(at, static_cast<size_t>(length), out, split);
        }
        if (k + 1 < input_paths.size()) {
            for (window_count& w : window_counts_) tell_frames_left_out(w, input_path);
            if (marker_seen) {
                long left_out = copy_trailing_bytes(in, out, false);
                if (left_out > 0) warn_into(held_warnings, "%s: %s after the end marker left out", input_path, counted(left_out, "byte").c_str());
            }
            marker_seen = false;
            counts.file_bytes = static_cast<long>(in.bytes_read());
            in.close();
            continue;
        }
        counts.dropped_frames = view.dropped();
        counts.built_on_dropped = view.built_on_dropped();
        end_windows(out, input_path, input_paths.size());
        if (config.on(f_clips)) {
            // each clip ended with its window
        } else if (!config.on(f_split) || split.in_piece) {
            finish_piece(out);
        }
        if (marker_seen) copy_trailing_bytes(in, out, keep_trailing);
        counts.file_bytes = static_cast<long>(in.bytes_read());
        in.close();
    }
    out.close();
}

}  // namespace vorlix
