#include "report/json.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

#include "report/events.hpp"
#include "report/inventory.hpp"
#include "report/template.hpp"

namespace vorlix {

namespace {
using json = nlohmann::ordered_json;

// Each byte a code point: ASCII as it is, 0x80 to 0xFF as two bytes of UTF-8.
std::string as_code_points(const char* text, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        auto b = static_cast<unsigned char>(text[k]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

json text_of(const char* text) { return as_code_points(text, std::strlen(text)); }

// The length of the UTF-8 sequence at p (of n bytes), 0 where none begins there.
size_t utf8_sequence(const unsigned char* p, size_t n) {
    auto follows = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) { return k < n && p[k] >= low && p[k] <= high; };
    const unsigned b = p[0];
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return follows(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

std::string base64_of(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t k = 0; k < bytes.size(); k += 3) {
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
    if (!t.present) return nullptr;
    return text_of(t.text.c_str());
}

json item(const demo_stats& stats, int16_t index) {
    if (index < 0 || index >= item_names || !stats.itemname[index].present) return "";
    return text_of(stats.itemname[index].text.c_str());
}

json inventory(const captured_text& t) {
    if (!t.present) return nullptr;
    json counts = json::object();
    for (const auto& [name, value] : inventory_counts(t)) counts[name] = value;
    return counts;
}
}  // namespace

namespace {
// The facts the report keywords print, under their names.
void put_report_facts(json& j, const demo_stats& stats) {
    j["playername"] = fact(stats.playername);
    j["mapname"] = fact(stats.mapname);
    j["bspname"] = fact(stats.bspname);
    j["game"] = fact(stats.game);
    j["skill"] = skill_name(stats.skill);
    j["time"] = time_text(stats);
    j["seconds"] = seconds_of(stats.time);
    j["kills"] = stats.kills;
    j["totalkills"] = stats.totalkills;
    j["secrets"] = stats.secrets;
    j["totalsecrets"] = stats.totalsecrets;
    j["startitem"] = item(stats, stats.startitem);
    j["enditem"] = item(stats, stats.enditem);
    j["startinv"] = inventory(stats.startinv);
    j["endinv"] = inventory(stats.endinv);
}

json level_json(const level_facts& level, const level_frames& frames) {
    json j;
    j["mapname"] = fact(level.mapname);
    j["bspname"] = fact(level.bspname);
    j["game"] = fact(level.game);
    j["playername"] = fact(level.playername);
    j["first_frame"] = frames.first_frame;
    j["last_frame"] = frames.last_frame;
    j["frames"] = frames.frames;
    j["duration"] = seconds_of(frames.tenths());
    j["skill"] = skill_name(level.skill);
    j["kills"] = level.kills;
    j["totalkills"] = level.totalkills;
    j["secrets"] = level.secrets;
    j["totalsecrets"] = level.totalsecrets;
    j["time"] = time_text(level.time);
    j["seconds"] = seconds_of(level.time);
    j["startitem"] = level.startitem.present ? text_of(level.startitem.text.c_str()) : json("");
    j["enditem"] = level.enditem.present ? text_of(level.enditem.text.c_str()) : json("");
    j["startinv"] = inventory(level.startinv);
    j["endinv"] = inventory(level.endinv);
    return j;
}
}  // namespace

std::string facts_json(const char* filename, const captured_facts& facts, const walk_counts& counts) {
    json j;
    put_path(j, filename);
    // the facts a level has of its own: those of the demo's last level (maps has each one's)
    put_report_facts(j, facts.level_stats.size() > 1 ? facts.level_stats.back() : facts.stats);
    j["protocol"] = counts.protocol_seen ? json(counts.protocol) : json(nullptr);
    j["blocks"] = counts.blocks;
    j["frames"] = counts.frames;
    j["levels"] = counts.levels;
    j["duration"] = seconds_of(counts.tenths());
    j["dropped_frames"] = counts.dropped_frames;
    j["frames_built_on_dropped"] = counts.built_on_dropped;
    json maps = json::array();
    for (long k = 0; k < counts.levels; ++k) {
        size_t at = static_cast<size_t>(k);
        level_frames none;
        maps.push_back(level_json(at < facts.levels.size() ? facts.levels[at] : level_facts{},
                                  at < counts.level_spans.size() ? counts.level_spans[at] : none));
    }
    // each level's scoreboard too, where there are several
    if (counts.levels > 1)
        for (size_t k = 0; k < maps.size() && k < facts.levels.size(); ++k) maps[k]["players"] = scoreboard(facts.levels[k].players);
    j["maps"] = std::move(maps);
    j["players"] = scoreboard(facts.stats.players);
    // after the end marker, and after the compressed stream
    j["trailing_bytes"] = counts.trailing_bytes + counts.bytes_after_stream;
    j["compressed"] = counts.compressed;
    return j.dump();
}

bool is_utf8(const std::string& text) {
    try {
        json(text).dump();  // refuses what is not UTF-8
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

std::string latin1_as_utf8(const std::string& text) { return as_code_points(text.data(), text.size()); }

std::string event_json(const char* filename, const demo_event& e) {
    json j;
    put_path(j, filename);
    j["level"] = e.level;
    j["frame"] = e.has_frame ? json(e.frame) : json(nullptr);
    j["time"] = seconds_of(e.time);
    j["type"] = event_name(e.type);
    auto text = [&e] { return as_code_points(e.text.data(), e.text.size()); };
    switch (e.type) {
        case event_type::level:
            j["protocol"] = e.number;
            j["game"] = as_code_points(e.game.data(), e.game.size());
            j["mapname"] = text();
            break;
        case event_type::print:
            j["print_level"] = e.number;
            j["text"] = text();
            break;
        case event_type::configstring:
            j["index"] = e.number;
            j["text"] = text();
            break;
        case event_type::centerprint:
        case event_type::stufftext:
        case event_type::layout:
        case event_type::pickup: j["text"] = text(); break;
        case event_type::frags: j["frags"] = e.number; break;
        case event_type::frag:
            if (!e.killer.empty()) j["killer"] = as_code_points(e.killer.data(), e.killer.size());
            j["victim"] = as_code_points(e.victim.data(), e.victim.size());
            j["means"] = e.means;
            j["text"] = text();
            break;
        case event_type::disconnect:
        case event_type::reconnect:
        case event_type::death:
        case event_type::respawn: break;
    }
    return j.dump();
}

std::string failure_json(const char* filename, const char* message) {
    json j;
    put_path(j, filename);
    j["error"] = text_of(message);
    return j.dump();
}

}  // namespace vorlix
