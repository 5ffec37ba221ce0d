#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

using message_handler = void (*)();

constexpr int message_types = 21;
extern const message_handler handle_message[message_types];

// Length of every temp_entity message by its entity type; 0 where the type is refused.
extern const uint8_t te_size[56];

// Demo kind byte of the last serverdata: 2 selects the short frame message.
extern uint8_t isdemo;
// Sequence number of the block's last frame message, 0 when it had none.
extern int32_t frameseq;
// Offset in outblk of that frame's delta reference; -1 when it has none (short form).
extern int32_t seqptr;

// Rewrites the delta reference of the frame message copied to outblk, if it has one.
void set_delta_reference(int32_t reference);

// One entity delta header: its flag bits, entity number and byte length.
struct entity_header {
    uint32_t bits;
    int number;
    size_t length;
};
// Reads the header at offset of the current message; malformed when it leaves the block.
entity_header read_entity_header(size_t offset);

void msg_bad();
void msg_muzzleflash();
void msg_muzzlflash2();
void msg_temp_entity();
void msg_layout();
void msg_inventory();
void msg_nop();
void msg_disconnect();
void msg_reconnect();
void msg_sound();
void msg_print();
void msg_stufftext();
void msg_serverdata();
void msg_configstring();
void msg_spawnbaseline();
void msg_centerprint();
void msg_download();
void msg_playerinfo();
void msg_packetentities();
void msg_deltapacketentities();
void msg_frame();

}  // namespace vorlix
