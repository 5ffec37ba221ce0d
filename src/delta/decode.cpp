#include "delta/decode.hpp"

#include <cstring>
#include <utility>

#include "common/error.hpp"
#include "delta/frame_ring.hpp"
#include "stream/block.hpp"
#include "stream/messages.hpp"

namespace vorlix {

unsigned readchar(byte_cursor* c) { return c->readchar(); }
int readshort(byte_cursor* c) { return c->readshort(); }
int32_t readlong(byte_cursor* c) { return c->readlong(); }

void readchars(byte_cursor* c, uint8_t out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(c->readchar());
}

void readshorts(byte_cursor* c, int16_t out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = static_cast<int16_t>(c->readshort());
}

void bl_read(int32_t* field, uint32_t bits, uint32_t a, uint32_t b, byte_cursor* c) {
    switch (bl_bytes(bits & a, bits & b)) {
        case 1: *field = static_cast<int32_t>(c->readchar()); break;
        case 2: *field = c->readshort(); break;  // a signed number to every player
        case 4: *field = c->readlong(); break;
        default: break;
    }
}

namespace {
// The bytes of a delta already checked to lie in the block.
struct checked_span {
    const uint8_t* pos;
    unsigned readchar() { return *pos++; }
    int readshort() {
        int v = getshort(pos);
        pos += 2;
        return v;
    }
    int32_t readlong() {
        int32_t v = getlong(pos);
        pos += 4;
        return v;
    }
};

// One row of the layout: read and stored when the flag bits announce it.
template <size_t I>
inline void read_field(checked_span& c, uint32_t bits, entinfo& e) {
    constexpr ent_field f = entity_fields[I];
    if constexpr (f.form == ent_form::triple) {
        if (bits & f.bit)
            for (int k = 0; k < 3; ++k) e.old_origin[k] = static_cast<int16_t>(c.readshort());
    } else if constexpr (f.form == ent_form::pair) {
        int32_t value;
        switch (bl_bytes(bits & f.bit, bits & f.bit2)) {
            case 1: value = static_cast<int32_t>(c.readchar()); break;
            case 2: value = c.readshort(); break;  // a signed number to every player
            case 4: value = c.readlong(); break;
            default: return;
        }
        store_member(e, f.store, f.offset, static_cast<uint32_t>(value));
    } else {
        if (!(bits & f.bit)) return;
        int32_t value = f.form == ent_form::byte ? static_cast<int32_t>(c.readchar()) : c.readshort();
        store_member(e, f.store, f.offset, static_cast<uint32_t>(value));
    }
}

template <size_t... I>
inline void read_fields(checked_span& c, uint32_t bits, entinfo& e, std::index_sequence<I...>) {
    (read_field<I>(c, bits, e), ...);
}
}  // namespace

int16_t parse_baseline(frame_ring& ring, block_walk& walk, delta_target into) {
    entity_header h = read_entity_header(walk, 0);
    if (h.number == 0) {
        walk.discard_msg(h.length);
        return 0;
    }
    if (h.number < 1 || h.number >= max_entities) error("bad entity number in %s", walk.demo_path);
    // the whole delta is in the block, or the demo is malformed
    const size_t len = h.length + entity_field_length(h.bits);
    walk.message().need(len);
    const bool into_frame = into == delta_target::frame;
    entinfo& e = into_frame ? ring.frame[ring.fnindex][h.number] : ring.baseline[h.number];
    ring.prepare_record(h.number);
    if (into_frame) {
        if (h.bits & u_remove)
            e = ring.baseline[h.number];
        else
            e.active = 1;
    }
    checked_span c{walk.inptr + h.length};
    read_fields(c, h.bits, e, std::make_index_sequence<entity_field_count>{});
    if (into_frame)
        ring.note_decoded(h.number, e.active != 0, e.event != 0);
    else
        ring.note_baseline(h.number, e.event != 0);
    if (into_frame)
        walk.discard_msg(len);
    else
        walk.copy_msg(len);
    return static_cast<int16_t>(h.number);
}

void parse_playerinfo(frame_ring& ring, block_walk& walk) {
    byte_cursor c = walk.message();
    c.skip(1);
    unsigned bits = static_cast<unsigned>(readshort(&c)) & 0xFFFF;
    plinfo& p = ring.plinf[ring.fnindex];
    uint8_t* record = reinterpret_cast<uint8_t*>(&p);
    for (const auto& f : player_fields) {
        if (!(bits & f.bit)) continue;
        for (int k = 0; k < f.count; ++k) {
            if (f.width == 1) {
                record[f.offset + k] = static_cast<uint8_t>(readchar(&c));
            } else {
                int16_t v = static_cast<int16_t>(readshort(&c));
                std::memcpy(record + f.offset + 2 * k, &v, 2);
            }
        }
    }
    if ((bits & ps_fov) && ring.config.on(f_setfov)) p.fov = static_cast<uint8_t>(ring.config.p_setfov);
    uint32_t mask = static_cast<uint32_t>(readlong(&c));
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) p.stat[i] = static_cast<int16_t>(readshort(&c));
    // -computer: the icon is off in the frame as a player holds it, so no mode sends it
    if (ring.config.on(f_computer)) p.stat[11] = 0;
    walk.discard_msg(static_cast<size_t>(c.pos - walk.inptr));
}

}  // namespace vorlix
