#include "delta/frame_ring.hpp"

#include <cstring>
#include <new>

#include "common/error.hpp"
#include "delta/decode.hpp"
#include "delta/encode.hpp"
#include "delta/fov.hpp"
#include "stream/block.hpp"
#include "stream/messages.hpp"

namespace vorlix {

namespace {
const plinfo zero_player{};
const active_set nothing_active{};

bool has_bit(const active_set& set, int i) { return (set.word[i / 64] >> (i % 64)) & 1; }

void set_bit(active_set& set, int i, bool value) {
    uint64_t bit = uint64_t{1} << (i % 64);
    if (value)
        set.word[i / 64] |= bit;
    else
        set.word[i / 64] &= ~bit;
}

void copy_entities(entinfo* to, const entinfo* from) {
    std::memcpy(to, from, sizeof(entinfo) * max_entities);
}

template <class T>
std::unique_ptr<T[]> allocate(size_t n) {
    T* p = new (std::nothrow) T[n];
    if (!p) error("out of memory");
    return std::unique_ptr<T[]>(p);
}
}  // namespace

frame_ring::frame_ring(const settings& config_, bool direct_encoding_)
    : config(config_), direct_encoding(direct_encoding_), decode_only(config_.delta == 0) {
    baseline_store_ = allocate<entinfo>(max_entities);
    frame_store_ = allocate<entinfo>(slot_stride * ring_slots);
    record_stamp = allocate<uint64_t[max_entities]>(ring_slots + 1);
    against_baseline_ = allocate<baseline_delta>(max_entities);
    trials_ = allocate<slot_trial>(ring_slots);
    baseline = baseline_store_.get();
    for (int slot = 0; slot < ring_slots; ++slot) frame[slot] = frame_store_.get() + slot * slot_stride;
    reset_delta_state();
}

void frame_ring::reset_delta_state() {
    std::memset(baseline, 0, sizeof(entinfo) * max_entities);
    std::memset(frame_store_.get(), 0, sizeof(entinfo) * slot_stride * ring_slots);
    std::memset(plinf, 0, sizeof plinf);
    std::memset(framenum, 0, sizeof framenum);
    fnindex = 0;
    previndex = no_frame;
    std::memset(slot_active, 0, sizeof slot_active);
    std::memset(slot_culled, 0, sizeof slot_culled);
    std::memset(slot_events, 0, sizeof slot_events);
    std::memset(slot_touched, 0, sizeof slot_touched);
    std::memset(slot_source, no_frame, sizeof slot_source);
    linear_run = 0;
    std::memset(&baseline_events, 0, sizeof baseline_events);
    std::memset(&carried, 0xFF, sizeof carried);  // no slot is set up yet
    std::memset(record_stamp.get(), 0, sizeof(uint64_t) * max_entities * (ring_slots + 1));  // all records zero alike
    std::memset(group_label, 0, sizeof group_label);
    stamp_clock = 0;
    forget_trials();
    for (int i = 0; i < max_entities; ++i) {
        // no record bears these stamps: the clock starts at 0
        against_baseline_[i].record_stamp = ~uint64_t{0};
        against_baseline_[i].baseline_stamp = ~uint64_t{0};
    }
}

// What a player does when it reads a frame: old_origin is where the entity stood in the
// reference frame, or at its baseline when it enters.
void frame_ring::carry_old_origins(entinfo* slot) const {
    for (int i = 1; i < max_entities; ++i) {
        entinfo& e = slot[i];
        const int16_t* from = (e.active || e.culled) ? e.origin : baseline[i].origin;
        std::memcpy(e.old_origin, from, sizeof e.old_origin);
    }
}

const uint8_t* frame_ring::baseline_encoding_of(int number) {
    baseline_delta& d = against_baseline_[number];
    const uint64_t now = record_stamp[fnindex][number], base = record_stamp[baseline_row][number];
    if (d.record_stamp != now || d.baseline_stamp != base) {
        d.length = static_cast<uint8_t>(
            write_entity_delta(number, frame[fnindex][number], baseline[number], baseline[number], d.bytes));
        d.record_stamp = now;
        d.baseline_stamp = base;
    }
    return d.bytes;
}

// the last copy's spare bytes stay in the scratch block
static_assert(frame_ring::delta_copy <= scratch_slack);

size_t frame_ring::encode_against_baseline(uint8_t* out) {
    uint8_t* cursor = out;
    *cursor++ = svc_packetentities;
    for (int w = 0; w < active_words; ++w) {
        for (uint64_t bits = slot_active[fnindex].word[w]; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            if (i == 0) continue;
            const uint8_t* bytes = baseline_encoding_of(i);
            std::memcpy(cursor, bytes, delta_copy);
            cursor += against_baseline_[i].length;
        }
    }
    *cursor++ = 0;
    *cursor++ = 0;
    return static_cast<size_t>(cursor - out);
}

size_t frame_ring::encode_entities(const reference& ref, const active_set* visit, uint8_t* out) {
    if (direct_encoding) return write_packetentities(frame[fnindex], ref.entities, baseline, out);
    if (ref.entities == baseline) return encode_against_baseline(out);
    return write_active_entities(frame[fnindex], slot_active[fnindex], ref.entities, *ref.active, baseline, out,
                                 visit);
}

const active_set* frame_ring::changed_against(int slot, active_set* store) const {
    if (direct_encoding || slot < 0 || slot != slot_source[fnindex]) return nullptr;
    // an event carried from the source is sent again, though the record is alike
    for (int w = 0; w < active_words; ++w) store->word[w] = slot_touched[fnindex].word[w] | slot_events[fnindex].word[w];
    return store;
}

// The length of the frame against ref, written out in full.
size_t frame_ring::direct_trial(const reference& ref, uint8_t* scratch) const {
    return write_playerinfo(&plinf[fnindex], ref.player, scratch) +
           write_packetentities(frame[fnindex], ref.entities, baseline, scratch);
}

void frame_ring::forget_trials() {
    for (int slot = 0; slot < ring_slots; ++slot) trials_[slot].known = false;
    std::memset(&restamped_, 0, sizeof restamped_);
}

// The records restamped since the last search are worked out again in every trial that knew them.
void frame_ring::bring_trials_up_to_date() {
    static_assert(active_words <= 32);
    uint32_t words = 0;  // those with a record restamped
    for (int w = 0; w < active_words; ++w) words |= static_cast<uint32_t>(restamped_.word[w] != 0) << w;
    for (; words; words &= words - 1) {
        const int w = __builtin_ctz(words);
        const uint64_t restamped = restamped_.word[w];
        for (int slot = 0; slot < ring_slots; ++slot) {
            slot_trial& t = trials_[slot];
            if (!t.known) continue;
            for (uint64_t bits = restamped & ~t.stale.word[w]; bits; bits &= bits - 1)
                t.sum -= t.length[w * 64 + __builtin_ctzll(bits)];
            t.stale.word[w] |= restamped;
        }
        restamped_.word[w] = 0;
    }
}

// A first trial against slot: against the slot the current one was set up from, only the records
// changed since can differ; against another, any active in either.
void frame_ring::start_trial(int slot) {
    slot_trial& t = trials_[slot];
    t.known = true;
    t.sum = 0;
    std::memset(t.length, 0, sizeof t.length);
    const active_set* visit = changed_against(slot, &t.stale);
    if (!visit)
        for (int w = 0; w < active_words; ++w) t.stale.word[w] = slot_active[fnindex].word[w] | slot_active[slot].word[w];
    t.stale.word[0] &= ~uint64_t{1};  // entity 0 is never sent
}

// The length of the frame against slot; a trial that cannot beat `best` (0: none yet) stops
// short, its length then only known to be above it. Every record it works out stays known.
size_t frame_ring::cached_trial(int slot, size_t best) {
    slot_trial& t = trials_[slot];
    if (!t.known) start_trial(slot);
    size_t n = playerinfo_length(&plinf[fnindex], &plinf[slot]) + 3 + t.sum;
    const entinfo* now = frame[fnindex];
    const entinfo* ref = frame[slot];
    for (int w = 0; w < active_words; ++w) {
        uint64_t& stale = t.stale.word[w];
        while (stale) {
            if (best != 0 && n > best) return n;
            int i = w * 64 + __builtin_ctzll(stale);
            stale &= stale - 1;
            size_t length = entity_delta_length(i, now[i], ref[i], baseline[i]);
            t.length[i] = static_cast<uint8_t>(length);
            t.sum += length;
            n += length;
        }
    }
    return n;
}

// The same against the baseline, from the records' kept deltas against it.
size_t frame_ring::baseline_trial(size_t best) {
    size_t n = playerinfo_length(&plinf[fnindex], &zero_player) + 3;
    for (int w = 0; w < active_words; ++w) {
        for (uint64_t bits = slot_active[fnindex].word[w]; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            if (i == 0) continue;
            if (best != 0 && n > best) return n;
            baseline_encoding_of(i);
            n += against_baseline_[i].length;
        }
    }
    return n;
}

frame_ring::reference frame_ring::slot_reference(int slot) const {
    if (slot < 0) return {baseline, &nothing_active, &zero_player};
    return {frame[slot], &slot_active[slot], &plinf[slot]};
}

bool frame_ring::candidate(int slot, const range_window& range) const {
    if (slot == fnindex || framenum[slot] == 0) return false;
    int32_t age = static_cast<int32_t>(static_cast<uint32_t>(framenum[fnindex]) - static_cast<uint32_t>(framenum[slot]));
    if (age > 12) return false;
    // a frame cut away by -range is not in the output to refer to
    return range.keeps(framenum[slot]);
}

// Of two references whose frames are as long: a ring frame before the baseline, then the later
// frame, then the lower slot.
bool frame_ring::preferred(int a, int b) const {
    if (b == no_frame) return a != no_frame;
    if (a == no_frame) return false;
    return framenum[a] > framenum[b] || (framenum[a] == framenum[b] && a < b);
}

// -bestdelta: the shortest encoding that fits the block; ties go to a ring frame, then to the
// later frame. The frame encoded last is tried first: it is mostly the best, and the trials
// after it stop as soon as they are longer.
void frame_ring::search_reference(block_walk& walk, const range_window& range) {
    uint8_t* scratch = walk.tmpblk();
    const size_t limit = static_cast<size_t>(config.p_blocksize);
    const int first = previndex >= 0 && candidate(previndex, range) ? previndex : no_frame;
    int chosen = no_frame;
    size_t best = 0;  // none yet
    if (!direct_encoding) bring_trials_up_to_date();
    auto consider = [&](int slot) {
        size_t size = direct_encoding ? direct_trial(slot_reference(slot), scratch)
                      : slot < 0      ? baseline_trial(best)
                                      : cached_trial(slot, best);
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
    previndex = static_cast<int8_t>(chosen);
    walk.set_delta_reference(chosen == no_frame ? -1 : framenum[chosen]);
}

void frame_ring::prepare_record(int number) {
    if (has_bit(carried, number)) return;
    entinfo& e = frame[fnindex][number];
    std::memcpy(e.old_origin, baseline[number].origin, sizeof e.old_origin);
    set_bit(carried, number, true);
    set_bit(slot_touched[fnindex], number, true);
    restamp(fnindex, number);
}

void frame_ring::note_decoded(int number, bool active, bool event) {
    restamp(fnindex, number);
    set_bit(slot_touched[fnindex], number, true);
    set_bit(slot_active[fnindex], number, active);
    if (event) set_bit(slot_events[fnindex], number, true);
}

void frame_ring::note_baseline(int number, bool event) {
    restamp(baseline_row, number);
    forget_trials();  // a trial's records that enter are measured against their baseline
    set_bit(baseline_events, number, event);
}

void frame_ring::note_culled(int number) {
    restamp(fnindex, number);
    set_bit(slot_touched[fnindex], number, true);
    set_bit(slot_active[fnindex], number, false);
    set_bit(slot_culled[fnindex], number, true);
}

// The records whose stamps differ, copied with their stamps; groups of the same label are alike
// and skipped.
void frame_ring::copy_differing_records(entinfo* slot, const entinfo* source, int to_row, int from_row) {
    const uint64_t* from = record_stamp[from_row];
    uint64_t* to = record_stamp[to_row];
    for (int g = 0; g < stamp_groups; ++g) {
        if (group_label[to_row][g] == group_label[from_row][g]) continue;
        for (int group = g * stamp_group; group < (g + 1) * stamp_group; group += 8) {
            uint64_t differ = 0;
            for (int k = 0; k < 8; ++k) differ |= to[group + k] ^ from[group + k];
            if (!differ) continue;
            for (int i = group; i < group + 8; ++i) {
                if (to[i] == from[i]) continue;
                slot[i] = source[i];
                to[i] = from[i];
            }
        }
        group_label[to_row][g] = group_label[from_row][g];
    }
}

// The same where the ring is linear: only the records some slot changed can differ.
void frame_ring::copy_changed_records(entinfo* slot, const entinfo* source, int to_row, int from_row) {
    const uint64_t* from = record_stamp[from_row];
    uint64_t* to = record_stamp[to_row];
    for (int w = 0; w < active_words; ++w) {
        uint64_t changed = 0;
        for (int k = 0; k < ring_slots; ++k) changed |= slot_touched[k].word[w];
        for (; changed; changed &= changed - 1) {
            int i = w * 64 + __builtin_ctzll(changed);
            if (to[i] == from[i]) continue;
            slot[i] = source[i];
            to[i] = from[i];
        }
    }
    std::memcpy(group_label[to_row], group_label[from_row], sizeof group_label[to_row]);
}

// The slot set up as a copy of source (or kept as it is): old_origin as a player has it,
// hidden entities back, and the fast path's sets.
void frame_ring::set_up_slot(entinfo* slot, const entinfo* source, int source_slot) {
    active_set active, culled, events;
    if (source_slot >= 0) {
        active = slot_active[source_slot], culled = slot_culled[source_slot], events = slot_events[source_slot];
    } else if (source) {
        active = nothing_active, culled = nothing_active, events = baseline_events;
    } else {
        active = slot_active[fnindex], culled = slot_culled[fnindex], events = slot_events[fnindex];
    }
    const bool after_previous = source_slot == (fnindex + ring_slots - 1) % ring_slots;
    if (after_previous && linear_run >= ring_slots - 1)
        copy_changed_records(slot, source, fnindex, source_slot);
    else if (source)
        copy_differing_records(slot, source, fnindex, source_slot >= 0 ? source_slot : baseline_row);
    linear_run = after_previous ? (linear_run < ring_slots ? linear_run + 1 : linear_run) : 0;
    bool restore = config.on(f_fov);
    // copied from a ring slot, only the records that changed there can have moved
    const active_set* moved = source_slot >= 0 ? &slot_touched[source_slot] : nullptr;
    active_set back_again{};
    for (int w = 0; w < active_words; ++w) {
        uint64_t present = active.word[w] | culled.word[w];
        carried.word[w] = present;
        uint64_t look = moved ? present & (moved->word[w] | (restore ? culled.word[w] : 0)) : present;
        for (uint64_t bits = look; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            entinfo& e = slot[i];
            // a record left as it is keeps its stamp: later slots need not copy it again
            bool carry = std::memcmp(e.old_origin, e.origin, sizeof e.old_origin) != 0;
            bool back = restore && e.culled;
            if (!carry && !back) continue;
            restamp(fnindex, i);
            std::memcpy(e.old_origin, e.origin, sizeof e.old_origin);
            if (back) {
                e.culled = 0;
                e.active = 1;
                back_again.word[w] |= uint64_t{1} << (i % 64);
            }
        }
        if (restore) {
            active.word[w] = present;
            culled.word[w] = 0;
        }
    }
    slot_active[fnindex] = active;
    slot_culled[fnindex] = culled;
    slot_events[fnindex] = events;
    slot_touched[fnindex] = back_again;
}

void frame_ring::ring_step(block_walk& walk, int32_t sequence, int32_t reference_number) {
    const int before = fnindex;
    fnindex = static_cast<uint8_t>((fnindex + 1) % ring_slots);
    entinfo* slot = frame[fnindex];
    // Every slot that holds the reference is copied in turn, so the highest wins; a copy of
    // the new slot onto itself changes nothing, so the highest other slot wins over it.
    int match = -1;
    for (int i = 0; i < ring_slots; ++i)
        if (framenum[i] == reference_number && i != fnindex) match = i;
    if (direct_encoding) {
        if (reference_number == -1) {
            copy_entities(slot, baseline);
            plinf[fnindex] = zero_player;
        }
        if (match >= 0) {
            copy_entities(slot, frame[match]);
            plinf[fnindex] = plinf[match];
        }
        framenum[fnindex] = sequence;
        carry_old_origins(slot);
        if (config.on(f_fov)) restore_culled_entities(*this);
        find_active(slot, &slot_active[fnindex]);
    } else {
        // a slot that names itself keeps what it holds, as does one whose reference is gone
        const entinfo* source = nullptr;
        int source_slot = -1;
        if (match >= 0) {
            source = frame[match];
            source_slot = match;
            plinf[fnindex] = plinf[match];
        } else if (reference_number == -1) {
            source = baseline;
            plinf[fnindex] = zero_player;
        }
        framenum[fnindex] = sequence;
        // the trials know the frame this one is set up from, or nothing
        if (source_slot != before) forget_trials();
        trials_[fnindex].known = false;
        set_up_slot(slot, source, source_slot);
        slot_source[fnindex] = static_cast<int8_t>(source_slot);
    }
    if (config.on(f_undelta)) walk.set_delta_reference(-1);
    if (config.on(f_delta)) walk.set_delta_reference(previndex == no_frame ? -1 : framenum[previndex]);
}

void frame_ring::engine_packetentities(demo_pass& pass) {
    block_walk& walk = pass.walk;
    walk.discard_msg(1);
    while (parse_baseline(*this, walk, delta_target::frame) != 0) {
    }
    if (decode_only) {
        previndex = static_cast<int8_t>(fnindex);
        return;
    }
    if (config.on(f_fov)) remove_fov_entities(*this, pass.facts.maxbsp);
    if (direct_encoding) find_active(frame[fnindex], &slot_active[fnindex]);
    // the first frame kept in a level is written against nothing
    if (pass.range.enter(walk.frameseq)) {
        previndex = no_frame;
        walk.set_delta_reference(-1);
    }
    reference ref = slot_reference(no_frame);
    if (pass.demo_kind() == 2 || config.on(f_undelta)) {
        // against the baseline; the reference is -1 already, or absent
    } else if (config.on(f_bestdelta)) {
        search_reference(walk, pass.range);
        ref = slot_reference(previndex);
    } else {
        ref = slot_reference(previndex);
    }
    uint8_t* scratch = walk.tmpblk();
    size_t n = write_playerinfo(&plinf[fnindex], ref.player, scratch);
    walk.insert_msg(scratch, n);
    active_set store;
    n = encode_entities(ref, changed_against(ref.entities == baseline ? no_frame : previndex, &store), scratch);
    walk.insert_msg(scratch, n);
    previndex = static_cast<int8_t>(fnindex);
}

void frame_ring::clear_events() {
    entinfo* slot = frame[fnindex];
    if (direct_encoding) {
        for (int i = 0; i < max_entities; ++i) slot[i].event = 0;
        return;
    }
    active_set& events = slot_events[fnindex];
    for (int w = 0; w < active_words; ++w) {
        for (uint64_t bits = events.word[w]; bits; bits &= bits - 1) {
            int i = w * 64 + __builtin_ctzll(bits);
            slot[i].event = 0;
            restamp(fnindex, i);
            set_bit(slot_touched[fnindex], i, true);
        }
        events.word[w] = 0;
    }
}

void frame_ring::take_baseline(demo_pass& pass) { parse_baseline(*this, pass.walk, delta_target::baseline); }
void frame_ring::take_playerinfo(demo_pass& pass) { parse_playerinfo(*this, pass.walk); }
void frame_ring::take_packetentities(demo_pass& pass) { engine_packetentities(pass); }
void frame_ring::take_frame(demo_pass& pass, int32_t sequence, int32_t reference_number) {
    ring_step(pass.walk, sequence, reference_number);
}

}  // namespace vorlix
