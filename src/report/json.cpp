#include "report/json.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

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

json path_of(const char* path) {
    json as_given = std::string(path);
    try {
        as_given.dump();  // refuses what is not UTF-8
        return as_given;
    } catch (const json::type_error&) {
        return text_of(path);
    }
}

// Tenths of a second as seconds with one decimal.
json seconds_of(long tenths) { return static_cast<double>(tenths) / 10.0; }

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
    j["seconds"] = stats.time[0] * 60.0 + stats.time[1] * 10.0 + stats.time[2] + stats.time[3] / 10.0;
    j["kills"] = stats.kills;
    j["totalkills"] = stats.totalkills;
    j["secrets"] = stats.secrets;
    j["totalsecrets"] = stats.totalsecrets;
    j["startitem"] = item(stats, stats.startitem);
    j["enditem"] = item(stats, stats.enditem);
    j["startinv"] = inventory(stats.startinv);
    j["endinv"] = inventory(stats.endinv);
}

json level_json(const demo_stats& stats, const level_frames& frames) {
    json j;
    j["mapname"] = fact(stats.mapname);
    j["bspname"] = fact(stats.bspname);
    j["game"] = fact(stats.game);
    j["playername"] = fact(stats.playername);
    j["first_frame"] = frames.first_frame;
    j["last_frame"] = frames.last_frame;
    j["frames"] = frames.frames;
    j["duration"] = seconds_of(frames.tenths());
    j["skill"] = skill_name(stats.skill);
    j["kills"] = stats.kills;
    j["totalkills"] = stats.totalkills;
    j["secrets"] = stats.secrets;
    j["totalsecrets"] = stats.totalsecrets;
    j["time"] = time_text(stats);
    j["seconds"] = stats.time[0] * 60.0 + stats.time[1] * 10.0 + stats.time[2] + stats.time[3] / 10.0;
    j["startitem"] = item(stats, stats.startitem);
    j["enditem"] = item(stats, stats.enditem);
    j["startinv"] = inventory(stats.startinv);
    j["endinv"] = inventory(stats.endinv);
    return j;
}
}  // namespace

std::string facts_json(const char* filename, const captured_facts& facts, const walk_counts& counts) {
    json j;
    j["filename"] = path_of(filename);
    put_report_facts(j, facts.stats);
    j["protocol"] = counts.protocol_seen ? json(counts.protocol) : json(nullptr);
    j["blocks"] = counts.blocks;
    j["frames"] = counts.frames;
    j["levels"] = counts.levels;
    j["duration"] = seconds_of(counts.tenths());
    j["dropped_frames"] = counts.dropped_frames;
    json maps = json::array();
    for (long k = 0; k < counts.levels; ++k) {
        size_t at = static_cast<size_t>(k);
        level_frames none;
        maps.push_back(level_json(at < facts.levels.size() ? facts.levels[at] : demo_stats{},
                                  at < counts.level_spans.size() ? counts.level_spans[at] : none));
    }
    j["maps"] = std::move(maps);
    return j.dump();
}

std::string failure_json(const char* filename, const char* message) {
    json j;
    j["filename"] = path_of(filename);
    j["error"] = text_of(message);
    return j.dump();
}

}  // namespace vorlix
