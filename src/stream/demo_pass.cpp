#include "stream/demo_pass.hpp"

#include "delta/frame_ring.hpp"
#include "delta/records.hpp"
#include "driver/error.hpp"
#include "driver/settings.hpp"
#include "report/inventory.hpp"
#include "report/template.hpp"
#include "stream/block.hpp"
#include "stream/byte_order.hpp"
#include "stream/captured_facts.hpp"
#include "stream/demo_file.hpp"
#include "stream/edits.hpp"
#include "stream/messages.hpp"

namespace vorlix {

int range_entered;
uint8_t reconnect_seen;

void reset_run_state() {
    reset_stats();
    isdemo = 0;
    backspace = 0;
}

void reset_file_state(const char* path) {
    demo_path = path;
    range_entered = 0;
    reconnect_seen = 0;
    reset_file_stats(path);
    if (delta) reset_delta_state();
}

bool process_block(size_t len) {
    start_block(len);
    frameseq = 0;
    seqptr = -1;
    while (inptr < inend) {
        unsigned type = *inptr;
        if (type >= message_types) error("unknown message type in %s", demo_path);
        handle_message[type]();
    }
    if (delta) clear_events();
    if (on(f_range) && frameseq != 0) {
        if (frameseq < p_startseq || frameseq >= p_endseq) return false;
        if (range_entered++ == 0) {
            previndex = -1;
            set_delta_reference(-1);
        }
    }
    if (on(f_reconnect) && reconnect_seen) return false;
    return outlen > 0;
}

namespace {
// Reads exactly n bytes; false when the file ends or fails first.
bool read_exact(input_file& in, uint8_t* buffer, size_t n) { return in.read(buffer, n) == n; }
}  // namespace

void process_demo(const char* input_path, demo_sink& out) {
    input_file in(input_path);
    out.open();
    reset_file_state(input_path);
    write_header_blocks(out);
    for (;;) {
        uint8_t length_bytes[4];
        bool complete = read_exact(in, length_bytes, 4);
        int32_t length = complete ? getlong(length_bytes) : 0;
        if (complete) {
            if (length == -1) break;
            if (length < 0) error("bad block length in %s", input_path);
            if (length > p_blocksize) error("block too long in %s", input_path);
            complete = read_exact(in, inblk, static_cast<size_t>(length));
        }
        if (!complete) {
            // cut short: -truncate drops the partial block and finishes the demo
            if (!on(f_truncate)) error("read error in %s", input_path);
            break;
        }
        if (process_block(static_cast<size_t>(length))) write_block(out, outblk, static_cast<size_t>(outlen));
    }
    write_footer_blocks(out);
    write_end_marker(out);
    in.close();
    out.close();
    if (on(f_report) || on(f_stats)) print_reports();
}

}  // namespace vorlix
