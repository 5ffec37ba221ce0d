#include "driver/clips.hpp"

#include <algorithm>
#include <functional>

#include "common/error.hpp"
#include "driver/command_line.hpp"
#include "driver/pass_setup.hpp"
#include "driver/switches.hpp"
#include "pass/demo_pass.hpp"
#include "report/event_kinds.hpp"

namespace vorlix {

namespace {
// -clips: the play times of the events a clip is cut around.
class clip_events : public event_listener {
public:
    // wanted: where given, whether an event of the kind is one to cut around
    clip_events(const settings& config, std::function<bool(const demo_event&)> wanted = {})
        : config_(config), wanted_(std::move(wanted)) {}
    void take(const demo_event& e) override {
        if (config_.clip_kind != event_name(e.type)) return;
        const std::string& want = config_.clip_text;
        auto holds = [&want](std::string_view t) { return t.find(want) != std::string_view::npos; };
        if (!want.empty() && !holds(e.text) && !holds(e.killer) && !holds(e.victim)) return;
        if (wanted_ && !wanted_(e)) return;
        times.push_back(e.time);
    }
    std::vector<tenths> times;

private:
    const settings& config_;
    std::function<bool(const demo_event&)> wanted_;
};

}  // namespace

// -clips: the stretches of play time around the events of the kind asked for in the demo read
// at path (told as told_as), those that overlap or touch as one.
time_stretches clip_stretches(const settings& config, const char* path, const char* told_as,
                              std::function<bool(const demo_event&)> wanted) {
    settings find = config;
    find.flag[f_clips] = 0;
    find.flag[f_events] = 1;
    find.delta = 0;
    clip_events events(find, std::move(wanted));
    std::unique_ptr<demo_pass> pass = make_pass(find);
    pass->events = &events;
    pass->told_as = told_as;
    null_sink discard;
    pass->process_demo(path, discard);
    time_stretches stretches;
    for (tenths t : events.times) {
        tenths from = t > config.clip_before ? t - config.clip_before : 0, to = t + config.clip_after + 1;
        if (!stretches.empty() && from <= stretches.back().second)
            stretches.back().second = std::max(stretches.back().second, to);
        else
            stretches.push_back({from, to});
    }
    return stretches;
}

// Every clip of the stretches a window of one walk over the demo at path, as -cut writes its
// stretch, into the pieces.
void write_clips(const settings& config, const char* path, const char* told_as, time_stretches&& stretches,
                 piece_sink& pieces) {
    settings cut = config;
    cut.flag[f_cut] = 1;
    cut.clip_stretches = std::move(stretches);
    cut.settle_delta_mode(switch_name);
    std::unique_ptr<demo_pass> pass = make_pass(cut);
    pass->told_as = told_as;
    pass->process_demo(path, pieces);
}

// -clips: a demo around each event of the kind asked for, as -cut writes a stretch, stretches
// that overlap as one; NAME-clip-K.dm2 beside the input or in the -o folder, all or none.
void clip_demo(const settings& config, const arguments& args, const char* input) {
    time_stretches stretches = clip_stretches(config, input);
    if (stretches.empty()) error("-clips keeps no stretch of %s", input);
    piece_sink base = args.output ? pieces_at(args.output, input) : pieces_beside(input);
    piece_sink pieces(base.stem() + "-clip", base.extension());
    write_clips(config, input, nullptr, std::move(stretches), pieces);
    pieces.commit();
}

void clip_all(const settings& config, const arguments& args, long& failed) {
    each_input(config, args, failed, [&](const char* input) { clip_demo(config, args, input); });
}

}  // namespace vorlix
