#pragma once

#include <string>
#include <vector>

#include "stream/events.hpp"

namespace vorlix {

// -route: what a demo's player did, frame by frame: where it was, how fast it went, where it
// died; a piece for each level.
class route_collector : public event_listener {
public:
    explicit route_collector(std::string filename) : filename_(std::move(filename)) {}
    void take(const demo_event& e) override;
    void take_player(const demo_event& at, const plinfo& player) override;

    struct sample {
        tenths time;
        double x, y;    // game units
        double speed;   // horizontal, units a second
    };
    struct level_route {
        std::string map;
        std::vector<sample> samples;
        std::vector<sample> deaths;
    };
    const std::string& filename() const { return filename_; }
    const std::vector<level_route>& levels() const { return levels_; }
    tenths duration() const { return duration_; }
    bool has_player() const;

private:
    level_route& current();
    std::string filename_;
    std::vector<level_route> levels_;
    tenths duration_ = 0;
};

// One SVG picture of the routes of every demo: a panel seen from above for each map, their
// horizontal speed over play time, a legend. The same bytes for the same demos.
std::string route_svg(const std::vector<route_collector>& demos);

}  // namespace vorlix
