/*
 * Builds a whole demo in memory from a seed and a few sizes. The movers are drawn first and their
 * baselines written from them, then the loop over frames compares each mover with its own last
 * state and writes just the differences, so `movers` carries the state from frame to frame.
 * Messages collect in blocks, which are joined at the end and closed with the end marker. The
 * random draws happen while the movers are set up, and a change in their number or order changes
 * every later mover.
 */
#include "support/sample_game.hpp"

#include <cmath>
#include <string>

#include "support/demo_builder.hpp"

namespace build {

namespace {

// Positions are whole units, multiplied by 8 when written; the angle counts 256ths of a turn. A
// radius of 0 marks a mover that stands still.
struct mover {
    int number;
    int model;
    int cx, cy, radius;
    int phase;
    bool present;
    int x, y, z;
    int angle;
};

struct rng {
    uint32_t state;
    uint32_t next() {
        // Unsigned overflow wraps, so a seed gives the same numbers everywhere. The low bits of
        // such a generator repeat soon, hence the shift, which leaves 24 bits.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Where a mover stands in frame f.
void place(mover& m, int f) {
    if (!m.radius) return;
    // Three degrees a frame, a full circle in 120 frames. The place depends on f alone, so skipped
    // frames add no drift.
    double a = (m.phase + f * 3) * 3.14159265358979 / 180.0;
    m.x = m.cx + static_cast<int>(std::lround(m.radius * std::cos(a)));
    m.y = m.cy + static_cast<int>(std::lround(m.radius * std::sin(a)));
    // Degrees to 256ths, wrapped: phase 350 in frame 10 is 380 degrees, 270 in 256ths, stored as
    // 14.
    m.angle = ((m.phase + f * 3) * 256 / 360) & 0xFF;
}

}  // namespace

// An inventory text: values plus one, a byte below 64 or a byte pair.
bytes inventory_text(const std::vector<int>& values) {
    bytes out;
    for (size_t k = 0; k < values.size(); ++k) {
        // After a first value of 0 the second value is left out, which makes the text one value
        // shorter.
        if (k == 1 && values[0] == 0) continue;
        // Plus one keeps zero bytes, which would end the string, out of the text for values from 0
        // to 16382.
        unsigned stored = static_cast<unsigned>(values[k] + 1);
        if (stored < 64) {
            out.push_back(static_cast<uint8_t>(stored));
        } else {
            // Bit 64 announces a second byte with the higher bits: 200 is stored as 201 and
            // becomes 73, 3.
            out.push_back(static_cast<uint8_t>(64 | (stored & 63)));
            out.push_back(static_cast<uint8_t>(stored >> 6));
        }
    }
    return out;
}

bytes inventory_configstring(const std::vector<int>& values) {
    bytes t = inventory_text(values);
    return cat({u8(13), s16(1574), t, u8(0)});
}

std::vector<uint8_t> sample_game(const game_shape& shape) {
    rng r{shape.seed};
    const int inline_models = 6;
    const int player = 0;
    std::vector<bytes> blocks;

    bytes setup = cat({serverdata("baseq2", player, "The Proving Grounds"),
                       configstring(33, "maps/sample.bsp")});
    for (int m = 1; m <= inline_models; ++m) setup = cat({setup, configstring(33 + m, std::string(1, '*').append(std::to_string(m)))});
    setup = cat({setup, configstring(33 + inline_models + 1, "models/monsters/soldier/tris.md2"),
                 configstring(1570, "1"), configstring(1312 + player, "Sampler\\male/grunt")});
    blocks.push_back(block_of(setup));

    const char* items[] = {"Blaster", "Shotgun", "Super Shotgun", "Machinegun", "Grenades", "Armor Shard"};
    bytes item_strings;
    for (int k = 0; k < 6; ++k) item_strings = cat({item_strings, configstring(1056 + 1 + k, items[k])});
    if (shape.with_inventory)
        item_strings = cat({item_strings, inventory_configstring({2, 50, 0, 1, 11, 1, 1, 0, 0, 5, 1, 0, 0, 0, 0,
                                                                  20, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 98})});
    blocks.push_back(block_of(item_strings));

    std::vector<mover> movers;
    for (int k = 0; k < shape.entities; ++k) {
        mover m{};
        // The numbers rise without duplicates: k = 199 gives 200 and k = 200 gives 260, so it
        // takes more than 200 entities to get past 255.
        m.number = k < 200 ? k + 1 : k + 60;  // some numbers of 256 and more
        m.model = k % 10 == 0 ? 1 + k % inline_models : inline_models + 1 + k % 3;
        m.cx = static_cast<int>(r.next() % 4000) - 2000;
        m.cy = static_cast<int>(r.next() % 4000) - 2000;
        // Every fourth mover stands still and takes one draw fewer. With a centre within 2000 and
        // a radius below 350, eight times a coordinate still fits 16 bits.
        m.radius = k % 4 == 0 ? 0 : 50 + static_cast<int>(r.next() % 300);
        m.phase = static_cast<int>(r.next() % 360);
        m.present = true;
        m.x = m.cx;
        m.y = m.cy;
        m.z = static_cast<int>(r.next() % 200);
        m.angle = 0;
        // Puts the mover on its circle before the baselines are written, so that the first frame
        // can refer to them without sending a position.
        place(m, 0);
        movers.push_back(m);
    }
    // baselines, a few to a block
    bytes baselines;
    for (const auto& m : movers) {
        bytes b = spawnbaseline(entity(0x800 | 0x1 | 0x2 | 0x200 | 0x10, m.number,
                                       cat({u8(m.model), u8(0), s16(m.x * 8), s16(m.y * 8), s16(m.z * 8)})));
        // Starts a new block before 1300 bytes would be passed; a baseline is never split.
        if (baselines.size() + b.size() > 1300) {
            blocks.push_back(block_of(baselines));
            baselines.clear();
        }
        baselines = cat({baselines, b});
    }
    if (!baselines.empty()) blocks.push_back(block_of(baselines));
    blocks.push_back(block({stufftext("precache 1\n")}));

    int px = 0, py = 0, yaw = 0;
    for (int f = 0; f < shape.frames; ++f) {
        int seq = f + 1;
        int reference = f == 0 ? -1 : seq - 1;
        // Later tests win: f = 73 meets the first and the third, so frame 74 refers to 54, not 71.
        // Just the header changes; the fields below are still differences from the frame before.
        if (shape.irregular_references && f > 20) {
            if (f % 17 == 5) reference = seq - 3;
            if (f % 29 == 7) reference = -1;
            if (f % 31 == 11) reference = seq - 20;
            if (f % 37 == 3) reference = seq;
        }
        bytes msgs = frame(seq, reference, 4);
        // the player walks and turns
        int nx = px + static_cast<int>(std::lround(30 * std::cos(f / 40.0)));
        // The step of 30 is already in wire units, unlike the coordinates of movers. The heading
        // turns by 1/40 radian a frame, a loop of about 251 frames.
        int ny = py + static_cast<int>(std::lround(30 * std::sin(f / 40.0)));
        int nyaw = (yaw + 300) & 0xFFFF;
        unsigned pflags = 0x2 | 0x100;
        bytes pfields = cat({s16(nx), s16(ny), s16(64), s16(0), s16(nyaw), s16(0)});
        if (f == 0) {
            pflags |= 0x80 | 0x800 | 0x1000;
            // origin, view_offset, view_angles, gun_index, fov
            pfields = cat({s16(nx), s16(ny), s16(64), bytes{0, 0, 22}, s16(0), s16(nyaw), s16(0), u8(5), u8(90)});
        }
        px = nx;
        py = ny;
        yaw = nyaw;
        uint32_t mask = 0;
        bytes stats;
        // Values go on the wire in the order of their mask bits, so calls must come with rising i.
        auto stat = [&](int i, int v) {
            mask |= 1u << i;
            stats = cat({stats, s16(v)});
        };
        if (f == 0 || f % 10 == 0) {
            // Clock digits, with a frame as a tenth of a second: f = 750 gives 0, 5, 1 and 1, that
            // is 1:15.0.
            int tenths = f;
            stat(1, 100 - (f / 20) % 50);                 // health
            if (f % 50 == 0) stat(12, 1 + (f / 50) % 6);  // selected item
            stat(23, tenths % 10);
            stat(24, (tenths / 10) % 10);
            stat(25, (tenths / 100) % 6);
            stat(26, tenths / 600);
            stat(27, f / 100);
            stat(28, 3);
            stat(29, f / 15);
            stat(30, 40);
        }
        bytes pinfo = cat({u8(17), s16(static_cast<int>(pflags)), pfields, s32(mask), stats});

        bytes ents = u8(18);
        for (auto& m : movers) {
            // leave now and then, come back later
            if ((f + m.number * 7) % 97 == 0 && f > 0) {
                if (m.present) {
                    ents = cat({ents, entity(0x40, m.number)});
                    m.present = false;
                } else {
                    m.present = true;
                    // An entity missing from the frame before is coded against its baseline, so x
                    // and y are sent again, while z never changes.
                    ents = cat({ents, entity(0x1 | 0x2 | 0x800, m.number, cat({u8(m.model), s16(m.x * 8), s16(m.y * 8)}))});
                }
                continue;
            }
            if (!m.present) continue;
            uint32_t bits = 0;
            bytes fields;
            mover next = m;
            // a mover steps every other frame; the first frame has everyone as in its baseline
            if (f > 0 && (f + m.number) % 2 == 0) place(next, f);
            if (next.x != m.x) bits |= 0x1;
            if (next.y != m.y) bits |= 0x2;
            if (next.angle != m.angle) bits |= 0x4;
            if (f > 0 && (f + m.number) % 31 == 0) bits |= 0x20;
            if (f > 0 && (f + m.number) % 50 == 0) bits |= 0x10;
            // wire order: animframe byte, origin x, y, angles[1], event
            if (bits & 0x10) fields = cat({fields, u8(static_cast<unsigned>(f) & 0x7F)});
            if (bits & 0x1) fields = cat({fields, s16(next.x * 8)});
            if (bits & 0x2) fields = cat({fields, s16(next.y * 8)});
            if (bits & 0x4) fields = cat({fields, u8(static_cast<unsigned>(next.angle))});
            if (bits & 0x20) fields = cat({fields, u8(1 + m.number % 3)});
            m = next;
            if (f == 0) {
                // Without any fields the entity still has to be listed, or it would not be in the
                // first frame; later, unchanged ones are left out and carry over.
                ents = cat({ents, entity(0, m.number)});
                continue;
            }
            if (bits) ents = cat({ents, entity(bits, m.number, fields)});
        }
        ents = cat({ents, end_of_entities()});
        bytes extra;
        if (f % 25 == 5) extra = sound(0x01 | 0x02);
        if (f % 60 == 7) extra = cat({extra, print(1, "Sampler got the Shotgun\n")});
        if (f % 45 == 3) extra = cat({extra, temp_entity(1, bytes(7, 3))});
        bytes whole = cat({msgs, pinfo, ents, extra});
        blocks.push_back(block_of(whole));
    }
    if (shape.with_inventory)
        blocks.push_back(block({inventory_configstring({1, 25, 1, 0, 12, 1, 1, 1, 0, 7, 1, 0, 0, 0, 0, 40, 80,
                                                        100, 0, 0, 1, 0, 0, 0, 0, 0, 86, 1})}));
    blocks.push_back(block({disconnect()}));

    bytes out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    bytes e = end_marker();
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

}  // namespace build
