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

namespace {
const plinfo zero_player{};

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
    const plinfo* player;
};

size_t trial_size(const reference& ref) {
    size_t n = write_playerinfo(&plinf[fnindex], ref.player, tmpblk);
    n += write_packetentities(frame[fnindex], ref.entities, tmpblk);
    if (n > static_cast<size_t>(p_blocksize)) error("buffer overflow - try a larger blocksize");
    return n;
}

reference slot_reference(int slot) {
    if (slot < 0) return {baseline, &zero_player};
    return {frame[slot], &plinf[slot]};
}

// -bestdelta: the shortest encoding; ties go to a ring frame, then to the later frame.
void search_reference() {
    size_t best = trial_size(slot_reference(no_frame));
    previndex = no_frame;
    for (int i = 0; i < ring_slots; ++i) {
        if (i == fnindex || framenum[i] == 0) continue;
        int32_t age = static_cast<int32_t>(static_cast<uint32_t>(framenum[fnindex]) -
                                           static_cast<uint32_t>(framenum[i]));
        if (age > 12) continue;
        // a frame cut away by -range is not in the output to refer to
        if (on(f_range) && framenum[i] < p_startseq) continue;
        size_t size = trial_size(slot_reference(i));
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
}

void ring_step(int32_t sequence, int32_t reference_number) {
    fnindex = static_cast<uint8_t>((fnindex + 1) % ring_slots);
    entinfo* slot = frame[fnindex];
    if (reference_number == -1) {
        copy_entities(slot, baseline);
        plinf[fnindex] = zero_player;
    }
    int match = -1;
    for (int i = 0; i < ring_slots; ++i)
        if (framenum[i] == reference_number) match = i;  // the highest-numbered match wins
    if (match >= 0 && match != fnindex) {
        copy_entities(slot, frame[match]);
        plinf[fnindex] = plinf[match];
    }
    framenum[fnindex] = sequence;
    carry_old_origins(slot);
    if (on(f_undelta)) set_delta_reference(-1);
    if (on(f_delta)) set_delta_reference(previndex == no_frame ? -1 : framenum[previndex]);
    if (on(f_fov)) restore_culled_entities();
}

void engine_packetentities() {
    discard_msg(1);
    while (parse_baseline(frame[fnindex]) != 0) {
    }
    if (on(f_fov)) remove_fov_entities();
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
    n = write_packetentities(frame[fnindex], ref.entities, tmpblk);
    insert_msg(tmpblk, n);
    previndex = static_cast<int8_t>(fnindex);
}

void clear_events() {
    entinfo* slot = frame[fnindex];
    for (int i = 0; i < max_entities; ++i) slot[i].event = 0;
}

}  // namespace vorlix
