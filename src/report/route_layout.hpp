#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/route.hpp"

namespace vorlix {

// Where everything of the route picture stands, in the picture's pixels: the picture and the
// page draw from the same numbers.
class route_layout {
public:
    explicit route_layout(const std::vector<route_collector>& demos);

    static constexpr double width = 960, margin = 50, inner = width - 2 * margin;

    // A line of the picture: one level of one demo, numbered from 1 in the legend.
    struct track {
        size_t demo;
        int level_number;  // in its demo, from 1
        const route_collector::level_route* route;
        size_t panel;
        size_t chart;
        std::string label;  // what the legend says of it
        int shown_number;   // in the legend and the panels: from 1, or a recording's player number
    };
    // A map seen from above: x to the right, y up, one scale on both axes, and a margin inside
    // its frame.
    struct panel {
        std::string map;
        std::vector<size_t> tracks;
        double left, top, frame_width, frame_height;
        double min_x, max_y, scale;
        double pad;
        double px(double game_x) const { return left + pad + (game_x - min_x) * scale; }
        double py(double game_y) const { return top + pad + (max_y - game_y) * scale; }
    };
    // Speed over play time, for the demos it names.
    struct chart {
        std::vector<size_t> demos;
        std::string title;  // empty where one chart shows every demo
        double top, height;
        double sy(double speed, double top_speed) const { return top + height - height * speed / top_speed; }
    };

    // A legend entry: a track's, or a demo's without a player (no track), its text wrapped to
    // the picture's width, its first line's baseline at y.
    struct legend_entry {
        bool has_track;
        size_t track;
        std::vector<std::string> lines;
        double y;
    };

    const std::vector<route_collector>& demos;
    std::vector<legend_entry> legend;
    std::vector<track> tracks;
    std::vector<panel> panels;
    std::vector<chart> charts;
    tenths longest = 1;
    double fastest = 100;
    double speed_step = 20;
    tenths time_step = 10;
    double charts_title_y = 0;
    double height = 0;

    double tx(tenths t) const { return margin + inner * static_cast<double>(t) / static_cast<double>(longest); }
    // The stroke of a track: a colour, and dashes once the colours are taken.
    static const char* colour(size_t track);
    static const char* dash(size_t track);
};

// The picture of a layout.
std::string route_svg(const route_layout& layout);

// What the legend says of a demo without a player of its own.
std::string route_without_player(const route_collector& demo);

}  // namespace vorlix
