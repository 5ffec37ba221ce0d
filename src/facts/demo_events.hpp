#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/play_time.hpp"
#include "wire/records.hpp"

namespace vorlix {

// What happened in a demo, as -events lists it.
enum class event_type { level, print, centerprint, stufftext, layout, configstring, disconnect, reconnect, death, respawn, pickup, frags, frag };

struct demo_event {
    event_type type;
    long level;        // from 1
    bool has_frame;    // a frame of the level was read before it
    int32_t frame;     // the latest such frame
    tenths time;       // that frame's play time, or the level's start
    int number = 0;    // print level, configstring index, frags or protocol
    std::string_view text;
    std::string_view game;  // level: the game directory; text is the level name
    // frag: an obituary; text is its print, the killer empty for a death without one
    std::string_view victim = {};
    std::string_view killer = {};
    const char* means = nullptr;
    // of a server recording, by player slot: those a message was sent to (none where it went
    // to everyone), and those it names (an obituary's killer and victim, the player of a death)
    std::span<const int> to = {};
    std::span<const int> names = {};
};

// Where the walk hands the events.
class event_listener {
public:
    virtual ~event_listener() = default;
    virtual void take(const demo_event& e) = 0;
    // The player as a player holds it after each frame (at: its level, frame and time).
    virtual void take_player(const demo_event& /*at*/, const plinfo& /*player*/) {}
};

// The player's statistics that make events, and the texts they name.
constexpr int stat_health = 1;
constexpr int stat_pickup_string = 8;
constexpr int stat_frags = 14;

// The configstrings of the standard layout, the same in demos and in server recordings.
constexpr int configstring_count = 2080;
constexpr int cs_name = 0;  // the level's title
constexpr int cs_maxclients = 30;
constexpr int cs_models = 32;
constexpr int cs_bspname = 33;  // the map, the first model
constexpr int cs_models_last = 287;
constexpr int cs_items = 1056;
constexpr int cs_items_last = 1311;
constexpr int cs_playerskins = 1312;  // "name\\model/skin" of each player slot
constexpr int cs_skill = 1570;
constexpr int cs_inventory = 1574;

}  // namespace vorlix
