// -fov: entities behind the player's eye are left out of the written frames.

#include <gtest/gtest.h>

#include <cmath>

#include "delta/fov.hpp"
#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::rewrite;

namespace {

// A player at the origin looking along view_yaw, and entity 5 (model 7) at x, y.
bytes one_frame(int seq, int ref, int view_yaw, int kick_yaw, int x, int y, int model = 7) {
    bytes player = playerinfo(0x0100 | 0x0200, cat({s16(0), s16(view_yaw), s16(0), u8(0), u8(kick_yaw), u8(0)}), 0, {});
    return block({frame(seq, ref), player, packetentities({entity(0x800 | 0x1 | 0x2, 5, cat({u8(model), s16(x), s16(y)}))})});
}

bool visible(int view_yaw, int kick_yaw, int x, int y, int model = 7, std::initializer_list<bytes> setup = {}) {
    bytes input = demo({block_of(cat(setup)), one_frame(1, -1, view_yaw, kick_yaw, x, y, model)});
    if (setup.size() == 0) input = demo({one_frame(1, -1, view_yaw, kick_yaw, x, y, model)});
    auto out = reader::decode(rewrite({"-fov"}, input));
    return out.frames.at(0).entities.count(5) == 1;
}

}  // namespace

TEST(fov, side_vectors_and_visibility_by_view_direction) {
    struct view_case {
        int view_yaw, kick_yaw;
        int rx, ry;
        std::vector<std::pair<int, int>> seen, hidden;
    };
    std::vector<view_case> cases = {
        {0, 0, 0, -127, {{1, 0}, {5, -900}, {5, 900}}, {{0, 0}, {-1, 0}, {0, 50}, {0, -50}}},
        {16384, 0, 128, 0, {{0, 1}, {-900, 5}}, {{1, 0}, {0, -1}, {0, 0}}},
        {-16384, 0, -127, 0, {{0, -1}, {900, -5}}, {{0, 1}, {5, 0}}},
        {-32768, 0, 0, 127, {{-1, 0}, {-3, 400}}, {{1, 0}, {0, 7}}},
        {8192, 0, 90, -90, {{1, 0}, {0, 1}, {-1, 2}}, {{-1, 1}, {1, -1}, {-1, 0}}},
        {0, 4, 2, -127, {{1, 0}}, {{-1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.view_yaw) + "/" + std::to_string(c.kick_yaw));
        auto side = vorlix::side_for(c.view_yaw, c.kick_yaw);
        EXPECT_EQ(side.rx, c.rx);
        EXPECT_EQ(side.ry, c.ry);
        for (auto [x, y] : c.seen) EXPECT_TRUE(visible(c.view_yaw, c.kick_yaw, x, y)) << x << "," << y;
        for (auto [x, y] : c.hidden) EXPECT_FALSE(visible(c.view_yaw, c.kick_yaw, x, y)) << x << "," << y;
    }
}

TEST(fov, brushes_and_entities_without_a_model_stay) {
    EXPECT_TRUE(visible(0, 0, -100, 0, 0));
    // model 3 is an inline model once "*3" is announced; model 4 is not
    bytes inline_models = cat({configstring(34, "*2"), configstring(35, "*3")});
    EXPECT_TRUE(visible(0, 0, -100, 0, 3, {inline_models}));
    EXPECT_FALSE(visible(0, 0, -100, 0, 4, {inline_models}));
    EXPECT_FALSE(visible(0, 0, -100, 0, 1));  // no inline models yet: every model is tested
}

TEST(fov, an_entity_coming_back_is_written_against_its_baseline_with_where_it_was) {
    bytes setup = block({spawnbaseline(entity(0x800, 5, u8(7)))});
    bytes f1 = one_frame(1, -1, 0, 0, -50, 0);  // behind
    bytes f2 = block({frame(2, 1), playerinfo(0, {}, 0, {}), packetentities({entity(0x1, 5, s16(50))})});
    bytes out = rewrite({"-fov"}, demo({setup, f1, f2}));
    auto blocks = harness::split_blocks(out);
    ASSERT_EQ(blocks.size(), 3u);
    // frame 2 refers to frame 1, where 5 was absent: it enters against its baseline, with x,
    // y (-50 and 0 against the baseline's 0 and 0: only x) and old_origin (-50, 0, 0)
    bytes expected_entity = entity(0x1 | 0x1000000, 5, cat({s16(50), s16(-50), s16(0), s16(0)}));
    bytes tail(blocks[2].end() - static_cast<long>(expected_entity.size() + 2), blocks[2].end());
    EXPECT_EQ(tail, cat({expected_entity, end_of_entities()}));
    auto decoded = reader::decode(out);
    EXPECT_EQ(decoded.frames[0].entities.count(5), 0u);
    EXPECT_EQ(decoded.frames[1].entities.at(5).old_origin[0], -50);
}

// The property on recorded and generated demos: each written frame holds exactly the input's
// entities less those the rule hides, with the same records.
TEST(fov, on_real_demos_each_frame_is_the_input_less_what_lies_behind) {
    std::vector<std::pair<std::string, bytes>> set;
    for (const auto& p : harness::real_demos()) set.push_back({p, harness::read_file(p)});
    set.push_back({"generated", sample_game({200, 80, 5, true})});
    for (const auto& [name, input] : set) {
        SCOPED_TRACE(name);
        reader::decoded_demo in = reader::decode(input).shown();
        for (const char* mode : {"-fov", "-undelta", "-bestdelta"}) {
            SCOPED_TRACE(mode);
            std::vector<std::string> switches = {"-fov", "-blocksize=65536"};
            if (std::string(mode) != "-fov") switches.push_back(mode);
            bytes output = rewrite(switches, input);
            reader::decoded_demo out = reader::decode(output);
            EXPECT_TRUE(out.problems.empty()) << out.problems.front();
            ASSERT_EQ(in.frames.size(), out.frames.size());
            for (size_t k = 0; k < in.frames.size(); ++k) {
                const auto& a = in.frames[k];
                const auto& p = a.player;
                // the eye (the view offset is in quarters, the origin in eighths) and the way it
                // faces: the yaw and its kick
                const double ex = p.origin(0) + 2.0 * p.view_offset(0), ey = p.origin(1) + 2.0 * p.view_offset(1);
                const double yaw = (p.view_angle(1) * 360.0 / 65536.0 + p.kick_angle(1) / 4.0) * std::acos(-1.0) / 180.0;
                const auto& kept = out.frames[k].entities;
                for (const auto& [n, e] : a.entities) {
                    SCOPED_TRACE(n);
                    auto found = kept.find(n);
                    if (found != kept.end()) {
                        EXPECT_EQ(found->second, e);
                    }
                    // brush models stay; of the others, those clearly ahead stay and those
                    // clearly behind go (along the line through the eye either may be)
                    const double dx = e.origin[0] - ex, dy = e.origin[1] - ey, far = std::hypot(dx, dy);
                    const double ahead = far > 0 ? (std::cos(yaw) * dx + std::sin(yaw) * dy) / far : 0;
                    if (e.model <= a.maxbsp || ahead > 0.02) {
                        EXPECT_NE(found, kept.end()) << "frame " << a.sequence;
                    } else if (ahead < -0.02) {
                        EXPECT_EQ(found, kept.end()) << "frame " << a.sequence;
                    }
                }
                for (const auto& [n, e] : kept) EXPECT_TRUE(a.entities.count(n)) << n;
                ASSERT_EQ(out.frames[k].player, p);
            }
        }
    }
}
