#include "delta/frame_ring.hpp"

#include <algorithm>
#include <cstring>

#include "common/bits_set.hpp"
#include "common/error.hpp"
#include "common/new_array.hpp"
#include "delta/encode.hpp"
#include "delta/fov.hpp"
#include "wire/block.hpp"
#include "wire/client_frames.hpp"
#include "wire/messages.hpp"

namespace vorlix {

namespace {
const plinfo zero_player{};
const active_set nothing_active{};

void set_bit(active_set& set, int i, bool value) {
    uint64_t bit = uint64_t{1} << (i % 64);
    if (value)
        set.word[i / 64] |= bit;
    else
        set.word[i / 64] &= ~bit;
}

// Calls f(i) for each record number in the first words of the set, in order.
template <class F>
void for_each_in(const active_set& set, int words, F f) {
    for (int w = 0; w < words; ++w)
        for (uint64_t bits = set.word[w]; bits; bits &= bits - 1) f(w * 64 + __builtin_ctzll(bits));
}
}  // namespace

reference_rule reference_rule_of(const settings& config) {
    if (config.on(f_undelta)) return reference_rule::baseline;
    if (config.on(f_bestdelta)) return reference_rule::best;
    return reference_rule::previous;
}

frame_ring::frame_ring(const settings& config)
    : config_(config), rule_(reference_rule_of(config)), fov_(config.on(f_fov)) {
    baseline_store_ = new_array<entinfo>(max_entities);
    frame_store_ = new_array<entinfo>(slot_stride * ring_slots);
    baseline_ = baseline_store_.get();
    for (int slot = 0; slot < ring_slots; ++slot) frame_[slot] = frame_store_.get() + slot * slot_stride;
    std::memset(frame_store_.get(), 0, sizeof(entinfo) * slot_stride * ring_slots);
    reset_delta_state();
}

void frame_ring::reset_delta_state() {
    // every record a level wrote lies below its span: beyond it all are zero already, and a level
    // of a few entities starts the next one for the price of those
    const size_t used = caches_.records_used();
    std::memset(baseline_, 0, sizeof(entinfo) * used);
    for (entinfo* slot : frame_) std::memset(slot, 0, sizeof(entinfo) * used);
    std::memset(plinf_, 0, sizeof plinf_);
    std::memset(framenum_, 0, sizeof framenum_);
    std::memset(written_, 0, sizeof written_);
    out_records_ = 0;
    std::memset(out_first_, 0, sizeof out_first_);
    fnindex_ = 0;
    previndex_ = no_frame;
    std::memset(slot_active_, 0, sizeof slot_active_);
    std::memset(slot_culled_, 0, sizeof slot_culled_);
    std::memset(slot_events_, 0, sizeof slot_events_);
    std::memset(&baseline_events_, 0, sizeof baseline_events_);
    caches_.reset(used);
}

// ---- decoding

bool frame_ring::carry_old_origin(int number) {
    if (!caches_.takes_baseline_origin(number)) return false;
    entinfo& e = frame_[fnindex_][number];
    std::memcpy(e.old_origin, baseline_[number].origin, sizeof e.old_origin);
    return true;
}

void frame_ring::prepare_record(int number) {
    if (carry_old_origin(number)) mark_changed(number);
}

void frame_ring::mark_changed(int i) { caches_.mark_changed(i); }

void frame_ring::cover(int number) {
    // no record beyond the span was written this level: each is zero, as is its baseline, so
    // whether it still takes the baseline's old_origin changes nothing
    caches_.cover(number);
}

void frame_ring::decode_entity(block_walk& walk, const entity_delta& d) {
    const int i = d.number;
    cover(i);
    entinfo& e = frame_[fnindex_][i];
    // the record changes twice, its old_origin carried and the delta applied: one mark for both
    carry_old_origin(i);
    apply_frame_delta(walk, d, e, baseline_[i]);
    mark_changed(i);
    set_bit(slot_active_[fnindex_], i, e.active != 0);
    if (e.event) set_bit(slot_events_[fnindex_], i, true);
}

void frame_ring::merge_entity(block_walk& walk, const entity_delta& d) {
    const bool removal = (d.bits & u_remove) != 0;
    const auto step = merge_.take(d.number, removal);
    if (removal) {
        // the old entity the client's merge stands at goes, the one named or the next above it
        if (step.taken_out == d.number)
            decode_entity(walk, d);
        else if (step.taken_out >= 0)
            take_out(step.taken_out);
        return;
    }
    // named again, or where the merge has passed it: from the baseline (the client keeps the
    // record it had beside the new one)
    if (!step.from_old && (slot_active_[fnindex_].word[d.number / 64] >> (d.number % 64) & 1)) {
        take_out(d.number);
        ++named_again_;
    }
    decode_entity(walk, d);
}

void frame_ring::take_out(int i) {
    cover(i);
    entinfo& e = frame_[fnindex_][i];
    carry_old_origin(i);
    e = baseline_[i];
    // should it come back in this frame, it comes from its baseline as one that enters
    std::memcpy(e.old_origin, baseline_[i].origin, sizeof e.old_origin);
    mark_changed(i);
    set_bit(slot_active_[fnindex_], i, false);
    if (e.event) set_bit(slot_events_[fnindex_], i, true);
}

void frame_ring::decode_baseline(block_walk& walk, const entity_delta& d) {
    const int i = d.number;
    cover(i);
    entinfo& e = baseline_[i];
    // the current frame's records not yet carried keep the old baseline's origin
    prepare_record(i);
    apply_baseline_delta(walk, d, e);
    caches_.restamp(ring_caches::baseline_row, i);
    caches_.forget_trials();  // a trial's records that enter are measured against their baseline
    set_bit(baseline_events_, i, e.event != 0);
}

void frame_ring::cull_behind_eye(int16_t maxbsp) {
    const eye_view eye(plinf_[fnindex_], maxbsp);
    entinfo* slot = frame_[fnindex_];
    const active_set active = slot_active_[fnindex_];
    for_each_in(active, caches_.span(), [&](int i) {
        eye.judge(slot[i]);
        if (slot[i].active) return;
        mark_changed(i);
        set_bit(slot_active_[fnindex_], i, false);
        set_bit(slot_culled_[fnindex_], i, true);
    });
}

void frame_ring::take_baseline(demo_pass& pass) {
    block_walk& walk = pass.walk;
    entity_delta d = read_entity_delta(walk);
    if (d.number == 0) {
        walk.discard_msg(d.length);
        return;
    }
    decode_baseline(walk, d);
    walk.copy_msg(d.length);
}

void frame_ring::take_playerinfo(demo_pass& pass) {
    pass.walk.discard_msg(read_playerinfo(pass.walk, config_, plinf_[fnindex_]));
}

void frame_ring::clear_events() {
    entinfo* slot = frame_[fnindex_];
    active_set& events = slot_events_[fnindex_];
    for_each_in(events, caches_.span(), [&](int i) {
        slot[i].event = 0;
        mark_changed(i);
    });
    for (int w = 0, span = caches_.span(); w < span; ++w) events.word[w] = 0;
}

// ---- setting up a slot

// The slot set up as a copy of source (or kept as it is): old_origin as a player has it,
// hidden entities back, and the sets.
void frame_ring::set_up_slot(entinfo* slot, const entinfo* source, int source_slot, bool ring_advanced) {
    // the sets it starts from: the source slot's, none but the baseline's events, or its own
    const int from = source_slot >= 0 ? source_slot : fnindex_;
    const active_set& active = source_slot < 0 && source ? nothing_active : slot_active_[from];
    const active_set& culled = source_slot < 0 && source ? nothing_active : slot_culled_[from];
    const active_set& events = source_slot < 0 && source ? baseline_events_ : slot_events_[from];
    // a ring that went on by one slot from the one before: linear
    const bool after_previous = ring_advanced && source_slot == (fnindex_ + ring_slots - 1) % ring_slots;
    caches_.set_up(slot, source, source_slot, after_previous);
    // copied from a ring slot, only the records that changed there can have moved
    const active_set* moved = source_slot >= 0 ? &caches_.touched(source_slot) : nullptr;
    const int span = caches_.span();
    active_set& kept_origin = caches_.present_at_set_up();
    active_set& touched = caches_.touched_since_set_up();
    // Word by word (beyond the span every set is empty already): what the slot holds, old_origin
    // carried where it moved, and with -fov the hidden records back; those are all that changed
    // in the slot so far.
    for (int w = 0; w < span; ++w) {
        const uint64_t present = active.word[w] | culled.word[w];
        const uint64_t hidden = culled.word[w];
        slot_events_[fnindex_].word[w] = events.word[w];
        uint64_t back_again = 0;
        uint64_t look = moved ? present & (moved->word[w] | (fov_ ? hidden : 0)) : present;
        for (uint64_t bits = look; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            entinfo& e = slot[i];
            // a record left as it is keeps its stamp: later slots need not copy it again
            bool carry = std::memcmp(e.old_origin, e.origin, sizeof e.old_origin) != 0;
            bool back = fov_ && e.culled;
            if (!carry && !back) continue;
            restamp(i);
            std::memcpy(e.old_origin, e.origin, sizeof e.old_origin);
            if (back) {
                e.culled = 0;
                e.active = 1;
                back_again |= uint64_t{1} << (i % 64);
            }
        }
        slot_active_[fnindex_].word[w] = fov_ ? present : active.word[w];
        slot_culled_[fnindex_].word[w] = fov_ ? 0 : hidden;
        kept_origin.word[w] = present;
        touched.word[w] = back_again;
    }
}

void frame_ring::step(block_walk& walk, int32_t sequence, int32_t reference_number) {
    const int before = fnindex_;
    fnindex_ = static_cast<uint8_t>(client_slot_of(sequence));
    caches_.set_current(fnindex_);
    // as a player builds it: on the slot the reference names, whichever frame it holds (its own
    // slot keeps what it holds), on nothing for a reference of 0 or below; a slot that holds no
    // frame of the level yet holds nothing either
    const int named = client_source_slot(reference_number);
    const int old_slot = named >= 0 && framenum_[named] != 0 ? named : -1;
    const entinfo* source = baseline_;
    int source_slot = -1;
    if (old_slot >= 0) {
        source = old_slot == fnindex_ ? nullptr : frame_[old_slot];
        source_slot = old_slot == fnindex_ ? -1 : old_slot;
        plinf_[fnindex_] = plinf_[old_slot];
    } else {
        plinf_[fnindex_] = zero_player;
    }
    // the old frame's entities as the merge walks them, before the set-up changes its own slot
    for (int w = 0; w < active_words; ++w)
        merged_from_.word[w] = old_slot >= 0 ? slot_active_[old_slot].word[w] | slot_culled_[old_slot].word[w] : 0;
    merge_.begin(merged_from_.word);
    // the frame written last is gone from the ring where this one takes its slot
    if (previndex_ == fnindex_) previndex_ = no_frame;
    framenum_[fnindex_] = sequence;
    written_[fnindex_] = false;
    // the trials know the frame this one is set up from, or nothing
    if (source_slot != before) caches_.forget_trials();
    caches_.forget_trial(fnindex_);
    set_up_slot(frame_[fnindex_], source, source_slot, fnindex_ == (before + 1) % ring_slots);
    if (rule_ == reference_rule::baseline) walk.set_delta_reference(-1);
    if (rule_ == reference_rule::previous) walk.set_delta_reference(previndex_ == no_frame ? -1 : framenum_[previndex_]);
}

void frame_ring::take_frame(demo_pass& pass, int32_t sequence, int32_t reference_number) {
    step(pass.walk, sequence, reference_number);
}

// ---- writing

frame_ring::reference frame_ring::slot_reference(int slot) const {
    if (slot < 0) return {no_frame, baseline_, &nothing_active, &zero_player};
    return {slot, frame_[slot], &slot_active_[slot], &plinf_[slot]};
}

const active_set* frame_ring::changed_against(int slot, active_set* store) const {
    if (slot < 0 || slot != caches_.source()) return nullptr;
    // an event carried from the source is sent again, though the record is alike
    const active_set& touched = caches_.touched(fnindex_);
    for (int w = 0, span = caches_.span(); w < span; ++w) store->word[w] = touched.word[w] | slot_events_[fnindex_].word[w];
    return store;
}

// the last copy's spare bytes stay in the scratch block
static_assert(ring_caches::delta_copy <= scratch_slack);

size_t frame_ring::encode_against_baseline(uint8_t* out) {
    uint8_t* cursor = out;
    *cursor++ = svc_packetentities;
    const entinfo* now = frame_[fnindex_];
    for_each_in(slot_active_[fnindex_], caches_.span(), [&](int i) {
        if (i == 0) return;
        const ring_caches::kept_delta& d = caches_.against_baseline(i, now[i], baseline_[i]);
        std::memcpy(cursor, d.bytes, ring_caches::delta_copy);
        cursor += d.length;
    });
    *cursor++ = 0;
    *cursor++ = 0;
    return static_cast<size_t>(cursor - out);
}

size_t frame_ring::encode_entities(const reference& ref, uint8_t* out) {
    if (ref.slot == no_frame) return encode_against_baseline(out);
    active_set store;
    return write_active_entities(frame_[fnindex_], slot_active_[fnindex_], ref.entities, *ref.active, baseline_, out,
                                 changed_against(ref.slot, &store), caches_.span());
}

// The length of the frame against slot; a trial that cannot beat `best` (0: none yet) stops
// short. A first trial against the slot the current one was set up from looks only at the
// records changed since; against another, at any active in either.
size_t frame_ring::trial_against(int slot, size_t best) {
    if (!caches_.trial_known(slot)) {
        active_set first_visit{};
        if (!changed_against(slot, &first_visit))
            for (int w = 0, span = caches_.span(); w < span; ++w)
                first_visit.word[w] = slot_active_[fnindex_].word[w] | slot_active_[slot].word[w];
        caches_.start_trial(slot, first_visit);
    }
    const size_t fixed = playerinfo_length(&plinf_[fnindex_], &plinf_[slot]) + 3;
    return caches_.trial(slot, fixed, best, frame_[fnindex_], frame_[slot], baseline_);
}

// The same against the baseline, from the records' kept deltas against it.
size_t frame_ring::trial_against_baseline(size_t best) {
    size_t n = playerinfo_length(&plinf_[fnindex_], &zero_player) + 3;
    const entinfo* now = frame_[fnindex_];
    for (int w = 0, span = caches_.span(); w < span; ++w) {
        for (uint64_t bits = slot_active_[fnindex_].word[w]; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            if (i == 0) continue;
            if (best != 0 && n > best) return n;
            n += caches_.against_baseline(i, now[i], baseline_[i]).length;
        }
    }
    return n;
}

bool frame_ring::held_by_player(int slot) const {
    // the client keeps the entity records of the last 896 it parsed for its references
    return out_records_ - out_first_[slot] <= client_records_kept;
}

bool frame_ring::candidate(int slot, const range_window& range) const {
    if (slot == fnindex_ || framenum_[slot] == 0 || !written_[slot] || !held_by_player(slot)) return false;
    int32_t age = static_cast<int32_t>(static_cast<uint32_t>(framenum_[fnindex_]) - static_cast<uint32_t>(framenum_[slot]));
    if (age > 12) return false;
    // a frame cut away by -range is not in the output to refer to; a frame before the window
    // is not written itself, so any frame will do
    return !range.keeps(framenum_[fnindex_]) || range.keeps(framenum_[slot]);
}

// Of two references whose frames are as long: a ring frame before the baseline, then the later
// frame, then the lower slot.
bool frame_ring::preferred(int a, int b) const {
    if (b == no_frame) return a != no_frame;
    if (a == no_frame) return false;
    return framenum_[a] > framenum_[b] || (framenum_[a] == framenum_[b] && a < b);
}

// -bestdelta: the shortest encoding that fits the block; ties go to a ring frame, then to the
// later frame. The frame encoded last is tried first: it is mostly the best, and the trials
// after it stop as soon as they are longer.
void frame_ring::search_reference(block_walk& walk, const range_window& range) {
    const size_t limit = static_cast<size_t>(config_.p_blocksize);
    const int first = previndex_ >= 0 && candidate(previndex_, range) ? previndex_ : no_frame;
    int chosen = no_frame;
    size_t best = 0;  // none yet
    caches_.bring_trials_up_to_date();
    auto consider = [&](int slot) {
        size_t size = slot < 0 ? trial_against_baseline(best) : trial_against(slot, best);
        if (size > limit) return;  // a trial longer than the block is no candidate
        if (best == 0 || size < best || (size == best && preferred(slot, chosen))) {
            chosen = slot;
            best = size;
        }
    };
    if (first != no_frame) consider(first);
    for (int i = 0; i < ring_slots; ++i)
        if (i != first && candidate(i, range)) consider(i);
    consider(no_frame);
    if (best == 0) error("buffer overflow in %s - try a larger blocksize", walk.demo_path);
    previndex_ = static_cast<int8_t>(chosen);
    walk.set_delta_reference(chosen == no_frame ? -1 : framenum_[chosen]);
}

void frame_ring::write_frame(demo_pass& pass) {
    block_walk& walk = pass.walk;
    // a frame after the window is dropped with its block: however long its encoding would be,
    // it is no reason to fail, and the ring starts afresh with the next level; so is one
    // before a stretch of play time (-cut, -clips), whose first frame is written against
    // nothing
    if (pass.range.past_end(walk.frameseq) || (pass.range.by_time() && !pass.range.keeps(walk.frameseq))) return;
    if (fov_) cull_behind_eye(pass.facts.maxbsp);
    // the first frame kept in a level is written against nothing
    pass.enter_window(walk.frameseq);
    reference ref = slot_reference(no_frame);
    if (pass.read_isdemo() == server_demo_kind || rule_ == reference_rule::baseline) {
        // against the baseline; the reference is -1 already, or absent
    } else if (rule_ == reference_rule::best) {
        search_reference(walk, pass.range);
        ref = slot_reference(previndex_);
    } else {
        // the frame before, where the player still holds its records and where it is in the
        // output: a window's frame after one outside it (frames out of order) is written
        // against nothing
        if (previndex_ != no_frame &&
            (!held_by_player(previndex_) || (pass.range.keeps(walk.frameseq) && !pass.range.keeps(framenum_[previndex_])))) {
            previndex_ = no_frame;
            walk.set_delta_reference(-1);
        }
        ref = slot_reference(previndex_);
    }
    uint8_t* scratch = walk.tmpblk();
    walk.insert_msg(scratch, write_playerinfo(&plinf_[fnindex_], ref.player, scratch));
    walk.insert_msg(scratch, encode_entities(ref, scratch));
    // the records the player parses of it, where it is in the output
    out_first_[fnindex_] = out_records_;
    if (pass.range.keeps(walk.frameseq)) out_records_ += entities_now();
}

long frame_ring::entities_now() const {
    long count = 0;
    for (int w = 0, span = caches_.span(); w < span; ++w) count += bits_set(slot_active_[fnindex_].word[w]);
    return count - static_cast<long>(slot_active_[fnindex_].word[0] & 1);
}

void frame_ring::take_packetentities(demo_pass& pass) {
    block_walk& walk = pass.walk;
    walk.discard_msg(1);
    named_again_ = 0;
    for (;;) {
        entity_delta d = read_entity_delta(walk);
        if (d.number != 0) merge_entity(walk, d);
        walk.discard_msg(d.length);
        if (d.number == 0) break;
    }
    if (!pass.watching_frames) {
        // what the player's view needs of the frame: how many entities it holds
        pass.view.end_entities(entities_now(), named_again_);
    }
    if (pass.view.last_dropped()) {
        // a player does not show this frame: it is left out, and the frames built on it are
        // written as the player saw them, against frames in the output
        pass.walk.remove_frame_message();
        pass.note_frame_left_out();
        return;
    }
    write_frame(pass);
    written_[fnindex_] = true;
    previndex_ = static_cast<int8_t>(fnindex_);
}

}  // namespace vorlix
