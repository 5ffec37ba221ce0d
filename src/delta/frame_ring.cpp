#include "delta/frame_ring.hpp"

#include <cstring>

#include "delta/decode.hpp"
#include "delta/encode.hpp"
#include "delta/fov.hpp"
#include "delta/records.hpp"
#include "driver/error.hpp"
#include "driver/settings.hpp"
#include "stream/block.hpp"
#include "stream/demo_pass.hpp"
#include "stream/messages.hpp"

namespace vorlix {

int32_t framenum[16];
uint8_t fnindex;
int8_t previndex = no_frame;
bool direct_encoding;
active_set slot_active[ring_slots];
active_set events_pending;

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

void copy_entities(entinfo* to, const entinfo* from) {
    std::memcpy(to, from, sizeof(entinfo) * max_entities);
}

// What a player does when it reads a frame: old_origin is where the entity stood in the
// reference frame, or at its baseline when it enters.
void carry_old_origins(entinfo* slot) {
    for (int i = 1; i < max_entities; ++i) {
        entinfo& e = slot[i];
        const int16_t* from = (e.active || e.culled) ? e.origin : baseline[i].origin;
        std::memcpy(e.old_origin, from, sizeof e.old_origin);
    }
}

struct reference {
    const entinfo* entities;
    const active_set* active;
    const plinfo* player;
};

size_t encode_entities(const reference& ref, uint8_t* out) {
    if (direct_encoding) return write_packetentities(frame[fnindex], ref.entities, out);
    return write_active_entities(frame[fnindex], slot_active[fnindex], ref.entities, *ref.active, out);
}

// The length of the frame against ref; a trial that cannot beat `best` may be cut short (its
// length is then only known to be above it).
size_t trial_size(const reference& ref, size_t best) {
    size_t n = write_playerinfo(&plinf[fnindex], ref.player, tmpblk);
    size_t limit = static_cast<size_t>(p_blocksize);
    if (direct_encoding) {
        n += write_packetentities(frame[fnindex], ref.entities, tmpblk);
    } else if (best == 0 || n >= limit) {
        n += measure_active_entities(frame[fnindex], slot_active[fnindex], ref.entities, *ref.active);
    } else {
        trial_bound bound{best > n ? best - n : 0, limit - n};
        n += measure_active_entities(frame[fnindex], slot_active[fnindex], ref.entities, *ref.active, &bound);
    }
    if (n > limit) error("buffer overflow - try a larger blocksize");
    return n;
}

reference slot_reference(int slot) {
    if (slot < 0) return {baseline, &nothing_active, &zero_player};
    return {frame[slot], &slot_active[slot], &plinf[slot]};
}

// -bestdelta: the shortest encoding; ties go to a ring frame, then to the later frame.
void search_reference() {
    size_t best = trial_size(slot_reference(no_frame), 0);
    previndex = no_frame;
    for (int i = 0; i < ring_slots; ++i) {
        if (i == fnindex || framenum[i] == 0) continue;
        int32_t age = static_cast<int32_t>(static_cast<uint32_t>(framenum[fnindex]) -
                                           static_cast<uint32_t>(framenum[i]));
        if (age > 12) continue;
        // a frame cut away by -range is not in the output to refer to
        if (on(f_range) && framenum[i] < p_startseq) continue;
        size_t size = trial_size(slot_reference(i), best);
        if (size == best) {
            if (previndex == no_frame || framenum[previndex] < framenum[i])
                previndex = static_cast<int8_t>(i);
        } else if (size < best) {
            previndex = static_cast<int8_t>(i);
            best = size;
        }
    }
    set_delta_reference(previndex == no_frame ? -1 : framenum[previndex]);
}
}  // namespace

void reset_ring() {
    std::memset(framenum, 0, sizeof framenum);
    fnindex = 0;
    previndex = no_frame;
    std::memset(slot_active, 0, sizeof slot_active);
    std::memset(&events_pending, 0, sizeof events_pending);
}

void note_decoded(int number, bool active, bool event) {
    set_bit(slot_active[fnindex], number, active);
    if (event) set_bit(events_pending, number, true);
}

namespace {
// The slot set up in one pass over its records: the copy, old_origin as a player has it,
// the return of hidden entities, and the bookkeeping of the fast path.
void set_up_slot(entinfo* slot, const entinfo* source) {
    bool restore = on(f_fov);
    active_set active{};
    active_set events{};
    if (source) slot[0] = source[0];
    for (int i = 1; i < max_entities; ++i) {
        entinfo& e = slot[i];
        if (source) e = source[i];
        const int16_t* from = (e.active || e.culled) ? e.origin : baseline[i].origin;
        std::memcpy(e.old_origin, from, sizeof e.old_origin);
        if (restore && e.culled) {
            e.culled = 0;
            e.active = 1;
        }
        if (e.active) active.word[i / 64] |= uint64_t{1} << (i % 64);
        if (e.event) events.word[i / 64] |= uint64_t{1} << (i % 64);
    }
    slot_active[fnindex] = active;
    events_pending = events;
}
}  // namespace

void ring_step(int32_t sequence, int32_t reference_number) {
    fnindex = static_cast<uint8_t>((fnindex + 1) % ring_slots);
    entinfo* slot = frame[fnindex];
    int match = -1;
    for (int i = 0; i < ring_slots; ++i)
        if (framenum[i] == reference_number) match = i;  // the highest-numbered match wins
    if (direct_encoding) {
        if (reference_number == -1) {
            copy_entities(slot, baseline);
            plinf[fnindex] = zero_player;
        }
        if (match >= 0 && match != fnindex) {
            copy_entities(slot, frame[match]);
            plinf[fnindex] = plinf[match];
        }
        framenum[fnindex] = sequence;
        carry_old_origins(slot);
        if (on(f_fov)) restore_culled_entities();
        find_active(slot, &slot_active[fnindex]);
    } else {
        // a slot that names itself keeps what it holds, as does one whose reference is gone
        const entinfo* source = nullptr;
        if (match >= 0 && match != fnindex) {
            source = frame[match];
            plinf[fnindex] = plinf[match];
        } else if (reference_number == -1) {
            source = baseline;
            plinf[fnindex] = zero_player;
        }
        framenum[fnindex] = sequence;
        set_up_slot(slot, source);
    }
    if (on(f_undelta)) set_delta_reference(-1);
    if (on(f_delta)) set_delta_reference(previndex == no_frame ? -1 : framenum[previndex]);
}

void engine_packetentities() {
    discard_msg(1);
    while (parse_baseline(frame[fnindex]) != 0) {
    }
    if (on(f_fov)) remove_fov_entities();
    if (direct_encoding) find_active(frame[fnindex], &slot_active[fnindex]);
    if (on(f_range) && p_startseq <= frameseq && frameseq < p_endseq) {
        if (range_entered++ == 0) {
            previndex = no_frame;
            set_delta_reference(-1);
        }
    }
    reference ref = slot_reference(no_frame);
    if (isdemo == 2 || on(f_undelta)) {
        // against the baseline; the reference is -1 already, or absent
    } else if (on(f_bestdelta)) {
        search_reference();
        ref = slot_reference(previndex);
    } else {
        ref = slot_reference(previndex);
    }
    size_t n = write_playerinfo(&plinf[fnindex], ref.player, tmpblk);
    insert_msg(tmpblk, n);
    n = encode_entities(ref, tmpblk);
    insert_msg(tmpblk, n);
    previndex = static_cast<int8_t>(fnindex);
}

void clear_events() {
    entinfo* slot = frame[fnindex];
    if (direct_encoding) {
        for (int i = 0; i < max_entities; ++i) slot[i].event = 0;
        return;
    }
    for (int w = 0; w < active_words; ++w) {
        for (uint64_t bits = events_pending.word[w]; bits; bits &= bits - 1)
            slot[w * 64 + __builtin_ctzll(bits)].event = 0;
        events_pending.word[w] = 0;
    }
}

}  // namespace vorlix
