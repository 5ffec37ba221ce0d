#include "delta/recording_view.hpp"

#include <algorithm>
#include <cstring>

#include "common/byte_order.hpp"
#include "common/error.hpp"
#include "wire/block.hpp"
#include "pass/demo_blocks.hpp"
#include "wire/messages.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

namespace {
constexpr int32_t demo_protocol = 34;
// The client recorded the demo itself.
constexpr uint8_t client_demo = 1;
// Without the map there are no areas to tell apart: every one is drawn.
constexpr size_t area_bytes = 32;
constexpr size_t frame_header = 1 + 4 + 4 + 1 + 1 + area_bytes;
// The positions are as recorded: the client interpolates them instead of predicting its own.
constexpr uint8_t pmf_no_prediction = 64;
constexpr uint8_t pm_freeze = 4;
// A configstring's room in the client; a longer one runs on into the next ones.
constexpr size_t configstring_room = 64;
// The entities a player draws in one frame, and what a server sends one.
constexpr int most_entities = 128;

void put_text(std::vector<uint8_t>& to, std::string_view text) {
    to.insert(to.end(), text.begin(), text.end());
    to.push_back(0);
}
void put_short(std::vector<uint8_t>& to, int value) {
    to.push_back(static_cast<uint8_t>(value));
    to.push_back(static_cast<uint8_t>(static_cast<unsigned>(value) >> 8));
}
void put_long(std::vector<uint8_t>& to, int32_t value) {
    uint8_t b[4];
    putlong(b, value);
    to.insert(to.end(), b, b + 4);
}
}  // namespace

plinfo view_of(const recording_reader& walk, int slot) {
    const bool spectator = walk.spectator_slot >= 0 && walk.player_in_use(walk.spectator_slot);
    const plinfo& own = walk.player(slot);
    if (!spectator) return own;
    const plinfo& camera = walk.player(walk.spectator_slot);
    // before a player first comes into play (no field of view yet) there is nothing of the
    // player to show: the spectator's camera stands in for it
    if (own.fov == 0) return camera;
    if (camera.movetype != pm_freeze) return own;
    // in the intermission the spectator holds the camera: where the view stands, where it looks
    // and how wide; the health, frags and status bar stay the player's own
    plinfo view = own;
    std::memcpy(view.origin, camera.origin, sizeof view.origin);
    std::memcpy(view.view_angles, camera.view_angles, sizeof view.view_angles);
    view.fov = camera.fov;
    return view;
}

recording_view::recording_view(int slot, demo_sink& out, size_t block_limit)
    : out_(out),
      slot_(slot),
      limit_(block_limit),
      held_(new entinfo[max_entities]()),
      now_(new entinfo[max_entities]()),
      baseline_(new entinfo[max_entities]()) {
    frame_.resize(frame_header + largest_encoding + scratch_slack);
    block_.reserve(limit_);
}

void recording_view::put_block(const uint8_t* data, size_t length) {
    write_block(out_, data, length);
    ++blocks_written;
}

void recording_view::add_unit(std::vector<unit>& part, const uint8_t* data, size_t length) {
    part.push_back({unit_bytes_.size(), length});
    unit_bytes_.insert(unit_bytes_.end(), data, data + length);
}

namespace {
// What a game sends one player or many beside the frames, and a player may read anywhere in a
// demo: effects, sounds, texts, the scoreboard and inventory, settings. A stufftext only where
// it plays a sound, as a recording server keeps them: a demo's player runs what it says.
bool fits_a_view(const uint8_t* message, size_t length) {
    switch (message[0]) {
        case svc_muzzleflash:
        case svc_muzzlflash2:
        case svc_temp_entity:
        case svc_layout:
        case svc_inventory:
        case svc_nop:
        case svc_sound:
        case svc_print:
        case svc_configstring:
        case svc_centerprint: return true;
        case svc_stufftext: return length > 6 && std::memcmp(message + 1, "play ", 5) == 0;
        default: return false;
    }
}
}  // namespace

void recording_view::add_payload(std::vector<unit>& part, std::span<const uint8_t> payload) {
    // message by message, each measured by the demo's own rules: one that a view may not hold
    // or a block cannot is left out, and the rest of a payload that does not walk
    const message_context demo{client_demo};
    byte_cursor c{payload.data(), payload.data() + payload.size(), "a payload"};
    while (c.left() > 0) {
        size_t n = 0;
        try {
            n = message_length(c, demo);
        } catch (const fatal&) {
            n = 0;
        }
        if (n == 0 || n > c.left()) {
            ++messages_dropped;
            return;
        }
        if (n <= limit_ && fits_a_view(c.pos, n))
            add_unit(part, c.pos, n);
        else
            ++messages_dropped;
        c.pos += n;
    }
}

void recording_view::add_spectator_payload(std::vector<unit>& part, std::span<const uint8_t> payload, bool prints) {
    // of what a server lets through to its spectator: the scoreboard, which players' own never
    // reach the recording, and the prints where theirs are gone
    walk_payload_texts(payload, [&](const payload_text& m) {
        if (m.type != svc_layout && !(prints && m.type == svc_print)) return;
        if (m.bytes.size() <= limit_)
            add_unit(part, m.bytes.data(), m.bytes.size());
        else
            ++messages_dropped;
    });
}

void recording_view::add_configstring(std::vector<unit>& part, int index, std::string_view text) {
    std::vector<uint8_t> m;
    if (4 + text.size() <= limit_) {
        m.push_back(svc_configstring);
        put_short(m, index);
        put_text(m, text);
        add_unit(part, m.data(), m.size());
        return;
    }
    // too long for a block: in pieces at the indices that follow, as the client runs it on
    for (size_t at = 0; at < text.size() && index < configstring_count; at += configstring_room, ++index) {
        m.clear();
        m.push_back(svc_configstring);
        put_short(m, index);
        put_text(m, text.substr(at, configstring_room));
        add_unit(part, m.data(), m.size());
    }
}

void recording_view::add_message(const recording_reader& walk, const recording_message& m) {
    std::vector<unit>& part = m.reliable() ? before_ : after_;
    switch (m.op) {
        case op_configstring: add_configstring(before_, m.number, m.text); break;
        case op_print: {
            uint8_t head[2] = {svc_print, static_cast<uint8_t>(m.number)};
            before_.push_back({unit_bytes_.size(), 2 + m.text.size() + 1});
            unit_bytes_.insert(unit_bytes_.end(), head, head + 2);
            unit_bytes_.insert(unit_bytes_.end(), m.text.begin(), m.text.end());
            unit_bytes_.push_back(0);
            break;
        }
        case op_unicast:
        case op_unicast_r:
            if (m.player == slot_)
                add_payload(part, m.payload);
            else if (m.player == walk.spectator_slot)
                add_spectator_payload(part, m.payload, spectator_prints_);
            break;
        case op_sound: {
            const entinfo& e = walk.entity(m.entity);
            if (!e.active) {
                ++sounds_dropped;
                break;
            }
            // the client places a sound at its entity and follows it; a brush model's sound
            // stands where the model is
            const bool brush = e.solid == solid_brush;
            unsigned flags = (m.flags & (0x01 | 0x02 | 0x10)) | sound_has_entity | (brush ? sound_has_position : 0);
            uint8_t s[16];
            size_t n = 0;
            s[n++] = svc_sound;
            s[n++] = static_cast<uint8_t>(flags);
            s[n++] = static_cast<uint8_t>(m.sound);
            if (flags & 0x01) s[n++] = static_cast<uint8_t>(m.volume);
            if (flags & 0x02) s[n++] = static_cast<uint8_t>(m.attenuation);
            if (flags & 0x10) s[n++] = static_cast<uint8_t>(m.offset);
            putshort(s + n, m.entity * 8 + m.channel);
            n += 2;
            if (brush)
                for (int k = 0; k < 3; ++k, n += 2) putshort(s + n, e.origin[k]);
            add_unit(after_, s, n);
            break;
        }
        default:
            // every multicast: without the map nobody can tell who was in reach, so everyone was
            add_payload(part, m.payload);
            break;
    }
}

void recording_view::write_units(const std::vector<unit>& units) {
    block_.clear();
    for (const unit& u : units) {
        if (u.length > limit_) {
            ++messages_dropped;
            continue;
        }
        if (block_.size() + u.length > limit_) {
            put_block(block_.data(), block_.size());
            block_.clear();
        }
        block_.insert(block_.end(), unit_bytes_.begin() + static_cast<long>(u.at),
                      unit_bytes_.begin() + static_cast<long>(u.at + u.length));
    }
    if (!block_.empty()) put_block(block_.data(), block_.size());
    block_.clear();
}

void recording_view::level(const recording_reader& walk) {
    if (any_level_) put_block(level_change_block().data(), level_change_block().size());
    any_level_ = true;
    frame_number_ = 0;
    std::memset(static_cast<void*>(held_.get()), 0, sizeof(entinfo) * max_entities);
    std::memset(static_cast<void*>(baseline_.get()), 0, sizeof(entinfo) * max_entities);
    held_active_ = {};
    held_player_ = {};
    bound_ = walk.entity_bound();
    spectator_prints_ = (walk.flags & recording_no_messages) && walk.spectator_slot >= 0;

    unit_bytes_.clear();
    all_.clear();
    std::vector<uint8_t> m;
    m.push_back(svc_serverdata);
    put_long(m, demo_protocol);
    put_long(m, walk.spawn_count);
    m.push_back(client_demo);
    put_text(m, walk.game);
    put_short(m, slot_);
    put_text(m, walk.configstring(cs_name));
    add_unit(all_, m.data(), m.size());
    for (int i = 0; i < configstring_count; ++i)
        if (!walk.configstring(i).empty()) add_configstring(all_, i, walk.configstring(i));
    // the entities of the first frame as they stand: that frame then costs little
    const entinfo none{};
    uint8_t record[longest_entity_delta + 1];
    for (int i = 1; i < walk.entity_bound(); ++i) {
        const entinfo& e = walk.entity(i);
        if (!e.active || i == walk.spectator_slot + 1) continue;
        entinfo& b = baseline_[static_cast<size_t>(i)];
        b = e;
        b.event = 0;
        record[0] = svc_spawnbaseline;
        size_t n = write_entity_delta(i, b, none, none, record + 1);
        add_unit(all_, record, n + 1);
    }
    static constexpr char precache[] = "precache\n";
    m.assign({svc_stufftext});
    put_text(m, precache);
    add_unit(all_, m.data(), m.size());
    write_units(all_);
}

void recording_view::rank_by_distance(const plinfo& view, bool changes_only) {
    // the farthest from the player last, to be left out first; the player's own entity never
    by_distance_.clear();
    for (int i = 1; i < bound_; ++i) {
        const entinfo& e = now_[static_cast<size_t>(i)];
        if (!e.active || i == slot_ + 1) continue;
        // one the player holds as it is costs nothing to keep
        const bool held = (held_active_.word[i / 64] >> (i % 64)) & 1;
        if (changes_only && held &&
            entity_delta_length(i, e, held_[static_cast<size_t>(i)], baseline_[static_cast<size_t>(i)]) == 0)
            continue;
        double d = 0;
        for (int k = 0; k < 3; ++k) d += (double(e.origin[k]) - view.origin[k]) * (double(e.origin[k]) - view.origin[k]);
        by_distance_.push_back({d, i});
    }
    std::sort(by_distance_.begin(), by_distance_.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second < b.second; });
}

void recording_view::leave_out_farthest() {
    const int i = by_distance_.back().second;
    by_distance_.pop_back();
    now_[static_cast<size_t>(i)].active = 0;
    now_active_.word[i / 64] &= ~(uint64_t{1} << (i % 64));
}

size_t recording_view::encode_frame(const recording_reader& walk, const plinfo& view) {
    bound_ = std::max(bound_, walk.entity_bound());
    now_active_ = {};
    int present = 0;
    for (int i = 1; i < bound_; ++i) {
        entinfo& e = now_[static_cast<size_t>(i)];
        e = walk.entity(i);
        e.culled = 0;
        if (i == walk.spectator_slot + 1) e.active = 0;
        if (e.active) {
            now_active_.word[i / 64] |= uint64_t{1} << (i % 64);
            ++present;
        }
    }
    if (present > most_entities) {
        // a player draws no more, and a frame of many more spoils the next one's delta
        rank_by_distance(view);
        ++frames_crowded;
        for (; present > most_entities && !by_distance_.empty(); --present) {
            leave_out_farthest();
            ++entities_crowded_out;
        }
    }
    const int words = (bound_ + 63) / 64;
    size_t n = write_frame(view, false, words);
    if (n <= limit_) return n;
    ++frames_cut;
    // Too large for a block: what the player holds unchanged costs nothing to keep, and would
    // cost a removal to leave out; so the changes go, the farthest first: an entity that enters
    // stays out, one that moves stays where the player holds it.
    rank_by_distance(view, true);
    while (n > limit_ && !by_distance_.empty()) {
        leave_out_farthest_change();
        ++entities_left_out;
        n = write_frame(view, false, words);
    }
    if (n <= limit_) return n;
    // Still too large (many removals, say): a frame against nothing, with the nearest entities
    // that fit.
    rank_by_distance(view);
    now_active_ = {};
    n = write_frame(view, true, words);
    if (n > limit_)
        error("frame %d of %s does not fit a block of %zu bytes even without its entities", frame_number_ + 1, walk.path(),
              limit_);
    size_t kept = 0;
    for (const auto& [distance, i] : by_distance_) {
        now_active_.word[i / 64] |= uint64_t{1} << (i % 64);
        if (write_frame(view, true, words) > limit_) {
            now_active_.word[i / 64] &= ~(uint64_t{1} << (i % 64));
            break;
        }
        ++kept;
    }
    for (size_t k = kept; k < by_distance_.size(); ++k) {
        now_[static_cast<size_t>(by_distance_[k].second)].active = 0;
        ++entities_left_out;
    }
    return write_frame(view, true, words);
}

size_t recording_view::write_frame(const plinfo& view, bool against_nothing, int words) {
    static const plinfo nobody{};
    static const active_set none{};
    uint8_t* out = frame_.data();
    size_t n = 0;
    out[n++] = svc_frame;
    putlong(out + n, frame_number_ + 1);
    n += 4;
    putlong(out + n, frame_number_ > 0 && !against_nothing ? frame_number_ : -1);
    n += 4;
    out[n++] = 0;  // no frames suppressed
    out[n++] = static_cast<uint8_t>(area_bytes);
    std::memset(out + n, 0xFF, area_bytes);
    n += area_bytes;
    n += write_playerinfo(&view, against_nothing ? &nobody : &held_player_, out + n);
    if (against_nothing)
        n += write_active_entities(now_.get(), now_active_, baseline_.get(), none, baseline_.get(), out + n, nullptr, words);
    else
        n += write_active_entities(now_.get(), now_active_, held_.get(), held_active_, baseline_.get(), out + n, nullptr, words);
    return n;
}

void recording_view::leave_out_farthest_change() {
    const int i = by_distance_.back().second;
    by_distance_.pop_back();
    entinfo& e = now_[static_cast<size_t>(i)];
    if ((held_active_.word[i / 64] >> (i % 64)) & 1) {
        // as the player holds it
        e = held_[static_cast<size_t>(i)];
        e.event = 0;
        return;
    }
    e.active = 0;
    now_active_.word[i / 64] &= ~(uint64_t{1} << (i % 64));
}

void recording_view::frame(const recording_reader& walk, std::span<const recording_message> messages, bool frame) {
    unit_bytes_.clear();
    before_.clear();
    after_.clear();
    for (const recording_message& m : messages) add_message(walk, m);
    if (!frame) {
        all_.assign(before_.begin(), before_.end());
        all_.insert(all_.end(), after_.begin(), after_.end());
        write_units(all_);
        return;
    }
    plinfo view = view_of(walk, slot_);
    view.moveflags = pmf_no_prediction;
    const size_t n = encode_frame(walk, view);

    auto length_of = [](const std::vector<unit>& part, size_t from) {
        size_t sum = 0;
        for (size_t k = from; k < part.size(); ++k) sum += part[k].length;
        return sum;
    };
    // what does not fit beside the frame goes into blocks of its own before it, in order
    size_t after_from = 0;
    all_.clear();
    if (length_of(before_, 0) + n + length_of(after_, 0) > limit_) {
        all_.assign(before_.begin(), before_.end());
        before_.clear();
        while (after_from < after_.size() && n + length_of(after_, after_from) > limit_) all_.push_back(after_[after_from++]);
        write_units(all_);
    }
    block_.clear();
    for (const unit& u : before_)
        block_.insert(block_.end(), unit_bytes_.begin() + static_cast<long>(u.at), unit_bytes_.begin() + static_cast<long>(u.at + u.length));
    block_.insert(block_.end(), frame_.data(), frame_.data() + n);
    for (size_t k = after_from; k < after_.size(); ++k) {
        const unit& u = after_[k];
        block_.insert(block_.end(), unit_bytes_.begin() + static_cast<long>(u.at), unit_bytes_.begin() + static_cast<long>(u.at + u.length));
    }
    put_block(block_.data(), block_.size());

    for (int i = 1; i < bound_; ++i) held_[static_cast<size_t>(i)] = now_[static_cast<size_t>(i)];
    held_active_ = now_active_;
    held_player_ = view;
    ++frame_number_;
    ++frames_written;
}

void recording_view::finish() { write_end_marker(out_); }

}  // namespace vorlix
