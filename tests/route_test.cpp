// -route: the player's route and speed as an SVG picture that a real renderer draws.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <set>
#include <sstream>

#include "support/browser.hpp"
#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/recording_builder.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

bool has_renderer() { return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0; }

// A walk across a room, with a velocity in each frame.
bytes walker(int first, int frames, int shift) {
    std::vector<bytes> blocks = {block({serverdata("baseq2", 0, "The Square"), configstring(33, "maps/square.bsp")})};
    for (int k = 0; k < frames; ++k) {
        int x = shift + k * 25, y = k * 20;
        bytes fields = cat({s16(x * 8), s16(y * 8), s16(0), s16(160 * 8), s16(-90 * 8), s16(0)});
        blocks.push_back(block({frame(first + k, k == 0 ? -1 : first + k - 1), playerinfo(0x0002 | 0x0004, fields, (1u << 1), {100}),
                                packetentities({})}));
    }
    bytes out;
    for (const auto& b : blocks) out = cat({out, b});
    return cat({out, end_marker()});
}

// "x,y x,y ..." as numbers.
std::vector<std::pair<double, double>> points_of(const std::string& polyline) {
    std::vector<std::pair<double, double>> points;
    std::istringstream in(polyline);
    std::string point;
    while (in >> point) {
        size_t comma = point.find(',');
        points.push_back({std::stod(point.substr(0, comma)), std::stod(point.substr(comma + 1))});
    }
    return points;
}

// The points of every polyline, in order.
std::vector<std::string> polylines(const std::string& svg) {
    std::vector<std::string> found;
    for (size_t at = svg.find("<polyline "); at != std::string::npos; at = svg.find("<polyline ", at + 1)) {
        size_t start = svg.find("points=\"", at) + 8;
        found.push_back(svg.substr(start, svg.find('"', start) - start));
    }
    return found;
}

// The frames of the map panels (x, y, width, height), in order.
struct panel {
    double x, y, width, height;
};
std::vector<panel> rects_of(const std::string& svg, const std::string& colour) {
    std::vector<panel> found;
    for (size_t at = svg.find("<rect x="); at != std::string::npos; at = svg.find("<rect x=", at + 1)) {
        std::string element = svg.substr(at, svg.find('>', at) - at);
        if (element.find("stroke=\"" + colour + "\"") == std::string::npos) continue;
        auto attribute = [&](const std::string& name) {
            size_t start = element.find(" " + name + "=\"") + name.size() + 3;
            return std::stod(element.substr(start, element.find('"', start) - start));
        };
        found.push_back({attribute("x"), attribute("y"), attribute("width"), attribute("height")});
    }
    return found;
}
std::vector<panel> panels_of(const std::string& svg) { return rects_of(svg, "#bbbbbb"); }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

namespace {

// How a test walker's player is sent.
enum class sent { velocity, position_only, frozen_in_place };

// A walk of frames frames on map, 25 units to the right and 20 up a frame; or, frozen, a
// player that stands still with the velocity it had when it froze.
bytes walk_on(const std::string& map, int frames, sent how, int first = 1, int shift = 0, int print_at = -1) {
    std::vector<bytes> blocks = {block({serverdata("baseq2", 0, map), configstring(33, "maps/m.bsp")})};
    for (int k = 0; k < frames; ++k) {
        int x = how == sent::frozen_in_place ? 100 : k * 25, y = how == sent::frozen_in_place ? 100 : k * 20 + shift;
        bytes player;
        if (how == sent::velocity)
            player = playerinfo(0x0002 | 0x0004, cat({s16(x * 8), s16(y * 8), s16(0), s16(250 * 8), s16(200 * 8), s16(0)}), 1u << 1, {100});
        else if (how == sent::position_only)
            player = playerinfo(0x0002, cat({s16(x * 8), s16(y * 8), s16(0)}), 1u << 1, {100});
        else
            player = playerinfo(0x0001 | 0x0002 | 0x0004, cat({u8(4), s16(x * 8), s16(y * 8), s16(0), s16(300 * 8), s16(0), s16(0)}),
                                1u << 1, {100});
        if (k == print_at)
            blocks.push_back(block({frame(first + k, k == 0 ? -1 : first + k - 1), player, packetentities({}), print(2, "the flag is taken\n")}));
        else
            blocks.push_back(block({frame(first + k, k == 0 ? -1 : first + k - 1), player, packetentities({})}));
    }
    bytes out;
    for (const auto& b : blocks) out = cat({out, b});
    return cat({out, end_marker()});
}

// The labels of the time axis below the speed charts, in seconds.
std::vector<int> time_axis(const std::string& svg) {
    std::vector<int> seconds;
    const std::string mark = "text-anchor=\"middle\" font-size=\"10\">";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        std::string label = svg.substr(at + mark.size(), svg.find('<', at) - at - mark.size());
        seconds.push_back(std::stoi(label.substr(0, label.find(':'))) * 60 + std::stoi(label.substr(label.find(':') + 1)));
    }
    return seconds;
}

// The texts of the legend: the text elements after the last chart's frame.
std::vector<std::string> legend_lines(const std::string& svg) {
    std::vector<std::string> lines;
    size_t from = svg.rfind("stroke=\"#888888\"");
    for (size_t at = svg.find("<text x=", from); at != std::string::npos; at = svg.find("<text x=", at + 1)) {
        size_t start = svg.find('>', at) + 1;
        lines.push_back(svg.substr(start, svg.find("</text>", start) - start));
    }
    return lines;
}

// A page that holds a picture inline and measures it as a browser draws it: where each text
// ends, and whether two time labels meet.
std::string measuring_page(const std::string& svg) {
    return "<!DOCTYPE html><html><body>" + svg.substr(svg.find("<svg")) + R"(<pre id="out"></pre><script>
var svg = document.querySelector("svg"), out = [], right = 0, left = 1e9, meeting = 0, outside = 0, labels = [];
var frames = Array.prototype.filter.call(svg.querySelectorAll("rect"), function (r) { return r.getAttribute("stroke") === "#bbbbbb"; })
  .map(function (r) { return r.getBBox(); });
svg.querySelectorAll("text").forEach(function (t) {
  var b = t.getBBox();
  right = Math.max(right, b.x + b.width);
  left = Math.min(left, b.x);
  if (t.getAttribute("font-size") === "9") labels.push(b);
});
var crosses = Array.prototype.filter.call(svg.querySelectorAll("path"), function (p) {
  return p.getAttribute("stroke-width") === "2" && (p.getAttribute("d").match(/M/g) || []).length === 2;
}).map(function (p) { return p.getBBox(); });
var onMarks = 0;
labels.forEach(function (a) {
  crosses.forEach(function (b) {
    if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) ++onMarks;
  });
});
labels.forEach(function (a, i) {
  labels.slice(i + 1).forEach(function (b) {
    if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) ++meeting;
  });
  var inside = frames.some(function (f) { return a.x >= f.x && a.x + a.width <= f.x + f.width && a.y >= f.y && a.y + a.height <= f.y + f.height; });
  if (!inside) ++outside;
});
document.getElementById("out").textContent = "labels=" + labels.length + " right=" + Math.ceil(right) + " left=" + Math.floor(left) +
  " meeting=" + meeting + " outside=" + outside + " width=" + svg.getAttribute("width") + " on_marks=" + onMarks;
</script></body></html>)";
}

// "name=value" of the measuring page's line.
int measured(const std::string& dom, const std::string& name) {
    size_t at = dom.find(" " + name + "=");
    if (name == "labels") at = dom.find("labels=");
    else if (at != std::string::npos) ++at;
    if (at == std::string::npos) return -1;
    return std::stoi(dom.substr(at + name.size() + 1));
}

// As a browser draws the picture: no text past either side, more than least time labels, none
// on another or outside its panel.
void expect_drawn_cleanly(const std::string& svg, const scratch_dir& dir, int least_labels) {
    harness::write_text(dir.file("measure.html"), measuring_page(svg));
    std::string dom = harness::browser_dom(dir.file("measure.html"), dir.path());
    EXPECT_GT(measured(dom, "labels"), least_labels) << dom;
    EXPECT_LE(measured(dom, "right"), 960) << dom;
    EXPECT_GE(measured(dom, "left"), 0) << dom;
    EXPECT_EQ(measured(dom, "meeting"), 0) << dom;
    EXPECT_EQ(measured(dom, "outside"), 0) << dom;
}

}  // namespace

TEST(route, the_points_are_the_players_origins_on_one_scale) {
    scratch_dir dir;
    bytes demo_bytes = walker(1, 30, 0);
    harness::write_file(dir.file("w.dm2"), demo_bytes);
    auto r = run_vorlix({"-route", "w.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // the route of the one level, its speed: two polylines
    auto lines = polylines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    auto drawn = points_of(lines[0]);
    reader::decoded_demo decoded = reader::decode(demo_bytes);
    ASSERT_EQ(drawn.size(), decoded.frames.size());
    // x to the right, y up, one scale for both: each point is where the first one and the scale
    // of the last put it
    auto origin = [&](size_t k, int axis) { return decoded.frames[k].player.origin(axis) / 8.0; };
    const size_t last = drawn.size() - 1;
    const double scale = (drawn[last].first - drawn[0].first) / (origin(last, 0) - origin(0, 0));
    ASSERT_GT(scale, 0);
    const panel frame = panels_of(r.out).at(0);
    for (size_t k = 0; k < drawn.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(drawn[k].first, drawn[0].first + (origin(k, 0) - origin(0, 0)) * scale, 0.11);
        EXPECT_NEAR(drawn[k].second, drawn[0].second - (origin(k, 1) - origin(0, 1)) * scale, 0.11);
        // inside the frame, with room around the route
        EXPECT_GE(drawn[k].first, frame.x + 10);
        EXPECT_LE(drawn[k].first, frame.x + frame.width - 10);
        EXPECT_GE(drawn[k].second, frame.y + 10);
        EXPECT_LE(drawn[k].second, frame.y + frame.height - 10);
    }
    // speed: the length of the horizontal velocity, 160 and -90 units a second
    auto speed = points_of(lines[1]);
    ASSERT_EQ(speed.size(), decoded.frames.size());
    EXPECT_NE(r.out.find("w.dm2: The Square, 0:03.0"), std::string::npos);
    EXPECT_EQ(r.out.find("speed from the moves"), std::string::npos);
    EXPECT_NE(r.out.find(">0:00</text>"), std::string::npos);
    // the same speed in every frame: one height, and the times one after another
    for (size_t k = 1; k < speed.size(); ++k) {
        EXPECT_EQ(speed[k].second, speed[0].second);
        EXPECT_GT(speed[k].first, speed[k - 1].first);
    }
    // the same bytes every time
    EXPECT_EQ(run_vorlix({"-route", "w.dm2"}, dir.path()).out, r.out);
}

TEST(route, two_demos_of_one_map_share_a_panel_and_a_server_demo_draws_nothing) {
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), walker(1, 40, 0));
    harness::write_file(dir.file("b.dm2"), walker(100, 25, 300));
    harness::write_file(dir.file("other.dm2"), sample_game({50, 10, 1, true}));
    harness::write_file(dir.file("server.dm2"), demo({block({serverdata("baseq2", -1, "The Square")}),
                                                      block({frame(1, -1), packetentities({entity(0x1, 3, s16(8))})})}));
    auto r = run_vorlix({"-route", "a.dm2", "b.dm2", "other.dm2", "server.dm2", "-o", "r.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = harness::read_text(dir.file("r.svg"));
    // a panel for each map: the square (both walks) and the sample's
    EXPECT_EQ(count(svg, "stroke=\"#bbbbbb\""), 2u);
    EXPECT_EQ(polylines(svg).size(), 6u);  // three routes, three speeds
    EXPECT_NE(svg.find("stroke=\"#E69F00\""), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#56B4E9\""), std::string::npos);
    EXPECT_NE(svg.find("server.dm2: The Square, no player"), std::string::npos);
    if (!has_renderer()) GTEST_SKIP() << "rsvg-convert is not installed";
    auto rendered = run_vorlix({"-route", "a.dm2", "b.dm2", "other.dm2", "server.dm2"}, dir.path());
    harness::write_text(dir.file("again.svg"), rendered.out);
    std::string command = "rsvg-convert " + dir.file("r.svg") + " -o " + dir.file("r.png") + " 2>" + dir.file("errors");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(harness::read_text(dir.file("errors")), "");
    EXPECT_GT(harness::read_file(dir.file("r.png")).size(), 1000u);
    EXPECT_EQ(rendered.out, svg);
}

TEST(route, the_picture_of_the_readme_is_what_the_sample_gives) {
    auto r = run_vorlix({"-route", "examples/sample.dm2"}, VORLIX_SOURCE_DIR);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, harness::read_text(std::string(VORLIX_SOURCE_DIR) + "/doc/route-sample.svg"));
}

TEST(route, real_demos_render) {
    auto demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    if (!has_renderer()) GTEST_SKIP() << "rsvg-convert is not installed";
    scratch_dir dir;
    std::vector<std::string> args = {"-route"};
    for (const auto& d : demos) args.push_back(d);
    args.insert(args.end(), {"-o", dir.file("all.svg")});
    auto r = run_vorlix(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string command = "rsvg-convert " + dir.file("all.svg") + " -o " + dir.file("all.png") + " 2>" + dir.file("errors");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(harness::read_text(dir.file("errors")), "");
    if (!harness::has_browser()) GTEST_SKIP() << "chromium is not installed";
    expect_drawn_cleanly(harness::read_text(dir.file("all.svg")), dir, 100);
}


TEST(route, time_axis_steps_are_whole_seconds_or_minutes) {
    scratch_dir dir;
    const std::vector<int> whole_steps = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    // play times of 3 s, 70 s, 6:40, and 33 minutes
    for (int frames : {30, 700, 4000, 20000}) {
        SCOPED_TRACE(frames);
        harness::write_file(dir.file("w.dm2"), walk_on("The Square", frames, sent::velocity));
        auto r = run_vorlix({"-route", "w.dm2"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        auto axis = time_axis(r.out);
        ASSERT_GE(axis.size(), 3u);
        EXPECT_LE(axis.size(), 11u);
        EXPECT_EQ(axis[0], 0);
        const int step = axis[1] - axis[0];
        EXPECT_NE(std::find(whole_steps.begin(), whole_steps.end(), step), whole_steps.end()) << step;
        for (size_t k = 1; k < axis.size(); ++k) EXPECT_EQ(axis[k] - axis[k - 1], step);
    }
    // on the boundary: at most ten steps, so 109.9 s still takes steps of 10 s and 110 s of 15
    for (const auto& [frames, step] : std::vector<std::pair<int, int>>{{1099, 10}, {1100, 15}}) {
        SCOPED_TRACE(frames);
        harness::write_file(dir.file("w.dm2"), walk_on("The Square", frames, sent::velocity));
        auto axis = time_axis(run_vorlix({"-route", "w.dm2"}, dir.path()).out);
        ASSERT_GE(axis.size(), 2u);
        EXPECT_EQ(axis[1] - axis[0], step);
        EXPECT_EQ(axis.back(), step == 10 ? 100 : 105);
    }
}

TEST(route, speed_comes_from_the_moves_where_the_demo_sends_no_velocity) {
    scratch_dir dir;
    // 25 and 20 units a tenth: the velocity the walk with velocities sends, 320 units a second
    harness::write_file(dir.file("velocity.dm2"), walk_on("The Square", 40, sent::velocity));
    harness::write_file(dir.file("moves.dm2"), walk_on("The Square", 40, sent::position_only));
    harness::write_file(dir.file("frozen.dm2"), walk_on("The Square", 40, sent::frozen_in_place));
    auto speed_of = [&](const char* name, std::string* svg = nullptr) {
        auto r = run_vorlix({"-route", name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        auto lines = polylines(r.out);
        EXPECT_EQ(lines.size(), 2u);
        if (svg) *svg = r.out;
        return lines.size() == 2 ? points_of(lines[1]) : std::vector<std::pair<double, double>>{};
    };
    std::string svg;
    auto sent_speed = speed_of("velocity.dm2");
    auto moved_speed = speed_of("moves.dm2", &svg);
    EXPECT_NE(svg.find("moves.dm2: The Square, 0:04.0 (speed from the moves)"), std::string::npos);
    // every frame as fast as the velocity says, the first too
    ASSERT_EQ(moved_speed.size(), sent_speed.size());
    for (size_t k = 0; k < sent_speed.size(); ++k) EXPECT_NEAR(moved_speed[k].second, sent_speed[k].second, 0.2) << k;
    // a frozen player's velocity is the one it had: what counts is that it stands still
    auto frozen_speed = speed_of("frozen.dm2", &svg);
    EXPECT_EQ(svg.find("speed from the moves"), std::string::npos);
    const panel chart = rects_of(svg, "#888888").at(0);
    for (const auto& p : frozen_speed) EXPECT_EQ(p.second, chart.y + chart.height);
}

TEST(route, every_level_its_own_colour_and_a_legend_that_wraps) {
    scratch_dir dir;
    // twelve levels, the same map five times; a file name longer than the picture is wide
    std::vector<bytes> levels;
    for (int k = 0; k < 12; ++k)
        levels.push_back(walk_on(k % 2 == 0 ? "Terminal" : "Level " + std::to_string(k), 120, sent::velocity, 1, 300 * k));
    const std::string name = std::string(150, 'n') + ".dm2";
    harness::write_file(dir.file(name), harness::join_levels(levels));
    auto r = run_vorlix({"-route", name, "-o", "r.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = harness::read_text(dir.file("r.svg"));
    // a panel a map: "Terminal" holds the six even levels, told apart by their numbers
    EXPECT_EQ(panels_of(svg).size(), 7u);
    EXPECT_NE(svg.find(">Terminal \xE2\x80\x94 1, 3, 5, 7, 9, 11</text>"), std::string::npos);
    // the legend: an entry a level, each with its number, map and stroke of its own
    auto legend = legend_lines(svg);
    std::string all;
    for (const auto& line : legend) {
        all += line + " ";
        EXPECT_LE(line.size(), 110u) << line;  // 846 pixels of 12-pixel text
    }
    std::set<std::string> strokes;
    for (size_t at = svg.find(" h24\" stroke="); at != std::string::npos; at = svg.find(" h24\" stroke=", at + 1))
        strokes.insert(svg.substr(at, svg.find("stroke-width", at) - at));
    EXPECT_EQ(strokes.size(), 12u);
    for (int k = 1; k <= 12; ++k) EXPECT_NE(all.find("level " + std::to_string(k) + ": "), std::string::npos) << k;
    // the renderer draws it without a complaint
    if (has_renderer()) {
        std::string command = "rsvg-convert " + dir.file("r.svg") + " -o " + dir.file("r.png") + " 2>" + dir.file("errors");
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(harness::read_text(dir.file("errors")), "");
    }
    if (!harness::has_browser()) GTEST_SKIP() << "chromium is not installed";
    expect_drawn_cleanly(svg, dir, 12);
}

TEST(route, many_demos_have_a_speed_chart_each) {
    scratch_dir dir;
    std::vector<std::string> args = {"-route"};
    for (int k = 0; k < 5; ++k) {
        std::string name = "d" + std::to_string(k) + ".dm2";
        harness::write_file(dir.file(name), walk_on("The Square", 20 + 10 * k, sent::velocity));
        args.push_back(name);
    }
    // three share one chart; four and more have a small one each, named
    std::vector<std::string> three(args.begin(), args.begin() + 4);
    EXPECT_EQ(rects_of(run_vorlix(three, dir.path()).out, "#888888").size(), 1u);
    auto r = run_vorlix(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rects_of(r.out, "#888888").size(), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_NE(r.out.find("font-size=\"11\">d" + std::to_string(k) + ".dm2</text>"), std::string::npos);
    // one time axis, below the last
    EXPECT_EQ(time_axis(r.out).front(), 0);
    EXPECT_LE(time_axis(r.out).size(), 11u);
}

namespace {
// A page that drives a route page in a frame as a user would and writes what it saw.
const char driving_page[] = R"(<!DOCTYPE html><html><body><iframe id="f" src="page.html" width="1400" height="900"></iframe>
<pre id="out"></pre><script>
document.getElementById("f").addEventListener("load", function () {
  var d = this.contentDocument, w = this.contentWindow, out = [];
  function seen(name) {
    var shown = Array.prototype.filter.call(d.querySelectorAll("circle[data-marker]"), function (c) { return c.getAttribute("display") !== "none"; });
    out.push(name + " time=" + d.body.getAttribute("data-time") + " markers=" + shown.length +
             (shown.length ? " at=" + shown[0].getAttribute("cx") + "," + shown[0].getAttribute("cy") : "") +
             " play=" + d.getElementById("play").textContent + " now=" + d.getElementById("now").textContent.replace(/\n/g, "|"));
  }
  function key(k) { d.dispatchEvent(new w.KeyboardEvent("keydown", {key: k, bubbles: true})); }
  out.push("drawn=" + d.body.getAttribute("data-drawn"));
  var s = d.getElementById("slider");
  s.value = "SLIDER"; s.dispatchEvent(new w.Event("input"));
  seen("slider");
  key("ArrowRight"); seen("right");
  key("ArrowLeft"); key("ArrowLeft"); seen("left");
  key(" "); seen("space");
  key(" "); seen("again");
  // a click on a point of the third level's route: that point's moment
  var svg = d.querySelector("svg"), m = svg.getScreenCTM(), p = svg.createSVGPoint();
  p.x = CLICK_X; p.y = CLICK_Y;
  p = p.matrixTransform(m);
  svg.dispatchEvent(new w.MouseEvent("click", {clientX: p.x, clientY: p.y, bubbles: true}));
  seen("click");
  var links = d.querySelectorAll("#events a");
  out.push("links=" + links.length + " first=" + (links.length ? links[0].getAttribute("href") : ""));
  // a second of playing at five times from the start
  var rate = d.getElementById("rate");
  rate.value = "5";
  rate.dispatchEvent(new w.Event("change"));
  s.value = "0"; s.dispatchEvent(new w.Event("input"));
  key(" ");
  setTimeout(function () {
    seen("played");
    document.getElementById("out").textContent = out.join("\n") + "\n";
  }, 1000);
});
</script></body></html>)";

// The line of the driving page's report that starts with name (then a space or "=").
std::string report_line(const std::string& dom, const std::string& name) {
    for (size_t at = dom.find(name); at != std::string::npos; at = dom.find(name, at + 1)) {
        if (at == 0 || (dom[at - 1] != '\n' && dom[at - 1] != '>')) continue;
        char after = at + name.size() < dom.size() ? dom[at + name.size()] : 0;
        if (after == ' ' || after == '=') return dom.substr(at, dom.find('\n', at) - at);
    }
    return "";
}
}  // namespace

TEST(route_page, a_slider_moves_a_marker_and_shows_the_events_of_that_moment) {
    scratch_dir dir;
    // three levels on three maps; 2.5 s into the second, a print
    harness::write_file(dir.file("three.dm2"), harness::join_levels({walk_on("Alpha", 40, sent::velocity), walk_on("Beta", 50, sent::velocity, 1, 0, 25),
                                                                      walk_on("Gamma", 30, sent::position_only)}));
    auto r = run_vorlix({"-route", "three.dm2", "-o", "page.html"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string page = harness::read_text(dir.file("page.html"));
    // one page of its own: no file or address outside it
    for (const char* outside : {"src=", "<link", "url(", "@import", "https:"}) EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // an address only as the name of the picture's namespace
    for (size_t at = page.find("http:"); at != std::string::npos; at = page.find("http:", at + 1))
        EXPECT_EQ(page.compare(at, 26, "http://www.w3.org/2000/svg"), 0);
    // the picture inside it is the picture -route draws
    auto svg = run_vorlix({"-route", "three.dm2"}, dir.path()).out;
    EXPECT_NE(page.find(svg.substr(svg.find("<svg"))), std::string::npos);
    if (has_renderer()) {
        std::string command = "rsvg-convert " + dir.file("r.svg") + " -o " + dir.file("r.png") + " 2>" + dir.file("errors");
        EXPECT_EQ(run_vorlix({"-route", "three.dm2", "-o", "r.svg"}, dir.path()).status, 0);
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(harness::read_text(dir.file("errors")), "");
    }
    // any other name is the picture; .HTML is a page too
    EXPECT_EQ(run_vorlix({"-route", "three.dm2", "-o", "r.svg"}, dir.path()).status, 0);
    EXPECT_EQ(harness::read_text(dir.file("r.svg")), svg);
    EXPECT_EQ(run_vorlix({"-route", "three.dm2", "-o", "Page.HTML"}, dir.path()).status, 0);
    EXPECT_EQ(harness::read_text(dir.file("Page.HTML")), page);

    if (!harness::has_browser()) GTEST_SKIP() << "chromium is not installed";
    // the print's moment: level 1 has 40 frames, the print is in the 26th frame of level 2
    const int print_time = 40 + 25;
    std::string driver = driving_page;
    driver.replace(driver.find("SLIDER"), 6, std::to_string(print_time));
    // the 11th point of level 3's route, 10 frames into it
    auto gamma = points_of(polylines(svg).at(2));
    driver.replace(driver.find("CLICK_X"), 7, std::to_string(gamma.at(10).first));
    driver.replace(driver.find("CLICK_Y"), 7, std::to_string(gamma.at(10).second));
    harness::write_text(dir.file("drive.html"), driver);
    // in the browser's own time, which the second of playing takes and no more
    std::string dom = harness::browser_dom(dir.file("drive.html"), dir.path(), 3000);
    EXPECT_EQ(report_line(dom, "drawn"), "drawn=3") << dom;
    // the slider at the print: the marker on level 2's route, where that frame put the player
    auto beta = points_of(polylines(svg).at(1));
    char at[64];
    std::snprintf(at, sizeof at, "at=%g,%g", beta.at(25).first, beta.at(25).second);
    std::string slider = report_line(dom, "slider");
    EXPECT_NE(slider.find("time=" + std::to_string(print_time) + " markers=1 " + at + " play=Play now="), std::string::npos) << slider;
    EXPECT_NE(slider.find("print 2 \"the flag is taken\\x0a\""), std::string::npos) << slider;
    // a second on; two back; space plays, space again pauses
    EXPECT_NE(report_line(dom, "right").find("time=" + std::to_string(print_time + 10) + " "), std::string::npos) << dom;
    EXPECT_NE(report_line(dom, "left").find("time=" + std::to_string(print_time - 10) + " "), std::string::npos) << dom;
    EXPECT_NE(report_line(dom, "left").find("now=no event"), std::string::npos) << dom;
    EXPECT_NE(report_line(dom, "space").find("play=Pause"), std::string::npos) << dom;
    EXPECT_NE(report_line(dom, "again").find("play=Play"), std::string::npos) << dom;
    EXPECT_NE(report_line(dom, "click").find("time=" + std::to_string(40 + 50 + 10) + " "), std::string::npos) << dom;
    // five seconds of play time in one second at 5x, give or take a tick of the timer
    std::string played = report_line(dom, "played");
    ASSERT_NE(played.find("time="), std::string::npos) << dom;
    const int played_time = std::stoi(played.substr(played.find("time=") + 5));
    EXPECT_GE(played_time, 48) << played;
    EXPECT_LE(played_time, 52) << played;
    EXPECT_NE(played.find("play=Pause"), std::string::npos) << played;
    // every event a link to its moment
    EXPECT_NE(report_line(dom, "links").find("first=#t=0.0"), std::string::npos) << dom;
    // a link to a moment opens the page there
    std::string opened = harness::browser_dom(dir.file("page.html") + "#t=6.5", dir.path());
    EXPECT_NE(opened.find("data-time=\"65\""), std::string::npos);
    EXPECT_TRUE(harness::browser_screenshot(dir.file("page.html") + "#t=6.5", dir.file("page.png"), dir.path()));
    EXPECT_GT(harness::read_file(dir.file("page.png")).size(), 10000u);
}

TEST(route_page, the_duels_page_is_small_and_shows_its_end) {
    const std::string duel = harness::demos_dir().empty() ? "" : harness::demos_dir() + "/libq2-testduel.dm2";
    if (duel.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    scratch_dir dir;
    auto r = run_vorlix({"-route", duel, "-o", "duel.html"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(harness::read_file(dir.file("duel.html")).size(), 1000000u);
    if (!harness::has_browser()) GTEST_SKIP() << "chromium is not installed";
    std::string dom = harness::browser_dom(dir.file("duel.html") + "#t=314.8", dir.path());
    EXPECT_NE(dom.find("data-drawn=\"1\""), std::string::npos);
    EXPECT_NE(dom.find("print 2 \"claire wins, 4 to 2.\\x0a\""), std::string::npos);
}

TEST(route, a_demo_that_fails_leaves_the_picture_it_would_replace) {
    scratch_dir dir;
    harness::write_file(dir.file("a.dm2"), walk_on("The Square", 20, sent::velocity));
    bytes whole = walk_on("The Square", 20, sent::velocity);
    harness::write_file(dir.file("cut.dm2"), bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    for (const char* name : {"r.svg", "r.html"}) {
        SCOPED_TRACE(name);
        harness::write_text(dir.file(name), "the picture before");
        auto r = run_vorlix({"-route", "a.dm2", "cut.dm2", "-o", name}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cut.dm2"), std::string::npos) << r.err;
        EXPECT_EQ(harness::read_text(dir.file(name)), "the picture before");
    }
    // nothing new, no file half made
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2", "cut.dm2", "r.html", "r.svg"}));
    // a new name is not made either; with -keepgoing the picture has the demos that could be read
    EXPECT_EQ(run_vorlix({"-route", "a.dm2", "cut.dm2", "-o", "new.svg"}, dir.path()).status, 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2", "cut.dm2", "r.html", "r.svg"}));
    auto kept = run_vorlix({"-keepgoing", "-route", "a.dm2", "cut.dm2", "-o", "new.svg"}, dir.path());
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(harness::read_text(dir.file("new.svg")), run_vorlix({"-route", "a.dm2"}, dir.path()).out);
}

TEST(route, a_recordings_players_are_numbered_as_there_and_no_time_label_lies_on_anothers_marks) {
    using namespace build::recording;
    // alice (slot 0) walks along x for 70 seconds; bob (slot 1) stands far off, but half a
    // second after each tenth second comes to die where alice was at it
    auto dying = [](int slot, int x, int y) {
        bytes p = player_record(slot, x, y, 24);
        p[3] = 2;
        return p;
    };
    recording_builder r;
    r.block(serverdata("q2dm1", -1, frame_body({player_record(0, 0, 0, 24), player_record(1, 0, 2000, 24)}, {})));
    for (int f = 1; f < 700; ++f) {
        const bool dies = f % 100 == 5;
        r.block(frame_message({player_record(0, f, 0, 24), dies ? dying(1, f - 5, 0) : player_record(1, 0, 2000, 24)}, {}));
    }
    scratch_dir dir;
    harness::write_file(dir.file("m.mvd2"), r.finished());
    auto route = run_vorlix({"-route", "m.mvd2"}, dir.path());
    ASSERT_EQ(route.status, 0) << route.err;
    const std::string& svg = route.out;
    // the panel and the legend give 0 and 1, not 1 and 2
    EXPECT_NE(svg.find("\xE2\x80\x94 0, 1</text>"), std::string::npos);
    EXPECT_EQ(svg.find("\xE2\x80\x94 1, 2</text>"), std::string::npos);
    if (!harness::has_browser()) GTEST_SKIP() << "chromium is not installed";
    harness::write_text(dir.file("measure.html"), measuring_page(svg));
    const std::string dom = harness::browser_dom(dir.file("measure.html"), dir.path());
    EXPECT_EQ(measured(dom, "on_marks"), 0) << dom;
    EXPECT_EQ(measured(dom, "meeting"), 0) << dom;
}

TEST(route_page, the_list_opens_with_the_frags_and_without_the_clock_and_keeps_the_choice_in_the_address) {
    const std::string duel = harness::demos_dir().empty() ? "" : harness::demos_dir() + "/libq2-testduel.dm2";
    if (duel.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    scratch_dir dir;
    ASSERT_EQ(run_vorlix({"-route", duel, "-o", "duel.html"}, dir.path()).status, 0);
    if (!harness::has_browser()) GTEST_SKIP() << "chromium is not installed";
    auto count = [](const std::string& dom, const std::string& what) {
        size_t n = 0;
        for (size_t at = dom.find(what); at != std::string::npos; at = dom.find(what, at + 1)) ++n;
        return n;
    };
    // opened: the frags shown, the match clock's configstrings and the layouts not; the events
    // of the moment are of the kinds shown (the clock changes every second)
    const std::string dom = harness::browser_dom(dir.file("duel.html") + "#t=60", dir.path());
    EXPECT_GT(count(dom, "<li class=\"kind-frag\">"), 0u) << dom.substr(0, 2000);
    EXPECT_EQ(count(dom, "<li class=\"kind-frag\" style=\"display: none;\">"), 0u);
    EXPECT_EQ(count(dom, "<li class=\"kind-configstring\">"), 0u);
    EXPECT_GT(count(dom, "<li class=\"kind-configstring\" style=\"display: none;\">"), 300u);
    const size_t now = dom.find("id=\"now\"");
    ASSERT_NE(now, std::string::npos);
    EXPECT_EQ(dom.substr(now, dom.find("</", now) - now).find("configstring"), std::string::npos) << dom.substr(now, 400);
    // the address keeps the choice: a page opened with it shows what it says
    const std::string hiding = harness::browser_dom(dir.file("duel.html") + "#t=60&hide=frag", dir.path());
    EXPECT_EQ(count(hiding, "<li class=\"kind-frag\">"), 0u);
    EXPECT_GT(count(hiding, "<li class=\"kind-configstring\">"), 300u);
}

TEST(route, a_picture_or_page_that_cannot_be_written_whole_is_an_error_and_the_old_file_stays) {
    scratch_dir dir;
    // a picture of some 100 kB: the file size limit stops it at 50 kB
    harness::write_file(dir.file("a.dm2"), walker(1, 3000, 0));
    for (const char* name : {"r.svg", "r.html"}) {
        SCOPED_TRACE(name);
        harness::write_text(dir.file(name), "the picture before");
        auto r = run_vorlix({"-route", "a.dm2", "-o", name}, dir.path(), [] {
            struct rlimit limit = {50 * 1024, 50 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vorlix: could not write ") + name + ": File too large\n");
        EXPECT_EQ(harness::read_text(dir.file(name)), "the picture before");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dm2", "r.html", "r.svg"}));
    auto full = run_vorlix({"-route", "a.dm2", "-o", "/dev/full"}, dir.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "vorlix: could not write /dev/full: No space left on device\n");
}
