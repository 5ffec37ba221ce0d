// Every message is walked by its exact length: a marker command after it must be found where
// it stands, and the message itself passed on byte for byte.

#include <gtest/gtest.h>

#include "support/demo_builder.hpp"
#include "support/harness.hpp"

using namespace build;

namespace {

// Checks message lengths by putting a removable marker right behind a message and rewriting the
// demo with -hand. expect_walked does this for one message; the tables supply messages with
// lengths worked out by hand, from the shortest form to all optional fields set. The last test
// puts the marker between two frames instead, as the short form depends on the serverdata before
// it.
struct length_case {
    const char* name;
    bytes message;
    size_t length;
};

// The marker "hand 1\n" is dropped by -hand, so the output block is the message alone exactly
// when the walk ended the message where it really ends.
void expect_walked(const length_case& c) {
    SCOPED_TRACE(c.name);
    // Compares the builder with the expected length first. With a message of the wrong size the
    // rewrite below would prove nothing, so the check stops here.
    ASSERT_EQ(c.message.size(), c.length);
    // A walk that ends too early or too late meets the marker at the wrong place: it reads message
    // bytes as a command, or takes part of the marker as message.
    bytes input = demo({block({c.message, stufftext("hand 1\n")})});
    bytes output = harness::rewrite({"-hand"}, input);
    EXPECT_EQ(output, demo({block({c.message})}));
}

// The sizes add up to 38 bytes, the last term of the "every field" case. The value 0x11 is never
// zero, so a walk that stops too early cannot take field bytes for the end of the list.
bytes entity_fields_all() {
    // every field bit: 0x7FFFFFFF less the header bits, with the fields' bytes in wire order
    return bytes(1 + 1 + 1 + 1 + 1 + 2 + 4 + 4 + 4 + 2 + 2 + 2 + 1 + 1 + 1 + 6 + 1 + 1 + 2, 0x11);
}

}  // namespace

TEST(message_length, every_type_by_its_rule) {
    // Lengths include the command byte. Empty serverdata is 1 + 4 + 4 + 1 + 1 + 2 + 1 = 14, each
    // empty text still costing its NUL. All stats give 7 + 32 * 2 = 71. With an id, temp_entity 40
    // grows by the 4 bytes of the time, from 15 to 19; the FF FF cases put the same two bytes
    // further on, where they must not be taken for the id.
    std::vector<length_case> cases = {
        {"muzzleflash", muzzleflash(1), 4},
        {"muzzleflash2", muzzleflash(2), 4},
        {"temp_entity 0", temp_entity(0, bytes(7, 1)), 9},
        // steam: the client reads a 16-bit id, and the 32-bit time only when it is not -1
        {"temp_entity 40 without id", temp_entity(40, cat({s16(-1), bytes(11, 2)})), 15},
        {"temp_entity 40 without id, then FF FF", temp_entity(40, cat({s16(-1), bytes(2, 1), s16(-1), bytes(7, 2)})), 15},
        {"temp_entity 40 with id", temp_entity(40, cat({s16(5), bytes(15, 2)})), 19},
        {"temp_entity 40 with id, then FF FF", temp_entity(40, cat({s16(5), s16(-1), bytes(13, 2)})), 19},
        {"temp_entity 32", temp_entity(32, bytes(40, 3)), 42},
        {"temp_entity 55", temp_entity(55, bytes(7, 3)), 9},
        {"layout empty", layout(""), 2},
        {"layout", layout("xv 32"), 7},
        {"inventory", inventory(), 513},
        {"nop", nop(), 1},
        {"disconnect", disconnect(), 1},
        {"reconnect", reconnect(), 1},
        {"sound 0x00", sound(0x00), 3},
        {"sound 0x1F", sound(0x1F), 14},
        {"sound 0xE0", sound(0xE0), 3},
        {"sound 0x04", sound(0x04), 9},
        {"print empty", print(2, ""), 3},
        {"print", print(2, "hello\n"), 9},
        {"stufftext empty", stufftext(""), 2},
        {"centerprint empty", centerprint(""), 2},
        {"configstring empty", configstring(5, ""), 4},
        {"configstring", configstring(1574, "abc"), 7},
        {"serverdata empty texts", serverdata("", 0, ""), 14},
        {"serverdata", serverdata("baseq2", 1, "The Edge"), 14 + 6 + 8},
        {"download -1", download(-1), 4},
        {"download 0", download(0), 4},
        {"download 1000", download(1000), 1004},
        {"playerinfo empty", playerinfo(0, {}, 0, {}), 7},
        {"playerinfo all stats", playerinfo(0, {}, 0xFFFFFFFF, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                                12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                                23, 24, 25, 26, 27, 28, 29, 30, 31, 32}),
         71},
        {"playerinfo all fields", playerinfo(0x7FFF, bytes(49, 0x22), 0, {}), 56},
        {"playerinfo 0x8000 carries nothing", playerinfo(0x8000, {}, 0, {}), 7},
        {"playerinfo gun group", playerinfo(0x2000, bytes(7, 1), 1, {9}), 16},
        {"packetentities empty", packetentities({}), 3},
        {"packetentities end as 16-bit zero", cat({u8(18), u8(0x80), u8(0x01), s16(0)}), 5},
        {"packetentities removal", packetentities({entity(0x40, 9)}), 5},
        {"packetentities both animframe forms", packetentities({entity(0x10 | 0x20000, 3, bytes(3, 1))}),
         3 + 4 + 3},
        {"packetentities skin pair both", packetentities({entity(0x10000 | 0x2000000, 3, bytes(4, 1))}),
         3 + 5 + 4},
        {"packetentities effects 2 bytes", packetentities({entity(0x80000, 3, bytes(2, 1))}), 3 + 4 + 2},
        {"packetentities 16-bit number", packetentities({entity(0x1, 300, bytes(2, 1))}), 3 + 4 + 2},
        {"packetentities unused bits carry nothing", packetentities({entity(0x2000 | 0x10000000, 3)}),
         3 + 5},
        {"packetentities every field", packetentities({entity(0x0FFFFFFF & ~0x2000u & ~0x40u, 3,
                                                             entity_fields_all())}),
         3 + 4 + 2 + 38},
        {"spawnbaseline", spawnbaseline(entity(0x800 | 0x1, 7, bytes(3, 1))), 1 + 3 + 3},
        {"spawnbaseline number 0", spawnbaseline(entity(0x1, 0, bytes(2, 1))), 1 + 2 + 2},
        {"frame", frame(100, 99), 11},
        {"frame with area bytes", frame(100, 99, 5), 16},
    };
    for (const auto& c : cases) expect_walked(c);
}

TEST(message_length, header_ends_at_first_byte_without_top_bit) {
    // bits 0x80 clear: the next byte is the number, even with bits set in it
    bytes message = cat({u8(18), u8(0x01), u8(0xFF), s16(7), u8(0), u8(0)});
    expect_walked({"header", message, 7});
}

TEST(message_length, every_temp_entity_type_takes_its_size) {
    // Indexed by type, each size being the whole message. The 0 at 31 marks a type that has no
    // valid message.
    const unsigned sizes[56] = {9,  9,  9,  14, 9,  8,  8,  8,  8,  9,  11, 14, 9,  9,  9, 11, 16, 8, 8,
                                16, 8,  8,  8,  14, 22, 11, 9,  14, 8,  11, 9,  0,  42, 18, 14, 8, 10, 16,
                                16, 16, 15, 14, 9,  9,  9,  8,  14, 8,  8,  8,  10, 8,  8,  8, 8,  9};
    for (unsigned t = 0; t < 56; ++t) {
        // Must come before the body is built: 0 - 2 in unsigned arithmetic would ask for a huge
        // buffer.
        if (t == 31) continue;
        // The command byte and the type byte are written by temp_entity, hence the 2 taken off.
        bytes body(sizes[t] - 2, 0);
        // Sets the id to -1, the form of 15 bytes. With zeros the id would be 0 and the walk would
        // expect the 4 bytes of the time as well.
        if (t == 40) body[0] = body[1] = 0xFF;
        expect_walked({"temp_entity", temp_entity(t, body), sizes[t]});
    }
}

TEST(message_length, short_frames_after_serverdata_kind_2) {
    // The 2 is the serverdata kind, on which the short form depends. The marker shows that the
    // first short frame ends where it should, and the second that frames after it are still read
    // the short way.
    bytes input = demo({block({serverdata("baseq2", 0, "map", 2), short_frame(5), stufftext("hand 1\n"),
                               short_frame(6)})});
    bytes output = harness::rewrite({"-hand"}, input);
    EXPECT_EQ(output, demo({block({serverdata("baseq2", 0, "map", 2), short_frame(5), short_frame(6)})}));
}
