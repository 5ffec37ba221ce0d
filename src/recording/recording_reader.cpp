/*
 * Walks a server recording block by block and keeps the state it describes: the configstrings, a
 * record for each player slot and a record for each entity number. The read method takes blocks
 * from the file, read_block names the place for error texts, and walk_block decodes the messages.
 * Players and entities arrive as deltas, so blocks must be walked in file order, starting with a
 * serverdata, which resets the state. Messages gather beside the frame they share a block with,
 * and flush hands both to the listener once the state is up to date. The roster at the end is such
 * a listener: it works out who played, under which names and in which frames.
 */
#include "recording/recording_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bits_set.hpp"
#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "io/input_file.hpp"
#include "wire/messages.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

void found_recording(const char* path) {
    throw server_recording_found(
        terminal_safe(std::string(path) + " is a server recording (MVD2): -pov writes a player's view of it as a demo"));
}

// Sounds carry their reliability in the extra bits, not in the operation: a first byte of 0x50 is
// operation 16 (op_sound) with extra 2, so reliable.
bool recording_message::reliable() const {
    switch (op) {
        case op_unicast: return false;
        case op_sound: return (extra & 2) != 0;
        case op_multicast_all:
        case op_multicast_phs:
        case op_multicast_pvs: return false;
        default: return true;  // configstrings, prints, reliable unicasts and multicasts
    }
}

recording_reader::recording_reader()
    : configstrings_(configstring_count),
      players_(new plinfo[recording_max_players]()),
      player_in_use_(new bool[recording_max_players]()),
      entities_(new entinfo[max_entities]()) {}

void recording_reader::refuse(const char* reason) const { error("%s in %s", reason, where_.c_str()); }

// The name is the text before the first backslash, or the whole string if there is none. The
// result is a view into configstrings_, so it must be used or copied before that string changes. A
// slot out of range gives an empty view.
std::string_view recording_reader::player_name(int slot) const {
    if (slot < 0 || slot >= recording_max_players || cs_playerskins + slot >= configstring_count) return {};
    std::string_view s = configstrings_[static_cast<size_t>(cs_playerskins + slot)];
    return s.substr(0, s.find('\\'));
}

// Turns "maps/q2dm1.bsp" into "q2dm1"; a missing prefix or suffix is simply not removed.
std::string recording_reader::map_name() const {
    std::string_view m = configstrings_[cs_bspname];
    if (m.starts_with("maps/")) m.remove_prefix(5);
    if (m.ends_with(".bsp")) m.remove_suffix(4);
    return std::string(m);
}

namespace {
// A text at the cursor, its NUL in the block; the cursor past it.
std::string_view read_text(byte_cursor& c) {
    size_t n = c.text_length(0);
    std::string_view s(reinterpret_cast<const char*>(c.pos), n - 1);
    c.pos += n;
    return s;
}
// The mask undoes sign extension: bytes FF FF give 65535, not -1, so the range checks on indexes
// need only an upper bound.
unsigned read_word(byte_cursor& c) { return static_cast<unsigned>(c.readshort()) & 0xFFFF; }
}  // namespace

// Applies one list of player deltas. A slot that is not listed keeps its record and its in-use
// mark from the frame before.
void recording_reader::read_players(byte_cursor& c, bool gamestate) {
    int in_list = 0;
    for (;;) {
        int slot = static_cast<int>(c.readchar());
        // Tested before the range check, because 255 is an end mark even when maxclients is 256.
        if (slot == recording_list_end) break;
        if (slot >= maxclients) refuse("bad player number");
        unsigned bits = read_word(c);
        uint8_t* record = reinterpret_cast<uint8_t*>(&players_[static_cast<size_t>(slot)]);
        for (const recording_player_field& f : recording_player_fields) {
            if (!(bits & f.bit)) continue;
            const size_t n = static_cast<size_t>(f.count) * f.width;
            // The row gives both the size on the wire and the place in the record: the x and y row
            // is 2 elements of 2 bytes, so 4 bytes are stored and passed over.
            store_player_group(record + f.offset, c.at(0, n), f.count, f.width);
            c.pos += n;
        }
        // The statistics follow all the groups. A mask of 0x5 is followed by two shorts, for
        // statistics 0 and 2; the others keep their values.
        if (bits & recording_player_stats) {
            uint32_t mask = static_cast<uint32_t>(c.readlong());
            const uint8_t* value = c.at(0, player_stats_length(mask));
            c.pos = store_player_stats(mask, value, players_[static_cast<size_t>(slot)].stat);
        }
        // Handled after the fields, so a removed player's last state is still stored and its bytes
        // are consumed.
        if (bits & recording_player_remove) {
            if (gamestate && (bits & ~recording_player_remove)) ++counts.removed_players_with_fields;
            player_in_use_[static_cast<size_t>(slot)] = false;
        } else {
            player_in_use_[static_cast<size_t>(slot)] = true;
        }
    }
    // Counts the slots in use, not the deltas just read, since an unchanged player need not be
    // listed. The spectator's slot counts in slots_seen and most_players but not in players_seen.
    for (int s = 0; s < maxclients; ++s) {
        if (!player_in_use_[static_cast<size_t>(s)]) continue;
        ++in_list;
        counts.slots_seen.set(static_cast<size_t>(s));
        if (s != spectator_slot) counts.players_seen.set(static_cast<size_t>(s));
    }
    if (in_list > counts.most_players) counts.most_players = in_list;
}

// Applies one list of entity deltas, ended by entity number 0. Fields without a bit, and entities
// not listed, keep their last state.
void recording_reader::read_entities(byte_cursor& c, bool gamestate) {
    for (;;) {
        entity_header h = read_entity_header(c, 0);
        // The header is passed over before the number is tested, so the end mark is consumed too.
        c.pos += h.length;
        if (h.number == 0) break;
        if (h.number < 0 || h.number >= max_entities) refuse("bad entity number");
        if (h.bits & recording_wide_entity_bits) refuse("entity bits of the extended limits");
        entinfo& e = entities_[static_cast<size_t>(h.number)];
        // The bytes of all fields are asked for at once and the rows then advance "in" by
        // themselves. The length computed here must therefore agree with field_bytes and the 6
        // bytes of a triple, or the next header is read from the wrong place.
        const uint8_t* in = c.at(0, entity_field_length(h.bits));
        for (const ent_field& f : entity_fields) {
            if (f.form == ent_form::triple) {
                if (!(h.bits & f.bit)) continue;
                for (int k = 0; k < 3; ++k) e.old_origin[k] = static_cast<int16_t>(getshort(in + 2 * k));
                in += 6;
                continue;
            }
            uint32_t value;
            switch (field_bytes(f, h.bits)) {
                case 1: value = *in; break;
                // a recording's words are unsigned, whatever a demo makes of them
                case 2: value = static_cast<uint32_t>(getshort(in)) & 0xFFFF; break;
                case 4: value = static_cast<uint32_t>(getlong(in)); break;
                // A row that was not sent leaves the switch and goes to the next row, so its
                // member is not overwritten.
                default: continue;
            }
            in += field_bytes(f, h.bits);
            store_member(e, f.store, f.offset, value);
        }
        c.pos = in;
        // Marks removed entities as well as live ones; the next frame settles events and old
        // origins only for marked numbers.
        written(h.number);
        // Taken before active changes, so entities_in_use_ moves only when an entity appears or
        // goes: a second delta for a live entity does not count it twice, nor does removing an
        // absent one lower the count.
        const bool was_in_use = e.active != 0;
        if (h.bits & u_remove) {
            if (gamestate && (h.bits & ~entity_header_bits)) ++counts.removed_entities_with_fields;
            e.active = 0;
            if (!(e.renderflags & rf_beam)) std::memcpy(e.old_origin, e.origin, sizeof e.origin);
            if (was_in_use) --entities_in_use_;
        } else {
            e.active = 1;
            // One past the highest number in use since the last serverdata: entity 40 makes it 41,
            // and removing that entity does not lower it.
            if (h.number >= entity_bound_) entity_bound_ = h.number + 1;
            if (!was_in_use) {
                ++entities_in_use_;
                counts.entities_seen.set(static_cast<size_t>(h.number));
                if (h.number > counts.highest_entity) counts.highest_entity = h.number;
            }
        }
    }
    // Compared after the whole list, so the peak is that of a finished frame and not of a moment
    // between an addition and a removal.
    if (entities_in_use_ > counts.most_entities) counts.most_entities = entities_in_use_;
}

// Slot s belongs to entity s + 1. Entities that are not active are left alone.
void recording_reader::rebuild_player_entities() {
    // a player's entity carries no position while the player is in the list and normal: the
    // player's own origin and view stand for it, as the game sets them
    for (int s = 0; s < maxclients && s + 1 < max_entities; ++s) {
        if (s == spectator_slot || !player_in_use_[static_cast<size_t>(s)]) continue;
        const plinfo& p = players_[static_cast<size_t>(s)];
        entinfo& e = entities_[static_cast<size_t>(s + 1)];
        if (p.movetype != 0 || !e.active) continue;
        written(s + 1);
        std::memcpy(e.origin, p.origin, sizeof e.origin);
        // View angles are 65536 to the turn, entity angles 256. Pitch is brought to -180..180
        // first because it is divided by 3: -90 degrees gives -21.33, cut to -21, and the mask
        // stores 235. A yaw of 90 degrees gives 64.
        double pitch = p.view_angles[0] * (360.0 / 65536);
        if (pitch > 180) pitch -= 360;
        double yaw = p.view_angles[1] * (360.0 / 65536);
        e.angles[0] = static_cast<uint8_t>(static_cast<int>(pitch / 3 * 256 / 360) & 255);
        e.angles[1] = static_cast<uint8_t>(static_cast<int>(yaw * 256 / 360) & 255);
        e.angles[2] = 0;
    }
}

// Reads what a serverdata and a frame message have in common. The steps depend on their order: the
// last frame is settled before new deltas overwrite origins, and the player entities are rebuilt
// once both lists are in.
void recording_reader::read_frame_body(byte_cursor& c, bool gamestate) {
    size_t portal_bytes = c.readchar();
    c.skip(portal_bytes);
    if (!gamestate) {
        // what the game does between frames: events end, and each entity moves on from where it
        // was; only those written in the frame before can have an event or have moved
        for_each_written([](entinfo& e) {
            e.event = 0;
            if (!(e.renderflags & rf_beam)) std::memcpy(e.old_origin, e.origin, sizeof e.origin);
        });
        // Cleared after the marks have been used and before the lists are read, so from here on
        // they name only this frame's entities.
        std::memset(written_, 0, sizeof written_);
    }
    read_players(c, gamestate);
    read_entities(c, gamestate);
    rebuild_player_entities();
    // Runs after the rebuild, so that old_origin also takes the origins just copied from the
    // players.
    if (gamestate) {
        // nothing moved into the first frame: every entity starts where it stands
        for_each_written([](entinfo& e) {
            if (!(e.renderflags & rf_beam)) std::memcpy(e.old_origin, e.origin, sizeof e.origin);
        });
    }
    ++counts.frames;
}

void recording_reader::read_serverdata(byte_cursor& c, unsigned extra, recording_listener& listener) {
    // What is still waiting belongs to the level before, so the listener must get it while that
    // level's state still stands.
    flush(listener);
    int32_t protocol = c.readlong();
    if (protocol != recording_protocol) error("unsupported protocol %d in %s", protocol, where_.c_str());
    version = static_cast<int32_t>(read_word(c));
    if (version < recording_oldest_version || version > recording_newest_version)
        error("unsupported recording version %d in %s", version, where_.c_str());
    // From version 2012 the flags have a word of their own; before that they are the three extra
    // bits of the operation byte, so reading a word there would shift everything after it.
    flags = version >= 2012 ? read_word(c) : extra;
    if (flags & recording_wide_flags)
        error("a recording with the extended limits (flags %u) in %s: not supported", flags, where_.c_str());
    spawn_count = c.readlong();
    game = read_text(c);
    // Kept signed, unlike the other words: FF FF is -1, which the check below accepts and which
    // matches no slot.
    spectator_slot = static_cast<int16_t>(c.readshort());
    // a serverdata clears everything of the stream before it
    for (std::string& s : configstrings_) s.clear();
    std::memset(static_cast<void*>(players_.get()), 0, sizeof(plinfo) * recording_max_players);
    std::memset(player_in_use_.get(), 0, recording_max_players);
    std::memset(static_cast<void*>(entities_.get()), 0, sizeof(entinfo) * max_entities);
    std::memset(written_, 0, sizeof written_);
    entity_bound_ = 0;
    entities_in_use_ = 0;
    for (;;) {
        // Pairs of index and text; the index equal to configstring_count ends the list and has no
        // text.
        unsigned index = read_word(c);
        if (index == configstring_count) break;
        if (index > configstring_count) refuse("bad configstring index");
        configstrings_[index] = read_text(c);
        ++counts.serverdata_configstrings;
    }
    // Known only once the configstrings are in, and needed before read_frame_body, which checks
    // slots against it. A missing or non-numeric string gives 0 and is refused.
    maxclients = std::atoi(configstrings_[cs_maxclients].c_str());
    if (maxclients < 1 || maxclients > recording_max_players) refuse("bad maxclients");
    if (spectator_slot < -1 || spectator_slot >= maxclients) refuse("bad spectator slot");
    ++counts.levels;
    ++level_number;
    frame_in_level = 0;
    serverdata_seen_ = true;
    read_frame_body(c, true);
    // The first frame's state is complete when level is called. Setting frame_waiting_ then makes
    // the next flush report that same state as the level's first frame, with frame_in_level 0.
    listener.level(*this);
    frame_waiting_ = true;
}

// The last argument tells the listener whether a frame came with the messages; messages without
// one are still delivered, with false.
void recording_reader::flush(recording_listener& listener) {
    if (frame_waiting_ || !messages_.empty()) listener.frame(*this, messages_, frame_waiting_);
    frame_waiting_ = false;
    messages_.clear();
}

void recording_reader::walk_block(byte_cursor c, recording_listener& listener) {
    while (c.left() > 0) {
        const unsigned first = c.readchar();
        // A first byte of 0x28 is operation 8 (op_unicast) with extra 1.
        const unsigned op = first & 0x1F, extra = first >> 5;
        if (!serverdata_seen_ && op != op_serverdata) refuse("no serverdata before the first message");
        recording_message m{};
        m.op = static_cast<uint8_t>(op);
        m.extra = static_cast<uint8_t>(extra);
        switch (op) {
            // The cases that use continue leave nothing in messages_; those that break are queued
            // below the switch.
            case op_nop: continue;
            case op_serverdata: read_serverdata(c, extra, listener); continue;
            case op_frame:
                // a second frame in one block: the first goes on with what came before it
                if (frame_waiting_) flush(listener);
                ++frame_in_level;
                ++counts.frame_messages;
                read_frame_body(c, false);
                frame_waiting_ = true;
                continue;
            case op_configstring: {
                unsigned index = read_word(c);
                if (index >= configstring_count) refuse("bad configstring index");
                m.number = static_cast<int>(index);
                m.text = read_text(c);
                // Takes effect at once, while the message waits for flush: the listener sees the
                // state with the configstrings read up to the flush already applied.
                configstrings_[index] = m.text;
                ++counts.configstrings;
                break;
            }
            case op_unicast:
            case op_unicast_r: {
                // The extra bits are the high bits of an 11-bit length, at most 2047: extra 1 and
                // a byte of 44 make 300.
                size_t length = c.readchar() | (extra << 8);
                m.player = static_cast<int>(c.readchar());
                if (m.player >= maxclients) refuse("bad player number");
                m.payload = {c.at(0, length), length};
                c.pos += length;
                ++(op == op_unicast ? counts.unicasts : counts.reliable_unicasts);
                break;
            }
            case op_multicast_all:
            case op_multicast_phs:
            case op_multicast_pvs:
            case op_multicast_all_r:
            case op_multicast_phs_r:
            case op_multicast_pvs_r: {
                size_t length = c.readchar() | (extra << 8);
                // The leaf number lies between the length and the payload and is not part of the
                // length; it is passed over and not kept.
                if (multicast_has_leaf(op)) c.skip(2);
                m.payload = {c.at(0, length), length};
                c.pos += length;
                ++counts.multicasts[op - op_multicast_all];
                break;
            }
            case op_sound: {
                m.flags = c.readchar();
                if (m.flags & ~recording_sound_flags) refuse("a sound of the extended limits");
                m.sound = c.readchar();
                if (m.flags & 0x01) m.volume = c.readchar();
                if (m.flags & 0x02) m.attenuation = c.readchar();
                if (m.flags & 0x10) m.offset = c.readchar();
                // The entity word is read whatever the flags say: the number is in the high 13
                // bits and the channel in the low 3, so 42 is entity 5, channel 2.
                unsigned entity = read_word(c);
                m.entity = static_cast<int>(entity >> 3);
                m.channel = static_cast<int>(entity & 7);
                if (m.entity >= max_entities) refuse("bad entity number");
                ++counts.sounds;
                break;
            }
            case op_print:
                m.number = static_cast<int>(c.readchar());
                m.text = read_text(c);
                // Only levels 0 to 3 have a counter; a print of a higher level is still queued.
                if (m.number < 4) ++counts.prints[m.number];
                break;
            default: {
                char reason[48];
                std::snprintf(reason, sizeof reason, "bad operation %u", op);
                refuse(reason);
            }
        }
        messages_.push_back(m);
    }
    // The payloads point into this block's bytes, which the next read may replace, so nothing may
    // stay queued past the end of the block.
    flush(listener);
}

void recording_reader::read_block(const uint8_t* data, size_t length, recording_listener& listener) {
    ++counts.blocks;
    if (static_cast<long>(length) > counts.largest_block) counts.largest_block = static_cast<long>(length);
    if (counts.blocks == 1) counts.first_block = static_cast<long>(length);
    // the place every message of the block names, in the string's own room after the first
    char number[32];  // ", block " and any long
    std::snprintf(number, sizeof number, ", block %ld", counts.blocks);
    // Done before any check, since refuse puts where_ in its message.
    where_.assign(path_);
    where_ += number;
    // The length is tested first, so data[0] is not read from an empty block.
    if (counts.blocks == 1 && (length == 0 || (data[0] & 0x1F) != op_serverdata))
        refuse("no serverdata in the first block");
    walk_block(byte_cursor{data, data + length, where_.c_str()}, listener);
}

void recording_reader::finish(recording_listener& listener) { flush(listener); }

void recording_reader::read(const char* path, recording_listener& listener) {
    path_ = path;
    input_file in(path);
    identity_ = in.identity();
    counts.compressed = in.compressed();
    uint8_t magic[4];
    if (in.read(magic, 4) != 4 || std::memcmp(magic, recording_magic, 4) != 0) {
        if (in.failed()) error("read error in %s: %s", path, in.failure().c_str());
        error("%s is no server recording (MVD2): -pov writes a player's view of one", path);
    }
    // Counts up to the end of the last complete block: the magic now, then each block with its
    // 2-byte length once it has been walked.
    counts.whole_bytes = 4;
    std::unique_ptr<uint8_t[]> spill(new uint8_t[recording_largest_block]);
    // true where the walk ends at the last complete block
    auto cut_short = [&]() {
        if (in.failed()) error("read error in %s: %s", path, in.failure().c_str());
        counts.cut_short = true;
        counts.bytes = static_cast<long>(in.bytes_read());
        if (!to_last_complete_block)
            error("read error in %s: cut short after block %ld (byte %ld of %ld)", path, counts.blocks, counts.whole_bytes,
                  counts.bytes);
        finish(listener);
        return true;
    };
    for (;;) {
        const uint8_t* p = in.next(2, spill.get());
        if (!p) {
            // a length cut in two, or none where the end marker belongs
            while (in.read(spill.get(), 1) == 1) {
            }
            if (cut_short()) return;
        }
        // The low byte comes first: 0x10 0x27 is 10000.
        const size_t length = static_cast<size_t>(p[0] | (p[1] << 8));
        if (length == 0) break;
        if (length > recording_largest_block)
            error("block too long in %s: block %ld is %zu bytes, over %zu", path, counts.blocks + 1, length,
                  recording_largest_block);
        const uint8_t* block = in.next(length, spill.get());
        if (!block) {
            // Reads on to the end of the input, so that the byte total taken in cut_short covers
            // the broken block as well.
            while (in.read(spill.get(), recording_largest_block) > 0) {
            }
            if (cut_short()) return;
        }
        read_block(block, length, listener);
        counts.whole_bytes += static_cast<long>(length) + 2;
    }
    counts.whole_bytes += 2;
    // a recording's first block opens with its serverdata: one of no block has none
    if (counts.blocks == 0) {
        counts.no_serverdata = true;
        error("not a demo: %s has no serverdata", path);
    }
    // Bytes after the end marker are counted, not refused. Reading them to the end also brings out
    // a read error that lies behind the last block.
    finish(listener);
    uint8_t rest[4096];
    size_t n;
    while ((n = in.read(rest, sizeof rest)) > 0) counts.trailing_bytes += static_cast<long>(n);
    if (in.failed()) error("read error in %s: %s", path, in.failure().c_str());
    while ((n = in.read_after_stream(rest, sizeof rest)) > 0) counts.bytes_after_stream += static_cast<long>(n);
    counts.bytes = static_cast<long>(in.bytes_read());
}

void recording_roster::level(const recording_reader&) { level_frames.push_back(0); }

// Counts the frame for its level and for each player in use, the spectator left out. The players
// stay sorted by slot, which the binary search relies on.
void recording_roster::frame(const recording_reader& walk, std::span<const recording_message>, bool frame) {
    if (!frame) return;
    if (level_frames.empty()) level_frames.push_back(0);
    // Counted from 1, so a new player's counted_level of 0 matches no level and its frame count
    // starts afresh below; best_level is an index from 0.
    const long level = static_cast<long>(level_frames.size());
    ++level_frames.back();
    for (int s = 0; s < walk.maxclients; ++s) {
        if (s == walk.spectator_slot || !walk.player_in_use(s)) continue;
        auto at = std::lower_bound(players.begin(), players.end(), s,
                                   [](const recording_player& p, int slot) { return p.slot < slot; });
        if (at == players.end() || at->slot != s) at = players.insert(at, recording_player{s, {}, 0, 0, 0, 0, 0, {}});
        std::string_view name = walk.player_name(s);
        // Compared with the latest name only, so a player who goes from A to B and back to A has
        // three entries.
        if (at->names.empty() || at->names.back() != name) at->names.emplace_back(name);
        if (at->counted_level != level) at->counted_level = level, at->frames_in_level = 0;
        const long view_frame = walk.frame_in_level + 1;
        auto& stretches = at->in_play;
        // Extends the last stretch only if it ended on the frame just before in the same level:
        // presence in frames 1 to 3 and 6 to 7 gives two stretches, 1-3 and 6-7.
        if (!stretches.empty() && stretches.back().level == level && stretches.back().last + 1 == view_frame)
            stretches.back().last = view_frame;
        else
            stretches.push_back({level, view_frame, view_frame});
        // Strictly greater, so of two levels with equal frame counts the earlier one stays the
        // best.
        if (++at->frames_in_level > at->most_frames) {
            at->most_frames = at->frames_in_level;
            at->best_level = level_frames.size() - 1;
        }
    }
}

}  // namespace vorlix
