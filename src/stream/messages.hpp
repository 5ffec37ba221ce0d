#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

class block_walk;
class demo_pass;

using message_handler = void (*)(demo_pass&);

// The server messages by their type byte.
enum : uint8_t {
    svc_bad, svc_muzzleflash, svc_muzzlflash2, svc_temp_entity, svc_layout, svc_inventory, svc_nop,
    svc_disconnect, svc_reconnect, svc_sound, svc_print, svc_stufftext, svc_serverdata, svc_configstring,
    svc_spawnbaseline, svc_centerprint, svc_download, svc_playerinfo, svc_packetentities,
    svc_deltapacketentities, svc_frame,
};
constexpr int message_types = svc_frame + 1;
// Their names, as the text of a demo has them.
extern const char* const message_names[message_types];
extern const message_handler handle_message[message_types];

// Length of every temp_entity message by its entity type; 0 where the type is refused.
extern const uint8_t te_size[56];
// The length of a temp_entity message of type t (te_size[t] is not 0); steam (40) is 4 bytes
// longer unless its 16-bit id, the two bytes after the type, is -1. id: those two bytes, or
// null when they are not there (a steam effect then takes its short length).
size_t temp_entity_length(unsigned t, const uint8_t* id);

// One entity delta header: its flag bits, entity number and byte length.
struct entity_header {
    uint32_t bits;
    int number;
    size_t length;
};
// Reads the header at offset of the current message; malformed when it leaves the block.
entity_header read_entity_header(const block_walk& walk, size_t offset);

void msg_bad(demo_pass& p);
void msg_muzzleflash(demo_pass& p);
void msg_muzzlflash2(demo_pass& p);
void msg_temp_entity(demo_pass& p);
void msg_layout(demo_pass& p);
void msg_inventory(demo_pass& p);
void msg_nop(demo_pass& p);
void msg_disconnect(demo_pass& p);
void msg_reconnect(demo_pass& p);
void msg_sound(demo_pass& p);
void msg_print(demo_pass& p);
void msg_stufftext(demo_pass& p);
void msg_serverdata(demo_pass& p);
void msg_configstring(demo_pass& p);
void msg_spawnbaseline(demo_pass& p);
void msg_centerprint(demo_pass& p);
void msg_download(demo_pass& p);
void msg_playerinfo(demo_pass& p);
void msg_packetentities(demo_pass& p);
void msg_deltapacketentities(demo_pass& p);
void msg_frame(demo_pass& p);

}  // namespace vorlix
