#include "delta/encode.hpp"

#include <cstring>
#include <iterator>
#include <utility>

#include "common/byte_order.hpp"
#include "wire/messages.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

void writechar(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit) {
    *(*cursor)++ = static_cast<uint8_t>(value);
    *flags |= bit;
}

void writeshort(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit) {
    putshort(*cursor, static_cast<int>(value & 0xFFFF));
    *cursor += 2;
    *flags |= bit;
}

void writelong(uint8_t** cursor, uint32_t value, uint32_t* flags, uint32_t bit) {
    putlong(*cursor, static_cast<int32_t>(value));
    *cursor += 4;
    *flags |= bit;
}

void writeshorts(uint8_t** cursor, const int16_t values[3], uint32_t* flags, uint32_t bit) {
    for (int k = 0; k < 3; ++k) writeshort(cursor, static_cast<uint16_t>(values[k]), flags, bit);
}

namespace {
// One group of the player layout, written whole when any member differs; the sizes are known
// at compile time, so each comparison is a few loads.
template <size_t I>
inline void write_group(uint8_t** cursor, const uint8_t* now, const uint8_t* ref, uint32_t* bits) {
    constexpr pl_field f = player_fields[I];
    constexpr size_t size = static_cast<size_t>(f.count) * f.width;
    if (std::memcmp(now + f.offset, ref + f.offset, size) == 0) return;
    for (int k = 0; k < f.count; ++k) {
        if constexpr (f.width == 1) {
            writechar(cursor, now[f.offset + k], bits, f.bit);
        } else {
            int16_t v;
            std::memcpy(&v, now + f.offset + 2 * k, 2);
            writeshort(cursor, static_cast<uint16_t>(v), bits, f.bit);
        }
    }
}

template <size_t... I>
inline void write_groups(uint8_t** cursor, const uint8_t* now, const uint8_t* ref, uint32_t* bits,
                         std::index_sequence<I...>) {
    (write_group<I>(cursor, now, ref, bits), ...);
}

template <size_t I>
inline size_t group_length(const uint8_t* now, const uint8_t* ref) {
    constexpr pl_field f = player_fields[I];
    constexpr size_t size = static_cast<size_t>(f.count) * f.width;
    return std::memcmp(now + f.offset, ref + f.offset, size) == 0 ? 0 : size;
}

template <size_t... I>
inline size_t groups_length(const uint8_t* now, const uint8_t* ref, std::index_sequence<I...>) {
    return (group_length<I>(now, ref) + ...);
}
}  // namespace

size_t write_playerinfo(const plinfo* p, const plinfo* q, uint8_t* out) {
    if (std::memcmp(p, q, sizeof *p) == 0) {
        static_assert(sizeof(plinfo) > 7);
        std::memset(out, 0, 7);
        out[0] = svc_playerinfo;
        return 7;
    }
    uint8_t* cursor = out;
    uint32_t bits = 0;
    *cursor++ = svc_playerinfo;
    uint8_t* flag_word = cursor;
    cursor += 2;
    write_groups(&cursor, reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(q), &bits,
                 std::make_index_sequence<std::size(player_fields)>{});
    putshort(flag_word, static_cast<int>(bits & 0xFFFF));
    uint8_t* mask_at = cursor;
    cursor += 4;
    uint32_t mask = 0;
    if (std::memcmp(p->stat, q->stat, sizeof p->stat) != 0)
        for (int i = 0; i < 32; ++i)
            if (p->stat[i] != q->stat[i])
                writeshort(&cursor, static_cast<uint16_t>(p->stat[i]), &mask, 1u << i);
    putlong(mask_at, static_cast<int32_t>(mask));
    return static_cast<size_t>(cursor - out);
}

size_t playerinfo_length(const plinfo* p, const plinfo* q) {
    size_t n = 7 + groups_length(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(q),
                                 std::make_index_sequence<std::size(player_fields)>{});
    // the statistics mostly stand as they were: one comparison of them all first
    if (std::memcmp(p->stat, q->stat, sizeof p->stat) != 0)
        for (int i = 0; i < 32; ++i) n += p->stat[i] != q->stat[i] ? 2 : 0;
    return n;
}

namespace {

// The entity encoder writes through this.
struct byte_writer {
    uint8_t* cursor;
    void put8(uint32_t v, uint32_t* bits, uint32_t bit) { writechar(&cursor, v, bits, bit); }
    void put16(uint32_t v, uint32_t* bits, uint32_t bit) { writeshort(&cursor, v, bits, bit); }
    void put32(uint32_t v, uint32_t* bits, uint32_t bit) { writelong(&cursor, v, bits, bit); }
    void put16x3(const int16_t v[3], uint32_t* bits, uint32_t bit) { writeshorts(&cursor, v, bits, bit); }
    uint8_t* mark() const { return cursor; }
    void rewind(uint8_t* at) { cursor = at; }
    void skip_header() { cursor += 4; }
    // the header goes before the number and fields, which move down behind it
    void close_header(uint8_t* start, size_t header, uint32_t bits) {
        std::memmove(start + header, start + 4, static_cast<size_t>(cursor - (start + 4)));
        for (size_t k = 0; k < header; ++k) start[k] = static_cast<uint8_t>(bits >> (8 * k));
        cursor -= 4 - header;
    }
};

bool same_origin(const int16_t a[3], const int16_t b[3]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Present in both and nothing to send: every compared field equal, no event, and old_origin
// where a player puts it anyway.
bool unchanged(const entinfo& n, const entinfo& r) {
    // model to angles lie in one piece: compared as four overlapping words
    constexpr size_t from = offsetof(entinfo, model);
    constexpr size_t to = offsetof(entinfo, angles) + sizeof n.angles;
    static_assert(to - from > 24 && to - from <= 32);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&n) + from;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&r) + from;
    uint64_t x[4], y[4];
    for (int k = 0; k < 3; ++k) {
        std::memcpy(&x[k], a + 8 * k, 8);
        std::memcpy(&y[k], b + 8 * k, 8);
    }
    std::memcpy(&x[3], a + (to - from) - 8, 8);
    std::memcpy(&y[3], b + (to - from) - 8, 8);
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3] && n.sound == r.sound &&
           n.solid == r.solid && n.event == 0 && same_origin(n.old_origin, r.origin);
}

// The flag bits a row sets for n against c, 0 when it is not sent: the one rule the writer and
// the measures follow (a measure takes the length from the bits, as a reader does).
template <size_t I>
inline uint32_t row_bits(const entinfo& n, const entinfo& c) {
    constexpr ent_field f = entity_fields[I];
    if constexpr (f.rule == ent_rule::against_origin) {
        return same_origin(n.old_origin, c.origin) ? 0 : f.bit;
    } else if constexpr (f.rule == ent_rule::nonzero) {
        return n.event ? f.bit : 0;
    } else if constexpr (f.rule == ent_rule::differs_pair) {
        uint32_t value = load_member(n, f.store, f.offset);
        bool differs = f.store == ent_store::skin ? (n.skin_lo != c.skin_lo || n.skin_hi != c.skin_hi)
                                                  : value != load_member(c, f.store, f.offset);
        uint32_t width = (value & 0xFFFF8000u) ? f.bit | f.bit2 : (value & 0xFF00u) ? f.bit2 : f.bit;
        return differs ? width : 0;
    } else {
        uint32_t value = load_member(n, f.store, f.offset);
        bool differs = value != load_member(c, f.store, f.offset);
        if constexpr (f.rule == ent_rule::differs_small) differs = differs && !(value & 0xFF00);
        if constexpr (f.rule == ent_rule::differs_large) differs = differs && (value & 0xFF00);
        return differs ? f.bit : 0;
    }
}

template <class Out, size_t I>
inline void write_row(Out& out, const entinfo& n, const entinfo& c, uint32_t* bits) {
    constexpr ent_field f = entity_fields[I];
    const uint32_t mine = row_bits<I>(n, c);
    if (!mine) return;
    if constexpr (f.form == ent_form::triple) {
        out.put16x3(n.old_origin, bits, mine);
    } else {
        uint32_t value = load_member(n, f.store, f.offset);
        int width = f.form == ent_form::pair ? bl_bytes(mine & f.bit, mine & f.bit2) : f.form == ent_form::word ? 2 : 1;
        if (width == 4)
            out.put32(value, bits, mine);
        else if (width == 2)
            out.put16(value, bits, mine);
        else
            out.put8(value, bits, mine);
    }
}

template <class Out, size_t... I>
inline void write_rows(Out& out, const entinfo& n, const entinfo& c, uint32_t* bits, std::index_sequence<I...>) {
    (write_row<Out, I>(out, n, c, bits), ...);
}

// Every row of the layout in wire order, each with its own rule.
template <class Out>
void write_fields(Out& out, const entinfo& n, const entinfo& c, uint32_t* bits) {
    write_rows(out, n, c, bits, std::make_index_sequence<entity_field_count>{});
}

// The delta of entity i, or nothing when the leave-out rule takes it back.
template <class Out>
void write_entity(Out& out, int i, const entinfo& now, const entinfo& ref, const entinfo& base) {
    auto start = out.mark();
    out.skip_header();
    uint32_t bits = 0;
    if (i >= 256)
        out.put16(static_cast<uint32_t>(i), &bits, u_number16);
    else
        out.put8(static_cast<uint32_t>(i), &bits, 0);
    if (!now.active)
        bits |= u_remove;
    else
        write_fields(out, now, ref.active ? ref : base, &bits);
    if (bits & 0xFF000000u) bits |= u_morebits3;
    if (bits & 0x00FF0000u) bits |= u_morebits2;
    if (bits & 0x0000FF00u) bits |= u_morebits1;
    if ((bits & ~(u_morebits1 | u_number16)) == 0 && ref.active) {
        out.rewind(start);  // present in the reference and unchanged
        return;
    }
    size_t header = 1 + ((bits & u_morebits1) ? 1 : 0) + ((bits & u_morebits2) ? 1 : 0) +
                    ((bits & u_morebits3) ? 1 : 0);
    out.close_header(start, header, bits);
}

// One walk over the entities of both frames in number order, as a player merges the new frame
// with the one it refers to; each entity is one of three cases:
//  - in both frames: its delta against the old record, nothing where every field is alike;
//  - in the new one only (it enters): its delta against its baseline, sent even when alike;
//  - in the old one only (it leaves): a removal.
// Entity 0 is the world, never sent.
template <class Out>
void write_active(Out& out, const entinfo* n, const active_set& n_active, const entinfo* r,
                  const active_set& r_active, const entinfo* baseline, const active_set* visit, int words) {
    for (int w = 0; w < words; ++w) {
        uint64_t either = n_active.word[w] | r_active.word[w];
        if (visit) either &= visit->word[w];
        while (either) {
            int i = w * 64 + __builtin_ctzll(either);
            either &= either - 1;
            if (i == 0) continue;
            const entinfo& now = n[i];
            const entinfo& ref = r[i];
            if (!(now.active && ref.active && unchanged(now, ref))) write_entity(out, i, now, ref, baseline[i]);
        }
    }
}

}  // namespace

size_t write_entity_delta(int number, const entinfo& now, const entinfo& ref, const entinfo& base, uint8_t* out) {
    if (now.active && ref.active && unchanged(now, ref)) return 0;
    byte_writer w{out};
    write_entity(w, number, now, ref, base);
    return static_cast<size_t>(w.cursor - out);
}

namespace {
// Most deltas change only where an entity stands, faces and animates: the other members are
// compared first, in a few whole words, and their rows are left out while those are alike.
constexpr size_t seldom_first = offsetof(entinfo, model), seldom_models = 4;
constexpr size_t seldom_words = offsetof(entinfo, skin_lo), seldom_word_bytes = 16;
constexpr bool changes_often(const ent_field& f) {
    return f.offset == offsetof(entinfo, animframe) || f.store == ent_store::s16 ||
           (f.offset >= offsetof(entinfo, angles) && f.offset < offsetof(entinfo, angles) + 3) ||
           f.rule == ent_rule::against_origin || f.rule == ent_rule::nonzero;
}
constexpr bool seldom_rows_compared() {
    for (const auto& f : entity_fields) {
        if (changes_often(f)) continue;
        bool in_models = f.offset >= seldom_first && f.offset < seldom_first + seldom_models;
        bool in_words = f.offset >= seldom_words && f.offset < seldom_words + seldom_word_bytes;
        if (!in_models && !in_words && f.offset != offsetof(entinfo, sound) && f.offset != offsetof(entinfo, solid))
            return false;
    }
    return offsetof(entinfo, effects) == seldom_words + 8 && offsetof(entinfo, renderflags) == seldom_words + 12;
}
static_assert(seldom_rows_compared(), "every other row is in the words compared first");

inline bool seldom_alike(const entinfo& n, const entinfo& c) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&n);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&c);
    uint32_t m, k;
    uint64_t x[2], y[2];
    std::memcpy(&m, a + seldom_first, 4);
    std::memcpy(&k, b + seldom_first, 4);
    std::memcpy(x, a + seldom_words, 16);
    std::memcpy(y, b + seldom_words, 16);
    return ((m ^ k) | (n.sound ^ c.sound) | (n.solid ^ c.solid)) == 0 && ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

template <bool All, size_t... I>
inline uint32_t rows_bits(const entinfo& n, const entinfo& c, std::index_sequence<I...>) {
    return ((All || changes_often(entity_fields[I]) ? row_bits<I>(n, c) : 0) | ...);
}

inline uint32_t delta_bits(const entinfo& n, const entinfo& c) {
    constexpr auto rows = std::make_index_sequence<entity_field_count>{};
    return seldom_alike(n, c) ? rows_bits<false>(n, c, rows) : rows_bits<true>(n, c, rows);
}
}  // namespace

size_t entity_delta_length(int number, const entinfo& now, const entinfo& ref, const entinfo& base) {
    if (!now.active) return ref.active ? (number >= 256 ? 4 : 2) : 0;  // the removal
    uint32_t bits = delta_bits(now, ref.active ? ref : base);
    if (bits == 0 && ref.active) return 0;  // present in the reference and unchanged
    if (number >= 256) bits |= u_number16;
    size_t header = 1 + ((bits & 0xFFFFFF00u) ? 1 : 0) + ((bits & 0xFFFF0000u) ? 1 : 0) + ((bits & 0xFF000000u) ? 1 : 0);
    return header + (number >= 256 ? 2 : 1) + entity_field_length(bits);
}

size_t write_active_entities(const entinfo* n, const active_set& n_active, const entinfo* r,
                             const active_set& r_active, const entinfo* baseline, uint8_t* out,
                             const active_set* visit, int words) {
    byte_writer w{out};
    *w.cursor++ = svc_packetentities;
    write_active(w, n, n_active, r, r_active, baseline, visit, words);
    *w.cursor++ = 0;
    *w.cursor++ = 0;
    return static_cast<size_t>(w.cursor - out);
}

}  // namespace vorlix
