// The rewriting switches that edit single messages or add whole blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"

using namespace build;
using harness::rewrite;

namespace {

bytes one_block(std::initializer_list<bytes> messages) { return demo({block(messages)}); }

// playerinfo with statistics 0, 11 and 12 and the fov field
bytes player_with_computer(unsigned fov) {
    // Bit 0x2 announces the three 16-bit values and 0x800 the fov byte. The values 100, 1 and 7
    // belong to mask bits 0, 11 and 12, in that order.
    return cat({u8(17), s16(0x0800 | 0x0002), s16(1), s16(2), s16(3), u8(fov), s32((1 << 0) | (1 << 11) | (1 << 12)),
                s16(100), s16(1), s16(7)});
}

// Offset of the fov byte (with until = 0x800) or of the statistics mask in a playerinfo.
size_t player_offset(const bytes& m, unsigned until) {
    unsigned bits = m[1] | (m[2] << 8);
    // Flag bit and byte count of each group in the order the groups lie in the message, which is
    // not bit order: 0x1000 and 0x2000 come before 0x400 and 0x800. Sorting the table would give
    // wrong offsets.
    const unsigned widths[][2] = {{0x1, 1},   {0x2, 6},   {0x4, 6},    {0x8, 1},    {0x10, 1},
                                  {0x20, 2},  {0x40, 6},  {0x80, 3},   {0x100, 6},  {0x200, 3},
                                  {0x1000, 1}, {0x2000, 7}, {0x400, 4}, {0x800, 1}, {0x4000, 1}};
    size_t at = 3;
    // Adds the widths of the groups present ahead of the wanted one. For flags 0x802, until =
    // 0x800 gives 3 + 6 = 9. An until of 0 matches no entry, so the walk takes in the fov byte too
    // and ends at the mask, at 10. The bit asked for is not tested here; the caller has to know
    // that the group is present.
    for (const auto& w : widths) {
        if (w[0] == until) break;
        if (bits & w[0]) at += w[1];
    }
    return at;
}

}  // namespace

TEST(stream_edits, injected_blocks_byte_for_byte) {
    bytes hand2 = {0x09, 0, 0, 0, 0x0B, 0x68, 0x61, 0x6E, 0x64, 0x20, 0x32, 0x0A, 0x00};
    bytes chain_next = {0x0F, 0,    0,    0,    0x0B, 0x64, 0x65, 0x6D, 0x6F, 0x6D,
                        0x61, 0x70, 0x20, 0x6E, 0x65, 0x78, 0x74, 0x0A, 0x00};
    bytes body = block({nop()});
    // The hand block comes before the first block of the demo, the chain block after the last one
    // but ahead of the end marker.
    EXPECT_EQ(rewrite({"-hand=2"}, demo({body})), cat({hand2, body, end_marker()}));
    EXPECT_EQ(rewrite({"-chain=next"}, demo({body})), cat({body, chain_next, end_marker()}));
    EXPECT_EQ(rewrite({"-hand"}, demo({body})), demo({body}));  // no value: no block
}

TEST(stream_edits, command_filters_match_exact_prefixes) {
    struct filter_case {
        const char* name;
        std::vector<std::string> switches;
        bytes message;
        bool dropped;
    };
    // The blank belongs to the prefix, so handicap and a bare hand stay. Case counts, and so does
    // the message type: the same text in the other kind of text message is kept.
    std::vector<filter_case> cases = {
        {"hand 0", {"-hand"}, stufftext("hand 0\n"), true},
        {"hand 2", {"-hand"}, stufftext("hand 2\n"), true},
        {"handicap", {"-hand"}, stufftext("handicap 1\n"), false},
        {"Hand", {"-hand"}, stufftext("Hand 1\n"), false},
        {"hand without blank", {"-hand"}, stufftext("hand"), false},
        {"hand without the switch", {"-nop"}, stufftext("hand 0\n"), false},
        {"demomap", {"-unchain"}, stufftext("demomap next.dm2\n"), true},
        {"demomap alone", {"-unchain"}, stufftext("demomap"), false},
        {"demomap with -hand only", {"-hand"}, stufftext("demomap x\n"), false},
        {"Grenade", {"-grenadecounter"}, centerprint("Grenade 3\n"), true},
        {"Grenades", {"-grenadecounter"}, centerprint("Grenades\n"), false},
        {"grenade", {"-grenadecounter"}, centerprint("grenade 3\n"), false},
        {"Grenade as a stufftext", {"-grenadecounter"}, stufftext("Grenade 3\n"), false},
        {"hand as a centerprint", {"-hand"}, centerprint("hand 0\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The nops on both sides keep the block from becoming empty and show that the neighbours
        // and the block length come out right when the middle message goes.
        bytes out = rewrite(c.switches, one_block({nop(), c.message, nop()}));
        EXPECT_EQ(out, c.dropped ? one_block({nop(), nop()}) : one_block({nop(), c.message, nop()}));
    }
}

TEST(stream_edits, game_replaces_only_the_game_directory) {
    bytes in = serverdata("abcdefg", 5, "q2dm1", 1, 34, 77);
    bytes out = rewrite({"-game=xyz"}, one_block({in, nop()}));
    bytes expected = serverdata("xyz", 5, "q2dm1", 1, 34, 77);
    EXPECT_EQ(out, one_block({expected, nop()}));
    EXPECT_EQ(expected.size(), in.size() - 4);
    EXPECT_EQ(rewrite({"-game"}, one_block({in})), one_block({serverdata("tallymod", 5, "q2dm1", 1, 34, 77)}));
    EXPECT_EQ(rewrite({"-game=a.b-c_9"}, one_block({in})), one_block({serverdata("a.b-c_9", 5, "q2dm1", 1, 34, 77)}));
}

TEST(stream_edits, computer_removes_statistic_11_and_its_mask_bit) {
    bytes out = rewrite({"-computer"}, one_block({player_with_computer(90), nop()}));
    // Bit 11 leaves the mask and its value 1 leaves the list; 7 moves up by two bytes and still
    // belongs to bit 12. Changing just one of the two would shift the values that follow.
    bytes expected = cat({u8(17), s16(0x0800 | 0x0002), s16(1), s16(2), s16(3), u8(90), s32((1 << 0) | (1 << 12)),
                          s16(100), s16(7)});
    EXPECT_EQ(out, one_block({expected, nop()}));
    bytes without = playerinfo_stats({{0, 5}, {12, 6}});
    EXPECT_EQ(rewrite({"-computer"}, one_block({without})), one_block({without}));
}

TEST(stream_edits, setfov_writes_the_fov_byte_where_the_message_has_one) {
    struct fov_case {
        const char* setfov;
        unsigned written;
    };
    for (const auto& c : {fov_case{"-setfov=110", 110}, fov_case{"-setfov=1", 1}, fov_case{"-setfov=179", 179},
                          fov_case{"-setfov", 90}}) {
        SCOPED_TRACE(c.setfov);
        bytes out = rewrite({c.setfov}, one_block({player_with_computer(75)}));
        EXPECT_EQ(out, one_block({player_with_computer(c.written)}));
        // Only bit 0x2 is set, so there is no fov byte to overwrite, and the switch must not add
        // one.
        bytes no_fov = playerinfo(0x0002, cat({s16(1), s16(2), s16(3)}), 0, {});
        EXPECT_EQ(rewrite({c.setfov}, one_block({no_fov})), one_block({no_fov}));
    }
    // both edits in one message
    bytes both = rewrite({"-setfov=100", "-computer"}, one_block({player_with_computer(75)}));
    EXPECT_EQ(both, one_block({cat({u8(17), s16(0x0802), s16(1), s16(2), s16(3), u8(100), s32(1 | (1 << 12)),
                                    s16(100), s16(7)})}));
}

TEST(stream_edits, computer_clears_statistic_11_in_every_mode) {
    // Statistic 12 is sent only in frame 1; frames 2 and 3 get it through their references. A mode
    // that re-encodes or leaves out frames has to carry that 3 along, while statistic 11, sent in
    // frames 1 and 3, must read as zero.
    bytes input = demo({block({frame(1, -1), playerinfo_stats({{11, 4}, {12, 3}}), packetentities({})}),
                        block({frame(2, 1), playerinfo_stats({{1, 90}}), packetentities({})}),
                        block({frame(3, 2), playerinfo_stats({{11, 5}}), packetentities({})})});
    for (const char* mode : {"-undelta", "-delta", "-bestdelta", "-fov", "-range=2:"}) {
        SCOPED_TRACE(mode);
        auto out = reader::decode(rewrite({"-computer", mode}, input));
        // With no frames the loop below would check nothing and the test would pass.
        ASSERT_FALSE(out.frames.empty());
        for (const auto& f : out.frames) {
            EXPECT_EQ(f.player.stat[11], 0) << "frame " << f.sequence;
            EXPECT_EQ(f.player.stat[12], 3) << "frame " << f.sequence;
        }
    }
}

TEST(stream_edits, a_block_emptied_by_the_filters_is_not_written) {
    // Both messages of the first block are dropped. A length of zero with nothing behind it would
    // fail here.
    EXPECT_EQ(rewrite({"-hand", "-unchain"}, demo({block({stufftext("hand 1\n"), stufftext("demomap a\n")}),
                                                   block({nop()})})),
              demo({block({nop()})}));
}

// On a real demo, each edit changes exactly the messages it names; every other message and
// every block boundary stays as it was.
TEST(stream_edits, on_real_demos_only_the_edited_messages_change) {
    auto demos = harness::real_demos();
    if (demos.empty()) GTEST_SKIP() << "VORLIX_DEMOS is not set";
    // One switch and an independent model of its effect. apply gets the message and a copy of it
    // in out; it changes the copy, or leaves it alone for messages the switch does not concern.
    struct edit {
        std::vector<std::string> switches;
        std::function<bool(const bytes& in, bytes& out)> apply;  // false: dropped
    };
    auto text_of = [](const bytes& m, size_t at) { return std::string(reinterpret_cast<const char*>(m.data() + at)); };
    std::vector<edit> edits = {
        {{"-game=vorlixtest"}, [&](const bytes& m, bytes& out) {
             // The game name of a type 12 message starts at 10, after the type byte, two 32-bit
             // values and the kind byte. game_len counts the NUL, because text() brings its own.
             if (m[0] != 12) return true;
             size_t game_len = text_of(m, 10).size() + 1;
             out = cat({bytes(m.begin(), m.begin() + 10), text("vorlixtest"),
                        bytes(m.begin() + 10 + static_cast<long>(game_len), m.end())});
             return true;
         }},
        {{"-hand"}, [&](const bytes& m, bytes&) { return !(m[0] == 11 && text_of(m, 1).rfind("hand ", 0) == 0); }},
        {{"-unchain"}, [&](const bytes& m, bytes&) { return !(m[0] == 11 && text_of(m, 1).rfind("demomap ", 0) == 0); }},
        {{"-grenadecounter"}, [&](const bytes& m, bytes&) { return !(m[0] == 15 && text_of(m, 1).rfind("Grenade ", 0) == 0); }},
        {{"-setfov=120"}, [&](const bytes& m, bytes& out) {
             if (m[0] != 17) return true;
             if (!((m[1] | (m[2] << 8)) & 0x800)) return true;
             size_t at = player_offset(m, 0x800);
             out[at] = 120;
             return true;
         }},
        {{"-computer"}, [&](const bytes& m, bytes& out) {
             if (m[0] != 17) return true;
             size_t stats = player_offset(m, 0);
             uint32_t mask;
             std::memcpy(&mask, m.data() + stats, 4);
             if (!(mask & 0x800)) return true;
             // Counts the values stored ahead of statistic 11, one for each lower mask bit. With
             // mask 0x1801 only bit 0 is lower, so the value lies at stats + 4 + 2 = stats + 6.
             size_t before = static_cast<size_t>(__builtin_popcount(mask & 0x7FF));
             size_t at11 = stats + 4 + 2 * before;
             out = bytes(m.begin(), m.begin() + static_cast<long>(at11));
             out.insert(out.end(), m.begin() + static_cast<long>(at11 + 2), m.end());
             uint32_t cleared = mask & ~0x800u;
             std::memcpy(out.data() + stats, &cleared, 4);
             return true;
         }},
    };
    for (const auto& path : demos) {
        bytes input = harness::read_file(path);
        for (const auto& e : edits) {
            SCOPED_TRACE(path + " " + e.switches[0]);
            bytes output = rewrite(e.switches, input);
            bytes expected;
            // Lives outside the block loop because split_messages sets it at a serverdata and
            // needs it for the frames of later blocks.
            int kind = 1;
            for (const auto& b : harness::split_blocks(input)) {
                bytes kept;
                for (const auto& m : reader::split_messages(b, kind)) {
                    bytes edited = m;
                    if (e.apply(m, edited)) kept.insert(kept.end(), edited.begin(), edited.end());
                }
                // A block that lost all its messages is left out, and the others get a new length
                // from block_of.
                if (!kept.empty()) expected = cat({expected, block_of(kept)});
            }
            expected = cat({expected, end_marker()});
            EXPECT_EQ(output.size(), expected.size());
            EXPECT_TRUE(output == expected);
        }
    }
}
