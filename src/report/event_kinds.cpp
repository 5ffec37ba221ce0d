/*
 * Gives each type of event its name and the form of its details, and builds the text line of an
 * event from them. kind_of() finds a type's row by using the type as index, and event_line() picks
 * what to print by the row's detail rather than by the type. A new type that fits an existing
 * detail thus needs a row and no new case.
 */
#include "report/event_kinds.hpp"

#include "report/text_forms.hpp"

namespace vorlix {

// The rows stand in the order of event_type. A null number_key belongs to a kind that has no
// single number to name.
constexpr event_kind event_kinds[] = {
    {event_type::level, "level", event_detail::level, "protocol"},
    {event_type::print, "print", event_detail::numbered_text, "print_level"},
    {event_type::centerprint, "centerprint", event_detail::text, nullptr},
    {event_type::stufftext, "stufftext", event_detail::text, nullptr},
    {event_type::layout, "layout", event_detail::text, nullptr},
    {event_type::configstring, "configstring", event_detail::numbered_text, "index"},
    {event_type::disconnect, "disconnect", event_detail::none, nullptr},
    {event_type::reconnect, "reconnect", event_detail::none, nullptr},
    {event_type::death, "death", event_detail::none, nullptr},
    {event_type::respawn, "respawn", event_detail::none, nullptr},
    {event_type::pickup, "pickup", event_detail::text, nullptr},
    {event_type::frags, "frags", event_detail::number, "frags"},
    {event_type::frag, "frag", event_detail::frag, nullptr},
};
constexpr size_t event_kind_count = sizeof event_kinds / sizeof event_kinds[0];

namespace {
// Checks each row's place and that frag closes the table. A type added to the enum goes before
// frag, or the last line here must change with it.
constexpr bool kinds_in_place() {
    for (size_t k = 0; k < event_kind_count; ++k)
        if (static_cast<size_t>(event_kinds[k].type) != k) return false;
    return event_kind_count == static_cast<size_t>(event_type::frag) + 1;
}
static_assert(kinds_in_place(), "each event kind stands at its type");
}  // namespace

const event_kind& kind_of(event_type type) { return event_kinds[static_cast<size_t>(type)]; }
const char* event_name(event_type type) { return kind_of(type).name; }

std::string event_line(const demo_event& e) {
    // time, level and frame first, then what happened: a line to read, and to grep
    std::string frame = e.has_frame ? std::to_string(e.frame) : "-";
    // Stays empty for a kind without details; the space before it is then left out too.
    std::string what;
    switch (kind_of(e.type).detail) {
        case event_detail::level:
            what = readable_text(e.text) + " game " + readable_text(e.game) + " protocol " + std::to_string(e.number);
            break;
        case event_detail::numbered_text: what = std::to_string(e.number) + " " + readable_text(e.text); break;
        case event_detail::text: what = readable_text(e.text); break;
        case event_detail::number: what = std::to_string(e.number); break;
        case event_detail::frag:
            // who, by whom, how, then the line itself
            what = (e.killer.empty() ? std::string() : "killer " + readable_text(e.killer) + " ") + "victim " +
                   readable_text(e.victim) + " means " + e.means + " " + readable_text(e.text);
            break;
        case event_detail::none: break;
    }
    // of a recording: to whom it went, and whom it names
    std::string players;
    // The word comes once, before the first slot: slots 3 and 5 give " to 3 5", and an empty list
    // gives nothing.
    for (size_t k = 0; k < e.to.size(); ++k) players += (k == 0 ? " to " : " ") + std::to_string(e.to[k]);
    for (size_t k = 0; k < e.names.size(); ++k) players += (k == 0 ? " names " : " ") + std::to_string(e.names[k]);
    return time_text(e.time) + " level " + std::to_string(e.level) + " frame " + frame + " " + event_name(e.type) +
           (what.empty() ? "" : " ") + what + players;
}

}  // namespace vorlix
