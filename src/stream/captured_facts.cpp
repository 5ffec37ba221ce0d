#include "stream/captured_facts.hpp"

#include <cstring>

#include "report/inventory.hpp"

namespace vorlix {

demo_stats stats;
int16_t player_number;
int16_t maxbsp;

void reset_stats() {
    stats.game.clear();
    stats.filename = "";
    stats.playername.clear();
    stats.mapname.clear();
    stats.bspname.clear();
    stats.skill = 0;
    for (auto& t : stats.time) t = 0;
    stats.secrets = stats.totalsecrets = stats.kills = stats.totalkills = 0;
    stats.startitem = stats.enditem = 0;
    for (auto& name : stats.itemname) name.clear();
    stats.startinv.clear();
    stats.endinv.clear();
    stats.invitems = standard_invitems;
    stats.invformat = standard_invformat;
    player_number = 0;
    maxbsp = 0;
}

void reset_file_stats(const char* path) {
    stats.filename = path;
    stats.skill = skill_unknown;
    for (auto& name : stats.itemname) name.clear();
    stats.startitem = 0;
    stats.enditem = 0;
    stats.startinv.clear();
    stats.endinv.clear();
    stats.invitems = standard_invitems;
    stats.invformat = standard_invformat;
    maxbsp = 0;
}

void capture_serverdata(const char* game, size_t game_len, int number, const char* map,
                        size_t map_len) {
    stats.game.set(game, game_len);
    player_number = static_cast<int16_t>(number);
    stats.mapname.set(map, map_len);
}

namespace {
constexpr int cs_bspname = 33;
constexpr int cs_models = 32;
constexpr int cs_models_last = 287;
constexpr int cs_items = 1056;
constexpr int cs_items_last = 1311;
constexpr int cs_players = 1312;
constexpr int cs_skill = 1570;
constexpr int cs_inventory = 1574;

uint8_t skill_code(uint8_t c) { return static_cast<uint8_t>(c - '0'); }
}  // namespace

void capture_configstring(int index, const char* s, size_t len) {
    if (static_cast<int16_t>(index) == static_cast<int16_t>(player_number + cs_players)) {
        const void* backslash = std::memchr(s, '\\', len);
        stats.playername.set(s, backslash ? static_cast<size_t>(static_cast<const char*>(backslash) - s) : len);
    } else if (index == cs_bspname) {
        // "maps/q2dm1.bsp" gives "q2dm1"
        const char* name = len > 5 ? s + 5 : s + len;
        size_t n = len > 5 ? len - 5 : 0;
        const char* dot = nullptr;
        for (size_t k = 0; k < n; ++k)
            if (name[k] == '.') dot = name + k;
        stats.bspname.set(name, dot ? static_cast<size_t>(dot - name) : n);
    } else if (index >= cs_models && index <= cs_models_last) {
        if (len > 0 && s[0] == '*' && index - cs_models > maxbsp)
            maxbsp = static_cast<int16_t>(index - cs_models);
    } else if (index >= cs_items && index <= cs_items_last) {
        stats.itemname[index - cs_items].set(s, len);
    } else if (index == cs_skill) {
        stats.skill = skill_code(static_cast<uint8_t>(s[0]));
    } else if (index == cs_inventory) {
        if (!stats.startinv.present)
            stats.startinv.set(s, len);
        else
            stats.endinv.set(s, len);
    }
}

void capture_stufftext(const uint8_t* message, size_t len) {
    // message[len - 1] is the NUL; the text's bytes lie at offsets 1 .. len - 2
    if (stats.skill != skill_unknown || len < 8 || std::memcmp(message + 1, "set cb ", 7) != 0)
        return;
    size_t last = len - 2;
    if (last < 33) return;
    int selected = message[33] - 33;
    if (selected < 1 || static_cast<size_t>(selected) > last) return;
    stats.skill = skill_code(message[selected]);
}

void capture_stat(int index, int value) {
    int16_t v = static_cast<int16_t>(value);
    switch (index) {
        case 12:
            if (stats.startitem == 0) stats.startitem = v;
            stats.enditem = v;
            break;
        case 23: stats.time[3] = v; break;
        case 24: stats.time[2] = v; break;
        case 25: stats.time[1] = v; break;
        case 26: stats.time[0] = v; break;
        case 27: stats.secrets = v; break;
        case 28: stats.totalsecrets = v; break;
        case 29: stats.kills = v; break;
        case 30: stats.totalkills = v; break;
        default: break;
    }
}

}  // namespace vorlix
