/*
 * Collects the facts for the reports while a demo is walked. The capture functions pass what they
 * find through note(), which applies it to stats, for the whole file, and with keep_levels also to
 * level_, for the current level alone. reset_file_stats() comes before a file's messages,
 * begin_level() at each later serverdata and end_levels() at the end; the last two store the
 * finished level in levels and level_stats. The player number and names taken from earlier
 * messages decide how later configstrings and obituaries are read.
 */
#include "stream/captured_facts.hpp"

#include <cstring>

namespace vorlix {

const char standard_invitems[] =
    "atype,armor,screens,shields,weapon,sg,ssg,mg,chg,grens,gl,rl,hb,rg,bfg,shells,bullets,cells,rockets,slugs,quad,pent,silencer,breather,suit,max,health,maxammo,cd,cubes,pykey,spinner,pass,bluekey,redkey,head,target";

const char standard_invformat[] =
    " Health:%health[###] (max %max)  Armor:%armor[0: none     ,###] %atype[1:Body   ,2:Combat ,3:Jacket ]    Powerups: %quad[0:,1:Quad  ,# Quads  ]%pent[0:,1:Pent  ,# Pents  ]%suit[0:,1:Suit,# Suits]\n"
    " Weapons: 1 %sg[0: ,2] %ssg[0: ,3] %mg[0: ,4] %chg[0: ,5] %gl[0: ,6] %rl[0: ,7] %hb[0: ,8] %rg[0: ,9] %bfg[0: ,0]               Items   :\b%screens[0:,1:\\, Power Screen,\\, # Power Screens]%shields[0:,1:\\, Power Shield,\\, # Power Shields]%silencer[0:,1:\\, Silencer,\\, # Silencers]%breather[0:,1:\\, Breather,\\, # Breathers]%target[0:,1:\\, Airstrike Marker,\\, # Airstrike Markers] \n"
    "          %weapon[7:*                  ,8:  *                ,9:    *              ,10:      *            ,11:        *          ,12:Grenades           ,13:          *        ,14:            *      ,15:              *    ,16:                *  ,17:                  *]               Keys    : %bluekey[0:,1:Blue ,Blue(#) ]%redkey[0:,1:Red ,Red(#) ]%pykey[0:,1:Pyramid ,Pyramid(#) ]%pass[0:,1:Security ,Security(#) ]%head[0:,1:Head ,Heads(#) ]%cd[0:,1:CD ,CDs(#) ]%spinner[0:,1:Spinner ,Spinners(#) ]%cubes[0:,Cubes(#)]\n"
    " Sh: %shells  Bu: %bullets  Ce: %cells  Gr: %grens  Rk: %rockets  Sl: %slugs  %maxammo[1:(Bandolier),2:(Ammo Pack)]";

// The lengths, without the closing NUL, are fixed here so that an accidental change to either text
// stops the build.
static_assert(sizeof standard_invitems - 1 == 212);
static_assert(sizeof standard_invformat - 1 == 1208);

void captured_facts::reset_stats() {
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

namespace {
// What starts afresh for every report: nothing carries from the file (or level) before.
void start_afresh(demo_stats& stats, const char* path) {
    stats.game.clear();
    stats.playername.clear();
    stats.mapname.clear();
    stats.bspname.clear();
    for (auto& t : stats.time) t = 0;
    stats.secrets = stats.totalsecrets = stats.kills = stats.totalkills = 0;
    stats.filename = path;
    // Marks the skill as still open: capture_stufftext() fills it in only while it has this value,
    // whereas a skill configstring replaces it in any case.
    stats.skill = skill_unknown;
    for (auto& name : stats.itemname) name.clear();
    stats.startitem = 0;
    stats.enditem = 0;
    stats.startinv.clear();
    stats.endinv.clear();
    stats.invitems = standard_invitems;
    stats.invformat = standard_invformat;
    stats.players.clear();
}

// Finds the player by exact name, or appends a new one with zero scores. The reference holds only
// until the next call, since push_back may move the vector.
player_score& score_of(std::vector<player_score>& players, std::string_view name) {
    for (auto& p : players)
        if (p.name == name) return p;
    players.push_back(player_score{std::string(name)});
    return players.back();
}
}  // namespace

void captured_facts::reset_file_stats(const char* path) {
    start_afresh(stats, path);
    player_number = 0;
    maxbsp = 0;
    levels.clear();
    level_stats.clear();
    player_names_.clear();
    slot_names_.clear();
    // keep_levels must be set before this call, or level_ would keep what an earlier file left in
    // it.
    if (keep_levels) start_afresh(level_, path);
}

// Stores level_ twice: as level_facts, with the items resolved to names, and as a full copy. The
// caller must clear level_ afterwards if another level follows.
void captured_facts::close_level() {
    level_facts& l = levels.emplace_back();
    l.mapname = level_.mapname;
    l.bspname = level_.bspname;
    l.game = level_.game;
    l.playername = level_.playername;
    l.skill = level_.skill;
    std::memcpy(l.time, level_.time, sizeof l.time);
    l.kills = level_.kills;
    l.totalkills = level_.totalkills;
    l.secrets = level_.secrets;
    l.totalsecrets = level_.totalsecrets;
    auto name_of = [this](int16_t index, captured_text& name) {
        // The index comes from a stat and may lie outside the table or at an unnamed entry; the
        // name then stays absent.
        if (index >= 0 && index < item_names && level_.itemname[index].present) name = level_.itemname[index];
    };
    name_of(level_.startitem, l.startitem);
    name_of(level_.enditem, l.enditem);
    l.startinv = level_.startinv;
    l.endinv = level_.endinv;
    l.players = level_.players;
    level_stats.push_back(level_);
}

// The four values are minutes, tens of seconds, seconds and tenths: 1, 2, 3, 4 gives 600 + 200 +
// 30 + 4 = 834, or 1:23.4.
long tenths_of(const demo_stats& stats) {
    return stats.time[0] * 600L + stats.time[1] * 100L + stats.time[2] * 10L + stats.time[3];
}

// maxbsp and the names start afresh even without keep_levels, as they belong to the level. stats
// runs on across the levels of the file.
void captured_facts::begin_level() {
    maxbsp = 0;
    // each level names its players afresh
    player_names_.clear();
    slot_names_.clear();
    if (!keep_levels) return;
    close_level();
    start_afresh(level_, stats.filename);
}

// No later serverdata closes the last level, so this must be called once per file; a second call
// would add the level again.
void captured_facts::end_levels() {
    if (keep_levels) close_level();
}

// The configstrings that follow need player_number to find the player's own name. For a later
// level begin_level() has to run first, since it would clear the game and map name set here.
void captured_facts::capture_serverdata(const char* game, size_t game_len, int number,
                                        const char* map, size_t map_len) {
    player_number = static_cast<int16_t>(number);
    note([&](demo_stats& s) {
        s.game.set(game, game_len);
        s.mapname.set(map, map_len);
    });
}

namespace {
constexpr int cs_bspname = 33;
constexpr int cs_models = 32;
constexpr int cs_models_last = 287;
constexpr int cs_items = 1056;
constexpr int cs_items_last = 1311;
constexpr int cs_players = 1312;
constexpr int max_players = 256;
constexpr int cs_skill = 1570;
constexpr int cs_inventory = 1574;

// The digit '2' gives 2. Other characters wrap around in eight bits: '*' (42) gives 250.
uint8_t skill_code(uint8_t c) { return static_cast<uint8_t>(c - '0'); }
}  // namespace

namespace {
void note_configstring(demo_stats& stats, bool has_player, int player_number, int index, const char* s, size_t len) {
    if (has_player && index == player_number + cs_players) {
        const void* backslash = std::memchr(s, '\\', len);
        stats.playername.set(s, backslash ? static_cast<size_t>(static_cast<const char*>(backslash) - s) : len);
    } else if (index == cs_bspname) {
        // "maps/q2dm1.bsp" gives "q2dm1"
        const char* name = len > 5 ? s + 5 : s + len;
        size_t n = len > 5 ? len - 5 : 0;
        const char* dot = nullptr;
        // Runs to the end to find the last dot, so "maps/a.b.bsp" gives "a.b".
        for (size_t k = 0; k < n; ++k)
            if (name[k] == '.') dot = name + k;
        stats.bspname.set(name, dot ? static_cast<size_t>(dot - name) : n);
    } else if (index >= cs_items && index <= cs_items_last) {
        stats.itemname[index - cs_items].set(s, len);
    } else if (index == cs_skill) {
        stats.skill = skill_code(static_cast<uint8_t>(s[0]));
    } else if (index == cs_inventory) {
        // The first inventory text is the starting one. Each later one replaces the ending one, so
        // the last seen remains.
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
    // cs_bspname lies within the range of the models, so it is excluded here to reach
    // note_configstring().
    if (index >= cs_models && index <= cs_models_last && index != cs_bspname) {
        // The number comes from the index, not from the text: a text starting with '*' at index 40
        // gives 40 - 32 = 8.
        if (len > 0 && s[0] == '*' && index - cs_models > maxbsp)
            maxbsp = static_cast<int16_t>(index - cs_models);
        return;
    }
    note([&](demo_stats& target) { note_configstring(target, has_player, player_number, index, s, len); });
    if (index >= cs_players && index < cs_players + max_players) {
        // "name\\model/skin": the name, on the scoreboard from now on
        const void* backslash = std::memchr(s, '\\', len);
        std::string name(s, backslash ? static_cast<size_t>(static_cast<const char*>(backslash) - s) : len);
        size_t slot = static_cast<size_t>(index - cs_players);
        // Slots can arrive in any order; those skipped over stay empty until their own
        // configstring comes.
        if (slot_names_.size() <= slot) slot_names_.resize(slot + 1);
        slot_names_[slot] = name;
        // Rebuilt from all slots, so that a renamed or emptied slot leaves no old name behind for
        // the obituaries to match.
        player_names_.clear();
        for (const auto& n : slot_names_)
            if (!n.empty()) player_names_.push_back(n);
        // A new name gets its own row on the scoreboard, and the row of the slot's former name
        // stays with its scores.
        if (!name.empty()) note([&](demo_stats& target) { score_of(target.players, name); });
    }
}

std::optional<obituary> captured_facts::capture_obituary(std::string_view line) {
    std::optional<obituary> o = read_obituary(line, player_names_);
    if (!o) return o;
    note([&](demo_stats& target) {
        // The victim's counts must be finished before the killer is looked up: that lookup may
        // append a player, which can leave this reference dangling.
        player_score& victim = score_of(target.players, o->victim);
        ++victim.deaths;
        // A player with one kill and one fall ends with 0 frags, 1 death and 1 suicide.
        if (o->killer.empty()) {
            ++victim.suicides;
            --victim.frags;
        } else {
            ++score_of(target.players, o->killer).frags;
        }
    });
    return o;
}

void captured_facts::capture_stufftext(const uint8_t* message, size_t len) {
    // message[len - 1] is the NUL; the text's bytes lie at offsets 1 .. len - 2
    if (len < 8 || std::memcmp(message + 1, "set cb ", 7) != 0) return;
    size_t last = len - 2;
    if (last < 33) return;
    // The byte at offset 33 tells where the skill digit lies, as an offset into the message plus
    // 33. With '+' (43) there, selected is 10, and a '2' at message[10] gives skill 2. The checks
    // around it keep both offsets within the text.
    int selected = message[33] - 33;
    if (selected < 1 || static_cast<size_t>(selected) > last) return;
    note([&](demo_stats& target) {
        if (target.skill == skill_unknown) target.skill = skill_code(message[selected]);
    });
}

namespace {
// The cases match the bits of kept_stats, 12 and 23 to 30; a stat added to one needs adding to the
// other.
void note_stat(demo_stats& stats, int index, int value) {
    int16_t v = static_cast<int16_t>(value);
    switch (index) {
        case 12:
            // Zero counts as no item yet: the values 0, 7, 9 give start item 7 and end item 9. The
            // end item follows every value, zero included.
            if (stats.startitem == 0) stats.startitem = v;
            stats.enditem = v;
            break;
        // The time stats run from tenths up to minutes, the reverse of the order in time[].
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

void captured_facts::capture_stat(int index, int value) {
    note([&](demo_stats& target) { note_stat(target, index, value); });
}

}  // namespace vorlix
