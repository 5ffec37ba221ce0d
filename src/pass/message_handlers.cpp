/*
 * Takes a walked block apart: walk_messages reads a type byte and calls that type's handler from
 * the table, which consumes the message and leaves inptr at the next one. On the way a handler
 * hands what it reads to the captured facts, the held tables, the events and the counts, and then
 * copies, edits or drops the message. With a delta engine, baselines, player and entity messages
 * go to it instead of being copied here. Order matters between messages: a serverdata sets the
 * demo kind by which later frame messages are read, and a frame sets the window and counts for
 * what follows.
 */
#include "pass/message_handlers.hpp"

#include <cstring>

#include "common/bits_set.hpp"
#include "common/byte_cursor.hpp"
#include "common/error.hpp"
#include "common/settings.hpp"
#include "wire/block.hpp"
#include "facts/captured_facts.hpp"
#include "pass/demo_pass.hpp"
#include "pass/message_edits.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

namespace {
// The text of the message at offset, without its NUL (the message is known to hold it).
std::string_view text_at(const block_walk& w, size_t offset, size_t len_with_nul) {
    // len_with_nul has to be at least 1. The view points into the block, so whoever keeps it
    // longer has to copy it.
    return {reinterpret_cast<const char*>(w.inptr + offset), len_with_nul - 1};
}

// A text message, noted as an event of type when the pass lists them, then copied.
void text_event(demo_pass& p, event_type type, size_t offset, int number = 0) {
    size_t len = p.walk.message().text_length(offset);
    if (p.events) p.note_event(type, number, text_at(p.walk, offset, len));
    p.walk.copy_msg(offset + len);
}

void copy_fixed(block_walk& w, size_t len) {
    w.message().need(len);
    w.copy_msg(len);
}
}  // namespace

void msg_bad(demo_pass& p) { error("bad message encountered in %s", p.walk.demo_path); }

void msg_muzzleflash(demo_pass& p) { copy_fixed(p.walk, 4); }
void msg_muzzlflash2(demo_pass& p) { copy_fixed(p.walk, 4); }

void msg_temp_entity(demo_pass& p) {
    size_t len = length_rules::temp_entity_size(p.walk.message(), message_context{});
    if (len == 0) error("bad temp_entity type in %s", p.walk.demo_path);
    p.walk.copy_msg(len);
}

void msg_layout(demo_pass& p) {
    if (p.tables) p.tables->note_layout(text_at(p.walk, 1, p.walk.message().text_length(1)));
    text_event(p, event_type::layout, 1);
}
void msg_inventory(demo_pass& p) {
    // Checked before the note, which passes on a bare pointer to the 512 bytes after the type
    // byte.
    p.walk.message().need(513);
    if (p.tables) p.tables->note_inventory(p.walk.inptr + 1);
    copy_fixed(p.walk, 513);
}
void msg_nop(demo_pass& p) { p.walk.copy_msg(1); }
void msg_disconnect(demo_pass& p) {
    if (p.events) p.note_event(event_type::disconnect);
    p.walk.copy_msg(1);
}
// The message itself marks a level change whatever the switches are; the stufftext "reconnect"
// does so only when the window goes by play time.
void msg_reconnect(demo_pass& p) {
    p.level_change_in_block = true;
    if (p.events) p.note_event(event_type::reconnect);
    p.walk.copy_msg(1);
}

void msg_sound(demo_pass& p) { p.walk.copy_msg(length_rules::sound_length(p.walk.message(), message_context{})); }

void msg_print(demo_pass& p) {
    block_walk& w = p.walk;
    const unsigned level = *w.message().at(1, 1);
    const size_t len = w.message().text_length(2);
    const std::string_view text = text_at(w, 2, len);
    // the obituaries come at level 1: the kill feed and the scoreboard
    std::optional<obituary> death = level == 1 ? p.facts.capture_obituary(text) : std::nullopt;
    if (p.events) {
        if (death)
            p.note_frag(*death, text);
        else
            p.note_event(event_type::print, static_cast<int>(level), text);
    }
    // 2 is the type byte and the level byte; len already counts the text's ending 0.
    w.copy_msg(2 + len);
}

void msg_stufftext(demo_pass& p) {
    block_walk& w = p.walk;
    size_t len = 1 + w.message().text_length(1);
    if (p.events) p.note_event(event_type::stufftext, 0, text_at(w, 1, len - 1));
    // Captured before the filter, so a command that the rewrite drops still reaches the facts.
    p.facts.capture_stufftext(w.inptr, len);
    // len counts the type byte and the ending 0, hence the 2 less: "reconnect\n" has 10 characters
    // and len is 12.
    if (p.range.by_time() && std::string_view(reinterpret_cast<const char*>(w.inptr + 1), len - 2) == "reconnect\n")
        p.level_change_in_block = true;
    if (stufftext_filter(p, reinterpret_cast<const char*>(w.inptr + 1)))
        w.discard_msg(len);
    else
        w.copy_msg(len);
}

void msg_serverdata(demo_pass& p) {
    block_walk& w = p.walk;
    // The protocol is looked at before the rest of the layout is read, so a demo of another engine
    // is told as such and not as a malformed message.
    if (w.bytes_left() >= 5) {
        int32_t protocol = getlong(w.inptr + 1);
        p.check_protocol(protocol);
        if (p.joined_input && p.counts.protocol_seen && protocol != p.counts.protocol)
            error("cannot join %s: protocol %d, not %d as the demos before it", w.demo_path, protocol,
                  p.counts.protocol);
        if (!p.counts.protocol_seen) p.counts.protocol_seen = true, p.counts.protocol = protocol;
    }
    if (p.config.on(f_join) && w.bytes_left() > 10) {
        size_t game_len = w.message().text_length(10);
        p.note_joined_game(text_at(w, 10, game_len));
    }
    // Only the first serverdata of a later input is compared with the demos before it; the level
    // changes inside that input are not.
    p.joined_input = false;
    // every serverdata begins a level: a player keeps nothing of the one before
    if (p.serverdata_seen)
        p.begin_level();
    else
        p.counts.current_level(), p.restart_level();
    ++p.counts.levels;
    byte_cursor c = w.message();
    // Set after the level has been started and before the next frame message, whose form and
    // length msg_frame takes from it.
    p.isdemo = *c.at(9, 1);
    p.serverdata_seen = true;
    size_t len = length_rules::serverdata_length(c, message_context{});
    size_t game_len = c.text_length(10);
    int number = getshort(c.at(10 + game_len, 2));
    // 12 is what stands beside the two texts: 10 bytes before the game name and the 2 of the
    // number. With an empty game (game_len 1) and the map "base1" the message has 19 bytes, and 19
    // - 12 - 1 = 6, the map name with its 0.
    size_t map_len = len - 12 - game_len;
    p.facts.capture_serverdata(reinterpret_cast<const char*>(w.inptr + 10), game_len - 1, number,
                               reinterpret_cast<const char*>(w.inptr + 12 + game_len), map_len - 1);
    if (p.events)
        p.note_event(event_type::level, getlong(w.inptr + 1), text_at(w, 12 + game_len, map_len), text_at(w, 10, game_len));
    if (p.config.on(f_game))
        game_edit(p, len, game_len);
    else
        w.copy_msg(len);
}

void msg_configstring(demo_pass& p) {
    block_walk& w = p.walk;
    byte_cursor c = w.message();
    int index = getshort(c.at(1, 2));
    size_t text_len = c.text_length(3);
    // Facts and tables take every configstring that comes here; only the event waits for the
    // level's first frame.
    p.facts.capture_configstring(index, reinterpret_cast<const char*>(w.inptr + 3), text_len - 1);
    if (p.tables) p.tables->note_configstring(index, text_at(w, 3, text_len));
    if (p.events) {
        p.note_configstring(index, text_at(w, 3, text_len));
        // before the level's first frame they set the level up
        if (p.counts.current_level().frames > 0) p.note_event(event_type::configstring, index, text_at(w, 3, text_len));
    }
    w.copy_msg(3 + text_len);
}

void msg_spawnbaseline(demo_pass& p) {
    block_walk& w = p.walk;
    entity_header h = read_entity_header(w, 1);
    size_t len = length_rules::spawnbaseline_length(w.message(), message_context{});
    if (!p.engine || h.number == 0) {
        // a baseline for entity 0 is ill-formed: passed on whole, the engine ignores it
        w.copy_msg(len);
        return;
    }
    // The engine expects inptr at the entity delta, so the type byte is copied first and the rest
    // is left to it.
    w.copy_msg(1);
    p.engine->take_baseline(p);
}

void msg_centerprint(demo_pass& p) {
    block_walk& w = p.walk;
    size_t len = 1 + w.message().text_length(1);
    if (p.events) p.note_event(event_type::centerprint, 0, text_at(w, 1, len - 1));
    if (centerprint_filter(p.config, reinterpret_cast<const char*>(w.inptr + 1)))
        w.discard_msg(len);
    else
        w.copy_msg(len);
}

void msg_download(demo_pass& p) {
    size_t len = length_rules::download_length(p.walk.message(), message_context{});
    if (len == 0) malformed(p.walk.demo_path);
    p.walk.copy_msg(len);
}

// With an engine the message is the engine's to read and write, and the event statistics come from
// the player it holds afterwards. Without one the stats are picked out of the raw bytes and only
// the fov and the computer icon can be edited.
void msg_playerinfo(demo_pass& p) {
    if (p.engine) {
        p.engine->take_playerinfo(p);
        if (p.events) p.note_player(p.engine->player());
        return;
    }
    const playerinfo_frame f = frame_playerinfo(p.walk.message());
    // m &= m - 1 clears the lowest set bit, so the loop visits the stats present and kept in
    // rising order: bits 0x802 give i = 1, then 11.
    for (uint32_t m = f.mask & captured_facts::kept_stats; m; m &= m - 1) {
        int i = __builtin_ctz(m);
        p.facts.capture_stat(i, getshort(f.values + player_stat_offset(f.mask, i)));
    }
    size_t stat11_at = (f.mask & 0x800) ? f.values_at + player_stat_offset(f.mask, 11) : 0;
    // 3 skips the type byte and the two bytes of bits; the fields sent before the fov follow. 0
    // means that the message has none, as offset 0 is the type byte.
    size_t fov_at = (f.bits & ps_fov) ? 3 + player_fields_length(f.bits & before_fov) : 0;
    playerinfo_edit(p, f.length, fov_at, f.mask_at, f.mask, stat11_at);
}

namespace {
// The length of the packetentities message at inptr; a player's view of the frame's entities
// follows each header when the pass watches the frames.
size_t walk_packetentities(demo_pass& p) {
    entity_list list;
    if (p.watching_frames) {
        list = walk_entity_list(p.walk.message(),
                                [&p](const entity_header& h) { p.view.entity(h.number, (h.bits & u_remove) != 0); });
        p.view.end_entities();
    } else {
        list = walk_entity_list(p.walk.message(), [](const entity_header&) {});
    }
    // the end of the list lies in the block, so every delta before it does
    p.entities_walked = list.numbers_in_range ? list.length : 0;
    // The length is returned even when an entity number is out of range, so without an engine such
    // a message is still copied whole.
    return list.length;
}
}  // namespace

// entities_walked is cleared before the engine runs, so that it does not take the length of an
// earlier message for this one when the frames are not watched.
void msg_packetentities(demo_pass& p) {
    if (p.engine) {
        // the engine decodes the frame itself; a player's view needs the headers only
        p.entities_walked = 0;
        if (p.watching_frames) walk_packetentities(p);
        p.engine->take_packetentities(p);
        return;
    }
    copy_fixed(p.walk, walk_packetentities(p));
}

void msg_deltapacketentities(demo_pass& p) { error("deltapacketentities msg encountered in %s", p.walk.demo_path); }

// Reads the number and the reference, brings counts and window up to this frame, and only then
// releases the waiting events, copies the message and tells the engine. The short form carries no
// reference, so -1 stands for it.
void msg_frame(demo_pass& p) {
    block_walk& w = p.walk;
    byte_cursor c = w.message();
    int32_t sequence = getlong(c.at(1, 4));
    bool long_form = p.read_isdemo() != server_demo_kind;
    size_t len = length_rules::frame_length(c, message_context{p.read_isdemo()});
    int32_t reference = long_form ? getlong(c.at(5, 4)) : -1;
    if (p.counts.frames++ == 0) p.counts.first_frame = sequence;
    p.counts.last_frame = sequence;
    level_frames& level = p.counts.current_level();
    if (level.frames++ == 0) {
        level.first_frame = sequence;
        level.highest_frame = sequence;
        // Has to come before at_frame, which compares with the window placed here. A stretch from
        // 100 to 200 in a level that begins at play time 0 with frame 50 becomes frames 150 up to,
        // but not including, 250.
        p.range.first_frame(sequence);
    }
    // a server numbers the frames of a level upwards (a player starts afresh at a serverdata)
    if (p.frames_in_level++ > 0 && sequence <= p.level_last_frame && p.counts.frames_back == 0)
        p.counts.frames_back = p.counts.blocks;
    p.level_last_frame = sequence;
    // After frames 10, 12 and 11 the highest stays 12 while the last is 11, so the level lasts 12
    // - 10 + 1 = 3 tenths.
    if (sequence > level.highest_frame) level.highest_frame = sequence;
    // With a next stretch from 300 to 400 in the same level, frame 250 moves the window on to
    // frames 350 up to 450.
    p.range.at_frame(sequence);
    level.last_frame = sequence;
    p.frame_read();
    // the frames a player drops: told by -check, left out by a rewrite that re-encodes frames
    if (p.watching_frames || p.config.delta) p.view.frame(sequence, reference);
    w.frameseq = sequence;
    // Taken before the copy, while outlen is still where this message will begin in the output: 5
    // bytes on lies the reference, which can then be rewritten in place. -1 says that there is
    // none.
    w.seqptr = long_form ? w.outlen + 5 : -1;
    w.frame_length = static_cast<int32_t>(len);
    w.copy_msg(len);
    if (p.engine) p.engine->take_frame(p, sequence, reference);
}

// Indexed by the type byte, so an entry's place is its message type. The assertion below compares
// the last entry only; the order of the others has to be kept by hand.
constexpr message_handler message_handlers[message_types] = {
    msg_bad,
    msg_muzzleflash,
    msg_muzzlflash2,
    msg_temp_entity,
    msg_layout,
    msg_inventory,
    msg_nop,
    msg_disconnect,
    msg_reconnect,
    msg_sound,
    msg_print,
    msg_stufftext,
    msg_serverdata,
    msg_configstring,
    msg_spawnbaseline,
    msg_centerprint,
    msg_download,
    msg_playerinfo,
    msg_packetentities,
    msg_deltapacketentities,
    msg_frame,
};
static_assert(message_handlers[message_types - 1] == msg_frame, "a handler for every message type, in order");

// Each handler has to move inptr on by at least the type byte, or the loop would not end. The type
// is tested before it indexes the table, and an empty block calls no handler.
void demo_pass::walk_messages() {
    while (walk.inptr < walk.inend) {
        unsigned type = *walk.inptr;
        if (type >= message_types) error("unknown message type in %s", walk.demo_path);
        message_handlers[type](*this);
    }
}

}  // namespace vorlix
