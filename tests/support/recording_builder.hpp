#pragma once
// Server recordings (MVD2) for the tests, message by message, and the sample recording that
// ships in examples/.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace build::recording {

using bytes = std::vector<uint8_t>;

// The magic, then blocks of a 2-byte length and their bytes; finished() adds the end marker.
struct recording_builder {
    static constexpr uint8_t magic[4] = {'M', 'V', 'D', '2'};
    bytes file = bytes(std::begin(magic), std::end(magic));
    void block(const bytes& b);
    bytes finished() const;
};

void put16(bytes& b, int v);
void put32(bytes& b, int32_t v);
void put_text(bytes& b, const std::string& s);

// A normal player at an origin (in game units), looking at yaw, fov 90.
bytes player_record(int slot, int x, int y, int z, int yaw = 0);
// An entity with a model at an origin (game units).
bytes entity_record(int number, int model, int x, int y, int z);
// The body of a frame: no portal bits, the players, the entities.
bytes frame_body(const std::vector<bytes>& players, const std::vector<bytes>& entities);
// A serverdata of version 2010 with the spectator's slot (-1: none), its map, maxclients 8,
// alice in slot 0 and bob in slot 1, then the snapshot.
bytes serverdata(const std::string& map, int spectator_slot, const bytes& snapshot, int spawn = 7);
bytes frame_message(const std::vector<bytes>& players, const std::vector<bytes>& entities);
bytes print_message(int level, const std::string& text);

// The sample: a short duel of claire and shloo on q2dm1 watched by the server's spectator,
// with prints, an obituary, a scoreboard, sounds and temporary entities.
bytes sample_recording();

}  // namespace build::recording
