/*
 * Formats demo events as single lines and writes them to the printer's stream. A switch on the
 * event type in event_line decides which fields follow the time, level, frame and name, while
 * readable_text quotes and escapes the strings. In JSON mode take passes the event and the
 * filename to event_json and skips this formatting.
 */
#include "report/events.hpp"

#include "report/json.hpp"

namespace vorlix {

namespace {
constexpr const char* event_names[] = {"level",      "print",      "centerprint", "stufftext", "layout", "configstring",
                                       "disconnect", "reconnect", "death",       "respawn",   "pickup", "frags",
                                       "frag"};
// This checks the count alone: a missing name stops the build, but two swapped names do not, so
// the order has to follow the enum by hand.
static_assert(sizeof event_names / sizeof event_names[0] == static_cast<size_t>(event_type::frag) + 1);
}  // namespace

const char* event_name(event_type type) { return event_names[static_cast<size_t>(type)]; }

std::string readable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        c &= 0x7F;
        // The backslash is escaped along with the quote, so \x in the result marks an escape and
        // not text from the demo.
        if (c < 32 || c == 127 || c == '"' || c == '\\') {
            // Four characters, such as \x0a, and the closing null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string event_line(const demo_event& e) {
    // time, level and frame first, then what happened: a line to read, and to grep
    std::string frame = e.has_frame ? std::to_string(e.frame) : "-";
    std::string what;
    // There is no default case, which lets a compiler warn when a new type is not handled here.
    switch (e.type) {
        case event_type::level:
            what = readable_text(e.text) + " game " + readable_text(e.game) + " protocol " + std::to_string(e.number);
            break;
        case event_type::print: what = std::to_string(e.number) + " " + readable_text(e.text); break;
        case event_type::configstring: what = std::to_string(e.number) + " " + readable_text(e.text); break;
        case event_type::centerprint:
        case event_type::stufftext:
        case event_type::layout:
        case event_type::pickup: what = readable_text(e.text); break;
        case event_type::frags: what = std::to_string(e.number); break;
        case event_type::frag:
            // who, by whom, how, then the line itself
            what = (e.killer.empty() ? std::string() : "killer " + readable_text(e.killer) + " ") + "victim " +
                   readable_text(e.victim) + " means " + e.means + " " + readable_text(e.text);
            break;
        // These types have nothing to add, so the line ends with the event name.
        case event_type::disconnect:
        case event_type::reconnect:
        case event_type::death:
        case event_type::respawn: break;
    }
    return time_text(e.time) + " level " + std::to_string(e.level) + " frame " + frame + " " + event_name(e.type) +
           (what.empty() ? "" : " ") + what;
}

void event_printer::take(const demo_event& e) {
    if (json_) {
        std::fprintf(out_, "%s\n", event_json(filename_, e).c_str());
        return;
    }
    std::fprintf(out_, "%s\n", event_line(e).c_str());
}

}  // namespace vorlix
