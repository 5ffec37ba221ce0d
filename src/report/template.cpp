/*
 * Fills report templates with the facts of a demo's levels. print_reports sets up one report_state
 * for the file and runs the -report text, then the -stats text, over the levels; report copies
 * literal text, looks up each %keyword and calls itself for included files. Level facts come from
 * a table of rows, the other values from report_keywords. The state carries the totals, the
 * include count and the inventory format from one call to the next, so the order of the reports
 * matters.
 */
#include "report/template.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/error.hpp"
#include "common/play_time.hpp"
#include "report/inventory.hpp"
#include "report/output.hpp"
#include "facts/captured_facts.hpp"
#include "io/input_file.hpp"

namespace vorlix {

const char standard_report[] =
    "%filename by %playername\n"
    "\n"
    "Map:     %mapname (%bspname)\n"
    "Skill:   %skill\n"
    "Kills:   %kills/%totalkills\n"
    "Secrets: %secrets/%totalsecrets\n"
    "Time:    %time\n"
    "\n"
    "Start item: %startitem\n"
    "End item  : %enditem\n"
    "\n"
    "Start inventory:\n"
    "%startinv\n"
    "\n"
    "End inventory:\n"
    "%endinv\n"
    "\n";
// Pins the length of the text, without its closing null, so an edit to the standard report that
// changes its length must change this number too.
static_assert(sizeof standard_report - 1 == 244);

namespace {
constexpr int max_include_depth = 32;
// A template that includes the next twice, 32 deep, makes 2^32 includes: a report stops long
// before.
constexpr long most_includes = 10000;

// An absent fact prints nothing. A present one is written up to its first null byte, even if the
// stored string is longer.
void put_fact(report_writer& out, const captured_text& t) {
    if (t.present) out.put_demo_text(t.text.data(), std::strlen(t.text.c_str()));
}

void put_counter(report_writer& out, int16_t value) {
    std::fprintf(out.pfile, "%u", static_cast<unsigned>(counter_number(value)));
}

}  // namespace

const char* skill_name(uint8_t code) {
    switch (code) {
        case 0: return "Easy";
        case 1: return "Medium";
        case 2: return "Hard";
        case 3: return "Hard+";
        default: return "??";
    }
}

// The digits are printed side by side without carrying: 1, 2, 3, 4 gives "1:23.4". A negative
// value wraps to a large unsigned number, and four of ten digits each still fit the buffer.
std::string clock_text(const int16_t (&time)[4]) {
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u%u.%u", static_cast<unsigned>(static_cast<int>(time[0])),
                  static_cast<unsigned>(static_cast<int>(time[1])), static_cast<unsigned>(static_cast<int>(time[2])),
                  static_cast<unsigned>(static_cast<int>(time[3])));
    return text;
}

namespace {

// The keyword is a stretch of the template without a null at its end, so the lengths are compared
// first. This also keeps "kills" from matching the start of a longer word.
bool keyword_is(const char* kw, size_t n, const char* name) {
    return std::strlen(name) == n && std::memcmp(kw, name, n) == 0;
}

void put_string(report_writer& out, const char* text) { out.put_text(text, std::strlen(text)); }

// A level's fact as its row prints it.
void put_level_fact(report_writer& out, const report_state& state, const fact_row& row) {
    const level_record& level = *state.level;
    // The kind of a row decides which member type std::get asks of its field, so a row added to
    // the table must have a kind and a field that agree. state.level must be set by now.
    switch (row.kind) {
        case fact_kind::text: put_fact(out, level.*std::get<captured_text level_record::*>(row.field)); break;
        case fact_kind::inventory:
            output_inventory(out, state.inventory, level.*std::get<captured_text level_record::*>(row.field));
            break;
        case fact_kind::skill: put_string(out, skill_name(level.*std::get<uint8_t level_record::*>(row.field))); break;
        case fact_kind::play_time: {
            std::string time = clock_text(level.*std::get<int16_t(level_record::*)[4]>(row.field));
            out.put_text(time.data(), time.size());
            break;
        }
        case fact_kind::counter: put_counter(out, level.*std::get<int16_t level_record::*>(row.field)); break;
        case fact_kind::item:
            // Without a name for the item, nothing is printed in place of the keyword.
            if (const captured_text* name = item_name(level, level.*std::get<int16_t level_record::*>(row.field)))
                put_fact(out, *name);
            break;
        case fact_kind::seconds:
        case fact_kind::item_list:
        case fact_kind::scoreboard: break;  // no keyword
    }
}

// The keywords of the report itself, beside the level facts', each with what it prints.
struct keyword_row {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; what
    // they need arrives in the two arguments.
    void (*print)(report_writer& out, report_state& state);
};
constexpr keyword_row report_keywords[] = {
    {"filename", [](report_writer& out, report_state& s) { out.put_demo_text(s.filename, std::strlen(s.filename)); }},
    {"dumpinv",
     [](report_writer& out, report_state& s) {
         // Each doubled percent prints as one, so the output is itself template text that sets the
         // same two values when a report reads it.
         std::fprintf(out.pfile, "%%invitems{%s}\n%%invformat{%s}", s.inventory.invitems.c_str(),
                      s.inventory.invformat.c_str());
     }},
    {"dumpreport", [](report_writer& out, report_state&) { put_string(out, standard_report); }},
    // a demo of several levels: the level reported, their number, and the totals so far
    {"level", [](report_writer& out, report_state& s) { std::fprintf(out.pfile, "%d", s.level_number); }},
    {"levels", [](report_writer& out, report_state& s) { std::fprintf(out.pfile, "%d", s.level_count); }},
    {"runtime",
     [](report_writer& out, report_state& s) {
         // This total adds up the clocks in the level records; the one for runplaytime adds up
         // times taken from the frames.
         const std::string time = time_text(s.run_tenths);
         out.put_text(time.data(), time.size());
     }},
    {"runkills", [](report_writer& out, report_state& s) { put_counter(out, static_cast<int16_t>(s.run_kills)); }},
    {"playtime",
     [](report_writer& out, report_state& s) {
         const std::string time = time_text(s.play_tenths);
         out.put_text(time.data(), time.size());
     }},
    {"runplaytime",
     [](report_writer& out, report_state& s) {
         const std::string time = time_text(s.run_play_tenths);
         out.put_text(time.data(), time.size());
     }},
    {"runsecrets", [](report_writer& out, report_state& s) { put_counter(out, static_cast<int16_t>(s.run_secrets)); }},
};
}  // namespace

// The search for the brace passes over whatever stands between, so text between keyword and brace
// is dropped. Braces don't nest: the first '}' ends the argument. Without one the argument runs to
// the end of the text. When no '{' is found the outputs are left unset.
bool readstring(const char* after_keyword, const char** arg, const char** arg_end,
                const char** next) {
    const char* open = std::strchr(after_keyword, '{');
    if (!open) return false;
    *arg = open + 1;
    const char* close = std::strchr(*arg, '}');
    *arg_end = close ? close : *arg + std::strlen(*arg);
    *next = close ? close + 1 : nullptr;
    return true;
}

std::string read_textfile(const char* path) {
    // a regular file only: a folder says so, and a pipe or a device is refused without waiting
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    // The code after this counts on system_error and error not returning: st is read next, and fd
    // must be valid.
    if (fd < 0 || fstat(fd, &st) != 0) system_error("could not open %s", path);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) {
            // No call has failed here, so errno is set by hand to give the message its reason.
            errno = EISDIR;
            system_error("could not open %s", path);
        }
        error("could not open %s: not a regular file", path);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read broken off by a signal has lost nothing and is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the cause of the failed read is kept across it.
            int failure = errno;
            ::close(fd);
            errno = failure;
            system_error("read error in %s", path);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Walks the text from one percent sign to the next, with p at the first character not yet handled.
// The braced keywords are tried first, then the level facts, then the report's own keywords; the
// first match wins. A return in an included text ends only that text, and the one around it goes
// on.
void report(report_writer& out, report_state& state, const char* text, int depth) {
    const char* p = text;
    while (*p) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            out.put_text(p, std::strlen(p));
            return;
        }
        out.put_text(p, static_cast<size_t>(percent - p));
        const char* kw = percent + 1;
        const char* q = kw;
        while (is_letter(*q)) ++q;
        // The keyword is the longest run of letters, so "%kills/" gives "kills", while "%killsx"
        // is looked up as "killsx". After a lone percent sign n is 0.
        size_t n = static_cast<size_t>(q - kw);
        p = q;
        auto is = [kw, n](const char* name) { return keyword_is(kw, n, name); };

        if (is("invitems") || is("invformat") || is("include")) {
            const char *arg, *arg_end, *next;
            // A braced keyword with no '{' after it ends this text: neither the keyword nor the
            // rest is printed.
            if (!readstring(q, &arg, &arg_end, &next)) return;
            std::string argument(arg, arg_end);
            if (is("invitems")) {
                state.inventory.invitems = argument;
            } else if (is("invformat")) {
                state.inventory.invformat = argument;
            } else {
                // The outermost text has depth 0, so files may be nested 32 deep and the next
                // include is refused.
                if (depth >= max_include_depth) error("include nesting too deep in %s", argument.c_str());
                // The count lives in the state and isn't reset between levels, so the limit covers
                // both reports of a file together.
                if (++state.includes > most_includes) error("too many includes in %s", argument.c_str());
                // an include{ without its brace's end at the end of the text names no file
                if (argument.empty()) error("could not open an include without a file name in %s", state.source);
                // Tested before the file is opened, so a report never takes in its own output. The
                // flag has to be set before error leaves the function.
                if (out.path && same_file(out.path, argument.c_str())) {
                    out.path_refused = true;
                    error("output file %s is one of the input files", out.path);
                }
                std::string included = read_textfile(argument.c_str());
                const char* around = state.source;
                // Messages from inside the included text should name that file. The pointer is
                // into argument, which outlives the recursive call, and the outer name is put back
                // afterwards.
                state.source = argument.c_str();
                report(out, state, included.c_str(), depth + 1);
                state.source = around;
            }
            // An unclosed argument used up the text, so there is nowhere to go on.
            if (!next) return;
            p = next;
        } else if (const fact_row* fact = std::find_if(std::begin(level_fact_rows), std::end(level_fact_rows),
                                                       [&is](const fact_row& r) { return r.keyword && is(r.keyword); });
                   fact != std::end(level_fact_rows)) {
            put_level_fact(out, state, *fact);
        } else if (const keyword_row* row = std::find_if(std::begin(report_keywords), std::end(report_keywords),
                                                          [&is](const keyword_row& r) { return is(r.name); });
                   row != std::end(report_keywords)) {
            row->print(out, state);
        } else {
            // An unknown word goes out as it was typed, percent sign included. "%%" therefore
            // prints both signs, each handled in its own turn.
            out.put_char('%');
            out.put_text(kw, n);
        }
    }
}

void print_reports(const settings& config, report_writer& out, captured_facts& facts, const std::vector<level_frames>& levels) {
    // a report a level, each with its own facts (a demo of one level: its one report); an item
    // list or format a template sets holds for the file's later reports
    report_state state;
    state.filename = facts.filename;
    state.level_count = static_cast<int>(facts.levels.size());
    auto each_level = [&](const char* text, bool newline) {
        // Both reports run through this lambda, so the totals must start from zero or -stats would
        // go on from the sums of -report. The include count and the inventory format are kept on
        // purpose of the shared state.
        state.run_tenths = 0;
        state.run_play_tenths = 0;
        state.run_kills = state.run_secrets = 0;
        for (size_t k = 0; k < facts.levels.size(); ++k) {
            const level_record& level = facts.levels[k];
            state.level = &level;
            state.level_number = static_cast<int>(k) + 1;
            // The totals are raised before the report is written, so they include the current
            // level: with 5, 7 and 9 kills run_kills is 5, then 12, then 21.
            state.run_tenths += tenths_of(level);
            // There may be fewer frame records than levels; a level without one counts as 0.
            state.play_tenths = k < levels.size() ? levels[k].tenths() : 0;
            state.run_play_tenths += state.play_tenths;
            state.run_kills += level.kills;
            state.run_secrets += level.secrets;
            report(out, state, text);
            if (newline) out.put_char('\n');
        }
    };
    if (config.on(f_report)) {
        // The template is read once for all levels, and even when there are none, so a bad path is
        // reported either way.
        std::string text = config.p_report ? read_textfile(config.p_report->c_str()) : std::string(standard_report);
        state.source = config.p_report ? config.p_report->c_str() : "-report";
        each_level(text.c_str(), false);
        // Set back so that a message from the next report names the switch its text came from.
        state.source = "-stats";
    }
    // p_stats must be set whenever f_stats is on, since it is used here without a test.
    if (config.on(f_stats)) each_level(config.p_stats->c_str(), true);
}

}  // namespace vorlix
