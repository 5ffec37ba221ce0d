#include "stream/demo_pass.hpp"

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "stream/demo_file.hpp"
#include "stream/edits.hpp"
#include "stream/messages.hpp"

namespace vorlix {

demo_pass::demo_pass(const settings& config_, block_walk&& walk_, std::unique_ptr<frame_engine> engine_)
    : config(config_), walk(std::move(walk_)), engine(std::move(engine_)) {}

void demo_pass::reset_file_state(const char* path) {
    walk.demo_path = path;
    range_entered = 0;
    reconnect_seen = 0;
    isdemo_carried_in = false;
    serverdata_seen = false;
    counts = walk_counts{};
    facts.reset_file_stats(path);
    if (engine) engine->reset_delta_state();
}

void demo_pass::check_protocol(int32_t protocol) const {
    // the message layouts hold for protocols 31 to 34
    if (protocol < 31 || protocol > 34) error("unsupported protocol %d in %s", protocol, walk.demo_path);
}

bool demo_pass::process_block(const uint8_t* data, size_t len) {
    walk.start_block(data, len);
    while (walk.inptr < walk.inend) {
        unsigned type = *walk.inptr;
        if (type >= message_types) error("unknown message type in %s", walk.demo_path);
        handle_message[type](*this);
    }
    if (engine) engine->clear_events();
    if (config.on(f_range) && walk.frameseq != 0) {
        if (walk.frameseq < config.p_startseq || walk.frameseq >= config.p_endseq) return false;
        if (range_entered++ == 0) {
            if (engine) engine->forget_reference();
            walk.set_delta_reference(-1);
        }
    }
    if (config.ends_level_at_reconnect() && reconnect_seen) return false;
    return walk.outlen > 0;
}

namespace {
// Reads exactly n bytes; false when the file ends or fails first.
bool read_exact(input_file& in, uint8_t* buffer, size_t n) { return in.read(buffer, n) == n; }
}  // namespace

void demo_pass::finish_piece(demo_sink& out) {
    write_footer_blocks(config, walk.tmpblk(), out);
    write_end_marker(out);
    out.end_piece();
}

void demo_pass::process_demo(const char* input_path, demo_sink& out) {
    input_file in(input_path);
    out.open();
    reset_file_state(input_path);
    const bool split = config.on(f_split);
    bool in_piece = false;  // -split: a level has begun and its piece is open
    long pieces = 0;
    if (!split) write_header_blocks(config, walk.tmpblk(), out);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) throw pass_abandoned{};
        uint8_t length_bytes[4];
        const uint8_t* at = in.next(4, length_bytes);
        bool complete = at != nullptr;
        int32_t length = complete ? getlong(at) : 0;
        if (complete) {
            if (length == -1) break;
            if (length < 0) error("bad block length in %s", input_path);
            if (length > config.p_blocksize) {
                // a demo of another engine says which
                uint8_t head[5];
                if (length >= 5 && read_exact(in, head, 5) && head[0] == svc_serverdata)
                    check_protocol(getlong(head + 1));
                error("block too long in %s", input_path);
            }
            at = in.next(static_cast<size_t>(length), walk.inblk());
            complete = at != nullptr;
        }
        counts.file_bytes = static_cast<long>(in.bytes_read());
        if (!complete) {
            counts.cut_short = !in.failed();
            // cut short: -truncate drops the partial block and finishes the demo, when there is
            // a demo to finish and the file did not fail
            if (!config.on(f_truncate) || in.failed() || counts.blocks == 0) error("read error in %s", input_path);
            break;
        }
        ++counts.blocks;
        counts.whole_bytes = counts.file_bytes;
        if (length > counts.largest_block) counts.largest_block = length;
        if (length > player_packet_block) ++counts.blocks_over_packet;
        // a level's piece plays by itself: a ring that starts afresh, its own header
        if (split && !in_piece && pieces > 0 && engine) engine->reset_delta_state();
        bool keep = process_block(at, static_cast<size_t>(length));
        if (split && reconnect_seen) {
            // the level ends before the block of its reconnect command, which goes
            if (in_piece) finish_piece(out);
            in_piece = false;
            reconnect_seen = 0;
            continue;
        }
        if (split && !in_piece) {
            out.begin_piece();
            ++pieces;
            write_header_blocks(config, walk.tmpblk(), out);
            in_piece = true;
        }
        if (keep) write_block(out, walk.output(), static_cast<size_t>(walk.outlen));
    }
    counts.file_bytes = static_cast<long>(in.bytes_read());
    if (!split || in_piece) finish_piece(out);
    in.close();
    out.close();
}

}  // namespace vorlix
