#include "report/route.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/event_kinds.hpp"
#include "report/route_layout.hpp"
#include "report/route_text.hpp"
#include "report/text_forms.hpp"

namespace vorlix {

namespace {
// The wire has eighths of a unit for the player's origin and velocity.
constexpr double eighth = 1.0 / 8.0;
// A step longer than this from one frame to the next is a teleport or a respawn: no line.
constexpr double longest_step = 256.0;
// Faster than this from one frame to the next is a camera cut or a jump, not a move: a hundred
// units a tenth, above a rocket jump's speed.
constexpr double fastest_move = 1000.0;
// A speed from the moves is the average of this many frames around it.
constexpr size_t move_average = 5;
// The move type of a player the server holds still (intermission, a camera); its velocity
// is the last one it had.
constexpr uint8_t frozen_player = 4;

// Colours that viewers with any colour vision tell apart (Okabe and Ito); more tracks take
// them again with dashes.
constexpr const char* palette[] = {"#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7", "#000000"};
constexpr const char* dashes[] = {"", "8,4", "2,3", "10,3,2,3"};

// Steps of the time axis: 1, 2, 5, 10, 15, 30 seconds, then as many minutes, then hours.
constexpr tenths time_steps[] = {10,    20,    50,    100,   150,   300,   600,    1200,   3000,
                                 6000,  9000,  18000, 36000, 72000, 180000, 360000, 540000, 1080000};
constexpr int most_time_ticks = 10;

// The picture's parts, in pixels.
constexpr double title_height = 40;
constexpr double panel_title = 24;    // from a panel's heading to its frame
constexpr double panel_room = 600;    // the tallest a panel's frame grows
constexpr double panel_pad = 14;      // inside a frame, around the route
constexpr double after_panel = 40;    // the scale bar below a frame
constexpr double chart_height = 200;  // the one speed chart of a few demos
constexpr double small_chart = 64;    // one of a chart a demo
constexpr double small_chart_gap = 24;
constexpr size_t demos_in_one_chart = 3;
constexpr double legend_line = 16;
constexpr double legend_font = 12;
constexpr double legend_text_x = 32;  // from the margin: after the swatch
constexpr double legend_number_room = 28;
constexpr double label_font = 9;
}  // namespace

route_collector::level_route& route_collector::current() {
    if (levels_.empty()) levels_.emplace_back();
    return levels_.back();
}

void route_collector::take(const demo_event& e) {
    events_.push_back({e.time, event_name(e.type), event_line(e)});
    if (e.type == event_type::level) {
        levels_.emplace_back();
        levels_.back().map.assign(e.text.data(), e.text.size());
    } else if (e.type == event_type::death && !current().samples.empty()) {
        current().deaths.push_back(current().samples.back());
    } else if (e.type == event_type::frag && player_number_ >= 0 && !e.killer.empty() && !e.names.empty() &&
               e.names.front() == player_number_ && !current().samples.empty()) {
        // the killer is named first
        current().frags.push_back(current().samples.back());
    }
}

void route_collector::take_player(const demo_event& at, const plinfo& player) {
    level_route& level = current();
    const double x = player.origin[0] * eighth, y = player.origin[1] * eighth;
    // the speed of the move from the frame before: where the velocity says nothing
    double moved = 0;
    if (!level.samples.empty()) {
        const sample& before = level.samples.back();
        const double step = std::hypot(x - before.x, y - before.y);
        const tenths took = at.time - before.time;
        moved = level.move_speeds.back();  // across a jump, and within one tenth
        const double rate = took > 0 ? step * 10.0 / static_cast<double>(took) : fastest_move + 1;
        if (rate <= fastest_move) moved = rate;
    }
    level.move_speeds.push_back(moved);
    double vx = player.velocity[0] * eighth, vy = player.velocity[1] * eighth;
    double speed = std::sqrt(vx * vx + vy * vy);
    if (player.movetype == frozen_player)
        speed = moved;
    else if (speed > 0)
        level.velocity_seen = true;
    level.samples.push_back({at.time, x, y, speed});
    duration_ = std::max(duration_, at.time + 1);
}

void route_collector::finish() {
    for (level_route& level : levels_) {
        // a level that sends no velocity moves all the same
        level.speed_from_moves = !level.velocity_seen && !level.samples.empty() &&
                                 std::any_of(level.move_speeds.begin(), level.move_speeds.end(), [](double v) { return v > 0; });
        if (level.speed_from_moves) {
            // the moves of a tenth are coarse: an average of the frames around each, the first
            // frame's taken from the one after it
            const auto& moves = level.move_speeds;
            const size_t n = moves.size(), half = move_average / 2;
            for (size_t k = 0; k < n; ++k) {
                size_t from = k > half ? k - half : 1, to = std::min(n, k + half + 1);
                if (from >= to) from = 0;
                double sum = 0;
                for (size_t i = from; i < to; ++i) sum += moves[i];
                level.samples[k].speed = sum / static_cast<double>(to - from);
            }
        }
        level.move_speeds.clear();
        level.move_speeds.shrink_to_fit();
    }
}

bool route_collector::has_player() const {
    return std::any_of(levels_.begin(), levels_.end(), [](const level_route& l) { return !l.samples.empty(); });
}

const char* route_layout::colour(size_t track) { return palette[track % 8]; }
const char* route_layout::dash(size_t track) { return dashes[(track / 8) % 4]; }

std::string route_without_player(const route_collector& demo) {
    std::string maps_of;
    for (const auto& l : demo.levels())
        if (!l.map.empty() && maps_of.find(l.map) == std::string::npos) {
            if (!maps_of.empty()) maps_of.append(", ");
            maps_of.append(l.map);
        }
    return demo.filename() + ": " + maps_of + ", no player";
}

route_layout::route_layout(const std::vector<route_collector>& demos_) : demos(demos_) {
    // the tracks, demo by demo and level by level; a panel for each map, in the order the maps come
    for (size_t d = 0; d < demos.size(); ++d) {
        const auto& levels = demos[d].levels();
        size_t with_player = std::count_if(levels.begin(), levels.end(), [](const auto& l) { return !l.samples.empty(); });
        int number = 0;
        for (const auto& l : levels) {
            if (l.samples.empty()) continue;
            ++number;
            auto found = std::find_if(panels.begin(), panels.end(), [&](const panel& p) { return p.map == l.map; });
            if (found == panels.end()) {
                panels.push_back(panel{l.map, {}, 0, 0, 0, 0, 0, 0, 0, panel_pad});
                found = panels.end() - 1;
            }
            found->tracks.push_back(tracks.size());
            std::string label = demos[d].filename();
            if (with_player > 1) {
                label += ", level " + std::to_string(number) + ": " + l.map + ", " + time_text(l.samples.front().time) + " to " +
                         time_text(l.samples.back().time + 1);
            } else {
                label += ": " + l.map + ", " + time_text(demos[d].duration());
            }
            if (l.speed_from_moves) label += " (speed from the moves)";
            const int shown = demos[d].player_number() >= 0 ? demos[d].player_number() : static_cast<int>(tracks.size()) + 1;
            tracks.push_back(track{d, number, &l, static_cast<size_t>(found - panels.begin()), 0, label, shown});
        }
    }

    double y = title_height;
    for (panel& p : panels) {
        box b;
        for (size_t t : p.tracks)
            for (const auto& s : tracks[t].route->samples) b.add(s.x, s.y);
        // a route that hardly moves is drawn in the middle of a room of 512 units
        double dx = std::max(b.max_x - b.min_x, 512.0), dy = std::max(b.max_y - b.min_y, 512.0);
        p.min_x = (b.min_x + b.max_x - dx) / 2;
        p.max_y = (b.min_y + b.max_y + dy) / 2;
        // one scale on both axes, the frame as high as the map is deep, within bounds
        p.scale = std::min((inner - 2 * p.pad) / dx, (panel_room - 2 * p.pad) / dy);
        p.frame_width = dx * p.scale + 2 * p.pad;
        p.frame_height = dy * p.scale + 2 * p.pad;
        p.left = margin + (inner - p.frame_width) / 2;
        p.top = y + panel_title;
        y = p.top + p.frame_height + after_panel;
    }

    // speed over play time: every demo in one chart, or a small chart a demo where there are many
    for (const auto& d : demos) {
        longest = std::max(longest, d.duration());
        for (const auto& l : d.levels())
            for (const auto& s : l.samples) fastest = std::max(fastest, s.speed);
    }
    speed_step = round_step(fastest / 5);
    time_step = time_steps[sizeof time_steps / sizeof time_steps[0] - 1];
    for (tenths step : time_steps)
        if (longest / step <= most_time_ticks) {
            time_step = step;
            break;
        }
    charts_title_y = y + 14;
    y += 24;
    if (demos.size() <= demos_in_one_chart) {
        chart c{{}, "", y, chart_height};
        for (size_t d = 0; d < demos.size(); ++d) c.demos.push_back(d);
        charts.push_back(c);
        y += chart_height;
    } else {
        for (size_t d = 0; d < demos.size(); ++d) {
            y += 14;
            charts.push_back(chart{{d}, demos[d].filename(), y, small_chart});
            y += small_chart + (d + 1 < demos.size() ? small_chart_gap - 14 : 0);
        }
    }
    for (track& t : tracks)
        for (size_t c = 0; c < charts.size(); ++c)
            if (std::find(charts[c].demos.begin(), charts[c].demos.end(), t.demo) != charts[c].demos.end()) t.chart = c;

    // the legend: an entry a track, and one a demo without a player, wrapped to the width
    y += 40;
    // with several tracks, each entry's number stands in a column of its own before its text
    const double text_room = inner - legend_text_x - (tracks.size() > 1 ? legend_number_room : 0);
    size_t next_track = 0;
    for (size_t d = 0; d < demos.size(); ++d) {
        auto add = [&](bool has_track, size_t track_index, const std::string& text) {
            legend.push_back(legend_entry{has_track, track_index, wrapped(text, text_room, legend_font), y});
            y += legend_line * static_cast<double>(legend.back().lines.size()) + 2;
        };
        if (!demos[d].has_player()) {
            add(false, 0, route_without_player(demos[d]));
            continue;
        }
        for (; next_track < tracks.size() && tracks[next_track].demo == d; ++next_track)
            add(true, next_track, tracks[next_track].label);
    }
    height = std::ceil(y + 10);
}

namespace {
std::string stroke(size_t track) {
    std::string s = std::string("stroke=\"") + route_layout::colour(track) + "\"";
    const char* dash = route_layout::dash(track);
    if (*dash) s += std::string(" stroke-dasharray=\"") + dash + "\"";
    return s;
}

// A label's room, to keep labels from lying on each other.
struct label_box {
    double left, top, right, bottom;
    bool meets(const label_box& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};
}  // namespace

std::string route_svg(const std::vector<route_collector>& demos) { return route_svg(route_layout(demos)); }

std::string route_svg(const route_layout& layout) {
    constexpr double margin = route_layout::margin, inner = route_layout::inner;
    std::string body;
    auto add = [&body](const std::string& s) { body += s + "\n"; };
    const bool numbered = layout.tracks.size() > 1;

    add("<text x=\"" + number(margin) + "\" y=\"24\" font-size=\"16\">Route seen from above, and speed</text>");
    for (const auto& p : layout.panels) {
        std::string heading = xml_text(p.map);
        if (numbered) {
            heading += " \xE2\x80\x94";  // an em dash, then the numbers of its tracks
            for (size_t k = 0; k < p.tracks.size(); ++k)
                heading += (k ? ", " : " ") + std::to_string(layout.tracks[p.tracks[k]].shown_number);
        }
        add("<text x=\"" + number(margin) + "\" y=\"" + number(p.top - panel_title + 14) + "\" font-size=\"13\">" + heading + "</text>");
        add("<rect x=\"" + number(p.left) + "\" y=\"" + number(p.top) + "\" width=\"" + number(p.frame_width) + "\" height=\"" +
            number(p.frame_height) + "\" fill=\"none\" stroke=\"#bbbbbb\"/>");
        // the time labels of the panel, none on another, on another track's marks or outside the
        // frame
        std::vector<label_box> labels;
        std::vector<std::pair<size_t, label_box>> marks;
        auto mark = [&](size_t t, double cx, double cy, double half) {
            marks.push_back({t, label_box{cx - half, cy - half, cx + half, cy + half}});
        };
        auto place_label = [&](size_t track, double x, double y, const std::string& text, double font, const char* fill) {
            const double w = text_width(text, font);
            for (double dx : {4.0, -4.0 - w})
                for (double dy : {-4.0, 4.0 + font}) {
                    label_box b{x + dx, y + dy - font, x + dx + w, y + dy + 1};
                    if (b.left < p.left + 1 || b.right > p.left + p.frame_width - 1 || b.top < p.top + 1 ||
                        b.bottom > p.top + p.frame_height - 1)
                        continue;
                    if (std::any_of(labels.begin(), labels.end(), [&](const label_box& o) { return o.meets(b); })) continue;
                    if (std::any_of(marks.begin(), marks.end(), [&](const auto& m) { return m.first != track && m.second.meets(b); }))
                        continue;
                    labels.push_back(b);
                    add("<text x=\"" + number(b.left) + "\" y=\"" + number(b.bottom - 1) + "\" font-size=\"" + whole(font) + "\"" +
                        (fill ? std::string(" fill=\"") + fill + "\"" : "") + ">" + text + "</text>");
                    return;
                }
        };
        for (size_t t : p.tracks) {
            const auto& l = *layout.tracks[t].route;
            // broken where the player jumps
            std::string points;
            auto flush = [&] {
                if (!points.empty()) add("<polyline fill=\"none\" " + stroke(t) + " stroke-width=\"1.5\" points=\"" + points + "\"/>");
                points.clear();
            };
            for (size_t i = 0; i < l.samples.size(); ++i) {
                const auto& s = l.samples[i];
                if (i > 0 && std::hypot(s.x - l.samples[i - 1].x, s.y - l.samples[i - 1].y) > longest_step) flush();
                add_point(points, p.px(s.x), p.py(s.y));
            }
            flush();
            // a tick every second
            for (const auto& s : l.samples)
                if (s.time % 10 == 0)
                    add("<circle cx=\"" + number(p.px(s.x)) + "\" cy=\"" + number(p.py(s.y)) + "\" r=\"1.5\" fill=\"" +
                        route_layout::colour(t) + "\"/>");
            const auto& first = l.samples.front();
            const auto& last = l.samples.back();
            add("<circle cx=\"" + number(p.px(first.x)) + "\" cy=\"" + number(p.py(first.y)) + "\" r=\"4\" fill=\"white\" " + stroke(t) +
                " stroke-width=\"2\"/>");
            add("<rect x=\"" + number(p.px(last.x) - 4) + "\" y=\"" + number(p.py(last.y) - 4) + "\" width=\"8\" height=\"8\" fill=\"" +
                route_layout::colour(t) + "\"/>");
            mark(t, p.px(first.x), p.py(first.y), 5);
            mark(t, p.px(last.x), p.py(last.y), 5);
            // a recording's players' deaths and frags in their colours; a demo's deaths black
            const bool players = layout.demos[layout.tracks[t].demo].player_number() >= 0;
            const std::string ink = players ? route_layout::colour(t) : "#000000";
            for (const auto& d : l.deaths) {
                double cx = p.px(d.x), cy = p.py(d.y);
                add("<path d=\"M" + number(cx - 5) + "," + number(cy - 5) + " L" + number(cx + 5) + "," + number(cy + 5) + " M" +
                    number(cx - 5) + "," + number(cy + 5) + " L" + number(cx + 5) + "," + number(cy - 5) + "\" stroke=\"" + ink +
                    "\" stroke-width=\"2\"/>");
                mark(t, cx, cy, 6);
            }
            for (const auto& f : l.frags) {
                // a diamond where the player made a frag
                double cx = p.px(f.x), cy = p.py(f.y);
                add("<path d=\"M" + number(cx) + "," + number(cy - 5) + " L" + number(cx + 5) + "," + number(cy) + " L" + number(cx) + "," +
                    number(cy + 5) + " L" + number(cx - 5) + "," + number(cy) + " Z\" fill=\"" + ink + "\" stroke=\"white\"/>");
                mark(t, cx, cy, 6);
            }
        }
        // the numbers of the tracks where they start, then the play time every ten seconds
        if (numbered)
            for (size_t t : p.tracks) {
                const auto& first = layout.tracks[t].route->samples.front();
                place_label(t, p.px(first.x), p.py(first.y), std::to_string(layout.tracks[t].shown_number), 11, nullptr);
            }
        for (size_t t : p.tracks)
            for (const auto& s : layout.tracks[t].route->samples)
                if (s.time % 100 == 0) place_label(t, p.px(s.x), p.py(s.y), minutes_seconds(s.time), label_font, "#333333");
        // the scale bar: a round length near a fifth of the frame
        double units = round_step((p.frame_width - 2 * p.pad) / 5 / p.scale);
        double bar_y = p.top + p.frame_height + 16;
        add("<path d=\"M" + number(p.left) + "," + number(bar_y) + " h" + number(units * p.scale) +
            "\" stroke=\"#000000\" stroke-width=\"2\"/>");
        add("<text x=\"" + number(p.left + units * p.scale + 6) + "\" y=\"" + number(bar_y + 4) + "\">" + whole(units) + " units</text>");
    }

    // speed over play time
    add("<text x=\"" + number(margin) + "\" y=\"" + number(layout.charts_title_y) +
        "\" font-size=\"13\">Horizontal speed (units a second) over play time</text>");
    for (size_t c = 0; c < layout.charts.size(); ++c) {
        const auto& chart = layout.charts[c];
        const bool last_chart = c + 1 == layout.charts.size();
        if (!chart.title.empty())
            add("<text x=\"" + number(margin) + "\" y=\"" + number(chart.top - 4) + "\" font-size=\"11\">" + xml_text(chart.title) + "</text>");
        // a small chart has zero and its highest grid line only
        const bool small = chart.height < chart_height;
        double step = small ? layout.speed_step * std::floor(layout.fastest / layout.speed_step + 1e-9) : layout.speed_step;
        for (double v = 0; v <= layout.fastest + 1e-9; v += step) {
            add("<path d=\"M" + number(margin) + "," + number(chart.sy(v, layout.fastest)) + " h" + number(inner) + "\" stroke=\"#dddddd\"/>");
            add("<text x=\"" + number(margin - 6) + "\" y=\"" + number(chart.sy(v, layout.fastest) + 4) +
                "\" text-anchor=\"end\" font-size=\"10\">" + whole(v) + "</text>");
        }
        for (tenths t = 0; t <= layout.longest; t += layout.time_step) {
            add("<path d=\"M" + number(layout.tx(t)) + "," + number(chart.top) + " v" + number(chart.height) + "\" stroke=\"#dddddd\"/>");
            if (last_chart)
                add("<text x=\"" + number(layout.tx(t)) + "\" y=\"" + number(chart.top + chart.height + 14) +
                    "\" text-anchor=\"middle\" font-size=\"10\">" + minutes_seconds(t) + "</text>");
        }
        add("<rect x=\"" + number(margin) + "\" y=\"" + number(chart.top) + "\" width=\"" + number(inner) + "\" height=\"" +
            number(chart.height) + "\" fill=\"none\" stroke=\"#888888\"/>");
        for (size_t t = 0; t < layout.tracks.size(); ++t) {
            const auto& track = layout.tracks[t];
            if (track.chart != c) continue;
            const auto& samples = track.route->samples;
            if (track.level_number > 1) {
                // a level change
                add("<path d=\"M" + number(layout.tx(samples.front().time)) + "," + number(chart.top) + " v" + number(chart.height) +
                    "\" stroke=\"" + route_layout::colour(t) + "\" stroke-dasharray=\"4,4\" stroke-width=\"1\"/>");
            }
            // in a chart of its own a demo's line needs no dashes to be told apart
            std::string points;
            for (const auto& s : samples) add_point(points, layout.tx(s.time), chart.sy(s.speed, layout.fastest));
            add("<polyline fill=\"none\" " + (small ? std::string("stroke=\"") + route_layout::colour(t) + "\"" : stroke(t)) +
                " stroke-width=\"1.2\" points=\"" + points + "\"/>");
        }
    }

    // the legend
    for (const auto& entry : layout.legend) {
        if (entry.has_track)
            add("<path d=\"M" + number(margin) + "," + number(entry.y - 4) + " h24\" " + stroke(entry.track) + " stroke-width=\"3\"/>");
        else
            add("<path d=\"M" + number(margin) + "," + number(entry.y - 4) + " h24\" stroke=\"#999999\" stroke-width=\"1\"/>");
        double text_x = margin + legend_text_x;
        if (numbered) {
            if (entry.has_track)
                add("<text x=\"" + number(text_x) + "\" y=\"" + number(entry.y) + "\">" +
                    std::to_string(layout.tracks[entry.track].shown_number) + "</text>");
            text_x += legend_number_room;
        }
        for (size_t k = 0; k < entry.lines.size(); ++k)
            add("<text x=\"" + number(text_x) + "\" y=\"" + number(entry.y + legend_line * static_cast<double>(k)) + "\">" +
                xml_text(entry.lines[k]) + "</text>");
    }
    const std::string w = whole(route_layout::width), h = whole(layout.height);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" + body + "</svg>\n";
}

}  // namespace vorlix
