/*
 * Turns the text of a switch into settings, driven by one table that holds each switch's name,
 * counter, value check, usage line and clash bits. parse_switch finds the record, raises the
 * counters, notes the record's place in config.given and stores the value once its check passes.
 * refuse_clash then walks config.given, so it has to run after the switches are parsed; it takes
 * the rule as a function, and switches_clash is one such rule. The usage text and the nearest-name
 * hint are built from the same table, so a new record reaches them with no further change.
 */
#include "driver/switches.hpp"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/edit_distance.hpp"
#include "common/error.hpp"
#include "common/play_time.hpp"
#include "report/event_kinds.hpp"

namespace vorlix {

namespace {
// digits only, and a number that fits the 32-bit values the demo holds
bool digits(const std::string& v) {
    // The order matters: std::stoll throws on text without a number, and ten digits at most always
    // fit a long long. So 2147483647 passes, 2147483648 fails on the last test, and eleven digits
    // fail on length even when they begin with zeros.
    return !v.empty() && v.size() <= 10 && v.find_first_not_of("0123456789") == std::string::npos &&
           std::stoll(v) <= 2147483647;
}
// Call it only on text that digits has accepted; otherwise std::stoll may throw.
long long number(const std::string& v) { return std::stoll(v); }

// 0 passes as well as 4096; the checks here call digits first so that number sees nothing but
// digits.
bool valid_jobs(const std::string& v) { return digits(v) && number(v) <= 4096; }
bool valid_blocksize(const std::string& v) { return digits(v); }
// 1 and 179 are both allowed, 0 and 180 are not.
bool valid_setfov(const std::string& v) { return digits(v) && number(v) >= 1 && number(v) <= 179; }
// Compared as text, so "01" is refused although it is the number 1.
bool valid_hand(const std::string& v) { return v == "0" || v == "1" || v == "2"; }

// "A", "A:", ":B" or "A:B", A below B
bool valid_range(const std::string& v) {
    // Split at the first colon: in "1:2:3" the second part is "2:3", which digits refuses. A lone
    // ":" fails too, since its empty second part is no number, and "5:5" fails because the start
    // must be below the end.
    size_t colon = v.find(':');
    if (colon == std::string::npos) return digits(v);
    std::string from = v.substr(0, colon), to = v.substr(colon + 1);
    if (from.empty()) return digits(to);
    if (to.empty()) return digits(from);
    return digits(from) && digits(to) && number(from) < number(to);
}

// "FROM,TO", each a play time or empty, FROM below TO
bool valid_cut(const std::string& v) {
    size_t comma = v.find(',');
    // Exactly one comma is required.
    if (comma == std::string::npos || v.find(',', comma + 1) != std::string::npos) return false;
    std::string from = v.substr(0, comma), to = v.substr(comma + 1);
    // An empty FROM counts as time 0, while an empty TO stays unset and means no end. As an
    // unreadable TO is unset as well, the next test looks at the text again to tell the two apart.
    auto start = from.empty() ? std::optional<long>(0) : read_time(from);
    auto end = to.empty() ? std::optional<long>() : read_time(to);
    if (!start || (!to.empty() && !end)) return false;
    return !end || *start < *end;
}

// "KIND[:TEXT],BEFORE,AFTER": an event type of -events, the times play times
bool valid_clips(const std::string& v) {
    // The commas are searched from the right so that TEXT may hold commas itself: "KIND:a,b,5,10"
    // splits into "KIND:a,b", "5" and "10".
    size_t last = v.rfind(',');
    // A comma at place 0 is refused before last - 1 is taken, which would wrap around for an
    // unsigned 0.
    if (last == std::string::npos || last == 0) return false;
    size_t middle = v.rfind(',', last - 1);
    if (middle == std::string::npos) return false;
    std::string what = v.substr(0, middle);
    // Without a colon find gives npos, and substr then takes the whole text as the kind.
    std::string kind = what.substr(0, what.find(':'));
    bool known = false;
    for (size_t k = 0; k < event_kind_count; ++k) known = known || kind == event_kinds[k].name;
    return known && read_time(v.substr(middle + 1, last - middle - 1)) && read_time(v.substr(last + 1));
}

// a player's name or number: any text but none
bool valid_pov(const std::string& v) { return !v.empty(); }

// a game directory: one name, no path
bool valid_game(const std::string& v) {
    // Both "." and ".." are made of characters the loop below accepts, so they have to be refused
    // by name.
    if (v.empty() || v.size() > 63 || v == "." || v == "..") return false;
    // Read as unsigned char because std::isalnum is undefined for negative values, which bytes
    // above 127 can be as plain char.
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// the demo a player loads next, inside a quoted command: nothing that ends the command
bool valid_chain(const std::string& v) {
    // With a signed char, bytes above 127 would be negative and fall under the control character
    // test; unsigned keeps them allowed. An empty value passes.
    for (unsigned char c : v)
        if (c == ';' || c == '"' || c < 32) return false;
    return true;
}
}  // namespace

// The clash groups: two switches that share one ask for two things at once. The printed forms
// shut each other out, but for the -report and -stats pair and the -json and -events pair; a
// window of frames goes with no other window nor with pieces; clips with no other cut or join.
constexpr uint8_t report_or_json = 1 << 0, stats_or_json = 1 << 1, report_or_events = 1 << 2, stats_or_events = 1 << 3;
// Worked through: -report has bits 0 and 2, -stats bits 1 and 3, so they share none and go
// together. -json has bits 0 and 1 and meets both of them, but not -events with bits 2 and 3. A
// switch with all four bits clashes with each of these.
constexpr uint8_t one_print = report_or_json | stats_or_json | report_or_events | stats_or_events;
// -split has levels_apart and one_window, so it clashes with -reconnect, -range and -cut but not
// with -join. -clips has all three bits and clashes with -join too.
constexpr uint8_t levels_apart = 1 << 4, one_window = 1 << 5, one_join = 1 << 6;

// In the order of the usage text.
const switch_record optname[] = {
    {"-report", f_report, printing_switch, &settings::p_report, 0, nullptr, "-report=<xx>: print statistics using file",
     report_or_json | report_or_events},
    {"-stats", f_stats, printing_switch, &settings::p_stats, 1, nullptr, "-stats=<xx>: print statistics using format string",
     stats_or_json | stats_or_events},
    {"-game", f_game, rewriting_switch, &settings::p_game, 0, valid_game, "-game=<xx>: change the demo's game setting"},
    {"-grenadecounter", f_grenadecounter, rewriting_switch, nullptr, 0, nullptr, "-grenadecounter: remove the grenade counter"},
    {"-hand", f_hand, rewriting_switch, &settings::p_hand, 0, valid_hand, "-hand[=<xx>]: set handedness or remove hand cmds"},
    {"-computer", f_computer, rewriting_switch, nullptr, 0, nullptr, "-computer: clear the computer icon"},
    {"-undelta", f_undelta, rewriting_switch, nullptr, 0, nullptr, "-undelta: remove delta compression"},
    {"-blocksize", -1, neither_switch, &settings::p_cblocksize, 1, valid_blocksize, "-blocksize=<xx>: override maximum blocksize"},
    {"-delta", f_delta, rewriting_switch, nullptr, 0, nullptr, "-delta: delta compress demos"},
    {"-bestdelta", f_bestdelta, rewriting_switch, nullptr, 0, nullptr, "-bestdelta: use optimal delta compression"},
    {"-fov", f_fov, rewriting_switch, nullptr, 0, nullptr, "-fov: remove entities in the player's back"},
    {"-chain", f_chain, rewriting_switch, &settings::p_chain, 1, valid_chain, "-chain=<xx>: play another demo after this one"},
    {"-range", f_range, rewriting_switch, &settings::p_seqrange, 1, valid_range, "-range=<xx:yy>: extract range of sequence numbers",
     one_window},
    {"-truncate", f_truncate, rewriting_switch, nullptr, 0, nullptr, "-truncate: repair demos that were not stopped properly"},
    {"-setfov", f_setfov, rewriting_switch, &settings::p_csetfov, 0, valid_setfov, "-setfov[=<xx>]: set the player's fov value"},
    {"-reconnect", f_reconnect, rewriting_switch, nullptr, 0, nullptr, "-reconnect: in multilevel demos, keep only the first level",
     levels_apart},
    {"-unchain", f_unchain, rewriting_switch, nullptr, 0, nullptr, "-unchain: remove stuffed demomap commands"},
    {"-jobs", -1, neither_switch, &settings::p_jobs, 1, valid_jobs, "-jobs=<xx>: rewrite up to xx demos at once"},
    {"-keepgoing", f_keepgoing, neither_switch, nullptr, 0, nullptr, "-keepgoing: after an error go on with the next file"},
    {"-check", f_check, printing_switch, nullptr, 0, nullptr, "-check: check demos and print a verdict for each", one_print},
    {"-json", f_json, printing_switch, nullptr, 0, nullptr, "-json: print the facts of each demo as JSON",
     report_or_json | stats_or_json},
    {"-split", f_split, rewriting_switch, nullptr, 0, nullptr, "-split: write each level to a demo of its own",
     levels_apart | one_window},
    {"-join", f_join, rewriting_switch, nullptr, 0, nullptr, "-join: join demos, one level after another, into the -o file",
     one_join},
    {"-events", f_events, printing_switch, nullptr, 0, nullptr, "-events: list the events of each demo with their times",
     report_or_events | stats_or_events},
    {"-cut", f_cut, rewriting_switch, &settings::p_cut, 1, valid_cut, "-cut=<xx,yy>: keep the time from xx to yy (m:ss)",
     one_window},
    {"-dump", f_dump, printing_switch, nullptr, 0, nullptr, "-dump: print each demo as text", one_print},
    {"-undump", f_undump, rewriting_switch, nullptr, 0, nullptr, "-undump: make demos from their text", 0, true},
    {"-route", f_route, printing_switch, nullptr, 0, nullptr, "-route: draw the player's route and speed as an SVG picture", one_print},
    {"-nop", f_nop, rewriting_switch, nullptr, 0, nullptr, "-nop: pass demos through unchanged"},
    {"-clips", f_clips, rewriting_switch, &settings::p_clips, 1, valid_clips, "-clips=<kind,before,after>: write a demo around each event of a kind",
     levels_apart | one_window | one_join},
    {"-pov", f_pov, rewriting_switch, &settings::p_pov, 1, valid_pov, "-pov=<xx>: write a player's view of a server recording (all: every player; with -clips, its clips)",
     0, true},
    {nullptr, -1, neither_switch, nullptr, 0},
};

// The place is an index as parse_switch stores it in config.given, and must lie within the table.
const char* switch_name(int place) { return optname[place].name; }

// Both arguments must be the table's own records, not copies, because a repeated switch is
// recognised by its address.
bool switches_clash(const switch_record& a, const switch_record& b) {
    // -undump makes a demo and nothing more: another pass does the rest
    // but -pov's views are cut into clips
    auto with_clips = [](const switch_record& x, const switch_record& y) { return x.flag_index == f_pov && y.flag_index == f_clips; };
    // This exception has to come first: -pov is marked alone and -clips rewrites, so the next test
    // would refuse the pair.
    if (with_clips(a, b) || with_clips(b, a)) return false;
    // Runs before the test for a repeated switch, so -undump given twice is refused while -cut
    // given twice is not.
    if ((a.alone && b.mode == rewriting_switch) || (b.alone && a.mode == rewriting_switch)) return true;
    // a switch given twice asks for one thing
    return &a != &b && (a.clash & b.clash) != 0;
}

namespace {
// What the usage text says after the switches.
constexpr const char* help_line = "--help, --version: print this text, or the version";
// These have no record in the table, so nearest_switch has to be given them separately.
constexpr const char* help_names[] = {"--help", "--version"};

}  // namespace

// Starting the best distance at 3 lets only names closer than that through. The comparison is
// strict, so among equals the first one considered wins: "-joon" is one edit from both -json and
// -join, and gives -json, which stands earlier in the table.
const char* nearest_switch(const std::string& name) {
    const char* best = nullptr;
    size_t best_distance = 3;
    auto consider = [&](const char* candidate) {
        size_t d = edit_distance(name, candidate);
        if (d < best_distance) best = candidate, best_distance = d;
    };
    for (const switch_record* record = optname; record->name; ++record) consider(record->name);
    for (const char* candidate : help_names) consider(candidate);
    return best;
}

void parse_switch(settings& config, const char* text) {
    // Only the first equals sign divides name from value, so a value may contain more of them.
    const char* equals = std::strchr(text, '=');
    std::string name = equals ? std::string(text, equals) : std::string(text);
    const switch_record* record = optname;
    while (record->name && name != record->name) ++record;
    // The help names are not in the table, so with a value they would otherwise be reported as
    // unknown switches.
    if (!record->name && equals)
        for (const char* help : {"--help", "-h", "--version"})
            if (name == help) error("%s takes no value", help);
    // The search stopped at the closing record, whose name is null; the steps below rely on error
    // not returning here.
    if (!record->name) {
        const char* hint = nearest_switch(name);
        if (hint) error_with_hint((std::string("did you mean ") + hint + "?").c_str(), "unknown switch %s", name.c_str());
        error("unknown switch %s", name.c_str());
    }

    // Switches without a counter have -1 here, which must not be used as an index. Counting comes
    // before the value check, so config has already changed when a bad value raises the error.
    if (record->flag_index >= 0) ++config.flag[record->flag_index];
    if (record->mode == rewriting_switch) ++config.rewriting;
    if (record->mode == printing_switch) ++config.printing;
    // Kept in command-line order, repeats included, which is how refuse_clash knows the earlier of
    // two switches.
    config.given.push_back(static_cast<int>(record - optname));

    if (equals) {
        if (!record->argument) error("switch %s needs no args", name.c_str());
        std::string value(equals + 1);
        // "-hand=" arrives here with an empty value and is refused by its check, whereas plain
        // "-hand" skips this branch and leaves p_hand as it was.
        if (record->valid && !record->valid(value)) error("bad value for switch %s: %s", name.c_str(), value.c_str());
        // The arrow binds before the member pointer, so this assigns the settings field that the
        // record names. When a switch is repeated, the later value replaces the earlier one.
        config.*record->argument = std::move(value);
    } else if (record->argument_required) {
        error("switch %s needs arg", name.c_str());
    }
}

void refuse_clash(const settings& config, const char* message,
                  bool (*clash)(const switch_record& a, const switch_record& b)) {
    // Each switch is held against those before it, so with three given the pairs are first and
    // second, first and third, second and third. Two occurrences of one switch are also compared,
    // as the same record twice, and the rule decides what that means.
    const std::vector<int>& given = config.given;
    for (size_t i = 0; i < given.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (clash(optname[given[j]], optname[given[i]]))
                error("%s %s and %s", message, optname[given[j]].name, optname[given[i]].name);
}

// Both ends get their widest values first, and a number is stored only if sscanf has read it. ":9"
// gives 0 to 9, "5:" gives 5 to 2147483647 and "5:9" gives 5 to 9. Numbers accepted by valid_range
// fit the casts to 32 bits.
void scan_range(const char* text, int32_t* start, int32_t* end) {
    *start = 0;
    *end = 2147483647;
    unsigned long first = 0;
    unsigned long second = 0;
    size_t length = std::strlen(text);
    if (text[0] == ':') {
        if (std::sscanf(text, ":%lu", &second) == 1) *end = static_cast<int32_t>(second);
    } else if (length > 0 && text[length - 1] == ':') {
        if (std::sscanf(text, "%lu:", &first) == 1) *start = static_cast<int32_t>(first);
    } else {
        // A single number sets only the start, so "5" means the same as "5:". Empty text also
        // lands here, reads nothing and keeps the full range.
        int n = std::sscanf(text, "%lu:%lu", &first, &second);
        if (n >= 1) *start = static_cast<int32_t>(first);
        if (n >= 2) *end = static_cast<int32_t>(second);
    }
}

namespace {
constexpr const char* release_date = "2026-12-22";
constexpr const char* author = "the vorlix authors";
}  // namespace

// It must leave by the throw, since the header declares it [[noreturn]].
void usage() { throw fatal(usage_text(), true); }

std::string usage_text() {
    std::string text = std::string(program_name) + " - demo manipulation utility\n\nUsage: " + program_name +
                       " [switches] files [-o outfile]\n\n    Possible switches:\n";
    // The loop ends at the null name, so each record before it needs a help text: adding a null
    // pointer to a string is undefined.
    for (const switch_record* record = optname; record->name; ++record) text += std::string("\t") + record->help + "\n";
    text += std::string("\t") + help_line + "\n\t\n" + release_date + " " + author + "\n";
    return text;
}

}  // namespace vorlix
