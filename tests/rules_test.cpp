// Rules that a change could break without another test seeing it, each on its boundary: the
// client's 896-record window, the 1392-byte block a player takes, the first and last frame of a
// window, the state each file starts afresh, the names of the text, the files every handled
// signal leaves, and the text reader's refusals.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "support/demo_builder.hpp"
#include "support/demo_reader.hpp"
#include "support/harness.hpp"
#include "support/sample_game.hpp"

using namespace build;
using harness::run_vorlix;
using harness::scratch_dir;

namespace {

// count entities numbered from first, each given an origin
bytes crowd(int first, int count) {
    // Bit 0x1 alone carries a 16-bit x origin, set here to the entity's own number: crowd(1, 3)
    // gives entities 1, 2 and 3 at x 1, 2 and 3. No two entities are alike, so a mixed-up state
    // shows in a comparison.
    bytes out;
    for (int n = first; n < first + count; ++n) out = cat({out, entity(0x1, n, s16(n))});
    return out;
}

// Frame 1 holds a entities, frame 2 (against nothing) b others, frame 3 refers to frame 1:
// a + b records after it.
bytes records_apart(int a, int b) {
    // With a = 448, frame 3 brings no records of its own and takes its 448 entities from frame 1,
    // while frame 2's b records lie in between. Frame 4 refers to frame 3, so it shows what
    // happens to a frame built on a dropped one. The stat value is the frame's number, which makes
    // each player state differ.
    return demo({block({serverdata("baseq2", 0, "q2dm1")}), block({frame(1, -1), playerinfo_stats({{0, 1}}), packetentities({crowd(1, a)})}),
                 block({frame(2, -1), playerinfo_stats({{0, 2}}), packetentities({crowd(1, b)})}),
                 block({frame(3, 1), playerinfo_stats({{0, 3}}), packetentities({})}),
                 block({frame(4, 3), playerinfo_stats({{0, 4}}), packetentities({})})});
}

// The extra options go between -check and the file name. Only standard output comes back, so a run
// that fails shows up as a text without the words looked for.
std::string verdict(const scratch_dir& dir, const std::string& name, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-check"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(name);
    return run_vorlix(args, dir.path()).out;
}

// The size test stands first so that both bytes read are there; 1f 8b are the two bytes every gzip
// stream starts with.
bool is_gzip(const bytes& b) { return b.size() > 2 && b[0] == 0x1f && b[1] == 0x8b; }

}  // namespace

// The boundary is reached from frame 2's size alone: 448 + 448 = 896 records are still held, 448 +
// 449 = 897 push out the first record of frame 1.
TEST(rules, a_frame_896_records_back_is_held_and_897_is_dropped) {
    scratch_dir dir;
    for (auto [b, dropped] : {std::pair{448, false}, std::pair{449, true}}) {
        SCOPED_TRACE(b);
        // A record takes at least four bytes here, so 448 of them come to 1792 or more, over the
        // 1400 bytes that are the limit without an option. The runs below therefore raise the
        // block size.
        harness::write_file(dir.file("c.dm2"), records_apart(448, b));
        std::string v = verdict(dir, "c.dm2", {"-blocksize=65536"});
        EXPECT_EQ(v.find("that players drop") != std::string::npos, dropped) << v;
        if (dropped) {
            // The frame dropped is frame 3, and the one built on it is frame 4.
            EXPECT_NE(v.find(", 1 frame that players drop, 1 frame built on it"), std::string::npos) << v;
        }
        // a rewrite leaves the dropped frame out and writes frame 4 as a player saw it
        auto r = run_vorlix({"-delta", "-blocksize=65536", "c.dm2", "-o", "out.dm2"}, dir.path());
        // Leaving a frame out is a warning and no failure: the status stays 0, and the whole of
        // standard error is compared, so a run that drops nothing must stay silent.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, dropped ? "vorlix: warning: c.dm2: 1 frame that players drop left out\n" : "");
        // Input and output are both decoded by the tests' own reader and compared as states. The
        // bytes may differ, since frame 4 cannot go on referring to a frame that was left out.
        reader::decoded_demo in = reader::decode(harness::read_file(dir.file("c.dm2")));
        reader::decoded_demo out = reader::decode(harness::read_file(dir.file("out.dm2")));
        EXPECT_EQ(in.frames[2].dropped, dropped);
        // Frames 1, 2 and 4 remain when frame 3 is dropped. The last frame is frame 4 in either
        // case, which is why the comparisons below use back().
        ASSERT_EQ(out.frames.size(), dropped ? 3u : 4u);
        EXPECT_EQ(out.frames.back().entities, in.frames.back().entities);
        EXPECT_EQ(out.frames.back().player, in.frames.back().player);
        EXPECT_TRUE(out.problems.empty());
    }
}

TEST(rules, a_block_of_1392_bytes_plays_and_one_of_1393_is_skipped) {
    scratch_dir dir;
    for (auto [length, skipped] : {std::pair{1392, false}, std::pair{1393, true}}) {
        SCOPED_TRACE(length);
        // a serverdata block, then a print of the length wanted: type, level, text, NUL
        bytes text(static_cast<size_t>(length - 3), 'x');
        // For 1392 bytes the text is 1389 letters, and with type, level and NUL the print fills
        // its block exactly. The serverdata has a block to itself so that it adds nothing to this
        // length.
        harness::write_file(dir.file("b.dm2"),
                            demo({block({serverdata("baseq2", 0, "q2dm1")}), block({print(2, std::string(text.begin(), text.end()))})}));
        std::string v = verdict(dir, "b.dm2");
        EXPECT_EQ(v.find(", 1 block over 1392 bytes, which players skip") != std::string::npos, skipped) << v;
        // This holds for both lengths and also guards the test's own input: a print built one byte
        // too long or too short would fail here.
        EXPECT_NE(v.find("largest block " + std::to_string(length) + " bytes"), std::string::npos) << v;
    }
}

// A window is half open: 20:40 keeps frames 20 to 39, which makes 20 frames. All three modes have
// to agree on that.
TEST(rules, a_window_keeps_its_first_frame_and_not_its_end) {
    bytes game = sample_game({60, 10, 1, false});
    for (const char* mode : {"-delta", "-bestdelta", "-undelta"}) {
        SCOPED_TRACE(mode);
        reader::decoded_demo out = reader::decode(harness::rewrite({mode, "-range=20:40"}, game));
        ASSERT_EQ(out.frames.size(), 20u);
        EXPECT_EQ(out.frames.front().sequence, 20);
        // Frame 19 is not in the output, so the first kept frame has nothing to refer to and must
        // stand alone, in every mode.
        EXPECT_EQ(out.frames.front().reference, -1);
        EXPECT_EQ(out.frames.back().sequence, 39);
        // the last frame of the demo, and the one before the first
        EXPECT_EQ(reader::decode(harness::rewrite({mode, "-range=60:"}, game)).frames.size(), 1u);
        // The window :2 ends before frame 2 and leaves frame 1; 60: leaves frame 60, the last one.
        EXPECT_EQ(reader::decode(harness::rewrite({mode, "-range=:2"}, game)).frames.size(), 1u);
    }
}

// In the input frame 2 refers to frame 1, which the window leaves out. The reference stands in one
// block and the entities in the next, so both have to be written to match: a frame marked -1 whose
// entities were still differences from frame 1 would decode wrongly.
TEST(rules, the_first_kept_frame_refers_to_none_when_its_entities_come_in_a_later_block) {
    // frame 2 is the window's first; its packetentities stand in the block after its frame
    bytes input = demo({block({serverdata("baseq2", 0, "q2dm1")}),
                        block({frame(1, -1), playerinfo_stats({{0, 1}}), packetentities({entity(0x1, 5, s16(10))})}),
                        block({frame(2, 1), playerinfo_stats({{0, 2}})}), block({packetentities({entity(0x1, 5, s16(20))})}),
                        block({frame(3, 2), playerinfo_stats({{0, 3}}), packetentities({})})});
    for (const char* mode : {"-delta", "-bestdelta"}) {
        SCOPED_TRACE(mode);
        reader::decoded_demo out = reader::decode(harness::rewrite({mode, "-range=2:"}, input));
        // The message is only evaluated when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(out.problems.empty()) << out.problems.front();
        ASSERT_EQ(out.frames.size(), 2u);
        EXPECT_EQ(out.frames[0].reference, -1);
        // The value 20 comes from the later block; 10 would be what frame 1 had left behind.
        EXPECT_EQ(out.frames[0].entities.at(5).origin[0], 20);
    }
}

TEST(rules, each_file_of_a_batch_starts_afresh) {
    scratch_dir dir;
    // a's level ends at its reconnect command; b has none and keeps every block
    bytes a = harness::join_levels({sample_game({20, 5, 1, false}), sample_game({20, 5, 2, false})});
    // The order of the two files matters: a goes first, so anything left over from cutting its
    // level end could reach b.
    bytes b = sample_game({30, 5, 3, false});
    harness::write_file(dir.file("a.dm2"), a);
    harness::write_file(dir.file("b.dm2"), b);
    // One job takes the files one after the other. Without -o each file is rewritten in place,
    // which is why the results are read back under the input names.
    auto r = run_vorlix({"-jobs=1", "-reconnect", "a.dm2", "b.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(harness::read_file(dir.file("a.dm2")).size(), a.size());
    // File b must come out byte for byte as it went in, while a only has to be shorter.
    EXPECT_TRUE(harness::read_file(dir.file("b.dm2")) == b);
}

TEST(rules, a_server_reconnect_is_an_event_of_its_own) {
    scratch_dir dir;
    harness::write_file(dir.file("r.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1")}),
                                                 block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({})}), block({reconnect()})}));
    auto r = run_vorlix({"-events", "r.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The reconnect comes in a block after frame 1 with no frame of its own, so the event carries
    // the time and number of the last frame seen.
    EXPECT_NE(r.out.find("0:00.0 level 1 frame 1 reconnect\n"), std::string::npos) << r.out;
    r = run_vorlix({"-events", "-json", "r.dm2"}, dir.path());
    EXPECT_NE(r.out.find("\"type\":\"reconnect\""), std::string::npos) << r.out;
}

TEST(rules, the_text_names_each_field_of_the_layouts) {
    struct field {
        // The bit is sent as the only one set, and bytes is the length of the data it brings. The
        // two must agree: with a wrong length the reader would take the next message for field
        // data, or field data for a message. For example, old_origin is three 16-bit values and
        // needs 6.
        uint32_t bit;
        size_t bytes;
        const char* name;
    };
    // the entity fields, each alone
    for (const field& f : std::vector<field>{
             {0x800, 1, "model"},       {0x100000, 1, "model2"},  {0x200000, 1, "model3"},     {0x400000, 1, "model4"},
             {0x10, 1, "frame"},        {0x20000, 2, "frame16"},  {0x10000, 1, "skin"},        {0x4000, 1, "effects"},
             {0x1000, 1, "renderfx"},   {0x1, 2, "origin_x"},     {0x2, 2, "origin_y"},        {0x200, 2, "origin_z"},
             {0x400, 1, "angle_x"},     {0x4, 1, "angle_y"},      {0x8, 1, "angle_z"},         {0x1000000, 6, "old_origin"},
             {0x4000000, 1, "sound"},   {0x20, 1, "event"},       {0x8000000, 2, "solid"},
         }) {
        SCOPED_TRACE(f.name);
        scratch_dir dir;
        // A baseline is enough to show an entity field, so no frame is needed. Every data byte is
        // 1, which gives a value other than zero whatever the field's width.
        harness::write_file(dir.file("e.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1"),
                                                            spawnbaseline(entity(f.bit, 5, bytes(f.bytes, 1)))})}));
        auto r = run_vorlix({"-dump", "e.dm2"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The match runs from the entity number to the equals sign, so the field has to come first
        // and under its full name: frame cannot pass for frame16, nor model for model2.
        EXPECT_NE(r.out.find(std::string("spawnbaseline 5 ") + f.name + "="), std::string::npos) << r.out;
    }
    // the player fields, each alone
    for (const field& f : std::vector<field>{
             {0x1, 1, "pm_type"},       {0x2, 6, "origin"},       {0x4, 6, "velocity"},        {0x8, 1, "pm_time"},
             {0x10, 1, "pm_flags"},     {0x20, 2, "gravity"},     {0x40, 6, "delta_angles"},   {0x80, 3, "viewoffset"},
             {0x100, 6, "viewangles"},  {0x200, 3, "kick_angles"}, {0x1000, 1, "gunindex"},    {0x2000, 7, "gun"},
             {0x400, 4, "blend"},       {0x800, 1, "fov"},        {0x4000, 1, "rdflags"},
         }) {
        SCOPED_TRACE(f.name);
        scratch_dir dir;
        // The stat mask is 0 and the entity list empty, so the field under test is the only one
        // the frame sends.
        harness::write_file(dir.file("p.dm2"), demo({block({serverdata("baseq2", 0, "q2dm1")}),
                                                     block({frame(1, -1), playerinfo(f.bit, bytes(f.bytes, 1), 0, {}), packetentities({})})}));
        auto r = run_vorlix({"-dump", "p.dm2"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The space before and the equals sign after keep gun from being found in gunindex.
        EXPECT_NE(r.out.find(std::string(" ") + f.name + "="), std::string::npos) << r.out;
    }
}

TEST(rules, undump_writes_the_form_its_output_names) {
    scratch_dir dir;
    harness::write_text(dir.file("t.txt"), "block 1\n  nop\nend\n");
    auto r = run_vorlix({"-undump", "t.txt", "-o", "x.dm2.gz"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    bytes packed = harness::read_file(dir.file("x.dm2.gz"));
    ASSERT_TRUE(is_gzip(packed));
    // One nop in one block is far below 64 bytes. If more came out, inflate would run out of room
    // and not reach Z_STREAM_END, and the check below would fail.
    bytes plain(64);
    uLongf size = plain.size();
    // Zeroing the stream matters: inflateInit2 reads the allocator pointers and next_in, and null
    // selects zlib's own allocator.
    z_stream z{};
    // The 15 is the largest window, and the 16 added to it makes zlib accept a gzip wrapper only.
    inflateInit2(&z, 16 + 15);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = plain.data();
    z.avail_out = static_cast<uInt>(size);
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    // Cutting the buffer to the bytes produced lets the comparison cover length as well as
    // content.
    plain.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_TRUE(plain == demo({block({nop()})}));
}

TEST(rules, the_text_reader_refuses_what_makes_no_whole_demo) {
    struct broken {
        std::string name;
        std::string text;
        // What standard error holds after the program's name. An empty message marks a text that
        // must be accepted.
        std::string message;
    };
    std::string full_block = "block 1\n";
    // A print is type, level, six letters and NUL, 9 bytes, so 160 of them make 1440, just over
    // the limit of 1400.
    for (int k = 0; k < 160; ++k) full_block += "  print level=2 \"" + std::string(6, 'x') + "\"\n";  // 160 prints of 9 bytes
    for (const broken& b : std::vector<broken>{
             {"no closing line", "block 1\n  nop\n", "t.txt:2: the text ends without its end or noend line"},
             {"an empty text", "", "t.txt:1: the text ends without its end or noend line"},
             {"only a comment", "# nothing\n", "t.txt:1: the text ends without its end or noend line"},
             {"an octal-looking number is decimal", "block 1\n  frame seq=010 delta=-1 suppress=0 areabits=\nend\n", ""},
             {"hexadecimal is no number", "block 1\n  frame seq=0x1F delta=-1 suppress=0 areabits=\nend\n",
              "t.txt:2: not a number for seq: 0x1F"},
             {"a block over the block size", full_block + "end\n", "t.txt:1: block 1 is 1440 bytes, over the block size 1400"},
         }) {
        SCOPED_TRACE(b.name);
        scratch_dir dir;
        harness::write_text(dir.file("t.txt"), b.text);
        auto r = run_vorlix({"-undump", "t.txt"}, dir.path());
        if (b.message.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            // Without -o the demo is written beside the text, with .dm2 in place of .txt.
            reader::decoded_demo d = reader::decode(harness::read_file(dir.file("t.dm2")));
            ASSERT_EQ(d.frames.size(), 1u);
            // The text said 010: read as octal it would have been 8.
            EXPECT_EQ(d.frames[0].sequence, 10);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: " + b.message + "\n");
        // A refused text leaves no demo behind, not even a partial or temporary one.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.txt"});
    }
    // a block line splits it; -blocksize raises the limit
    scratch_dir dir;
    harness::write_text(dir.file("t.txt"), full_block + "end\n");
    // The same 1440 bytes fit within 2000.
    auto r = run_vorlix({"-undump", "-blocksize=2000", "t.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // CR LF line ends and a byte-order mark are the text they wrap
    harness::write_text(dir.file("w.txt"), "\xEF\xBB\xBF# made on another system\r\nblock 1\r\n  print level=2 \"hi\\n\"\r\nend\r\n");
    r = run_vorlix({"-undump", "w.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The text spells the line break as a backslash and an n, which becomes one newline byte in
    // the demo. The CR at the line's end must not get into the string, nor the byte-order mark
    // hide the first comment sign.
    EXPECT_TRUE(harness::read_file(dir.file("w.dm2")) == demo({block({print(2, "hi\n")})}));
}

TEST(rules, texts_and_templates_must_be_regular_files) {
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // Nobody writes to this pipe, and opening one for reading normally waits until somebody does.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    harness::write_file(dir.file("d.dm2"), sample_game({20, 5, 1, false}));
    // The template is a regular file itself but includes the pipe, so the rule has to reach
    // included files too; the message then names the pipe and not the template.
    harness::write_text(dir.file("inc.tpl"), "%include{pipe}");
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    for (const refusal& c : std::vector<refusal>{
             {{"-undump", "folder"}, "couldn't open folder: Is a directory"},
             {{"-undump", "pipe"}, "couldn't open pipe: not a regular file"},
             {{"-undump", "/dev/null"}, "couldn't open /dev/null: not a regular file"},
             {{"-report=folder", "d.dm2"}, "could not open folder: Is a directory"},
             {{"-report=pipe", "d.dm2"}, "could not open pipe: not a regular file"},
             {{"-report=inc.tpl", "d.dm2"}, "could not open pipe: not a regular file"},
         }) {
        SCOPED_TRACE(c.args[0]);
        // a reader that waited on the pipe would hang here: the alarm ends it
        auto r = run_vorlix(c.args, dir.path(), [] { alarm(10); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorlix: " + c.message + "\n");
    }
    // None of the six refusals may leave a file: only the four entries made above are there.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.dm2", "folder", "inc.tpl", "pipe"}));
    // a read that fails
    harness::write_text(dir.file("t.txt"), "block 1\n  nop\nend\n");
    // Here the file opens as it should and the failure comes from the read itself, which takes a
    // different path to an error message.
    auto r = run_vorlix({"-undump", "t.txt"}, dir.path(), [] { harness::fail_in_child("read"); });
    EXPECT_EQ(r.status, 1);
    // rfind from position 0 tests only the start of the text, so the system's own wording of the
    // error is left open.
    EXPECT_EQ(r.err.rfind("vorlix: read error in t.txt: ", 0), 0u) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.dm2", "folder", "inc.tpl", "pipe", "t.txt"}));
}

TEST(rules, a_route_point_belongs_to_its_level) {
    // two levels on two maps, of 5 and 9 frames: each panel draws its own level's points
    auto level = [](const std::string& map, int frames) {
        // Configstring 33 names the map's file, so the two levels differ in their map as well as
        // in their number of frames.
        std::vector<bytes> blocks = {block({serverdata("baseq2", 0, map), configstring(33, "maps/" + map + ".bsp")})};
        for (int k = 0; k < frames; ++k) {
            // Six 16-bit values for the two bits set below, in their order: three for the origin
            // (0x2), then three for the velocity (0x4). The position changes with each frame, so
            // every frame gives a new point.
            bytes fields = cat({s16(k * 200), s16(k * 160), s16(0), s16(1280), s16(-720), s16(0)});
            // The first frame of a level stands alone and each later one refers to the one before:
            // k = 3 writes frame 4 against frame 3. Numbering starts at 1 again in the second
            // level, so frame numbers alone cannot tell the levels apart.
            blocks.push_back(block({frame(1 + k, k == 0 ? -1 : k), playerinfo(0x0002 | 0x0004, fields, 1u << 1, {100}), packetentities({})}));
        }
        bytes out;
        for (const auto& b : blocks) out = cat({out, b});
        return cat({out, end_marker()});
    };
    scratch_dir dir;
    harness::write_file(dir.file("two.dm2"), harness::join_levels({level("alpha", 5), level("beta", 9)}));
    auto r = run_vorlix({"-route", "two.dm2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<size_t> sizes;
    for (size_t at = r.out.find("<polyline "); at != std::string::npos; at = r.out.find("<polyline ", at + 1)) {
        // The 8 steps over points=" to the first coordinate; the value ends at the next quote.
        size_t start = r.out.find("points=\"", at) + 8;
        std::string points = r.out.substr(start, r.out.find('"', start) - start);
        // A point is written as x,y with one comma, so the commas count the points.
        sizes.push_back(static_cast<size_t>(std::count(points.begin(), points.end(), ',')));
    }
    // Each level's line is expected twice. A line that ran on from one level into the other would
    // have some other length, such as 14.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 5u), 2) << ::testing::PrintToString(sizes);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 9u), 2) << ::testing::PrintToString(sizes);
}

TEST(rules, bestdelta_with_a_window_fits_wherever_delta_does) {
    // each frame brings 10 more entities far from their baselines: against the frame before a
    // frame is a hundred bytes, against nothing it grows past the block size
    auto arrivals = [](int k) {
        bytes out;
        // Arrival k covers entities 10k - 9 to 10k, so k = 3 gives 21 to 30 and frame k holds 10k
        // in all. The seven data bytes are the model (0x800) and then x, y and z (0x1, 0x2,
        // 0x200).
        for (int n = 10 * k - 9; n <= 10 * k; ++n) out = cat({out, entity(0x1 | 0x2 | 0x200 | 0x800, n, cat({u8(3), s16(n * 8), s16(-n * 8), s16(n)}))});
        return out;
    };
    std::vector<bytes> blocks = {block({serverdata("baseq2", 0, "q2dm1")}),
                                 block({frame(1, -1), playerinfo_stats({{0, 1}}), packetentities({arrivals(1)})})};
    // Each frame refers to the one before and sends only its ten arrivals, which keeps every input
    // block small however many entities have gathered.
    for (int k = 2; k <= 30; ++k) blocks.push_back(block({frame(k, k - 1), playerinfo_stats({{0, k}}), packetentities({arrivals(k)})}));
    bytes input;
    for (const auto& b : blocks) input = cat({input, b});
    input = cat({input, end_marker()});
    // the frames after the window are never written, so never a reason to fail
    for (const char* window : {"-range=1:3", "-range=1:10", "-range=2:3"}) {
        // The windows write frames 1 and 2, frames 1 to 9, and frame 2 alone. In the last one
        // frame 2 has to stand alone with its 20 entities.
        SCOPED_TRACE(window);
        for (const char* mode : {"-delta", "-bestdelta", "-undelta"}) {
            SCOPED_TRACE(mode);
            // frame 9 alone holds 90 entities: too many to write against nothing
            if (std::string(mode) == "-undelta" && std::string(window) == "-range=1:10") continue;
            // An empty message means the rewrite ran through without a fatal error; the demo it
            // returns is not looked at.
            EXPECT_EQ(harness::fatal_message([&] { harness::rewrite({mode, window}, input); }), "");
        }
    }
    // a window that begins where a frame alone would not fit is refused by both
    for (const char* mode : {"-delta", "-bestdelta"})
        EXPECT_NE(harness::fatal_message([&] { harness::rewrite({mode, "-range=25:"}, input); }), "") << mode;
}

TEST(rules, messages_and_reports_are_safe_for_a_terminal) {
    scratch_dir dir;
    // a name with an escape sequence, a newline and bytes that are not UTF-8
    const std::string odd = "a\x1b[2J\nb\xff\xfe.dm2";
    harness::write_file(dir.file(odd), demo({block({serverdata("baseq2", 0, "evil\x1b]0;title\x07map")})}));
    auto r = run_vorlix({"-nop", "-chain=x", odd, "missing\x1b.dm2"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Control bytes are shown as \x and two hex digits, the newline included, so a name cannot
    // start a line of its own. Bytes that are not UTF-8 go through unchanged in these lines.
    EXPECT_EQ(r.out, "processing a\\x1b[2J\\x0ab\xff\xfe.dm2\nprocessing missing\\x1b.dm2\n");
    // The missing file sets the status to 1 but does not keep the file before it from being
    // processed.
    EXPECT_EQ(r.err, "vorlix: couldn't open missing\\x1b.dm2: No such file or directory\n");
    // -json: the name with U+FFFD for what is not UTF-8, and its bytes
    r = run_vorlix({"-json", odd}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    // Each of the two bad bytes gets a U+FFFD of its own. Different names can thus look the same
    // here, which is why the exact bytes are given as well.
    EXPECT_EQ(j["filename"], "a\x1b[2J\nb\xef\xbf\xbd\xef\xbf\xbd.dm2");
    EXPECT_EQ(j["filename_bytes"], "YRtbMkoKYv/+LmRtMg==");
    r = run_vorlix({"-events", "-json", odd}, dir.path());
    // Only the first line is parsed: with -events the output has one JSON object to a line, and
    // the first names the file.
    EXPECT_EQ(nlohmann::json::parse(r.out.substr(0, r.out.find('\n')))["filename_bytes"], "YRtbMkoKYv/+LmRtMg==");
    // a report into a pipe has the demo's bytes; on a terminal they are shown
    r = run_vorlix({"-stats=%mapname", odd}, dir.path());
    EXPECT_EQ(r.out, "evil\x1b]0;title\x07map\n");
    // Skipping returns from the test at this point, after the checks that need no terminal have
    // run.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    // The copy has a plain name that needs no quoting in the shell command; the control bytes
    // under test now come from the map name alone.
    harness::write_file(dir.file("e.dm2"), harness::read_file(dir.file(odd)));
    // script runs the command on a pseudo-terminal, so the program sees a terminal even where the
    // tests have none. With -q it adds no lines of its own, and its log goes to /dev/null.
    std::string command = "cd " + dir.path() + " && script -qc '" + std::string(VORLIX_BINARY) + " -stats=%mapname e.dm2' /dev/null > tty.out";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The CR is the terminal's doing: it turns each newline written into CR LF.
    EXPECT_EQ(harness::read_text(dir.file("tty.out")), "evil\\x1b]0;title\\x07map\r\n");
}

TEST(rules, a_split_of_a_thousand_levels_within_64_descriptors_is_all_or_nothing) {
    // each level a serverdata, a frame and 3 kB of prints
    bytes level = demo({block({serverdata("baseq2", 0, "q2dm1")}), block({frame(1, -1), playerinfo(0, {}, 0, {}), packetentities({})}),
                        block({print(2, std::string(1000, 'a'))}), block({print(2, std::string(1000, 'b'))}),
                        block({print(2, std::string(1000, 'c'))})});
    bytes many = harness::join_levels(std::vector<bytes>(1000, level));
    auto few_descriptors = [] {
        // Soft and hard limit are both 64, so the pieces cannot all be open at once: there are a
        // thousand of them.
        rlimit limit{64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
    };
    {
        scratch_dir dir;
        harness::write_file(dir.file("many.dm2"), many);
        auto r = run_vorlix({"-split", "many.dm2"}, dir.path(), few_descriptors);
        ASSERT_EQ(r.status, 0) << r.err;
        auto names = dir.entries();
        // A thousand pieces and the input, which stays.
        EXPECT_EQ(names.size(), 1001u);
        // A name that starts with a dot would be a temporary file left behind.
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }), 0);
        // Pieces are numbered from 1 without leading zeros. The first and the last must equal the
        // level as it was before joining.
        EXPECT_TRUE(harness::read_file(dir.file("many-1000.dm2")) == level);
        EXPECT_TRUE(harness::read_file(dir.file("many-1.dm2")) == level);
    }
    // a signal at any moment: every piece or none, and nothing hidden
    for (int after_ms : {30, 120, 300}) {
        // The delays aim at different stages of the run, but where a signal lands depends on the
        // machine. The checks below therefore accept either outcome and refuse only a mixture.
        SCOPED_TRACE(after_ms);
        scratch_dir dir;
        harness::write_file(dir.file("many.dm2"), many);
        auto running = harness::start_vorlix({"-split", "many.dm2"}, dir.path(), [few_descriptors] {
            few_descriptors();
            // Slowing the reads stretches the run, so that the signals have a chance to fall
            // within it.
            harness::slow_reads_in_child(20000);
        });
        usleep(static_cast<useconds_t>(after_ms) * 1000);
        kill(running.pid(), SIGTERM);
        auto r = running.finish();
        auto names = dir.entries();
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }), 0);
        // Status 0 promises all the pieces. With any other status only the input may be left,
        // since a part of the pieces could be taken for the whole split.
        if (r.status == 0)
            EXPECT_EQ(names.size(), 1001u);
        else
            EXPECT_EQ(names, std::vector<std::string>{"many.dm2"}) << r.status << r.err;
    }
}
