#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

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
    bool operator==(const captured_text&) const = default;
};

constexpr int item_names = 256;

// The item names of a level (its configstrings 1056 to 1311), one table that levels with the
// same names share: a demo of a thousand levels of one game keeps one copy, not a thousand.
// A change makes the level's own copy first.
class item_name_table {
public:
    const captured_text& operator[](int k) const { return names_ ? (*names_)[static_cast<size_t>(k)] : none(); }
    void set(int k, const char* s, size_t n) { own()[static_cast<size_t>(k)].set(s, n); }
    void clear() { names_.reset(); }
    // The same names as other's (a table never set holds none).
    bool same_as(const item_name_table& other) const {
        return names_ == other.names_ || (names_ && other.names_ && *names_ == *other.names_);
    }
    // Other's table for this one, whose names are the same.
    void share(const item_name_table& other) { names_ = other.names_; }
    bool any() const { return names_ != nullptr; }

private:
    using table = std::array<captured_text, item_names>;
    table& own() {
        if (!names_)
            names_ = std::make_shared<table>();
        else if (names_.use_count() > 1)
            names_ = std::make_shared<table>(*names_);
        return *names_;
    }
    static const captured_text& none() {
        static const captured_text absent;
        return absent;
    }
    std::shared_ptr<table> names_;
};

// One player of the kill feed: a name of the player configstrings or of an obituary; frags as
// the game scores them (a kill adds one, a death without a killer takes one away), deaths, and
// the deaths without a killer (suicides, falls, the world).
struct player_score {
    std::string name;
    int frags = 0;
    int deaths = 0;
    int suicides = 0;
};
// One obituary on a scoreboard: the victim dies; a killer scores, a death without one costs the
// victim a frag.
void score_death(player_score& victim, player_score* killer);
constexpr uint8_t skill_unknown = 42;  // '*'

struct level_record;
// Every fact of the record as its row starts it: the start of a file and of each level.
void reset_level(level_record& level);

// What a demo tells of one level: its names, the player's statistics and inventories, the
// item names they refer to, the scoreboard. Each member is a row of level_fact_rows, which
// says how it starts and how the reports name it.
struct level_record {
    level_record() { reset_level(*this); }

    captured_text game;
    captured_text playername;
    captured_text mapname;
    captured_text bspname;
    uint8_t skill;
    int16_t time[4];  // minutes, tens of seconds, seconds, tenths
    int16_t kills;
    int16_t totalkills;
    int16_t secrets;
    int16_t totalsecrets;
    int16_t startitem;  // item numbers, named by itemname
    int16_t enditem;
    item_name_table itemname;
    captured_text startinv;
    captured_text endinv;
    // the scoreboard, players in the order they were first seen
    std::vector<player_score> players;
};

// A 16-bit counter as every report gives it: widened with its sign and read unsigned, so the
// counts 0 to 32767 are themselves and a stored -1 is 4294967295.
inline uint32_t counter_number(int16_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value)); }

// How a fact is kept, printed and written to JSON.
enum class fact_kind : uint8_t {
    text,        // a captured text; absent prints nothing, null in JSON
    skill,       // the skill code, printed by name
    play_time,   // the four time statistics, as M:SS.T
    seconds,     // the same as seconds
    counter,     // a statistic
    item,        // an item number, printed as the level's name for it ("" where none)
    inventory,   // an inventory text
    item_list,   // the level's item names
    scoreboard,  // the level's players
};

using fact_field = std::variant<captured_text level_record::*, uint8_t level_record::*,
                                int16_t (level_record::*)[4], int16_t level_record::*,
                                item_name_table level_record::*,
                                std::vector<player_score> level_record::*>;

// One fact of a level. A fact without a keyword is not a report keyword; one without a JSON
// key is not in -json. json_place and maps_place are its place among the level's facts at the top of
// -json and in a "maps" entry (-1: not there).
struct fact_row {
    const char* keyword;
    const char* json_key;
    fact_kind kind;
    fact_field field;
    int16_t reset;  // the start value of a number; a text starts absent, a list empty
    int8_t json_place;
    int8_t maps_place;
};

// The walk's own facts of a level in a "maps" entry (first_frame, last_frame, frames, duration)
// stand at these places, after its names.
constexpr int8_t maps_walk_facts_at = 4;
constexpr int8_t maps_walk_facts = 4;

inline constexpr fact_row level_fact_rows[] = {
    {"game", "game", fact_kind::text, &level_record::game, 0, 3, 2},
    {"playername", "playername", fact_kind::text, &level_record::playername, 0, 0, 3},
    {"mapname", "mapname", fact_kind::text, &level_record::mapname, 0, 1, 0},
    {"bspname", "bspname", fact_kind::text, &level_record::bspname, 0, 2, 1},
    {"skill", "skill", fact_kind::skill, &level_record::skill, skill_unknown, 4, 8},
    {"time", "time", fact_kind::play_time, &level_record::time, 0, 5, 13},
    {nullptr, "seconds", fact_kind::seconds, &level_record::time, 0, 6, 14},
    {"kills", "kills", fact_kind::counter, &level_record::kills, 0, 7, 9},
    {"totalkills", "totalkills", fact_kind::counter, &level_record::totalkills, 0, 8, 10},
    {"secrets", "secrets", fact_kind::counter, &level_record::secrets, 0, 9, 11},
    {"totalsecrets", "totalsecrets", fact_kind::counter, &level_record::totalsecrets, 0, 10, 12},
    {"startitem", "startitem", fact_kind::item, &level_record::startitem, 0, 11, 15},
    {"enditem", "enditem", fact_kind::item, &level_record::enditem, 0, 12, 16},
    {nullptr, nullptr, fact_kind::item_list, &level_record::itemname, 0, -1, -1},
    {"startinv", "startinv", fact_kind::inventory, &level_record::startinv, 0, 13, 17},
    {"endinv", "endinv", fact_kind::inventory, &level_record::endinv, 0, 14, 18},
    // the demo's whole scoreboard stands at the top; a maps entry has its level's where there
    // are several levels
    {nullptr, "players", fact_kind::scoreboard, &level_record::players, 0, -1, 19},
};

constexpr size_t level_fact_count = sizeof level_fact_rows / sizeof level_fact_rows[0];

// The index of the row at a place of a column (the top of -json, or a maps entry); -1 where
// none (a maps entry's walk facts).
constexpr int fact_index_at(int8_t fact_row::*column, int place) {
    for (size_t k = 0; k < level_fact_count; ++k)
        if (level_fact_rows[k].*column == place) return static_cast<int>(k);
    return -1;
}
inline const fact_row* fact_at(int8_t fact_row::*column, int place) {
    int k = fact_index_at(column, place);
    return k < 0 ? nullptr : &level_fact_rows[k];
}
constexpr int top_places = 15;
constexpr int maps_places = 20;

// Each place taken once, the walk's facts' places left free, and each kind with its field.
constexpr bool each_json_place_taken_once() {
    for (int place = 0; place < top_places; ++place)
        if (fact_index_at(&fact_row::json_place, place) < 0) return false;
    for (int place = 0; place < maps_places; ++place) {
        bool walks = place >= maps_walk_facts_at && place < maps_walk_facts_at + maps_walk_facts;
        if (walks == (fact_index_at(&fact_row::maps_place, place) >= 0)) return false;
    }
    for (size_t a = 0; a < level_fact_count; ++a) {
        const fact_row& x = level_fact_rows[a];
        if (x.json_place >= top_places || x.maps_place >= maps_places) return false;
        for (size_t b = a + 1; b < level_fact_count; ++b) {
            const fact_row& y = level_fact_rows[b];
            if ((x.json_place >= 0 && x.json_place == y.json_place) || (x.maps_place >= 0 && x.maps_place == y.maps_place)) return false;
        }
    }
    return true;
}
static_assert(each_json_place_taken_once(), "each -json place of a level's facts is taken by one row");

constexpr bool kinds_fit_fields() {
    for (const fact_row& row : level_fact_rows) {
        size_t field = row.field.index();
        switch (row.kind) {
            case fact_kind::text:
            case fact_kind::inventory:
                if (field != 0) return false;
                break;
            case fact_kind::skill:
                if (field != 1) return false;
                break;
            case fact_kind::play_time:
            case fact_kind::seconds:
                if (field != 2) return false;
                break;
            case fact_kind::counter:
            case fact_kind::item:
                if (field != 3) return false;
                break;
            case fact_kind::item_list:
                if (field != 4) return false;
                break;
            case fact_kind::scoreboard:
                if (field != 5) return false;
                break;
        }
    }
    return true;
}
static_assert(kinds_fit_fields(), "each fact's kind matches the member it names");

// The play time the time statistics give, in tenths.
long tenths_of(const level_record& level);
// The level's name for an item number; null where it names none.
const captured_text* item_name(const level_record& level, int16_t index);

}  // namespace vorlix
