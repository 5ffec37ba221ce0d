#pragma once

// Builds demo bytes from literals, for tests. It knows the wire format on its own and never
// calls the program's code.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace build {

using bytes = std::vector<uint8_t>;

bytes cat(std::initializer_list<bytes> parts);
bytes u8(unsigned v);
bytes s16(int v);
bytes s32(int64_t v);
bytes text(const std::string& s);  // with its NUL
bytes raw(const std::string& s);   // without

// Messages
bytes serverdata(const std::string& game, int player, const std::string& map, unsigned kind = 1,
                 int protocol = 34, int servercount = 1);
bytes configstring(int index, const std::string& s);
bytes stufftext(const std::string& s);
bytes centerprint(const std::string& s);
bytes print(unsigned level, const std::string& s);
bytes layout(const std::string& s);
bytes nop();
bytes disconnect();
bytes reconnect();
bytes muzzleflash(unsigned type = 1);
bytes inventory();
bytes sound(unsigned flags);
bytes download(int size);
bytes temp_entity(unsigned type, const bytes& body);
// A long-form frame (11 bytes plus the area bytes), or the 5-byte short form.
bytes frame(int32_t sequence, int32_t reference, unsigned areabytes = 0);
bytes short_frame(int32_t sequence);

// A playerinfo message from its flag word, field bytes, statistics mask and values.
bytes playerinfo(unsigned flags, const bytes& fields, uint32_t mask, std::initializer_list<int> stats);
bytes playerinfo_stats(std::initializer_list<std::pair<int, int>> stats);

// An entity delta: the header for bits (continuation and 16-bit number bits added as needed),
// then the field bytes as given.
bytes entity(uint32_t bits, int number, const bytes& fields = {});
bytes end_of_entities();
bytes packetentities(std::initializer_list<bytes> entities);
bytes spawnbaseline(const bytes& entity_delta);

// Blocks and demos
bytes block(std::initializer_list<bytes> messages);
bytes block_of(const bytes& messages);
bytes demo(std::initializer_list<bytes> blocks, bool end_marker = true);
bytes end_marker();

}  // namespace build
