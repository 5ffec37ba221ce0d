/*
 * Builds the messages a run ends with and throws them as exceptions. A printf-style failure and
 * the help text travel as the same exception type, told apart by a flag. Whoever catches one
 * passes it back here to get the exact text to print, so the program's prefix is added at that
 * point and isn't part of the stored message.
 */
#include "driver/error.hpp"

#include <cstdarg>
#include <cstdio>

namespace vorlix {

namespace {
constexpr const char* program_name = "vorlix";
constexpr const char* release_date = "2026-12-22";
constexpr const char* author = "the vorlix authors";
}  // namespace

// Formats twice: the first call only measures, the second writes. The first uses up its argument
// list, hence the copy made beforehand. A negative result, a formatting failure, leaves the
// message empty.
void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminating null, which lands on the string's own: 19 characters
    // are written with a limit of 20.
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    throw fatal(message);
}

void usage() { throw fatal(usage_text(), true); }

std::string usage_text() {
    char text[2048];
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
                  "\t\n%s %s\n",
                  program_name, program_name, release_date, author);
    return text;
}

std::string error_line(const fatal& f) {
    // The help text already names the program and ends its own lines.
    if (f.usage) return f.what();
    return std::string(program_name) + ": " + f.what() + "\n";
}

}  // namespace vorlix
