// -route: the player's route and speed as an SVG picture that a real renderer draws.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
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

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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
    // x to the right, y up, one scale for both: the panel of 860 by 600 at (50, 64)
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    for (const auto& f : decoded.frames) {
        min_x = std::min(min_x, f.player.origin(0) / 8.0), max_x = std::max(max_x, f.player.origin(0) / 8.0);
        min_y = std::min(min_y, f.player.origin(1) / 8.0), max_y = std::max(max_y, f.player.origin(1) / 8.0);
    }
    double scale = std::min(860 / (max_x - min_x), 600 / (max_y - min_y));
    double left = 50 + (860 - (max_x - min_x) * scale) / 2;
    for (size_t k = 0; k < drawn.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(drawn[k].first, left + (decoded.frames[k].player.origin(0) / 8.0 - min_x) * scale, 0.051);
        EXPECT_NEAR(drawn[k].second, 64 + (max_y - decoded.frames[k].player.origin(1) / 8.0) * scale, 0.051);
    }
    // speed: the length of the horizontal velocity, 160 and -90 units a second
    auto speed = points_of(lines[1]);
    ASSERT_EQ(speed.size(), decoded.frames.size());
    EXPECT_NE(r.out.find("w.dm2: The Square, 0:03.0"), std::string::npos);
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
}
