/*
 * Turns demo bytes into frame records, each with the player state and the entities that result
 * from its deltas. split_messages finds where each message of a block ends, and decode then reads
 * the messages again for their contents. Between blocks decode keeps the baselines, the 16 frame
 * slots and the current frame. Order matters: a serverdata resets that state, a frame message
 * chooses the earlier frame to build on, and the playerinfo and packetentities after it change the
 * frame just added. Reads past the end of a block throw.
 */
#include "support/demo_reader.hpp"

#include <cstring>
#include <optional>
#include <stdexcept>

namespace reader {

namespace {

// A reading position over bytes it does not own, so the buffer must outlive it. Reads check the
// remaining length before they move p, which keeps p at or below end. A copy can look ahead
// without moving the original.
struct cursor {
    const uint8_t* p;
    const uint8_t* end;
    void need(size_t n) const {
        if (static_cast<size_t>(end - p) < n) throw std::runtime_error("message runs past its block");
    }
    int u8() {
        need(1);
        return *p++;
    }
    int s8() { return static_cast<int8_t>(u8()); }
    int s16() {
        need(2);
        int v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        p += 2;
        return v;
    }
    // Masks off the sign extension of s16: bytes FF FF give -1 there and 65535 here.
    int u16() { return s16() & 0xFFFF; }
    int32_t s32() {
        need(4);
        uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        p += 4;
        return static_cast<int32_t>(v);
    }
    std::string text() {
        // The search stops at the end of the message or block, so a text without its NUL throws
        // instead of running on. Afterwards p stands behind the NUL.
        const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
        if (!nul) throw std::runtime_error("text without its end");
        std::string s(reinterpret_cast<const char*>(p), static_cast<const char*>(nul) - reinterpret_cast<const char*>(p));
        p = static_cast<const uint8_t*>(nul) + 1;
        return s;
    }
    void skip(size_t n) {
        need(n);
        p += n;
    }
};

// Reads one to four flag bytes, the top bit of each of the first three announcing another, then
// the entity number in one or two bytes. For 81 01 05 00 the flags are 0x181; 0x100 is set, so the
// number is the short 5.
uint32_t entity_bits(cursor& c, int& number) {
    uint32_t bits = static_cast<uint32_t>(c.u8());
    if (bits & 0x80) bits |= static_cast<uint32_t>(c.u8()) << 8;
    if (bits & 0x8000) bits |= static_cast<uint32_t>(c.u8()) << 16;
    if (bits & 0x800000) bits |= static_cast<uint32_t>(c.u8()) << 24;
    number = (bits & 0x100) ? c.s16() : c.u8();
    return bits;
}

// Both bits together mean a 32-bit value, a alone an unsigned byte and b alone a signed short, so
// FF FF under b gives -1.
int32_t pair_value(cursor& c, uint32_t bits, uint32_t a, uint32_t b) {
    if ((bits & a) && (bits & b)) return c.s32();
    if (bits & a) return c.u8();
    if (bits & b) return c.s16();  // the short form is signed
    return 0;
}

// The lines follow the order of the fields in the message, not that of the bits, and cannot be
// rearranged. A field whose bit is clear keeps the value e came with, which is how a delta
// inherits from its old state.
void apply_fields(cursor& c, uint32_t bits, entity_state& e) {
    if (bits & 0x800) e.model = c.u8();
    if (bits & 0x100000) e.model2 = c.u8();
    if (bits & 0x200000) e.model3 = c.u8();
    if (bits & 0x400000) e.model4 = c.u8();
    if (bits & 0x10) e.animframe = c.u8();
    // When both animation bits are set, both values are read and the 16-bit one stays.
    if (bits & 0x20000) e.animframe = c.u16();
    // The test around the call is needed: pair_value returns 0 when neither bit is set, which
    // would wipe the inherited value.
    if (bits & (0x10000 | 0x2000000)) e.skin = pair_value(c, bits, 0x10000, 0x2000000);
    if (bits & (0x4000 | 0x80000)) e.effects = pair_value(c, bits, 0x4000, 0x80000);
    if (bits & (0x1000 | 0x40000)) e.renderflags = pair_value(c, bits, 0x1000, 0x40000);
    if (bits & 0x1) e.origin[0] = c.s16();
    if (bits & 0x2) e.origin[1] = c.s16();
    if (bits & 0x200) e.origin[2] = c.s16();
    if (bits & 0x400) e.angles[0] = c.u8();
    if (bits & 0x4) e.angles[1] = c.u8();
    if (bits & 0x8) e.angles[2] = c.u8();
    if (bits & 0x1000000)
        for (int k = 0; k < 3; ++k) e.old_origin[k] = c.s16();
    if (bits & 0x4000000) e.sound = c.u8();
    if (bits & 0x20) e.event = c.u8();
    if (bits & 0x8000000) e.solid = c.u16();
}

// group bit, elements, bytes per element, signed
struct group {
    unsigned bit;
    int count;
    int width;
    bool is_signed;
};
// Listed in the order of the message, so 0x1000 and 0x2000 come before 0x0400. 0x2000 has two rows
// because one bit covers an unsigned byte and then six signed ones. The counts add up to 36
// values.
constexpr group player_groups[] = {
    {0x0001, 1, 1, false}, {0x0002, 3, 2, true},  {0x0004, 3, 2, true},  {0x0008, 1, 1, false},
    {0x0010, 1, 1, false}, {0x0020, 1, 2, true},  {0x0040, 3, 2, true},  {0x0080, 3, 1, true},
    {0x0100, 3, 2, true},  {0x0200, 3, 1, true},  {0x1000, 1, 1, false}, {0x2000, 1, 1, false},
    {0x2000, 6, 1, true},  {0x0400, 4, 1, false}, {0x0800, 1, 1, false}, {0x4000, 1, 1, false},
};

void apply_player(cursor& c, player_state& p) {
    unsigned bits = static_cast<unsigned>(c.u16());
    int at = 0;
    for (const auto& g : player_groups) {
        // The index advances over absent groups too, so a value has the same place whatever else
        // was sent: the group 0x0008 lands in fields[7], after 1 + 3 + 3 values.
        for (int k = 0; k < g.count; ++k, ++at) {
            if (!(bits & g.bit)) continue;
            if (g.width == 2)
                p.fields[at] = c.s16();
            else
                p.fields[at] = g.is_signed ? c.s8() : c.u8();
        }
    }
    // The mask is present even when no group bit is set. Each of its set bits brings one signed
    // short, lowest bit first; other statistics keep their old values.
    uint32_t mask = static_cast<uint32_t>(c.s32());
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) p.stat[i] = c.s16();
}

const unsigned te_sizes[56] = {9,  9,  9,  14, 9,  8,  8,  8,  8,  9,  11, 14, 9,  9,  9, 11, 16, 8, 8,
                               16, 8,  8,  8,  14, 22, 11, 9,  14, 8,  11, 9,  0,  42, 18, 14, 8, 10, 16,
                               16, 16, 15, 14, 9,  9,  9,  8,  14, 8,  8,  8,  10, 8,  8,  8, 8,  9};

// Moves the cursor past one entity delta and tells whether there was one: 0 for the number 0 that
// ends a list, else 1. The fields go into a scratch state because only their length matters here.
size_t entity_length(cursor& c) {
    int number;
    uint32_t bits = entity_bits(c, number);
    if (number == 0) return 0;
    entity_state scratch;
    apply_fields(c, bits, scratch);
    return 1;
}

}  // namespace

// Returns the messages of one block, each with its type byte first, so none is empty. The kind
// goes in and out: a serverdata sets it, and it decides the length of frame messages from there
// on, also in later calls.
std::vector<bytes> split_messages(const bytes& block, int& kind) {
    std::vector<bytes> out;
    cursor c{block.data(), block.data() + block.size()};
    while (c.p < c.end) {
        const uint8_t* start = c.p;
        int type = c.u8();
        switch (type) {
            case 1:
            case 2: c.skip(3); break;
            case 3: {
                int t = c.u8();
                // Must come before the table lookup: above 55 there is no entry, and the 0 stored
                // for 31 would wrap around when 2 is taken off.
                if (t > 55 || t == 31) throw std::runtime_error("bad temp entity");
                // The table counts the two type bytes already read, so an entry of 9 leaves 7 to
                // skip.
                size_t n = te_sizes[t] - 2;
                if (t == 40) {
                    // This type has two lengths, told apart by its first number. The look is taken
                    // on a copy so that the skip below still starts at the body.
                    cursor peek = c;
                    if (peek.s32() != -1) n += 4;
                }
                c.skip(n);
                break;
            }
            case 4:
            case 11:
            case 15: c.text(); break;
            case 5: c.skip(512); break;
            case 9: {
                int flags = c.u8();
                // One byte is there whatever the flags say. Flags of 5, for example, give 1 + 1 +
                // 6 = 8 bytes to skip.
                c.skip(1 + ((flags & 1) ? 1 : 0) + ((flags & 2) ? 1 : 0) + ((flags & 4) ? 6 : 0) +
                       ((flags & 8) ? 2 : 0) + ((flags & 16) ? 1 : 0));
                break;
            }
            case 10:
                c.u8();
                c.text();
                break;
            case 12:
                c.skip(8);
                kind = c.u8();
                c.text();
                c.s16();
                c.text();
                break;
            case 13:
                c.s16();
                c.text();
                break;
            case 14: entity_length(c); break;
            case 16: {
                int size = c.s16();
                // A size of -1 still has one byte after it, and a size of 10 has 11. Anything
                // below -1 becomes a huge count, which need refuses.
                c.skip(static_cast<size_t>(size == -1 ? 1 : size + 1));
                break;
            }
            case 17: {
                player_state p;
                apply_player(c, p);
                break;
            }
            case 18:
                while (entity_length(c)) {
                }
                break;
            case 20:
                c.s32();
                // The short form ends after the sequence, 5 bytes in all. The long form adds the
                // reference, one byte, and a count with that many area bytes: 11 bytes plus the
                // count.
                if (kind != 2) {
                    c.s32();
                    c.skip(1);
                    c.skip(static_cast<size_t>(c.u8()));
                }
                break;
            case 6:
            case 7:
            case 8:
            case 0:
            case 19: break;  // the decoder refuses them
            // Without a known length the start of the next message cannot be found, so reading
            // stops here.
            default: throw std::runtime_error("unknown message type " + std::to_string(type));
        }
        out.emplace_back(start, c.p);
    }
    return out;
}

decoded_demo decode(const bytes& demo) {
    decoded_demo out;
    std::map<int, entity_state> baseline;
    std::map<int32_t, size_t> read_in_level;  // the frame numbers read in this level
    int kind = 1;
    int maxbsp = 0;
    int level = 0;
    size_t at = 0;
    // Points into out.frames, where a push_back can move the elements, so it is set anew after
    // each one. The slots and built_on hold indices for the same reason.
    frame_record* current = nullptr;
    // The client's 16 frames: slot number & 15 holds the frame read last with such a number in
    // this level (an index into out.frames), with where its entities begin in the running count
    // of entity records the client parses. A frame is built on the slot its reference names,
    // whatever that slot holds; on nothing where the reference is 0 or below.
    struct held_slot {
        bool filled = false;
        size_t frame = 0;
        long first_record = 0;
    };
    std::array<held_slot, 16> held{};
    long records = 0;
    // the frame the current one is built on, an index into out.frames; none for nothing
    std::optional<size_t> built_on;
    while (at + 4 <= demo.size()) {
        int32_t len = static_cast<int32_t>(demo[at] | (demo[at + 1] << 8) | (demo[at + 2] << 16) |
                                           (static_cast<uint32_t>(demo[at + 3]) << 24));
        at += 4;
        if (len == -1) break;
        if (len < 0 || at + static_cast<size_t>(len) > demo.size()) throw std::runtime_error("bad block");
        bytes block(demo.begin() + static_cast<long>(at), demo.begin() + static_cast<long>(at + len));
        at += static_cast<size_t>(len);
        for (const bytes& m : split_messages(block, kind)) {
            cursor c{m.data() + 1, m.data() + m.size()};
            switch (m[0]) {
                case 0: throw std::runtime_error("bad message");
                case 12:
                    // a player clears everything, also of frames before the first serverdata
                    ++level;
                    baseline.clear();
                    read_in_level.clear();
                    current = nullptr;
                    maxbsp = 0;
                    // Otherwise a reference in the new level could find a frame of the old one
                    // with the same number.
                    held = {};
                    records = 0;
                    built_on.reset();
                    break;
                case 13: {
                    int index = c.s16();
                    std::string s = c.text();
                    // Looks for texts such as "*3" at indices 32 to 287 and keeps the highest
                    // offset from 32: index 35 gives 3. Replacing a text later does not lower it.
                    if (index >= 32 && index <= 287 && !s.empty() && s[0] == '*' && index - 32 > maxbsp)
                        maxbsp = index - 32;
                    break;
                }
                case 14: {
                    int number;
                    uint32_t bits = entity_bits(c, number);
                    apply_fields(c, bits, baseline[number]);
                    break;
                }
                case 17:
                    if (!current) throw std::runtime_error("playerinfo before any frame");
                    // The player state was copied from the frame built on, so fields not sent keep
                    // their old values.
                    apply_player(c, current->player);
                    break;
                case 18: {
                    if (!current) throw std::runtime_error("packetentities before any frame");
                    // The merge: the old frame's entities and the list both in the order of their
                    // numbers. Old ones below the next named are carried; one named is changed
                    // from its old state where the old frame stands at it, else from its
                    // baseline; a removal takes out the old entity the walk stands at.
                    std::vector<std::pair<int, entity_state>> old;
                    // Starts from the frame built on, not from current->records, since the list
                    // replaces the copy that the frame message made.
                    if (built_on) old = out.frames[*built_on].records;
                    size_t next = 0;
                    std::vector<std::pair<int, entity_state>> now;
                    // A carried entity has its last origin as old_origin, and an event lasts only
                    // for the frame that sent it. This has to happen before apply_fields, which
                    // may set both again.
                    auto from = [](entity_state e) {
                        e.old_origin = e.origin;
                        e.event = 0;
                        return e;
                    };
                    for (;;) {
                        int number;
                        uint32_t bits = entity_bits(c, number);
                        if (number == 0) break;
                        // With old entities 3, 5 and 9 and a list that changes 5 and removes 9, 3
                        // is carried here, 5 is changed below and 9 is left out, giving 3 and 5.
                        while (next < old.size() && old[next].first < number) {
                            now.emplace_back(old[next].first, from(old[next].second));
                            ++next;
                        }
                        if (bits & 0x40) {
                            // The fields of a removal are read and thrown away so that the cursor
                            // stands at the next entity.
                            entity_state scratch;
                            apply_fields(c, bits, scratch);
                            // The number is not compared: with old entities 3 and 9, a removal of
                            // 5 carries 3 and takes out 9.
                            if (next < old.size()) ++next;
                            continue;
                        }
                        entity_state e;
                        if (next < old.size() && old[next].first == number) {
                            e = from(old[next].second);
                            ++next;
                        } else {
                            // An entity without a spawnbaseline gets a default state here, as the
                            // lookup creates the entry.
                            e = from(baseline[number]);
                        }
                        apply_fields(c, bits, e);
                        now.emplace_back(number, e);
                    }
                    for (; next < old.size(); ++next) now.emplace_back(old[next].first, from(old[next].second));
                    current->records = now;
                    current->entities.clear();
                    // The list keeps its order and any repeated number; in the map the last one of
                    // a number wins.
                    for (const auto& [n, e] : now) current->entities[n] = e;
                    records += static_cast<long>(now.size());
                    break;
                }
                case 19: throw std::runtime_error("deltapacketentities");
                case 20: {
                    frame_record f;
                    f.sequence = c.s32();
                    if (m.size() > 5) f.reference = c.s32();  // the long form
                    f.block = out.blocks;
                    f.level = level > 0 ? level : 1;
                    f.maxbsp = maxbsp;
                    built_on.reset();
                    if (f.reference > 0) {
                        // Numbers 16 apart share a slot: 21, 37 and 53 all give 5.
                        const held_slot& slot = held[static_cast<size_t>(f.reference & 15)];
                        if (slot.filled) built_on = slot.frame;
                        // A frame is marked dropped when the slot is empty, holds another number,
                        // or more than 896 entity records were counted since that frame began. If
                        // slot 5 still holds 21, a reference to 37 is dropped yet built on 21. The
                        // filled test comes first because an empty slot has no frame to index.
                        f.dropped = !slot.filled || out.frames[slot.frame].sequence != f.reference ||
                                    records - slot.first_record > 896;
                        // Narrower than dropped: a frame that was read but since replaced in its
                        // slot is not reported.
                        if (read_in_level.count(f.reference) == 0)
                            out.problems.push_back("frame " + std::to_string(f.sequence) + " refers to " +
                                                   std::to_string(f.reference) + ", which was never read");
                    }
                    if (built_on) {
                        f.player = out.frames[*built_on].player;
                        // without an entity list the frame holds what it is built on
                        for (const auto& [n, e] : out.frames[*built_on].records) {
                            entity_state carried = e;
                            carried.old_origin = e.origin;
                            carried.event = 0;
                            f.records.emplace_back(n, carried);
                            f.entities[n] = carried;
                        }
                    }
                    out.frames.push_back(f);
                    // Stored only after the reference is resolved, since a frame that refers 16
                    // back uses the same slot and would lose it. The records count is taken before
                    // this frame's own list is added.
                    held[static_cast<size_t>(f.sequence & 15)] = {true, out.frames.size() - 1, records};
                    read_in_level[f.sequence] = out.frames.size() - 1;
                    current = &out.frames.back();
                    break;
                }
                default: break;
            }
        }
        ++out.blocks;
    }
    return out;
}

// Filters a copy after decoding, because later frames may be built on dropped ones. The other
// members stay as decode left them, so problems can still name a frame that is left out here.
decoded_demo decoded_demo::shown() const {
    decoded_demo d = *this;
    d.frames.clear();
    for (const frame_record& f : frames)
        if (!f.dropped) d.frames.push_back(f);
    return d;
}

}  // namespace reader
