/*
 * Turns literals into demo bytes, from single numbers through messages up to length-prefixed
 * blocks and a whole demo. The functions return fresh byte vectors and share no state, so the
 * pieces nest through cat in wire order. Numbers are little-endian. Contents are mostly not
 * checked for consistency, which lets a test write malformed input too.
 */
#include "support/demo_builder.hpp"

namespace build {

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes u8(unsigned v) { return {static_cast<uint8_t>(v)}; }
bytes s16(int v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<unsigned>(v) >> 8)}; }
// The 64-bit parameter takes both -1 and a full unsigned mask; the cast keeps the low 32 bits.
bytes s32(int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}
bytes raw(const std::string& s) { return bytes(s.begin(), s.end()); }
bytes text(const std::string& s) { return cat({raw(s), u8(0)}); }

bytes serverdata(const std::string& game, int player, const std::string& map, unsigned kind,
                 int protocol, int servercount) {
    return cat({u8(12), s32(protocol), s32(servercount), u8(kind), text(game), s16(player), text(map)});
}
bytes configstring(int index, const std::string& s) { return cat({u8(13), s16(index), text(s)}); }
bytes stufftext(const std::string& s) { return cat({u8(11), text(s)}); }
bytes centerprint(const std::string& s) { return cat({u8(15), text(s)}); }
bytes print(unsigned level, const std::string& s) { return cat({u8(10), u8(level), text(s)}); }
bytes layout(const std::string& s) { return cat({u8(4), text(s)}); }
bytes nop() { return {6}; }
bytes disconnect() { return {7}; }
bytes reconnect() { return {8}; }
bytes muzzleflash(unsigned type) { return {static_cast<uint8_t>(type), 1, 0, 2}; }
bytes inventory() {
    bytes b(513, 0);
    b[0] = 5;
    return b;
}

// Three fixed bytes plus what the flags announce: 0x07 adds 1 + 1 + 6, so 11 bytes in all.
bytes sound(unsigned flags) {
    size_t extra = 0;
    if (flags & 0x01) extra += 1;
    if (flags & 0x02) extra += 1;
    if (flags & 0x04) extra += 6;
    if (flags & 0x08) extra += 2;
    if (flags & 0x10) extra += 1;
    bytes b(3 + extra, 0x55);
    b[0] = 9;
    b[1] = static_cast<uint8_t>(flags);
    return b;
}

bytes download(int size) {
    bytes b = cat({u8(16), s16(size)});
    // The three header bytes become at least four; a negative size, such as -1, brings no data
    // beyond that.
    b.resize(4 + static_cast<size_t>(size < 0 ? 0 : size), 0xAA);
    return b;
}

bytes temp_entity(unsigned type, const bytes& body) { return cat({u8(3), u8(type), body}); }

bytes frame(int32_t sequence, int32_t reference, unsigned areabytes) {
    bytes b = cat({u8(20), s32(sequence), s32(reference), u8(0), u8(areabytes)});
    b.resize(b.size() + areabytes, 0xFF);
    return b;
}
bytes short_frame(int32_t sequence) { return cat({u8(20), s32(sequence)}); }

// The mask is not checked against stats; a well-formed message needs one value per set bit, lowest
// bit first.
bytes playerinfo(unsigned flags, const bytes& fields, uint32_t mask, std::initializer_list<int> stats) {
    bytes b = cat({u8(17), s16(static_cast<int>(flags)), fields, s32(mask)});
    for (int v : stats) {
        bytes s = s16(v);
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

bytes playerinfo_stats(std::initializer_list<std::pair<int, int>> stats) {
    // Mask and values are gathered by index, so the pairs may come in any order. Indexes must lie
    // in 0 to 31, and a repeated one keeps its last value.
    uint32_t mask = 0;
    int values[32] = {};
    for (auto [i, v] : stats) {
        mask |= 1u << i;
        values[i] = v;
    }
    bytes b = cat({u8(17), s16(0), s32(mask)});
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (1u << i))) continue;
        bytes s = s16(values[i]);
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

bytes entity(uint32_t bits, int number, const bytes& fields) {
    if (number >= 256 || number < 0) bits |= 0x100;
    // Works from the top byte down, since a continuation bit set here lies in the next lower byte
    // and can make that one necessary too. Bits 0x1 with number 300 become 0x181, written 81 01,
    // then 2C 01 for the number.
    if (bits & 0xFF000000u) bits |= 0x800000;
    if (bits & 0x00FF0000u) bits |= 0x8000;
    if (bits & 0x0000FF00u) bits |= 0x80;
    bytes b = u8(bits & 0xFF);
    if (bits & 0x80) b.push_back(static_cast<uint8_t>(bits >> 8));
    if (bits & 0x8000) b.push_back(static_cast<uint8_t>(bits >> 16));
    if (bits & 0x800000) b.push_back(static_cast<uint8_t>(bits >> 24));
    bytes n = (bits & 0x100) ? s16(number) : u8(static_cast<unsigned>(number));
    return cat({b, n, fields});
}

bytes end_of_entities() { return {0, 0}; }

bytes packetentities(std::initializer_list<bytes> entities) {
    bytes b = u8(18);
    for (const auto& e : entities) b.insert(b.end(), e.begin(), e.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

bytes spawnbaseline(const bytes& entity_delta) { return cat({u8(14), entity_delta}); }

bytes block_of(const bytes& messages) {
    return cat({s32(static_cast<int64_t>(messages.size())), messages});
}
bytes block(std::initializer_list<bytes> messages) { return block_of(cat(messages)); }

bytes end_marker() { return s32(-1); }

// Named with_end because a parameter called end_marker would hide the function called below.
bytes demo(std::initializer_list<bytes> blocks, bool with_end) {
    bytes b = cat(blocks);
    if (with_end) {
        bytes e = end_marker();
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

}  // namespace build
