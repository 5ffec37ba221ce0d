#include "driver/switches.hpp"

#include <cstdio>
#include <cstring>

#include "common/error.hpp"

namespace vorlix {

const switch_record optname[] = {
    {"-report", f_report, printing_switch, &settings::p_report, 0},
    {"-stats", f_stats, printing_switch, &settings::p_stats, 1},
    {"-game", f_game, rewriting_switch, &settings::p_game, 0},
    {"-grenadecounter", f_grenadecounter, rewriting_switch, nullptr, 0},
    {"-hand", f_hand, rewriting_switch, &settings::p_hand, 0},
    {"-computer", f_computer, rewriting_switch, nullptr, 0},
    {"-undelta", f_undelta, rewriting_switch, nullptr, 0},
    {"-blocksize", -1, neither_switch, &settings::p_cblocksize, 1},
    {"-delta", f_delta, rewriting_switch, nullptr, 0},
    {"-bestdelta", f_bestdelta, rewriting_switch, nullptr, 0},
    {"-fov", f_fov, rewriting_switch, nullptr, 0},
    {"-chain", f_chain, rewriting_switch, &settings::p_chain, 1},
    {"-range", f_range, rewriting_switch, &settings::p_seqrange, 1},
    {"-truncate", f_truncate, rewriting_switch, nullptr, 0},
    {"-setfov", f_setfov, rewriting_switch, &settings::p_csetfov, 0},
    {"-reconnect", f_reconnect, rewriting_switch, nullptr, 0},
    {"-unchain", f_unchain, rewriting_switch, nullptr, 0},
    {"-nop", f_nop, rewriting_switch, nullptr, 0},
    {"-jobs", -1, neither_switch, &settings::p_jobs, 1},
    {"-keepgoing", f_keepgoing, neither_switch, nullptr, 0},
    {"-check", f_check, printing_switch, nullptr, 0},
    {"-json", f_json, printing_switch, nullptr, 0},
    {"-split", f_split, rewriting_switch, nullptr, 0},
    {"-join", f_join, rewriting_switch, nullptr, 0},
    {nullptr, -1, neither_switch, nullptr, 0},
};

void parse_switch(settings& config, const char* text) {
    const char* equals = std::strchr(text, '=');
    std::string name = equals ? std::string(text, equals) : std::string(text);
    const switch_record* record = optname;
    while (record->name && name != record->name) ++record;
    if (!record->name) error("unknown switch %s", name.c_str());

    if (record->flag_index >= 0) ++config.flag[record->flag_index];
    if (record->mode == rewriting_switch) ++config.rewriting;
    if (record->mode == printing_switch) ++config.printing;

    if (equals) {
        if (!record->argument) error("switch %s needs no args", name.c_str());
        config.*record->argument = std::string(equals + 1);
    } else if (record->argument_required) {
        error("switch %s needs arg", name.c_str());
    }
}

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
        int n = std::sscanf(text, "%lu:%lu", &first, &second);
        if (n >= 1) *start = static_cast<int32_t>(first);
        if (n >= 2) *end = static_cast<int32_t>(second);
    }
}

namespace {
constexpr const char* release_date = "2026-12-22";
constexpr const char* author = "the vorlix authors";
}  // namespace

void usage() { throw fatal(usage_text(), true); }

std::string usage_text() {
    char text[4096];
    std::snprintf(text, sizeof text,
                  "%s - demo manipulation utility\n\nUsage: %s [switches] files [-o outfile]\n\n"
                  "    Possible switches:\n"
                  "\t-report=<xx>: print statistics using file\n"
                  "\t-stats=<xx>: print statistics using format string\n"
                  "\t-game=<xx>: change the demo's game setting\n"
                  "\t-grenadecounter: remove the grenade counter\n"
                  "\t-hand[=<xx>]: set handedness or remove hand cmds\n"
                  "\t-computer: clear the computer icon\n"
                  "\t-undelta: remove delta compression\n"
                  "\t-blocksize=<xx>: override maximum blocksize\n"
                  "\t-delta: delta compress demos\n"
                  "\t-bestdelta: use optimal delta compression\n"
                  "\t-fov: remove entities in the player's back\n"
                  "\t-chain=<xx>: play another demo after this one\n"
                  "\t-range=<xx:yy>: extract range of sequence numbers\n"
                  "\t-truncate: repair demos that were not stopped properly\n"
                  "\t-setfov[=<xx>]: set the player's fov value\n"
                  "\t-reconnect: in multilevel demos, keep only the first level\n"
                  "\t-unchain: remove stuffed demomap commands\n"
                  "\t-jobs=<xx>: rewrite up to xx demos at once\n"
                  "\t-keepgoing: after an error go on with the next file\n"
                  "\t-check: check demos and print a verdict for each\n"
                  "\t-json: print the facts of each demo as JSON\n"
                  "\t-split: write each level to a demo of its own\n"
                  "\t-join: join demos, one level after another, into the -o file\n"
                  "\t\n%s %s\n",
                  program_name, program_name, release_date, author);
    return text;
}

}  // namespace vorlix
