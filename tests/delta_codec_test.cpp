// The entity and player codecs on their own: the bytes the encoders choose, the values the
// decoders store, and every field of the layout through both.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

#include "delta/decode.hpp"
#include "delta/encode.hpp"
#include "wire/block.hpp"
#include "wire/messages.hpp"
#include "wire/records.hpp"
#include "wire/wire_layout.hpp"
#include "support/demo_builder.hpp"
#include "support/harness.hpp"
#include "support/plain_codec.hpp"

using namespace vorlix;
using build::bytes;

namespace {

// Checks the entity and playerinfo delta codecs directly, through a fixture that holds four tables
// of entity records and one player record. entities() and player() run the encoders into a scratch
// block and return the bytes; decode() puts a message in the walk's input block and applies it to
// the records. The first tests compare with literal bytes and values, and the last two draw
// records from varied_records to hold the encoders against the length measures and a second codec
// in model. start() has to run before the walk or the tables are used, and again wherever a loop
// needs clean records.
class codec : public ::testing::Test {
protected:
    void SetUp() override { start({"-undelta"}); }
    // Replacing pass_ destroys the old pass, so walk_ is taken again from the new one. The four
    // tables and player_ go back to zeros, which lets a test call this between cases.
    void start(const std::vector<std::string>& switches) {
        pass_ = std::make_unique<harness::test_pass>(switches);
        walk_ = &pass_->pass->walk;
        for (auto* records : {&now_, &ref_, &base_, &decoded_}) records->assign(max_entities, entinfo{});
        player_ = plinfo{};
    }
    entinfo* now() { return now_.data(); }
    entinfo* ref() { return ref_.data(); }
    entinfo* base() { return base_.data(); }
    // a frame of its own for what a message decodes to
    entinfo* decoded() { return decoded_.data(); }

    // The baseline always comes from base(), since the encoder needs it for an entity that enters.
    // n and r are indexed by entity number and must hold max_entities records.
    bytes entities(const entinfo* n, const entinfo* r) {
        uint8_t* scratch = walk_->tmpblk();
        // the program's encoder, entity by entity, as the list is sent
        uint8_t* cursor = scratch;
        *cursor++ = svc_packetentities;
        // Slot 0 is skipped because the number 0 ends the list. A slot inactive in both records is
        // passed over here, as the writer leaves that case to its caller; an unchanged entity adds
        // 0 bytes.
        for (int i = 1; i < max_entities; ++i)
            if (n[i].active || r[i].active) cursor += write_entity_delta(i, n[i], r[i], base()[i], cursor);
        *cursor++ = 0;
        *cursor++ = 0;
        return bytes(scratch, cursor);
    }
    bytes player(const plinfo& p, const plinfo& q) {
        uint8_t* scratch = walk_->tmpblk();
        size_t len = write_playerinfo(&p, &q, scratch);
        return bytes(scratch, scratch + len);
    }
    // Puts message bytes in the block and walks them with the decoders: a playerinfo onto
    // player_, a spawnbaseline onto the baselines, a packetentities onto frame.
    void decode(const bytes& message, entinfo* frame = nullptr) {
        // Without a frame the deltas land on now(), so successive calls build on each other as
        // successive frames do.
        if (!frame) frame = now();
        std::memcpy(walk_->inblk(), message.data(), message.size());
        walk_->start_block(message.size());
        // The type byte picks the decoder. read_playerinfo starts at the type byte and counts it
        // in its length, while the entity readers start at the delta header, so the other two
        // branches step over one byte first.
        if (message[0] == 17) {
            walk_->discard_msg(read_playerinfo(*walk_, pass_->config, player_));
        } else if (message[0] == 14) {
            walk_->inptr += 1;
            entity_delta d = read_entity_delta(*walk_);
            // A baseline is updated in place, so a second spawnbaseline for the same number adds
            // to the first.
            apply_baseline_delta(*walk_, d, base()[d.number]);
            walk_->discard_msg(d.length);
        } else {
            walk_->inptr += 1;
            // read_entity_delta leaves inptr alone; discard_msg moves it on. The closing delta
            // with number 0 is discarded too before the loop ends, otherwise its two bytes would
            // be left over.
            for (;;) {
                entity_delta d = read_entity_delta(*walk_);
                if (d.number != 0) apply_frame_delta(*walk_, d, frame[d.number], base()[d.number]);
                walk_->discard_msg(d.length);
                if (d.number == 0) break;
            }
        }
        // A decoder that reports a length too short or too long fails here, even when the values
        // it stored are right.
        EXPECT_EQ(walk_->inptr, walk_->inend);
    }
    std::unique_ptr<harness::test_pass> pass_;
    block_walk* walk_ = nullptr;
    // Each is indexed by entity number, so they have max_entities entries and entry 0 stands for
    // no entity.
    std::vector<entinfo> now_, ref_, base_, decoded_;
    plinfo player_{};
    // Both present, with matching old origins as a fresh frame would have them.
    void present_in_both(int i) {
        now()[i].active = ref()[i].active = 1;
    }
};

}  // namespace

TEST_F(codec, equal_records_give_the_shortest_messages) {
    plinfo p{};
    p.origin[0] = 5;
    // The shortest playerinfo is seven bytes: the type, two bytes of group flags and four bytes of
    // statistic mask, with nothing set.
    EXPECT_EQ(player(p, p), (bytes{17, 0, 0, 0, 0, 0, 0}));
    present_in_both(5);
    EXPECT_EQ(entities(now(), ref()), (bytes{18, 0, 0}));
}

TEST_F(codec, entity_deltas_as_the_wire_has_them) {
    struct entity_case {
        const char* name;
        std::function<void(entinfo& n, entinfo& r, entinfo& b)> setup;
        int number;
        bytes delta;  // between the type byte and the end of the list
    };
    // Each delta starts with its header bytes, lowest first, where 0x80 announces another. For
    // entity 300 with origin x 7: 0x81 is bit 0x01 plus "more follows", the second byte 0x01 says
    // the number takes two bytes, 2C 01 is 300 and 07 00 the value. Setting both the byte and the
    // short bit of a width pair means the long form, as in effects 0x4000 | 0x80000.
    std::vector<entity_case> cases = {
        {"origin x of 5", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.origin[0] = 0x1234; }, 5,
         {0x01, 0x05, 0x34, 0x12}},
        {"origin x of 300", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.origin[0] = 7; }, 300,
         {0x81, 0x01, 0x2C, 0x01, 0x07, 0x00}},
        {"unchanged 300 is left out", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1; }, 300, {}},
        {"7 leaves", [](entinfo&, entinfo& r, entinfo&) { r.active = 1; }, 7, {0x40, 0x07}},
        {"7 enters as its baseline", [](entinfo& n, entinfo&, entinfo& b) { b.origin[0] = 9, n = b, n.active = 1, n.old_origin[0] = 9; },
         7, {0x00, 0x07}},
        {"event alone", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.event = 3; }, 5, {0x20, 0x05, 3}},
        {"an event of 0 is never written", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, r.event = 3; }, 5, {}},
        {"effects byte", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.effects = 0x34; }, 5,
         {0x80, 0x40, 0x05, 0x34}},
        {"effects short", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.effects = 0x1234; }, 5,
         {0x80, 0x80, 0x08, 0x05, 0x34, 0x12}},
        {"effects long", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.effects = 0x10000; }, 5,
         {0x80, 0xC0, 0x08, 0x05, 0x00, 0x00, 0x01, 0x00}},
        {"effects 0x8000 takes the long form", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.effects = 0x8000; }, 5,
         {0x80, 0xC0, 0x08, 0x05, 0x00, 0x80, 0x00, 0x00}},
        {"effects 0x7FFF is a short", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.effects = 0x7FFF; }, 5,
         {0x80, 0x80, 0x08, 0x05, 0xFF, 0x7F}},
        {"negative renderflags", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.renderflags = 0xFFFFFFFB; }, 5,
         {0x80, 0x90, 0x04, 0x05, 0xFB, 0xFF, 0xFF, 0xFF}},
        {"solid", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.solid = 0x0102; }, 5,
         {0x80, 0x80, 0x80, 0x08, 0x05, 0x02, 0x01}},
        {"skin 0x0301", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.skin_lo = 1, n.skin_hi = 3; }, 5,
         {0x80, 0x80, 0x80, 0x02, 0x05, 0x01, 0x03}},
        {"skin byte", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.skin_lo = 200; }, 5,
         {0x80, 0x80, 0x01, 0x05, 200}},
        {"animframe byte", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.animframe = 0xF0; }, 5,
         {0x10, 0x05, 0xF0}},
        {"animframe short", [](entinfo& n, entinfo& r, entinfo&) { n.active = r.active = 1, n.animframe = 0x1F0; }, 5,
         {0x80, 0x80, 0x02, 0x05, 0xF0, 0x01}},
        {"old_origin against the reference origin", [](entinfo& n, entinfo& r, entinfo&) {
             // The new old_origin is 8 and the reference origin 4, so the field goes out, with its
             // three components together: 0, 8, 0.
             n.active = r.active = 1, r.origin[1] = 4, n.origin[1] = 4, n.old_origin[1] = 8; },
         5, {0x80, 0x80, 0x80, 0x01, 0x05, 0, 0, 8, 0, 0, 0}},
        {"old_origin equal to the reference origin is not sent", [](entinfo& n, entinfo& r, entinfo&) {
             // The two old_origins differ, 4 against 2, yet nothing is sent: the comparison is
             // with the reference's origin, which is 4.
             n.active = r.active = 1, r.origin[1] = 4, r.old_origin[1] = 2, n.origin[1] = 4, n.old_origin[1] = 4; },
         5, {}},
        {"an entering entity compares with its baseline, not the reference", [](entinfo& n, entinfo& r, entinfo& b) {
             // The reference is inactive, so its model 9 plays no part. The model equals the
             // baseline's, but the header is still written, because it is what tells the reader
             // that the entity is there.
             r.model = 9, b.model = 3, n.model = 3, n.active = 1; },
         5, {0x00, 0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tables keep what the previous case stored, and a leftover active entity would add
        // its own delta to the list.
        SetUp();
        c.setup(now()[c.number], ref()[c.number], base()[c.number]);
        entinfo before_n = now()[c.number], before_r = ref()[c.number];
        bytes expected = build::cat({bytes{18}, c.delta, bytes{0, 0}});
        EXPECT_EQ(entities(now(), ref()), expected);
        EXPECT_EQ(std::memcmp(&before_n, &now()[c.number], sizeof before_n), 0) << "records unchanged";
        EXPECT_EQ(std::memcmp(&before_r, &ref()[c.number], sizeof before_r), 0);
    }
}

TEST_F(codec, each_player_group_and_statistic_is_written_from_its_bit) {
    plinfo q{};
    for (const auto& f : player_fields) {
        plinfo p{};
        // Sets the last byte of the group's last element, so an encoder that compares too few
        // bytes misses it. With a count of 3 and a width of 2 that is offset + 5.
        reinterpret_cast<uint8_t*>(&p)[f.offset + f.count * f.width - 1] = 0x7F;
        bytes b = player(p, q);
        // One changed byte sends the whole group, hence seven fixed bytes plus count times width.
        ASSERT_EQ(b.size(), 7u + f.count * f.width) << f.bit;
        EXPECT_EQ(b[1] | (b[2] << 8), f.bit);
        decode(b);
        EXPECT_EQ(std::memcmp(&player_, &p, sizeof p), 0) << f.bit;
        // The next record has a different group set, so this one's value must not linger in
        // player_.
        std::memset(&player_, 0, sizeof(plinfo));
    }
    plinfo p{};
    p.stat[0] = -1;
    p.stat[31] = 300;
    bytes b = player(p, q);
    // The mask is four bytes, low byte first: statistic 0 gives 0x01 in the first and statistic 31
    // gives 0x80 in the last. The values follow in rising order, -1 as FF FF and 300 as 2C 01.
    EXPECT_EQ(b, (bytes{17, 0, 0, 0x01, 0, 0, 0x80, 0xFF, 0xFF, 0x2C, 0x01}));
    decode(b);
    EXPECT_EQ(player_.stat[0], -1);
    EXPECT_EQ(player_.stat[31], 300);
}

TEST_F(codec, every_entity_row_survives_encoding_and_the_sizing_walk_agrees) {
    for (const auto& f : entity_fields) {
        SetUp();
        entinfo& n = now()[40];
        n.active = 1;
        // A differs_large row gets a value above 255; 0x7A fits a byte and stays positive when
        // read as signed, so the other rows come back unchanged in any width.
        uint32_t value = f.rule == ent_rule::differs_large ? 0x1FF : 0x7A;
        if (f.form == ent_form::triple) {
            // Three different values, one of them negative, show swapped axes or a lost sign.
            n.old_origin[0] = 11, n.old_origin[1] = -12, n.old_origin[2] = 13;
        } else {
            store_member(n, f.store, f.offset, value);
        }
        bytes b = entities(now(), ref());
        // An entering entity with no field takes exactly five bytes: type, one header byte, number
        // and the two closing zeros. More than five means the row added something.
        ASSERT_GT(b.size(), 5u) << f.bit;
        // the pass-through measure of the same message
        std::memcpy(walk_->inblk(), b.data(), b.size());
        walk_->start_block(b.size());
        entity_header h = read_entity_header(*walk_, 1);
        // The header's length leaves out the type byte, so the sum is 1 for the type, the header,
        // the fields, and 2 for the end of the list.
        EXPECT_EQ(1 + h.length + entity_field_length(h.bits) + 2, b.size()) << f.bit;
        EXPECT_TRUE(h.bits & (f.bit | f.bit2)) << f.bit;
        // Goes to decoded() because now() holds the record to compare with; decoding onto it would
        // hide a field that was never stored.
        decode(b, decoded());
        EXPECT_EQ(std::memcmp(&decoded()[40], &n, sizeof n), 0) << f.bit;
    }
}

TEST_F(codec, decoded_values) {
    using build::cat, build::entity, build::packetentities, build::s16, build::s32, build::u8,
        build::spawnbaseline, build::playerinfo;
    // skin halves from the short and the long form; a later delta without skin keeps them
    decode(packetentities({entity(0x2000000, 9, s16(0x1234))}));
    EXPECT_EQ(now()[9].skin_lo, 0x34);
    EXPECT_EQ(now()[9].skin_hi, 0x12);
    decode(packetentities({entity(0x10000 | 0x2000000, 9, s32(0x80000001))}));
    EXPECT_EQ(now()[9].skin_lo, 1);
    // The low byte goes to skin_lo and the rest, with its sign, to skin_hi: 0x80000001 leaves 1
    // and 0xFF800000, which is -8388608.
    EXPECT_EQ(now()[9].skin_hi, -8388608);
    decode(packetentities({entity(0x1, 9, s16(3))}));
    EXPECT_EQ(now()[9].skin_lo, 1);
    EXPECT_EQ(now()[9].skin_hi, -8388608);
    // the short forms of the width pairs are signed numbers
    decode(packetentities({entity(0x80000, 9, s16(0x8000))}));
    // 0x8000 read as a signed short is -32768, which widens to 0xFFFF8000. This is why the encoder
    // sends an effects value of 0x8000 in the long form.
    EXPECT_EQ(now()[9].effects, 0xFFFF8000u);
    decode(packetentities({entity(0x4000, 9, u8(0xF0))}));
    // The byte form is not sign-extended: 0xF0 stays 240.
    EXPECT_EQ(now()[9].effects, 0xF0u);
    decode(packetentities({entity(0x10, 9, u8(0xF0))}));
    EXPECT_EQ(now()[9].animframe, 240);
    // both animframe forms: the short counts
    decode(packetentities({entity(0x10 | 0x20000, 9, cat({u8(5), s16(700)}))}));
    // Both values are on the wire, byte first, so the decoder has to read past the 5 before it
    // stores 700.
    EXPECT_EQ(now()[9].animframe, 700);
}

TEST_F(codec, removal_and_baselines) {
    using build::cat, build::entity, build::packetentities, build::s16, build::s32, build::u8,
        build::spawnbaseline, build::playerinfo;
    decode(spawnbaseline(entity(0x800 | 0x1, 12, cat({u8(4), s16(100)}))));
    decode(spawnbaseline(entity(0x2 | 0x40, 12, s16(200))));  // on top of the first; remove bit ignored
    EXPECT_EQ(base()[12].model, 4);
    EXPECT_EQ(base()[12].origin[0], 100);
    EXPECT_EQ(base()[12].origin[1], 200);
    // Neither spawnbaseline marks the entity present; active is set by a frame delta.
    EXPECT_EQ(base()[12].active, 0);

    decode(packetentities({entity(0x800 | 0x4000000, 12, cat({u8(7), u8(3)}))}));
    EXPECT_EQ(now()[12].active, 1);
    // Set by hand so that the comparison below shows whether removal clears it along with the
    // other members.
    now()[12].culled = 1;
    decode(packetentities({entity(0x40 | 0x200, 12, s16(55))}));
    // A removed entity goes back to its baseline, inactive, and the fields sent with the removal
    // are still applied on top, here origin z.
    entinfo expected = base()[12];
    expected.origin[2] = 55;
    EXPECT_EQ(std::memcmp(&now()[12], &expected, sizeof expected), 0);
}

TEST_F(codec, setfov_replaces_the_decoded_fov) {
    using build::cat, build::entity, build::packetentities, build::s16, build::s32, build::u8,
        build::spawnbaseline, build::playerinfo;
    struct fov_case {
        const char* setfov;
        bool carries_fov;
        int expected;
    };
    for (const auto& c : {fov_case{"-setfov=120", true, 120}, fov_case{"-setfov=179", true, 179},
                          fov_case{"-setfov", true, 90}, fov_case{"-setfov=1", true, 1},
                          fov_case{"-setfov=120", false, 33}}) {
        SCOPED_TRACE(c.setfov);
        start({"-undelta", c.setfov});
        // Has to follow start(), which zeroes player_. The last case carries no fov, so 33 must
        // survive the switch.
        player_.fov = 33;
        decode(c.carries_fov ? playerinfo(0x800, u8(90), 0, {}) : playerinfo(0, {}, 0, {}));
        EXPECT_EQ(player_.fov, c.expected);
    }
}

namespace {
// Records that differ in a few members each, with values across every width: an entity number,
// its baseline, a reference and a new record; a player record and its reference.
class varied_records {
public:
    explicit varied_records(uint32_t seed) : seed_(seed) {}
    // A linear congruential step, the same sequence for the same seed, so a failing round can be
    // repeated. The lowest bits of such a generator repeat quickly, so the shift drops eight of
    // them.
    uint32_t next() { return seed_ = seed_ * 1103515245u + 12345u, seed_ >> 8; }

    struct entity_case {
        int number;
        entinfo base{}, ref{}, now{};
    };
    entity_case entity() {
        // 255 is the last number that fits one byte and 256 the first that needs two.
        entity_case c{std::array{1, 40, 255, 256, 1023}[next() % 5]};
        vary(c.base);
        c.ref = c.base;
        vary(c.ref);
        // Starts from either record the encoder may compare with, so that most members match and
        // the deltas stay small.
        c.now = next() % 2 ? c.ref : c.base;
        vary(c.now);
        // Two times in three old_origin matches the reference origin, the case in which it is left
        // out.
        if (next() % 3) std::memcpy(c.now.old_origin, c.ref.origin, sizeof c.now.old_origin);
        // The two flags are drawn separately, so entities stay, enter, leave or are absent from
        // both records.
        c.now.active = next() % 4 != 0;
        c.ref.active = next() % 4 != 0;
        return c;
    }
    // every tenth pair alike
    std::pair<plinfo, plinfo> player(int round) {
        plinfo p{}, q{};
        uint8_t* a = reinterpret_cast<uint8_t*>(&p);
        // q stays zero in these groups and the byte drawn is 1 to 255, so a group that is picked
        // always differs.
        for (const auto& f : player_fields)
            if (next() % 3 == 0) a[f.offset + next() % (f.count * f.width)] = static_cast<uint8_t>(1 + next() % 255);
        for (int i = 0; i < 32; ++i) {
            q.stat[i] = static_cast<int16_t>(next());
            p.stat[i] = next() % 4 == 0 ? static_cast<int16_t>(next()) : q.stat[i];
        }
        // Comes after the fills, since it has to overwrite q's statistics as well.
        if (round % 10 == 0) q = p;
        return {p, q};
    }

private:
    void vary(entinfo& e) {
        // Values on both sides of each width's limit, such as 0xFF and 0x100 or 0x7FFF and 0x8000,
        // plus some that are negative when signed.
        static constexpr uint32_t values[] = {0, 1, 0x7A, 0xFF, 0x100, 0x1FF, 0x7FFF, 0x8000, 0xFFFF, 0x12345, 0xFFFF8000u, 0x80000001u};
        constexpr size_t count = sizeof values / sizeof values[0];
        // Makes zero to four changes; zero leaves the record equal to the one it was copied from.
        for (int k = static_cast<int>(next() % 5); k > 0; --k) {
            const ent_field& f = entity_fields[next() % entity_field_count];
            if (f.form == ent_form::triple)
                e.old_origin[next() % 3] = static_cast<int16_t>(values[next() % count]);
            else
                store_member(e, f.store, f.offset, values[next() % count]);
        }
    }
    uint32_t seed_;
};
}  // namespace

TEST_F(codec, the_measures_give_the_lengths_the_writers_write) {
    varied_records make(7);
    uint8_t* scratch = walk_->tmpblk();
    for (int round = 0; round < 4000; ++round) {
        auto [number, base, ref_record, now_record] = make.entity();
        size_t written = write_entity_delta(number, now_record, ref_record, base, scratch);
        // The writer expects at least one active record, whereas the measure answers 0 for a pair
        // with none.
        if (!now_record.active && !ref_record.active) written = 0;  // neither is listed
        ASSERT_EQ(entity_delta_length(number, now_record, ref_record, base), written) << round;
    }
    for (int round = 0; round < 2000; ++round) {
        auto [p, q] = make.player(round);
        ASSERT_EQ(playerinfo_length(&p, &q), write_playerinfo(&p, &q, scratch)) << round;
    }
}

TEST_F(codec, the_program_and_the_plain_codec_agree_byte_for_byte) {
    // the tests' own codec, written from the layout, against the program's: the same bytes for
    // the same records, and the same records from the same bytes
    varied_records make(11);
    uint8_t* scratch = walk_->tmpblk();
    uint8_t theirs[64];
    for (int round = 0; round < 6000; ++round) {
        auto [number, base, ref_record, now_record] = make.entity();
        size_t ours = (now_record.active || ref_record.active) ? write_entity_delta(number, now_record, ref_record, base, scratch) : 0;
        size_t model_length = model::write_entity(number, now_record, ref_record, base, theirs);
        ASSERT_EQ(bytes(scratch, scratch + ours), bytes(theirs, theirs + model_length)) << round;
        if (ours == 0) continue;
        // both decoders on those bytes, onto the reference
        std::memcpy(walk_->inblk(), scratch, ours);
        walk_->start_block(ours);
        // Both decoders begin with the reference, because members without a bit in the delta keep
        // their old value.
        entinfo by_program = ref_record, by_model = ref_record;
        entity_delta d = read_entity_delta(*walk_);
        apply_frame_delta(*walk_, d, by_program, base);
        // Reads the same bytes again with no new start_block, as inptr has not moved.
        model::delta m = model::read_delta(*walk_);
        ASSERT_EQ(m.length, d.length) << round;
        // apply_fields stores the fields alone, so the remove bit is handled here: it resets the
        // record to the baseline, and without it the entity becomes active.
        if (m.bits & 0x40)
            by_model = base;
        else
            by_model.active = 1;
        model::apply_fields(*walk_, m, by_model);
        ASSERT_EQ(std::memcmp(&by_program, &by_model, sizeof by_model), 0) << round;
    }
    for (int round = 0; round < 3000; ++round) {
        auto [p, q] = make.player(round);
        uint8_t model_bytes[160];
        size_t ours = write_playerinfo(&p, &q, scratch);
        size_t model_length = model::write_player(p, q, model_bytes);
        ASSERT_EQ(bytes(scratch, scratch + ours), bytes(model_bytes, model_bytes + model_length)) << round;
        std::memcpy(walk_->inblk(), scratch, ours);
        walk_->start_block(ours);
        plinfo by_program = q, by_model = q;
        ASSERT_EQ(read_playerinfo(*walk_, pass_->config, by_program), ours);
        ASSERT_EQ(model::read_player(*walk_, pass_->config, by_model), ours);
        ASSERT_EQ(std::memcmp(&by_program, &by_model, sizeof by_model), 0) << round;
        // Starting from q, the result must also be p itself: a group that was not sent is equal in
        // both, and one that was sent is sent whole.
        ASSERT_EQ(std::memcmp(&by_program, &p, sizeof p), 0) << round;
    }
}
