#pragma once

#include "wire/messages.hpp"

namespace vorlix {

class demo_pass;

// What the pass does with a message of each type: walks it by its row's length, captures its
// facts, notes its events, edits it, and copies or drops it.
using message_handler = void (*)(demo_pass&);
extern const message_handler message_handlers[message_types];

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
