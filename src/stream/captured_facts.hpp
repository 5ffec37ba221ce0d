#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/obituaries.hpp"

namespace vorlix {

// A text captured from a demo, or absent. Replacing it reuses its storage.
struct captured_text {
    std::string text;
    bool present = false;

    void set(const char* s, size_t n) {
        text.assign(s, n);
        present = true;
    }
    void clear() {
        text.clear();
        present = false;
    }
};

constexpr int item_names = 256;

// One player of the kill feed: a name of the player configstrings or of an obituary; frags as
// the game scores them (a kill adds one, a death without a killer takes one away), deaths, and
// the deaths without a killer (suicides, falls, the world).
struct player_score {
    std::string name;
    int frags = 0;
    int deaths = 0;
    int suicides = 0;
};
constexpr uint8_t skill_unknown = 42;  // '*'

struct demo_stats {
    captured_text game;
    const char* filename = "";
    captured_text playername;
    captured_text mapname;
    captured_text bspname;
    uint8_t skill = 0;
    int16_t time[4] = {};
    int16_t secrets = 0;
    int16_t totalsecrets = 0;
    int16_t kills = 0;
    int16_t totalkills = 0;
    int16_t startitem = 0;
    int16_t enditem = 0;
    captured_text itemname[item_names];
    captured_text startinv;
    captured_text endinv;
    std::string invitems;
    std::string invformat;
    // the scoreboard, players in the order they were first seen
    std::vector<player_score> players;
    // For a report: the level's place in its demo (from 1), the demo's levels, and the running
    // totals of the levels so far, this one included (play time in tenths).
    int level_number = 1;
    int level_count = 1;
    long run_tenths = 0;
    int run_kills = 0;
    int run_secrets = 0;
};
// The play time the time statistics give, in tenths.
long tenths_of(const demo_stats& stats);

// The facts of one level that -json gives, its items by name.
struct level_facts {
    captured_text mapname;
    captured_text bspname;
    captured_text game;
    captured_text playername;
    uint8_t skill = 0;
    int16_t time[4] = {};
    int16_t kills = 0;
    int16_t totalkills = 0;
    int16_t secrets = 0;
    int16_t totalsecrets = 0;
    captured_text startitem;  // absent where the level names no such item
    captured_text enditem;
    captured_text startinv;
    captured_text endinv;
    std::vector<player_score> players;
};

// The built-in item list and inventory format that every file starts with.
extern const char standard_invitems[];
extern const char standard_invformat[];

// What a walk notes for the reports, and the two numbers of the demo it needs itself.
struct captured_facts {
    captured_facts() { reset_stats(); }

    demo_stats stats;
    int16_t player_number = 0;
    // The highest inline model (brush) number of the level: -fov keeps those.
    int16_t maxbsp = 0;
    // The same facts of each level alone, when kept (-json): those of the levels before the
    // current one, and the current one's until end_levels() adds them too.
    bool keep_levels = false;
    std::vector<level_facts> levels;
    // With keep_levels: every fact of each level, for the reports of a demo of several levels.
    std::vector<demo_stats> level_stats;

    // Everything as at program start.
    void reset_stats();
    // Before the first block of a file: what starts afresh per file.
    void reset_file_stats(const char* path);
    // A serverdata after the file's first.
    void begin_level();
    // The end of the file: the facts of its last level are complete.
    void end_levels();

    void capture_serverdata(const char* game, size_t game_len, int number, const char* map,
                            size_t map_len);
    void capture_configstring(int index, const char* text, size_t len);
    // A whole stufftext message of len bytes, its NUL included.
    void capture_stufftext(const uint8_t* message, size_t len);
    // A print of level 1: the obituary it is, if any, counted on the scoreboard. The names
    // point into line.
    std::optional<obituary> capture_obituary(std::string_view line);
    // The players' names of the current level's configstrings.
    const std::vector<std::string>& player_names() const { return player_names_; }
    // Of the player's stats, those kept: bit i for stat i.
    static constexpr uint32_t kept_stats = (1u << 12) | (0xFFu << 23);
    void capture_stat(int index, int value);

private:
    template <class F>
    void note(F&& apply) {
        apply(stats);
        if (keep_levels) apply(level_);
    }
    void close_level();

    demo_stats level_;
    std::vector<std::string> player_names_;
    std::vector<std::string> slot_names_;  // by player slot, empty where none
};

}  // namespace vorlix
