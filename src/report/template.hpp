#pragma once

#include <string>

#include "common/settings.hpp"
#include "report/inventory.hpp"
#include "report/output.hpp"
#include "facts/captured_facts.hpp"
#include "pass/demo_pass.hpp"

namespace vorlix {

extern const char standard_report[];

// What a report prints: a level's facts, the level's place among the file's levels with the
// totals so far (this level's included), and the inventory format, which a template may set
// for the file's later reports.
struct report_state {
    const char* filename = "";
    const level_record* level = nullptr;
    int level_number = 1;
    int level_count = 1;
    long run_tenths = 0;
    // the level's play time from its frames, and the run's so far
    long play_tenths = 0;
    // the files included so far by the file's reports
    long includes = 0;
    // the template file whose text is being written, or the switch that gave it
    const char* source = "-stats";
    long run_play_tenths = 0;
    int run_kills = 0;
    int run_secrets = 0;
    inventory_format inventory;
};

// Writes the report for one template text; depth counts the includes around it.
void report(report_writer& out, report_state& state, const char* text, int depth = 0);

// The argument of a braced keyword: true and [arg, arg_end) when a '{' follows; next is where
// processing goes on (null when the text ends with the argument).
bool readstring(const char* after_keyword, const char** arg, const char** arg_end,
                const char** next);

// The whole file as raw bytes; "could not open" when it cannot be read.
std::string read_textfile(const char* path);

// What %skill and %time print.
const char* skill_name(uint8_t code);
// The four time statistics (minutes, tens of seconds, seconds, tenths) as the game's clock
// shows them: each digit as it is, so not always a play time.
std::string clock_text(const int16_t (&time)[4]);

// After a file's pass: the -report report, then the -stats report and a newline; for a demo of
// several levels, each once a level with that level's facts.
// levels: the walk's frames of each level, for the play times.
void print_reports(const settings& config, report_writer& out, captured_facts& facts, const std::vector<level_frames>& levels);

}  // namespace vorlix
