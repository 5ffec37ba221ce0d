#include "report/json.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

#include "report/event_kinds.hpp"
#include "report/inventory.hpp"
#include "report/recording_report.hpp"
#include "report/template.hpp"
#include "report/text_forms.hpp"

namespace vorlix {

namespace {
using json = nlohmann::ordered_json;

// The text must end in a zero byte and is cut at the first one; where zero bytes may occur inside,
// call as_code_points with a length.
json text_of(const char* text) { return as_code_points(text, std::strlen(text)); }

// Packs three bytes into 24 bits and writes them as four digits of 6 bits. A last group of one or
// two bytes is filled with zero bits and padded with "=": the single byte 0x4D gives the indexes
// 19 and 16, so "TQ==". Empty input gives an empty string.
std::string base64_of(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t k = 0; k < bytes.size(); k += 3) {
        // The cast to unsigned char comes first, since a negative char would be sign-extended and
        // set bits of the whole group.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])) << 16;
        if (k + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[k + 1])) << 8;
        if (k + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[k + 2]);
        out += digits[group >> 18 & 63];
        out += digits[group >> 12 & 63];
        out += k + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        out += k + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

// The path as "filename": as it is where it is UTF-8; otherwise with U+FFFD for each byte that
// is not, and the exact bytes in base64 as "filename_bytes", so that no name is lost or taken
// for another.
void put_path(json& j, const char* path) {
    // For the bytes 61 E9 62, 0xE9 lacks its continuation bytes, so "filename" shows a, U+FFFD, b
    // and "filename_bytes" is "Yeli". The presence of the second key tells a reader that the first
    // is not exact.
    const std::string name(path);
    if (is_utf8(name)) {
        j["filename"] = name;
        return;
    }
    std::string shown;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t k = 0; k < name.size();) {
        size_t n = utf8_sequence(p + k, name.size() - k);
        if (n == 0) {
            shown += "\xEF\xBF\xBD";
            // Moves on by one byte only, so that a valid sequence right after a bad byte is still
            // found.
            ++k;
        } else {
            shown.append(name, k, n);
            k += n;
        }
    }
    j["filename"] = shown;
    j["filename_bytes"] = base64_of(name);
}

// The scoreboard: an object a player, in the order they were first seen.
json scoreboard(const std::vector<player_score>& players) {
    // Made an array at once: a default json is null, and a demo without players would otherwise
    // print null for an empty list.
    json list = json::array();
    for (const player_score& p : players)
        list.push_back(json{{"name", as_code_points(p.name.data(), p.name.size())},
                            {"frags", p.frags},
                            {"deaths", p.deaths},
                            {"suicides", p.suicides}});
    return list;
}

// Tenths of a second as seconds with one decimal.
json seconds_of(long tenths) { return static_cast<double>(tenths) / 10.0; }
// The time statistics (minutes, tens of seconds, seconds, tenths) as seconds.
json seconds_of(const int16_t (&time)[4]) { return time[0] * 60.0 + time[1] * 10.0 + time[2] + time[3] / 10.0; }

// What the report prints for a captured text; null where the demo holds none.
json fact(const captured_text& t) {
    // Absent and empty differ: a text that is present but empty prints as "".
    if (!t.present) return nullptr;
    return text_of(t.text.c_str());
}

// Maps item names to their values, without the items at 0. A present inventory with nothing in it
// gives {}, an absent one null. Should a name occur twice, the later value replaces the earlier.
json inventory(const captured_text& t) {
    if (!t.present) return nullptr;
    json counts = json::object();
    for (const auto& [name, value] : inventory_counts(t)) counts[name] = value;
    return counts;
}
}  // namespace

namespace {
// A level's fact as its row writes it.
json level_fact(const level_record& level, const fact_row& row) {
    switch (row.kind) {
        case fact_kind::text: {
            const captured_text& text = level.*std::get<captured_text level_record::*>(row.field);
            // an empty game directory names none: the base game's
            if (std::string_view(row.json_key) == "game" && text.present && text.text.empty()) return nullptr;
            return fact(text);
        }
        case fact_kind::inventory: return inventory(level.*std::get<captured_text level_record::*>(row.field));
        case fact_kind::skill: return skill_name(level.*std::get<uint8_t level_record::*>(row.field));
        case fact_kind::play_time: return clock_text(level.*std::get<int16_t(level_record::*)[4]>(row.field));
        case fact_kind::seconds: return seconds_of(level.*std::get<int16_t(level_record::*)[4]>(row.field));
        case fact_kind::counter: return counter_number(level.*std::get<int16_t level_record::*>(row.field));
        case fact_kind::item: {
            const captured_text* name = item_name(level, level.*std::get<int16_t level_record::*>(row.field));
            return name ? text_of(name->text.c_str()) : json("");
        }
        case fact_kind::scoreboard: return scoreboard(level.*std::get<std::vector<player_score> level_record::*>(row.field));
        case fact_kind::item_list: break;
    }
    return nullptr;
}

// One "maps" entry: the level's names, the walk's counts of its frames, its other facts; its
// scoreboard where the demo has several levels.
json level_json(const level_record& level, const level_frames& frames, bool several) {
    json j;
    for (int place = 0; place < maps_places; ++place) {
        if (place == maps_walk_facts_at) {
            j["first_frame"] = frames.first_frame;
            j["last_frame"] = frames.last_frame;
            j["frames"] = frames.frames;
            j["duration"] = seconds_of(frames.tenths());
        }
        const fact_row* row = fact_at(&fact_row::maps_place, place);
        if (!row || (row->kind == fact_kind::scoreboard && !several)) continue;
        j[row->json_key] = level_fact(level, *row);
    }
    return j;
}
}  // namespace

std::string facts_json(const char* filename, const captured_facts& facts, const walk_counts& counts) {
    json j;
    put_path(j, filename);
    // the facts a level has of its own: those of the demo's last level (maps has each one's)
    for (int place = 0; place < top_places; ++place) {
        const fact_row& row = *fact_at(&fact_row::json_place, place);
        j[row.json_key] = level_fact(facts.level(), row);
    }
    j["protocol"] = counts.protocol_seen ? json(counts.protocol) : json(nullptr);
    j["blocks"] = counts.blocks;
    j["frames"] = counts.frames;
    j["levels"] = counts.levels;
    j["duration"] = seconds_of(counts.tenths());
    j["dropped_frames"] = counts.dropped_frames;
    j["frames_built_on_dropped"] = counts.built_on_dropped;
    // the maps entries are written one at a time in this place: a demo of a thousand levels
    // never holds them all as JSON values
    j["maps"] = nullptr;
    j["players"] = scoreboard(facts.players);
    // after the end marker, and after the compressed stream
    j["trailing_bytes"] = counts.trailing_bytes + counts.bytes_after_stream;
    j["compressed"] = counts.compressed;
    std::string line = j.dump();
    std::string maps = "\"maps\":[";
    const level_record none_captured;
    for (long k = 0; k < counts.levels; ++k) {
        size_t at = static_cast<size_t>(k);
        level_frames none;
        if (k > 0) maps += ',';
        maps += level_json(at < facts.levels.size() ? facts.levels[at] : none_captured,
                           at < counts.level_spans.size() ? counts.level_spans[at] : none, counts.levels > 1)
                    .dump();
    }
    maps += ']';
    // the one place the text holds this key and value unquoted: a quote within a text is
    // escaped
    const std::string_view placeholder = "\"maps\":null";
    line.replace(line.find(placeholder), placeholder.size(), maps);
    return line;
}

std::string event_json(const char* filename, const demo_event& e) {
    json j;
    put_path(j, filename);
    j["level"] = e.level;
    j["frame"] = e.has_frame ? json(e.frame) : json(nullptr);
    j["time"] = seconds_of(e.time);
    j["type"] = event_name(e.type);
    auto text = [&e] { return as_code_points(e.text.data(), e.text.size()); };
    const event_kind& kind = kind_of(e.type);
    switch (kind.detail) {
        case event_detail::level:
            j[kind.number_key] = e.number;
            j["game"] = as_code_points(e.game.data(), e.game.size());
            j["mapname"] = text();
            break;
        case event_detail::numbered_text:
            j[kind.number_key] = e.number;
            j["text"] = text();
            break;
        case event_detail::text: j["text"] = text(); break;
        case event_detail::number: j[kind.number_key] = e.number; break;
        case event_detail::frag:
            if (!e.killer.empty()) j["killer"] = as_code_points(e.killer.data(), e.killer.size());
            j["victim"] = as_code_points(e.victim.data(), e.victim.size());
            j["means"] = e.means;
            j["text"] = text();
            break;
        case event_detail::none: break;
    }
    if (!e.to.empty()) j["to"] = json(std::vector<int>(e.to.begin(), e.to.end()));
    if (!e.names.empty()) j["names"] = json(std::vector<int>(e.names.begin(), e.names.end()));
    return j.dump();
}

std::string recording_json(const char* filename, const recording_facts& facts, const recording_counts& counts) {
    json j;
    put_path(j, filename);
    j["format"] = "MVD2";
    j["protocol"] = recording_protocol;
    const auto& levels = facts.levels();
    auto text = [](const std::string& s) { return as_code_points(s.data(), s.size()); };
    auto board = [&](const std::vector<recording_facts::score>& scores) {
        json list = json::array();
        for (const auto& s : scores)
            list.push_back(json{{"number", s.slot >= 0 ? json(s.slot) : json(nullptr)},
                                {"name", text(s.name)},
                                {"frags", s.frags},
                                {"deaths", s.deaths},
                                {"suicides", s.suicides}});
        return list;
    };
    // the names of the last level at the top, as a demo's
    if (!levels.empty()) {
        j["mapname"] = text(levels.back().title);
        j["bspname"] = text(levels.back().map);
        j["game"] = text(levels.back().game);
        j["version"] = levels.back().version;
    }
    j["blocks"] = counts.blocks;
    j["frames"] = counts.frames;
    j["levels"] = counts.levels;
    long play = 0;
    for (const auto& l : levels) play += l.frames;
    j["duration"] = seconds_of(play);
    json maps = json::array();
    for (const auto& l : levels) {
        json m;
        m["mapname"] = text(l.title);
        m["bspname"] = text(l.map);
        m["game"] = text(l.game);
        m["version"] = l.version;
        m["spawn_count"] = l.spawn_count;
        m["maxclients"] = l.maxclients;
        m["spectator"] = l.spectator_slot >= 0 ? json(l.spectator_slot) : json(nullptr);
        m["frames"] = l.frames;
        m["duration"] = seconds_of(l.frames);
        json players = json::array();
        for (const auto& p : l.players) {
            json names = json::array();
            for (const auto& n : p.names) names.push_back(json{{"name", text(n.name)}, {"frame", n.frame}});
            players.push_back(json{{"number", p.slot}, {"names", std::move(names)}, {"frames", p.frames}});
        }
        m["players"] = std::move(players);
        m["scoreboard"] = board(l.scores);
        maps.push_back(std::move(m));
    }
    j["maps"] = std::move(maps);
    j["players"] = board(facts.scores());
    j["trailing_bytes"] = counts.trailing_bytes + counts.bytes_after_stream;
    j["compressed"] = counts.compressed;
    return j.dump();
}

std::string failure_json(const char* filename, const char* message) {
    json j;
    put_path(j, filename);
    // The message is widened like a demo's text, so dump() does not throw on it, whatever bytes it
    // holds.
    j["error"] = text_of(message);
    return j.dump();
}

}  // namespace vorlix
