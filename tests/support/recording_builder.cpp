/*
 * Builds MVD2 recordings byte by byte, numbers low byte first. The put functions append to a
 * vector the caller owns, and the record functions return vectors of their own, which frame_body
 * joins between its end marks and serverdata or frame_message puts behind a command. The
 * recording_builder then wraps messages in blocks that carry their length: a serverdata block
 * first, then frames, then finished(). No value is checked against the width of its field, which
 * is left to the caller.
 */
#include "support/recording_builder.hpp"

#include <cmath>
#include <utility>

namespace build::recording {

// The length has two bytes, so b may hold at most 65535, and an empty b would write the same two
// zeros as the end marker.
void recording_builder::block(const bytes& b) {
    file.push_back(static_cast<uint8_t>(b.size()));
    file.push_back(static_cast<uint8_t>(b.size() >> 8));
    file.insert(file.end(), b.begin(), b.end());
}

// The marker goes on a copy, so blocks can still be added afterwards.
bytes recording_builder::finished() const {
    bytes f = file;
    f.push_back(0);
    f.push_back(0);
    return f;
}

void put16(bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    // Shifted as unsigned, a negative value keeps its two's complement bytes: -2400 goes out as A0
    // F6.
    b.push_back(static_cast<uint8_t>(static_cast<unsigned>(v) >> 8));
}
void put32(bytes& b, int32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}
void put_text(bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

bytes player_record(int slot, int x, int y, int z, int yaw) {
    bytes b{static_cast<uint8_t>(slot)};
    // The fields below must follow the order of these bits: a byte for 0x0001, x and y for 0x0002,
    // z for 0x0004, two angles for 0x0010, the field of view for 0x0100.
    put16(b, 0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0100);
    b.push_back(0);
    // Origins are in eighths of a unit: 300 goes out as 2400, and 4096 would no longer fit the
    // signed 16 bits.
    put16(b, x * 8);
    put16(b, y * 8);
    put16(b, z * 8);
    put16(b, 0);
    // A full turn is 65536, so a yaw of 90 gives 16384 and 180 gives 32768.
    put16(b, yaw * 65536 / 360);
    b.push_back(90);
    return b;
}

bytes entity_record(int number, int model, int x, int y, int z) {
    bytes b{0x80 | 0x03, 0x0A};
    // This flag tells the reader that the number has two bytes, so it must change together with
    // the width written below.
    if (number >= 256) b[1] |= 0x01;
    if (number >= 256)
        put16(b, number);
    else
        b.push_back(static_cast<uint8_t>(number));
    b.push_back(static_cast<uint8_t>(model));
    put16(b, x * 8);
    put16(b, y * 8);
    put16(b, z * 8);
    return b;
}

bytes frame_body(const std::vector<bytes>& players, const std::vector<bytes>& entities) {
    bytes b{0};
    for (const bytes& p : players) b.insert(b.end(), p.begin(), p.end());
    // 255 stands where the next slot would and ends the players.
    b.push_back(255);
    for (const bytes& e : entities) b.insert(b.end(), e.begin(), e.end());
    // A header with no flags and number 0 ends the entities.
    put16(b, 0);
    return b;
}

namespace {
bytes serverdata_with(const std::vector<std::pair<int, std::string>>& strings, int spectator_slot, const bytes& snapshot, int spawn) {
    bytes b{0x24};
    put32(b, 37);
    put16(b, 2010);
    put32(b, spawn);
    put_text(b, "opentdm");
    put16(b, spectator_slot);
    for (const auto& [index, text] : strings) {
        put16(b, index);
        put_text(b, text);
    }
    // 2080 is one past the last configstring index and ends the list.
    put16(b, 2080);
    b.insert(b.end(), snapshot.begin(), snapshot.end());
    return b;
}
}  // namespace

bytes serverdata(const std::string& map, int spectator_slot, const bytes& snapshot, int spawn) {
    return serverdata_with({{0, "Level " + map}, {30, "8"}, {33, "maps/" + map + ".bsp"}, {1312, "alice\\male/grunt"},
                            {1313, "bob\\female/athena"}},
                           spectator_slot, snapshot, spawn);
}

bytes frame_message(const std::vector<bytes>& players, const std::vector<bytes>& entities) {
    bytes b{6};
    bytes body = frame_body(players, entities);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bytes print_message(int level, const std::string& text) {
    bytes b{17, static_cast<uint8_t>(level)};
    put_text(b, text);
    return b;
}

bytes sample_recording() {
    // claire (slot 0) and shloo (slot 1) run circles round each other for 30 seconds; the
    // server's spectator is slot 3; entity 5 is a lift that hums
    auto spot = [](int who, int f, int& x, int& y) {
        // The two start at (300, 0) and (-300, 0) and turn in opposite directions: at frame 10
        // they are at (263, 96) and (-263, 96).
        double a = (who ? -1 : 1) * f * 0.05 + who * 3.14159;
        x = static_cast<int>(std::lround(300 * std::cos(a)));
        y = static_cast<int>(std::lround(200 * std::sin(a)));
    };
    auto frame_players = [&](int f) {
        std::vector<bytes> players;
        for (int who = 0; who < 2; ++who) {
            int x, y;
            spot(who, f, x, y);
            players.push_back(player_record(who, x, y, 24, (f * 3 + who * 180) % 360));
        }
        bytes spectator{3};
        put16(spectator, 0x0001 | 0x0100);
        spectator.push_back(1);
        spectator.push_back(90);
        players.push_back(spectator);
        return players;
    };
    recording_builder r;
    std::vector<bytes> entities{entity_record(1, 255, 300, 0, 24), entity_record(2, 255, -300, 0, 24), entity_record(5, 7, 0, 0, 0)};
    r.block(serverdata_with({{0, "The Edge"}, {30, "4"}, {33, "maps/q2dm1.bsp"}, {34, "*1"}, {1312, "claire\\female/athena"},
                             {1313, "shloo\\male/grunt"}, {1315, "[MVDSPEC]\\male/grunt"}},
                            3, frame_body(frame_players(0), entities), 1234));
    // Frame 0 is the snapshot in the serverdata, so the loop adds the other 299.
    for (int f = 1; f < 300; ++f) {
        bytes b;
        if (f == 10 || f == 20) {
            bytes p = print_message(2, f == 10 ? "Fight!\n" : "shloo entered the game\n");
            b.insert(b.end(), p.begin(), p.end());
        }
        if (f == 150) {
            bytes p = print_message(1, "shloo was railed by claire\n");
            b.insert(b.end(), p.begin(), p.end());
        }
        bytes m = frame_message(frame_players(f), {});
        b.insert(b.end(), m.begin(), m.end());
        // Sent at frames 1, 31, 61 and so on; the one at 151 is the first to show the kill of
        // frame 150.
        if (f % 30 == 1) {
            // the scoreboard to the spectator
            std::string layout = "xv 32 yv 16 string \"claire " + std::to_string(f > 150) + "\" yv 24 string \"shloo 0\"";
            // Counts the byte 4 and the closing zero, but not the slot. Its bits above the low
            // eight go into the top three bits of the command byte.
            const size_t length = layout.size() + 2;
            bytes u{static_cast<uint8_t>(8 | ((length >> 8) << 5)), static_cast<uint8_t>(length), 3, 4};
            put_text(u, layout);
            b.insert(b.end(), u.begin(), u.end());
        }
        if (f % 20 == 5) {
            // the lift's sound, a shot's temporary entity for everyone in reach
            bytes s{16, 0x08, 12};
            // The entity number sits above three bits of channel: entity 5 on channel 2 gives 42.
            put16(s, 5 * 8 + 2);
            b.insert(b.end(), s.begin(), s.end());
            bytes t{11, 9};
            put16(t, 1);
            bytes te{3, 0};  // gunshot at the lift
            put16(te, 0), put16(te, 0), put16(te, 0);
            te.push_back(0);
            // The length covers only the bytes of te, not the two-byte number before them: 2 + 6 +
            // 1 = 9 here.
            t[1] = static_cast<uint8_t>(te.size());
            t.insert(t.end(), te.begin(), te.end());
            b.insert(b.end(), t.begin(), t.end());
        }
        r.block(b);
    }
    return r.finished();
}

}  // namespace build::recording
