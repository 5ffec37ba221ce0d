/*
 * Gathers the facts of each level and the scoreboards from a demo's messages. reset_file_stats
 * starts a file, the capture methods write into level(), the last element of levels, and
 * begin_level moves on to the next one. capture_serverdata has to come before the configstrings,
 * because player_number picks the skin string that gives playername; the configstrings come before
 * the obituaries, whose names are checked against player_names_. Scores go to two boards, the
 * level's and the file's.
 */
#include "facts/captured_facts.hpp"

#include <cstring>

#include "facts/demo_events.hpp"

namespace vorlix {

// Only the pointer path is kept, so its text must outlive filename. keep_levels is not touched and
// holds from file to file.
void captured_facts::reset_file_stats(const char* path) {
    filename = path;
    player_number = 0;
    maxbsp = 0;
    levels.resize(1);
    reset_level(levels.back());
    item_tables_.clear();
    players.clear();
    player_names_.clear();
    slot_names_.clear();
}

void captured_facts::share_item_names(item_name_table& names) {
    if (!names.any()) return;
    for (const item_name_table& known : item_tables_) {
        if (!names.same_as(known)) continue;
        names.share(known);
        return;
    }
    // a demo of many games keeps a table for each; past a few dozen, each level its own
    if (item_tables_.size() < most_item_tables) item_tables_.push_back(names);
}

void captured_facts::begin_level() {
    maxbsp = 0;
    // each level names its players afresh
    player_names_.clear();
    slot_names_.clear();
    if (keep_levels) {
        // Done while back() is still the finished level. The emplace_back after it may move the
        // records, so no reference from level() may be held across this call.
        share_item_names(levels.back().itemname);
        levels.emplace_back();
    }
    reset_level(levels.back());
}

namespace {
// Finds the row by exact name or adds one with zero counts. The reference holds only until the
// next row is added to the same board.
player_score& score_of(std::vector<player_score>& board, std::string_view name) {
    for (auto& p : board)
        if (p.name == name) return p;
    board.push_back(player_score{std::string(name)});
    return board.back();
}
}  // namespace

void captured_facts::note_player(std::string_view name) {
    score_of(level().players, name);
    score_of(players, name);
}

void captured_facts::capture_serverdata(const char* game, size_t game_len, int number,
                                        const char* map, size_t map_len) {
    player_number = static_cast<int16_t>(number);
    level().game.set(game, game_len);
    level().mapname.set(map, map_len);
}

namespace {
constexpr int max_players = 256;

// '2' gives 2; a character below '0' wraps, so a space gives 240.
uint8_t skill_code(uint8_t c) { return static_cast<uint8_t>(c - '0'); }
}  // namespace

namespace {
void note_configstring(level_record& stats, bool has_player, int player_number, int index, const char* s, size_t len) {
    if (has_player && index == player_number + cs_playerskins) {
        const void* backslash = std::memchr(s, '\\', len);
        stats.playername.set(s, backslash ? static_cast<size_t>(static_cast<const char*>(backslash) - s) : len);
    } else if (index == cs_bspname) {
        // "maps/q2dm1.bsp" gives "q2dm1"
        const char* name = len > 5 ? s + 5 : s + len;
        size_t n = len > 5 ? len - 5 : 0;
        const char* dot = nullptr;
        for (size_t k = 0; k < n; ++k)
            if (name[k] == '.') dot = name + k;
        // Cut at the last dot: in "maps/q2dm1.bsp" n is 9 and the dot is at 5, and "maps/a.b.bsp"
        // gives "a.b".
        stats.bspname.set(name, dot ? static_cast<size_t>(dot - name) : n);
    } else if (index >= cs_items && index <= cs_items_last) {
        stats.itemname.set(index - cs_items, s, len);
    } else if (index == cs_skill) {
        stats.skill = skill_code(static_cast<uint8_t>(s[0]));
    } else if (index == cs_inventory) {
        // The first inventory is the start, each later one replaces the end; with a single one
        // endinv stays absent.
        if (!stats.startinv.present)
            stats.startinv.set(s, len);
        else
            stats.endinv.set(s, len);
    }
}
}  // namespace

void captured_facts::capture_configstring(int index, const char* s, size_t len) {
    // a demo recorded by a server (player number -1) has no player of its own
    bool has_player = player_number >= 0 && player_number < max_players;
    if (index >= cs_models && index <= cs_models_last && index != cs_bspname) {
        // The number comes from the index, not from the text after '*': index 45 gives 13.
        if (len > 0 && s[0] == '*' && index - cs_models > maxbsp)
            maxbsp = static_cast<int16_t>(index - cs_models);
        return;
    }
    note_configstring(level(), has_player, player_number, index, s, len);
    if (index >= cs_playerskins && index < cs_playerskins + max_players) {
        // "name\\model/skin": the name, on the scoreboard from now on
        const void* backslash = std::memchr(s, '\\', len);
        std::string name(s, backslash ? static_cast<size_t>(static_cast<const char*>(backslash) - s) : len);
        size_t slot = static_cast<size_t>(index - cs_playerskins);
        if (slot_names_.size() <= slot) slot_names_.resize(slot + 1);
        slot_names_[slot] = name;
        // Rebuilt from the slots, so a renamed player's old name no longer matches obituaries and
        // an emptied slot drops out. The old name's scoreboard row stays.
        player_names_.clear();
        for (const auto& n : slot_names_)
            if (!n.empty()) player_names_.push_back(n);
        if (!name.empty()) note_player(name);
    }
}

std::optional<obituary> captured_facts::capture_obituary(std::string_view line) {
    std::optional<obituary> o = read_obituary(line, player_names_);
    if (!o) return o;
    for (std::vector<player_score>* board : {&level().players, &players}) {
        // the victim on the board first, as the kill feed names them; each found again once
        // both stand there, where no later one moves it
        score_of(*board, o->victim);
        player_score* killer = o->killer.empty() ? nullptr : &score_of(*board, o->killer);
        score_death(score_of(*board, o->victim), killer);
    }
    return o;
}

void captured_facts::capture_stufftext(const uint8_t* message, size_t len) {
    // message[len - 1] is the NUL; the text's bytes lie at offsets 1 .. len - 2
    if (len < 8 || std::memcmp(message + 1, "set cb ", 7) != 0) return;
    size_t last = len - 2;
    if (last < 33) return;
    // The byte at offset 33, less 33, is itself an offset into message: 'A' (65) selects
    // message[32]. Offset 0 lies before the text and anything past last is outside it, hence the
    // range check.
    int selected = message[33] - 33;
    if (selected < 1 || static_cast<size_t>(selected) > last) return;
    // Fills the skill only while it is unknown, whereas a cs_skill configstring overwrites it.
    if (level().skill == skill_unknown) level().skill = skill_code(message[selected]);
}

namespace {
void note_stat(level_record& stats, int index, int value) {
    int16_t v = static_cast<int16_t>(value);
    switch (index) {
        case 12:
            // Zero counts as not yet set: the values 0, 7, 9, 0 give startitem 7 and enditem 0.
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
}  // namespace

// The indices note_stat handles, 12 and 23 to 30, are the bits of kept_stats; change both
// together.
void captured_facts::capture_stat(int index, int value) {
    note_stat(level(), index, value);
}

}  // namespace vorlix
