#include "delta/decode.hpp"

#include <cstring>
#include <iterator>
#include <utility>

#include "common/bits_set.hpp"
#include "common/error.hpp"
#include "wire/block.hpp"
#include "wire/messages.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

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

void apply_fields(const block_walk& walk, const entity_delta& d, entinfo& e) {
    checked_span c{walk.inptr + d.header};
    read_fields(c, d.bits, e, std::make_index_sequence<entity_field_count>{});
}
}  // namespace

void apply_baseline_delta(const block_walk& walk, const entity_delta& d, entinfo& record) {
    apply_fields(walk, d, record);
}

void apply_frame_delta(const block_walk& walk, const entity_delta& d, entinfo& record, const entinfo& baseline) {
    if (d.bits & u_remove)
        record = baseline;
    else
        record.active = 1;
    apply_fields(walk, d, record);
}

namespace {
// One group of the player layout, stored when the flag bits announce it; in points past it.
template <size_t I>
inline void read_group(const uint8_t*& in, unsigned bits, uint8_t* record) {
    constexpr pl_field f = player_fields[I];
    if (!(bits & f.bit)) return;
    store_player_group(record + f.offset, in, f.count, f.width);
    in += static_cast<size_t>(f.count) * f.width;
}

template <size_t... I>
inline void read_groups(const uint8_t* in, unsigned bits, uint8_t* record, std::index_sequence<I...>) {
    (read_group<I>(in, bits, record), ...);
}
}  // namespace

size_t read_playerinfo(const block_walk& walk, const settings& config, plinfo& p) {
    const playerinfo_frame f = frame_playerinfo(walk.message());
    read_groups(f.fields, f.bits, reinterpret_cast<uint8_t*>(&p), std::make_index_sequence<std::size(player_fields)>{});
    if ((f.bits & ps_fov) && config.on(f_setfov)) p.fov = static_cast<uint8_t>(config.p_setfov);
    store_player_stats(f.mask, f.values, p.stat);
    // -computer: the icon is off in the frame as a player holds it, so no mode sends it
    if (config.on(f_computer)) p.stat[11] = 0;
    return f.length;
}

int slot_holding(const int32_t (&sequence)[ring_slots], int32_t reference, int current) {
    int match = -1;
    for (int i = 0; i < ring_slots; ++i)
        if (sequence[i] == reference && i != current) match = i;
    return match;
}

}  // namespace vorlix
