#include "report/route.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "report/json.hpp"

namespace vorlix {

namespace {
// The wire has eighths of a unit for the player's origin and velocity.
constexpr double eighth = 1.0 / 8.0;
// A step longer than this from one frame to the next is a teleport or a respawn: no line.
constexpr double longest_step = 256.0;

// Colours that viewers with any colour vision tell apart (Okabe and Ito); more demos take them
// again with dashes.
constexpr const char* palette[] = {"#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7", "#000000"};
constexpr const char* dashes[] = {"", "8,4", "2,3", "10,3,2,3"};

std::string whole(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    if (s == "-0.0") s = "0.0";
    return s;
}

// A text of a demo or a file name in XML: markup characters escaped, the bytes of names that
// are not UTF-8 as the characters U+0080 to U+00FF, control bytes as spaces.
std::string xml_text(const std::string& raw) {
    std::string text = is_utf8(raw) ? raw : latin1_as_utf8(raw);
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c < 32 ? ' ' : static_cast<char>(c));
        }
    }
    return out;
}

std::string stroke(size_t demo) {
    std::string s = std::string("stroke=\"") + palette[demo % 8] + "\"";
    const char* dash = dashes[(demo / 8) % 4];
    if (*dash) s += std::string(" stroke-dasharray=\"") + dash + "\"";
    return s;
}

std::string minutes_seconds(tenths t) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", t / 600, t / 10 % 60);
    return text;
}

// A round length for a scale bar or a grid step near `about`.
double round_step(double about) {
    double p = std::pow(10.0, std::floor(std::log10(about > 0 ? about : 1)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= about) return m * p;
    return 10 * p;
}

// "x,y" after the points so far.
void add_point(std::string& points, double x, double y) {
    if (!points.empty()) points.push_back(' ');
    points.append(number(x)).append(",").append(number(y));
}

struct box {
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    void add(double x, double y) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    bool empty() const { return min_x > max_x; }
};
}  // namespace

route_collector::level_route& route_collector::current() {
    if (levels_.empty()) levels_.emplace_back();
    return levels_.back();
}

void route_collector::take(const demo_event& e) {
    if (e.type == event_type::level) {
        levels_.emplace_back();
        levels_.back().map.assign(e.text.data(), e.text.size());
    } else if (e.type == event_type::death && !current().samples.empty()) {
        current().deaths.push_back(current().samples.back());
    }
}

void route_collector::take_player(const demo_event& at, const plinfo& player) {
    double vx = player.velocity[0] * eighth, vy = player.velocity[1] * eighth;
    current().samples.push_back({at.time, player.origin[0] * eighth, player.origin[1] * eighth, std::sqrt(vx * vx + vy * vy)});
    duration_ = std::max(duration_, at.time + 1);
}

bool route_collector::has_player() const {
    return std::any_of(levels_.begin(), levels_.end(), [](const level_route& l) { return !l.samples.empty(); });
}

std::string route_svg(const std::vector<route_collector>& demos) {
    constexpr double width = 960, margin = 50, inner = width - 2 * margin;
    std::string body;
    auto add = [&body](const std::string& s) { body += s + "\n"; };

    // a panel for each map, in the order the maps come
    std::vector<std::string> maps;
    for (const auto& d : demos)
        for (const auto& l : d.levels())
            if (!l.samples.empty() && std::find(maps.begin(), maps.end(), l.map) == maps.end()) maps.push_back(l.map);
    double y = 40;
    add("<text x=\"" + number(margin) + "\" y=\"24\" font-size=\"16\">Route seen from above, and speed</text>");
    for (const auto& map : maps) {
        box b;
        for (const auto& d : demos)
            for (const auto& l : d.levels())
                if (l.map == map)
                    for (const auto& s : l.samples) b.add(s.x, s.y);
        // a route that hardly moves is drawn in the middle of a room of 512 units
        double dx = std::max(b.max_x - b.min_x, 512.0), dy = std::max(b.max_y - b.min_y, 512.0);
        const double min_x = (b.min_x + b.max_x - dx) / 2, max_y = (b.min_y + b.max_y + dy) / 2;
        // one scale on both axes, the panel as high as the map is deep, within bounds
        double scale = std::min(inner / dx, 600.0 / dy);
        double panel_w = dx * scale, panel_h = dy * scale;
        double left = margin + (inner - panel_w) / 2, top = y + 24;
        auto px = [&](double gx) { return left + (gx - min_x) * scale; };
        auto py = [&](double gy) { return top + (max_y - gy) * scale; };
        add("<text x=\"" + number(margin) + "\" y=\"" + number(y + 14) + "\" font-size=\"13\">" + xml_text(map) + "</text>");
        add("<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(panel_w) + "\" height=\"" +
            number(panel_h) + "\" fill=\"none\" stroke=\"#bbbbbb\"/>");
        for (size_t k = 0; k < demos.size(); ++k) {
            for (const auto& l : demos[k].levels()) {
                if (l.map != map || l.samples.empty()) continue;
                // broken where the player jumps
                std::string points;
                auto flush = [&] {
                    if (!points.empty())
                        add("<polyline fill=\"none\" " + stroke(k) + " stroke-width=\"1.5\" points=\"" + points + "\"/>");
                    points.clear();
                };
                for (size_t i = 0; i < l.samples.size(); ++i) {
                    const auto& s = l.samples[i];
                    if (i > 0 && std::hypot(s.x - l.samples[i - 1].x, s.y - l.samples[i - 1].y) > longest_step) flush();
                    add_point(points, px(s.x), py(s.y));
                }
                flush();
                // a tick every second, the time every ten
                for (const auto& s : l.samples) {
                    if (s.time % 10 != 0) continue;
                    add("<circle cx=\"" + number(px(s.x)) + "\" cy=\"" + number(py(s.y)) + "\" r=\"1.5\" fill=\"" + palette[k % 8] + "\"/>");
                    if (s.time % 100 == 0)
                        add("<text x=\"" + number(px(s.x) + 4) + "\" y=\"" + number(py(s.y) - 4) + "\" font-size=\"9\">" +
                            minutes_seconds(s.time) + "</text>");
                }
                const auto& first = l.samples.front();
                const auto& last = l.samples.back();
                add("<circle cx=\"" + number(px(first.x)) + "\" cy=\"" + number(py(first.y)) + "\" r=\"4\" fill=\"white\" " + stroke(k) +
                    " stroke-width=\"2\"/>");
                add("<rect x=\"" + number(px(last.x) - 4) + "\" y=\"" + number(py(last.y) - 4) + "\" width=\"8\" height=\"8\" fill=\"" +
                    palette[k % 8] + "\"/>");
                for (const auto& d : l.deaths) {
                    double cx = px(d.x), cy = py(d.y);
                    add("<path d=\"M" + number(cx - 5) + "," + number(cy - 5) + " L" + number(cx + 5) + "," + number(cy + 5) + " M" +
                        number(cx - 5) + "," + number(cy + 5) + " L" + number(cx + 5) + "," + number(cy - 5) + "\" stroke=\"#000000\" stroke-width=\"2\"/>");
                }
            }
        }
        // the scale bar: a round length near a fifth of the panel
        double units = round_step(panel_w / 5 / scale);
        double bar_y = top + panel_h + 16;
        add("<path d=\"M" + number(left) + "," + number(bar_y) + " h" + number(units * scale) + "\" stroke=\"#000000\" stroke-width=\"2\"/>");
        add("<text x=\"" + number(left + units * scale + 6) + "\" y=\"" + number(bar_y + 4) + "\">" + whole(units) +
            " units</text>");
        y = bar_y + 24;
    }

    // speed over play time, every demo on one pair of axes
    tenths longest = 1;
    double fastest = 100;  // a scale for a player that stands still too
    for (const auto& d : demos) {
        longest = std::max(longest, d.duration());
        for (const auto& l : d.levels())
            for (const auto& s : l.samples) fastest = std::max(fastest, s.speed);
    }
    const double chart_top = y + 24, chart_h = 200;
    auto tx = [&](tenths t) { return margin + inner * static_cast<double>(t) / static_cast<double>(longest); };
    auto sy = [&](double v) { return chart_top + chart_h - chart_h * v / fastest; };
    add("<text x=\"" + number(margin) + "\" y=\"" + number(y + 14) + "\" font-size=\"13\">Horizontal speed (units a second) over play time</text>");
    double speed_step = round_step(fastest / 5);
    for (double v = 0; v <= fastest + 1e-9; v += speed_step) {
        add("<path d=\"M" + number(margin) + "," + number(sy(v)) + " h" + number(inner) + "\" stroke=\"#dddddd\"/>");
        add("<text x=\"" + number(margin - 6) + "\" y=\"" + number(sy(v) + 4) + "\" text-anchor=\"end\" font-size=\"10\">" +
            whole(v) + "</text>");
    }
    tenths time_step = static_cast<tenths>(round_step(static_cast<double>(longest) / 8 / 10) * 10);
    if (time_step < 10) time_step = 10;
    for (tenths t = 0; t <= longest; t += time_step) {
        add("<path d=\"M" + number(tx(t)) + "," + number(chart_top) + " v" + number(chart_h) + "\" stroke=\"#dddddd\"/>");
        add("<text x=\"" + number(tx(t)) + "\" y=\"" + number(chart_top + chart_h + 14) + "\" text-anchor=\"middle\" font-size=\"10\">" +
            minutes_seconds(t) + "</text>");
    }
    add("<rect x=\"" + number(margin) + "\" y=\"" + number(chart_top) + "\" width=\"" + number(inner) + "\" height=\"" + number(chart_h) +
        "\" fill=\"none\" stroke=\"#888888\"/>");
    for (size_t k = 0; k < demos.size(); ++k) {
        bool first_level = true;
        for (const auto& l : demos[k].levels()) {
            if (l.samples.empty()) continue;
            if (!first_level) {
                // a level change
                add("<path d=\"M" + number(tx(l.samples.front().time)) + "," + number(chart_top) + " v" + number(chart_h) + "\" " +
                    stroke(k) + " stroke-dasharray=\"4,4\" stroke-width=\"1\"/>");
            }
            first_level = false;
            std::string points;
            for (const auto& s : l.samples) add_point(points, tx(s.time), sy(s.speed));
            add("<polyline fill=\"none\" " + stroke(k) + " stroke-width=\"1.2\" points=\"" + points + "\"/>");
        }
    }

    // the legend
    double legend_y = chart_top + chart_h + 40;
    for (size_t k = 0; k < demos.size(); ++k) {
        const auto& d = demos[k];
        std::string maps_of;
        for (const auto& l : d.levels())
            if (!l.map.empty() && maps_of.find(l.map) == std::string::npos) {
                if (!maps_of.empty()) maps_of.append(", ");
                maps_of.append(l.map);
            }
        std::string what = d.has_player() ? maps_of + ", " + time_text(d.duration()) : maps_of + ", no player";
        add("<path d=\"M" + number(margin) + "," + number(legend_y - 4) + " h24\" " + stroke(k) + " stroke-width=\"3\"/>");
        add("<text x=\"" + number(margin + 32) + "\" y=\"" + number(legend_y) + "\">" + xml_text(d.filename()) + ": " + xml_text(what) +
            "</text>");
        legend_y += 18;
    }
    double height = legend_y + 10;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           whole(width) + "\" height=\"" + whole(std::ceil(height)) +
           "\" viewBox=\"0 0 " + whole(width) + " " +
           whole(std::ceil(height)) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" + body + "</svg>\n";
}

}  // namespace vorlix
