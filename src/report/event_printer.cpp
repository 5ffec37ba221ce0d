/*
 * Writes each event it is handed as one line, through event_json() or event_line() as json_ says.
 */
#include "report/event_printer.hpp"

#include "report/event_kinds.hpp"
#include "report/json.hpp"

namespace vorlix {

void event_printer::take(const demo_event& e) {
    if (json_) {
        std::fprintf(out_, "%s\n", event_json(filename_, e).c_str());
        return;
    }
    std::fprintf(out_, "%s\n", event_line(e).c_str());
}

}  // namespace vorlix
