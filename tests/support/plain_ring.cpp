#include "support/plain_ring.hpp"

#include <cstring>

#include "common/error.hpp"
#include "delta/fov.hpp"
#include "wire/block.hpp"
#include "wire/messages.hpp"
#include "support/plain_codec.hpp"

namespace model {

using vorlix::entinfo;
using vorlix::max_entities;
using vorlix::plinfo;
using vorlix::ring_slots;

namespace {
const plinfo nobody{};
}

size_t write_every_entity(const entinfo* n, const entinfo* r, const entinfo* baseline, uint8_t* out) {
    uint8_t* cursor = out;
    *cursor++ = vorlix::svc_packetentities;
    // Starts at 1, because number 0 ends the list; the two zero bytes after the loop are that end,
    // no flags and number 0.
    for (int i = 1; i < max_entities; ++i)
        cursor += write_entity(i, n[i], r[i], baseline[i], cursor);
    *cursor++ = 0;
    *cursor++ = 0;
    return static_cast<size_t>(cursor - out);
}

plain_ring::plain_ring(const vorlix::settings& config) : config_(config) { reset_delta_state(); }

void plain_ring::reset_delta_state() {
    baseline_.assign(max_entities, entinfo{});
    for (auto& f : frames_) f.assign(max_entities, entinfo{});
    for (auto& p : player_) p = plinfo{};
    for (auto& s : sequence_) s = 0;
    for (auto& w : in_output_) w = false;
    current_ = 0;
    written_ = none;
    parsed_ = 0;
    for (auto& p : parsed_at_) p = 0;
}

void plain_ring::take_baseline(vorlix::demo_pass& pass) {
    delta d = read_delta(pass.walk);
    if (d.number != 0) apply_fields(pass.walk, d, baseline_[d.number]);
    if (d.number != 0)
        pass.walk.copy_msg(d.length);
    else
        pass.walk.discard_msg(d.length);
}

// Reads over what take_frame copied into the slot, so take_frame must have run for this frame
// first.
void plain_ring::take_playerinfo(vorlix::demo_pass& pass) {
    pass.walk.discard_msg(read_player(pass.walk, config_, player_[current_]));
}

void plain_ring::take_frame(vorlix::demo_pass& pass, int32_t sequence, int32_t reference) {
    // A client keeps frame N in slot N & 15 and builds a frame on the slot its reference names,
    // whichever frame that slot holds; on nothing for a reference of 0 or below, or a slot that
    // holds no frame of the level yet.
    current_ = static_cast<int>(static_cast<uint32_t>(sequence) & 15);
    const int from = reference > 0 && sequence_[reference & 15] != 0 ? (reference & 15) : none;
    records now = from != none ? frames_[from] : baseline_;
    player_[current_] = from != none ? player_[from] : nobody;
    if (from == none)
        for (entinfo& e : now) e.active = 0, e.culled = 0;
    // what the entity list is merged with: the entities present (or hidden) there
    for (int i = 0; i < max_entities; ++i) old_present_[i] = now[i].active || now[i].culled;
    merge_at_ = 0;
    // where each entity stood before: in the frame referred to, or at its baseline
    for (int i = 1; i < max_entities; ++i) {
        entinfo& e = now[i];
        std::memcpy(e.old_origin, (e.active || e.culled) ? e.origin : baseline_[i].origin, sizeof e.old_origin);
        if (config_.on(vorlix::f_fov) && e.culled) e.culled = 0, e.active = 1;
    }
    frames_[current_] = now;
    // the frame written last is gone where this one takes its slot
    if (written_ == current_) written_ = none;
    sequence_[current_] = sequence;
    in_output_[current_] = false;
    if (config_.on(vorlix::f_undelta)) pass.walk.set_delta_reference(-1);
    if (config_.on(vorlix::f_delta)) pass.walk.set_delta_reference(written_ == none ? -1 : sequence_[written_]);
}

const plinfo& plain_ring::player_of(int slot) const { return slot == none ? nobody : player_[slot]; }

size_t plain_ring::written_length(int slot, uint8_t* scratch) const {
    // Both messages are written from the start of scratch, the second over the first, since the
    // sum of their lengths is all that is wanted.
    return write_player(player_[current_], player_of(slot), scratch) +
           write_every_entity(frames_[current_].data(), entities_of(slot), baseline_.data(), scratch);
}

bool plain_ring::may_refer_to(int slot, const vorlix::range_window& range) const {
    if (slot == current_ || sequence_[slot] == 0 || !in_output_[slot]) return false;
    // a client parses the output's entities into a list of 1024 and refers only to the frames
    // whose entities began at most 896 records back
    if (parsed_ - parsed_at_[slot] > 896) return false;
    if (static_cast<int32_t>(static_cast<uint32_t>(sequence_[current_]) - static_cast<uint32_t>(sequence_[slot])) > 12)
        return false;
    return !range.keeps(sequence_[current_]) || range.keeps(sequence_[slot]);
}

// The candidate written shortest within the block: the last frame written first, then the
// slots in order, then the baseline; of equal lengths a frame before the baseline, then the
// later frame, then the lower slot.
int plain_ring::shortest(vorlix::demo_pass& pass) {
    uint8_t* scratch = pass.walk.tmpblk();
    std::vector<int> order;
    if (written_ != none && may_refer_to(written_, pass.range)) order.push_back(written_);
    for (int i = 0; i < ring_slots; ++i)
        if (i != written_ && may_refer_to(i, pass.range)) order.push_back(i);
    order.push_back(none);
    int chosen = none;
    // 0 stands for nothing chosen yet; no candidate can have that length, as even an unchanged
    // frame takes 7 bytes for the player and 3 for the entities.
    size_t best = 0;
    auto better = [&](int a, int b) {
        if (b == none) return a != none;
        if (a == none) return false;
        return sequence_[a] > sequence_[b] || (sequence_[a] == sequence_[b] && a < b);
    };
    for (int slot : order) {
        size_t size = written_length(slot, scratch);
        if (size > static_cast<size_t>(config_.p_blocksize)) continue;
        if (best == 0 || size < best || (size == best && better(slot, chosen))) chosen = slot, best = size;
    }
    if (best == 0) vorlix::error("buffer overflow in %s - try a larger blocksize", pass.walk.demo_path);
    pass.walk.set_delta_reference(chosen == none ? -1 : sequence_[chosen]);
    return chosen;
}

void plain_ring::take_packetentities(vorlix::demo_pass& pass) {
    vorlix::block_walk& walk = pass.walk;
    records& now = frames_[current_];
    walk.discard_msg(1);
    // the client keeps a second record of an entity named where it holds one already
    long second_records = 0;
    for (;;) {
        delta d = read_delta(walk);
        if (d.number != 0) {
            // The client walks the old frame's entities beside the list, both by number: the
            // old entity it stands at is the first one at or above both the walk's point and
            // the number named.
            if (merge_at_ < d.number) merge_at_ = d.number;
            int old_number = merge_at_;
            while (old_number < max_entities && !old_present_[old_number]) ++old_number;
            const bool at_old = old_number < max_entities;
            if (d.bits & 0x40) {
                // a removal takes out the old entity it stands at, back to its baseline
                if (at_old) {
                    entinfo& gone = now[old_number];
                    gone = baseline_[old_number];
                    if (old_number != d.number) std::memcpy(gone.old_origin, baseline_[old_number].origin, sizeof gone.old_origin);
                    merge_at_ = old_number + 1;
                }
                entinfo fields_of_nothing = baseline_[d.number];
                apply_fields(walk, d, fields_of_nothing);
                if (at_old && old_number == d.number) apply_fields(walk, d, now[d.number]);
            } else {
                entinfo& e = now[d.number];
                if (at_old && old_number == d.number) {
                    merge_at_ = d.number + 1;
                } else if (e.active) {
                    // named again where the walk has passed it: from its baseline
                    ++second_records;
                    e = baseline_[d.number];
                    std::memcpy(e.old_origin, baseline_[d.number].origin, sizeof e.old_origin);
                }
                e.active = 1;
                apply_fields(walk, d, e);
            }
        }
        walk.discard_msg(d.length);
        if (d.number == 0) break;
    }
    if (!pass.watching_frames) {
        long present = 0;
        for (int i = 1; i < max_entities; ++i) present += now[i].active;
        pass.view.end_entities(present, second_records);
    }
    if (pass.view.last_dropped() && config_.delta != 0) {
        // not shown by a player: a re-encoding leaves it out, and never refers to it (a pass
        // that only reads the frames writes them as they were)
        walk.remove_frame_message();
        pass.note_frame_left_out();
        return;
    }
    if (config_.delta != 0 && !pass.range.past_end(walk.frameseq)) {
        if (config_.on(vorlix::f_fov)) {
            const vorlix::eye_view eye(player_[current_], pass.facts.maxbsp);
            for (int i = 1; i < max_entities; ++i) eye.judge(now[i]);
        }
        if (pass.range.enter(walk.frameseq)) {
            written_ = none;
            walk.set_delta_reference(-1);
        }
        // the frame before must be one the player holds, in the output: kept by the window too
        const bool gone = written_ != none && (parsed_ - parsed_at_[written_] > 896 ||
                                               (pass.range.keeps(walk.frameseq) && !pass.range.keeps(sequence_[written_])));
        if (gone && config_.on(vorlix::f_delta)) {
            written_ = none;
            walk.set_delta_reference(-1);
        }
        int against = written_;
        if (pass.read_isdemo() == 2 || config_.on(vorlix::f_undelta))
            against = none;
        else if (config_.on(vorlix::f_bestdelta))
            against = shortest(pass);
        uint8_t* scratch = walk.tmpblk();
        walk.insert_msg(scratch, write_player(player_[current_], player_of(against), scratch));
        walk.insert_msg(scratch, write_every_entity(now.data(), entities_of(against), baseline_.data(), scratch));
        parsed_at_[current_] = parsed_;
        if (pass.range.keeps(walk.frameseq))
            for (int i = 1; i < max_entities; ++i) parsed_ += now[i].active;
    }
    in_output_[current_] = true;
    written_ = current_;
}

// take_frame copies whole records, so an event left set would pass into the next frame and be sent
// again by write_entity.
void plain_ring::clear_events() {
    for (auto& e : frames_[current_]) e.event = 0;
}

}  // namespace model
