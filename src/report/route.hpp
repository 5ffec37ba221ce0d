#pragma once

#include <string>
#include <vector>

#include "facts/demo_events.hpp"

namespace vorlix {

// -route: what a demo's player did, frame by frame: where it was, how fast it went, where it
// died, and the demo's events; a piece for each level.
class route_collector : public event_listener {
public:
    explicit route_collector(std::string filename) : filename_(std::move(filename)) {}
    void take(const demo_event& e) override;
    void take_player(const demo_event& at, const plinfo& player) override;

    struct sample {
        tenths time;
        double x, y;    // game units
        double speed;   // horizontal, units a second: of the velocity, or of the move where the
                        // velocity says nothing (a frozen player, a level without velocities)
    };
    struct level_route {
        std::string map;
        std::vector<sample> samples;
        std::vector<sample> deaths;
        // of a recording's player: where the player made a frag
        std::vector<sample> frags;
        // the speed of every sample comes from the moves, the level sending no velocity
        bool speed_from_moves = false;
        // while collecting: a velocity seen, and the speed each way so far
        bool velocity_seen = false;
        std::vector<double> move_speeds;
    };
    // An event as -events lists it.
    struct listed_event {
        tenths time;
        const char* type;
        std::string line;
    };
    const std::string& filename() const { return filename_; }
    // A server recording's player: its number there, which the picture shows; -1 for a demo's.
    void set_player_number(int number) { player_number_ = number; }
    int player_number() const { return player_number_; }
    const std::vector<level_route>& levels() const { return levels_; }
    const std::vector<listed_event>& events() const { return events_; }
    tenths duration() const { return duration_; }
    bool has_player() const;
    // The collection is complete: each level's speeds settle.
    void finish();

private:
    level_route& current();
    std::string filename_;
    std::vector<level_route> levels_;
    std::vector<listed_event> events_;
    tenths duration_ = 0;
    int player_number_ = -1;
};

// One SVG picture of the routes of every demo: a panel seen from above for each map, the
// horizontal speed over play time, a legend. The same bytes for the same demos.
std::string route_svg(const std::vector<route_collector>& demos);

// The same picture in a page of its own, with a slider over play time that moves a marker
// along each route and shows the time, the speed and the events of that moment.
std::string route_page(const std::vector<route_collector>& demos);

}  // namespace vorlix
