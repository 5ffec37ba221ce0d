#pragma once

// facts/: what a demo tells, gathered as the pass walks it: the facts of each level
// (level_facts.hpp, one table of rows), the kill feed read from obituaries, the events a
// listener is handed (demo_events.hpp), and the player's view of the frames for -check
// (player_view.hpp). Nothing here writes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/level_facts.hpp"
#include "facts/obituaries.hpp"

namespace vorlix {

// What a walk notes for the reports, and the two numbers of the demo it needs itself.
struct captured_facts {
    captured_facts() { reset_file_stats(""); }

    // The file's path as named.
    const char* filename = "";
    int16_t player_number = 0;
    // The highest inline model (brush) number of the level: -fov keeps those.
    int16_t maxbsp = 0;
    // Whether each level's facts are kept (-json and the reports); otherwise only the current
    // level's.
    bool keep_levels = false;
    // The levels of the file so far, the current one last; never empty.
    std::vector<level_record> levels;
    // The scoreboard of the whole file.
    std::vector<player_score> players;

    level_record& level() { return levels.back(); }
    const level_record& level() const { return levels.back(); }

    // Before the first block of a file: every fact starts afresh.
    void reset_file_stats(const char* path);
    // A serverdata after the file's first: a level of facts of its own.
    void begin_level();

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
    // a name on the level's scoreboard and the file's
    void note_player(std::string_view name);
    // A level's item names, as a table an earlier level of the file has where the names are
    // the same.
    void share_item_names(item_name_table& names);

    static constexpr size_t most_item_tables = 64;
    std::vector<item_name_table> item_tables_;  // the distinct ones of the file
    std::vector<std::string> player_names_;
    std::vector<std::string> slot_names_;  // by player slot, empty where none
};

}  // namespace vorlix
