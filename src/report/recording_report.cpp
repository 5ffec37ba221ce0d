#include "report/event_kinds.hpp"
#include "report/recording_report.hpp"

#include <algorithm>
#include <cstring>

#include "wire/messages.hpp"
#include "facts/obituaries.hpp"

namespace vorlix {

namespace {
// A player in normal play, dead, or in pieces.
constexpr uint8_t pm_spectator = 1, pm_dead = 2, pm_gib = 3;
}  // namespace

// Both per-slot tables have their full size from the start and are indexed by slot without a test,
// so slots must stay below recording_max_players.
recording_facts::recording_facts(const char* path, event_listener* events, bool routes)
    : path_(path), events_(events), routes_on_(routes), dead_(recording_max_players), route_of_slot_(recording_max_players, -1) {}

// Stamps an event with the current level, counted from 1, and its place in time. In a second level
// that starts at 300 tenths, frame_ 5 gives frame 6 and time 305; before the first frame the time
// is the level's start.
demo_event recording_facts::at(event_type type) const {
    demo_event e{};
    e.type = type;
    e.level = static_cast<long>(levels_.size());
    e.has_frame = has_frame_;
    e.frame = static_cast<int32_t>(frame_ + 1);
    e.time = level_start_ + (has_frame_ ? frame_ : 0);
    return e;
}

void recording_facts::emit(demo_event e, std::span<const int> to, std::span<const int> names) {
    e.to = to;
    e.names = names;
    if (events_) events_->take(e);
    // a route has the level, and what its own player was told or did; not the scoreboards and
    // the private settings a server sends every few seconds
    if (!routes_on_ || e.type == event_type::configstring || e.type == event_type::layout || e.type == event_type::stufftext)
        return;
    for (size_t r = 0; r < routes_.size(); ++r) {
        const int slot = route_slots_[r];
        // what was sent to the player, or sent to everyone and names the player
        const std::span<const int> of = to.empty() ? names : to;
        bool its_own = e.type == event_type::level || std::find(of.begin(), of.end(), slot) != of.end();
        if (its_own) routes_[r].take(e);
    }
}

recording_facts::score& recording_facts::score_of(std::vector<score>& board, int slot, std::string_view name) {
    // by the player's name, as a demo's scoreboard: a player who leaves keeps the score made,
    // and one who takes the slot after starts afresh; a name no slot has stands by its name
    for (score& s : board)
        if (s.name == name) {
            if (s.slot < 0) s.slot = slot;
            return s;
        }
    score s;
    s.slot = slot;
    s.name = name;
    board.push_back(std::move(s));
    return board.back();
}

void recording_facts::level(const recording_reader& walk) {
    if (!levels_.empty()) level_start_ += static_cast<tenths>(levels_.back().frames);
    level_facts l;
    l.map = walk.map_name();
    l.title = walk.configstring(cs_name);
    l.game = walk.game;
    l.version = walk.version;
    l.spawn_count = walk.spawn_count;
    l.maxclients = walk.maxclients;
    l.spectator_slot = walk.spectator_slot;
    levels_.push_back(std::move(l));
    has_frame_ = false;
    frame_ = 0;
    std::fill(dead_.begin(), dead_.end(), 0);
    names_stale_ = true;
    emit(level_event());
}

// Needs a level in levels_. It also opens a route that begins in the middle of a level, and then
// carries the frame and time of that moment.
demo_event recording_facts::level_event() const {
    demo_event e = at(event_type::level);
    e.text = levels_.back().title;
    e.game = levels_.back().game;
    e.number = recording_protocol;
    return e;
}

void recording_facts::print_event(const recording_reader& walk, event_type type, int number, std::string_view text, int to) {
    // the player it was sent to, where it went to one, and the players it names
    const int sent_to[] = {to};
    std::vector<int> mentioned;
    for (size_t k = 0; k < names_.size(); ++k)
        if (!names_[k].empty() && text.find(names_[k]) != std::string_view::npos) mentioned.push_back(slots_of_names_[k]);
    demo_event e = at(type);
    e.number = number;
    e.text = text;
    emit(e, to >= 0 ? std::span<const int>(sent_to) : std::span<const int>(), mentioned);
    if (type != event_type::print || number != 1 || to >= 0) return;
    std::optional<obituary> o = read_obituary(text, names_);
    if (!o) return;
    auto slot_named = [&](std::string_view name) {
        for (size_t k = 0; k < names_.size(); ++k)
            if (names_[k] == name) return slots_of_names_[k];
        return -1;
    };
    const int victim = slot_named(o->victim), killer = o->killer.empty() ? -1 : slot_named(o->killer);
    for (std::vector<score>* board : {&levels_.back().scores, &scores_}) {
        // each found again once both stand on the board, where no later one moves it
        score_of(*board, victim, o->victim);
        score* by = o->killer.empty() ? nullptr : &score_of(*board, killer, o->killer);
        score_death(score_of(*board, victim, o->victim), by);
    }
    demo_event f = at(event_type::frag);
    f.text = text;
    f.victim = o->victim;
    f.killer = o->killer;
    f.means = o->means;
    std::vector<int> who;
    if (killer >= 0) who.push_back(killer);
    if (victim >= 0 && victim != killer) who.push_back(victim);
    emit(f, {}, who);
    (void)walk;
}

void recording_facts::frame(const recording_reader& walk, std::span<const recording_message> messages, bool frame) {
    if (frame) {
        has_frame_ = true;
        frame_ = walk.frame_in_level;
    }
    level_facts& l = levels_.back();
    // the names of the players now, for the prints that name them: made again where a level
    // began or a player's configstring changed
    for (const recording_message& m : messages)
        if (m.op == op_configstring && m.number >= cs_playerskins && m.number < cs_playerskins + walk.maxclients)
            names_stale_ = true;
    if (names_stale_) {
        names_stale_ = false;
        names_.clear();
        slots_of_names_.clear();
        for (int s = 0; s < walk.maxclients; ++s) {
            if (s == walk.spectator_slot) continue;
            std::string_view n = walk.player_name(s);
            if (n.empty()) continue;
            names_.emplace_back(n);
            slots_of_names_.push_back(s);
        }
    }
    for (const recording_message& m : messages) {
        switch (m.op) {
            case op_print: print_event(walk, event_type::print, m.number, m.text, -1); break;
            case op_configstring: {
                demo_event e = at(event_type::configstring);
                e.number = m.number;
                e.text = m.text;
                emit(e);
                break;
            }
            case op_unicast:
            case op_unicast_r: {
                // the texts of what the game sent to one player, as a server walks them
                walk_payload_texts(m.payload, [&](const payload_text& t) {
                    event_type type = t.type == svc_print         ? event_type::print
                                      : t.type == svc_configstring ? event_type::configstring
                                      : t.type == svc_centerprint  ? event_type::centerprint
                                      : t.type == svc_layout       ? event_type::layout
                                                                   : event_type::stufftext;
                    print_event(walk, type, t.number, t.text, m.player);
                });
                break;
            }
            default: break;
        }
    }
    if (!frame) return;
    ++l.frames;
    for (int s = 0; s < walk.maxclients; ++s) {
        if (s == walk.spectator_slot || !walk.player_in_use(s)) continue;
        auto it = std::find_if(l.players.begin(), l.players.end(), [s](const player_facts& p) { return p.slot == s; });
        if (it == l.players.end()) {
            auto where = std::lower_bound(l.players.begin(), l.players.end(), s,
                                          [](const player_facts& p, int slot) { return p.slot < slot; });
            it = l.players.insert(where, player_facts{s, {}, 0});
        }
        ++it->frames;
        std::string_view name = walk.player_name(s);
        score_of(l.scores, s, name);
        score_of(scores_, s, name);
        if (it->names.empty() || it->names.back().name != name) it->names.push_back({frame_ + 1, std::string(name)});
        const plinfo& p = walk.player(s);
        const bool dead = p.movetype == pm_dead || p.movetype == pm_gib;
        const bool dies = dead && !dead_[static_cast<size_t>(s)];
        dead_[static_cast<size_t>(s)] = dead;
        if (routes_on_ && p.movetype != pm_spectator) {
            int& r = route_of_slot_[static_cast<size_t>(s)];
            if (r < 0) {
                r = static_cast<int>(routes_.size());
                routes_.emplace_back(path_ + ": " + std::string(name.empty() ? "player " + std::to_string(s) : name));
                routes_.back().set_player_number(s);
                route_slots_.push_back(s);
                // its level, as every route begins
                routes_.back().take(level_event());
            }
            routes_[static_cast<size_t>(r)].take_player(at(event_type::level), p);
        }
        // a death is marked where the player fell: once the frame's place is taken
        if (dies) {
            const int who[] = {s};
            emit(at(event_type::death), {}, who);
        }
    }
}

// Routes stand in the order they began, so indexes are sorted by slot rather than the routes
// themselves, which would part them from route_slots_. Call it once, after the last frame: the
// routes are moved out, while route_of_slot_ keeps its old indexes.
std::vector<route_collector> recording_facts::take_routes() {
    // by slot, one line each
    std::vector<size_t> order(routes_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return route_slots_[a] < route_slots_[b]; });
    std::vector<route_collector> out;
    for (size_t k : order) {
        out.push_back(std::move(routes_[k]));
        out.back().finish();
    }
    routes_.clear();
    return out;
}

}  // namespace vorlix
