#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "report/route.hpp"
#include "facts/demo_events.hpp"
#include "facts/level_facts.hpp"
#include "recording/recording_reader.hpp"

namespace vorlix {


// What -json, -events and -route tell of a server recording, gathered frame by frame: each
// level's map, game and players (each slot's names as they change), the kill feed and its
// scoreboard, and the players' routes.
class recording_facts : public recording_listener {
public:
    // events: where the events go as they come (null: nowhere); routes: a route for every player
    recording_facts(const char* path, event_listener* events, bool routes);

    void level(const recording_reader& walk) override;
    void frame(const recording_reader& walk, std::span<const recording_message> messages, bool frame) override;

    // Every player's route, one after another by slot, each named "FILE: NAME".
    std::vector<route_collector> take_routes();

    // A scoreboard line, by slot (-1: a name of an obituary that no slot has).
    struct score : player_score {
        int slot = -1;
    };
    struct named {
        long frame;
        std::string name;
    };
    struct player_facts {
        int slot;
        std::vector<named> names;  // each name with the frame it came
        long frames = 0;           // in the list
    };
    struct level_facts {
        std::string map, title, game;
        int32_t version = 0, spawn_count = 0;
        int maxclients = 0, spectator_slot = -1;
        long frames = 0;
        std::vector<player_facts> players;
        std::vector<score> scores;
    };
    const std::vector<level_facts>& levels() const { return levels_; }
    const std::vector<score>& scores() const { return scores_; }

private:
    void emit(demo_event e, std::span<const int> to = {}, std::span<const int> names = {});
    void print_event(const recording_reader& walk, event_type type, int number, std::string_view text, int to);
    demo_event at(event_type type) const;
    // The current level's event, with its title and game.
    demo_event level_event() const;
    score& score_of(std::vector<score>& board, int slot, std::string_view name);

    std::string path_;
    event_listener* events_;
    bool routes_on_;
    std::vector<level_facts> levels_;
    std::vector<score> scores_;
    // the play time of the level's start, and of the frame read last
    tenths level_start_ = 0;
    long frame_ = 0;
    bool has_frame_ = false;
    std::vector<std::string> names_;  // of the level's players now
    bool names_stale_ = true;
    std::vector<int> slots_of_names_;
    std::vector<uint8_t> dead_;        // per slot: dead in the frame before
    std::vector<int> route_of_slot_;   // per slot: its route, -1 for none yet
    std::vector<route_collector> routes_;
    std::vector<int> route_slots_;
};

}  // namespace vorlix
