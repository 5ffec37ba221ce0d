#include "driver/views.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "delta/recording_view.hpp"
#include "driver/clips.hpp"
#include "driver/command_line.hpp"
#include "recording/recording_reader.hpp"
#include "pass/demo_pass.hpp"

namespace vorlix {

namespace {
// A recording's name without its extension: NAME.mvd2, NAME.mvd2.gz, NAME.gz, NAME.dm2.
std::string recording_stem(const std::string& path) {
    for (std::string_view suffix : {".mvd2.gz", ".mvd2", ".dm2.gz", ".dm2", ".gz"}) {
        size_t name = path.rfind('/');
        name = name == std::string::npos ? 0 : name + 1;
        if (path.size() - name > suffix.size() && path.ends_with(suffix)) return path.substr(0, path.size() - suffix.size());
    }
    return path;
}

// -pov: the slots of the players asked for, each a player of the recording.
std::vector<int> players_asked(const std::string& asked, const recording_reader& walk, const recording_roster& roster,
                               const char* input) {
    std::vector<int> slots;
    if (asked == "all") {
        // a view of a player who was in play for less than a second of any level shows a
        // camera standing still: left out, and said
        constexpr long a_second = 10;
        for (const recording_player& p : roster.players) {
            if (p.most_frames >= a_second) {
                slots.push_back(p.slot);
                continue;
            }
            const long of = p.best_level < roster.level_frames.size() ? roster.level_frames[p.best_level] : 0;
            warn("%s: player %d (%s) was in play for %ld of %s: no view (-pov=%d writes one)", input, p.slot,
                 terminal_safe(p.names.empty() ? std::string() : p.names.back()).c_str(), p.most_frames,
                 counted(of, "frame").c_str(), p.slot);
        }
        if (roster.players.empty()) error("%s has no players", input);
        if (slots.empty()) error("%s has no player in play for a second of a level", input);
        return slots;
    }
    const bool number = asked.size() <= 3 && std::all_of(asked.begin(), asked.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (const recording_player& p : roster.players) {
        bool named = std::find(p.names.begin(), p.names.end(), asked) != p.names.end();
        if ((number && p.slot == std::atoi(asked.c_str())) || (!number && named)) return {p.slot};
    }
    if (number && std::atoi(asked.c_str()) == walk.spectator_slot)
        error("%s: player %s is the server's spectator, whose view is no player's", input, asked.c_str());
    std::string known;
    for (const recording_player& p : roster.players)
        known += (known.empty() ? "" : ", ") + std::to_string(p.slot) + " " + (p.names.empty() ? std::string() : p.names.back());
    error("%s has no player %s (its players: %s)", input, asked.c_str(), known.c_str());
}

// -pov: where the views go: STEM-pov-K.EXTENSION beside the recording, in the -o folder, or
// named from the -o file.
std::pair<std::string, std::string> view_stem(const arguments& args, const char* input, bool folder) {
    if (!args.output) return {recording_stem(input), ".dm2"};
    if (folder) {
        std::string name = recording_stem(input);
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
        std::string dir = args.output;
        return {dir + (dir.ends_with('/') ? "" : "/") + name, ".dm2"};
    }
    const std::string output = args.output;
    size_t dot = extension_at(output);
    return {output.substr(0, dot), output.substr(dot)};
}

std::string view_name(const std::string& stem, int slot, const std::string& extension) {
    return stem + "-pov-" + std::to_string(slot) + extension;
}

// -pov: the walk of the recording for its players; a recording whose server crashed still
// gives every view up to its last complete frame.
void read_roster(recording_reader& first, recording_roster& roster, const char* input) {
    first.to_last_complete_block = true;
    first.read(input, roster);
    if (first.counts.cut_short)
        warn("%s: cut short after block %ld (byte %ld of %ld): the views end at its last complete frame", input,
             first.counts.blocks, first.counts.whole_bytes, first.counts.bytes);
}
}  // namespace

// -pov: one demo a player asked for, each read afresh from the recording; NAME-pov-K.dm2
// beside it or in the -o folder, or the -o file for one player; all or none. With -clips, the
// clips of each view instead: NAME-pov-K-clip-J.dm2, around the events of the kind while the
// player was in play, all or none.
void write_views(const settings& config, const arguments& args, const char* input) {
    recording_reader first;
    recording_roster roster;
    read_roster(first, roster, input);
    const std::vector<int> slots = players_asked(*config.p_pov, first, roster, input);
    auto one_view = [&](int slot, demo_sink& out) {
        recording_reader walk;
        walk.to_last_complete_block = true;
        // a player's packet, or less where -blocksize says so
        recording_view view(slot, out, static_cast<size_t>(std::min<long>(player_packet_block, config.p_blocksize)));
        walk.read(input, view);
        // every view of the one recording the players were found in
        if (!(walk.identity() == first.identity())) error("%s changed during the run", input);
        view.finish();
        if (view.entities_left_out > 0)
            warn("%s, player %d: %s farthest from the player left out of %s too large for a block", input, slot,
                 counted(view.entities_left_out, "entity", "entities").c_str(), counted(view.frames_cut, "frame").c_str());
        if (view.entities_crowded_out > 0)
            warn("%s, player %d: %s farthest from the player left out of %s of more than 128, which a player does not draw",
                 input, slot, counted(view.entities_crowded_out, "entity", "entities").c_str(),
                 counted(view.frames_crowded, "frame").c_str());
        if (view.messages_dropped > 0)
            warn("%s, player %d: %s left out that %s too long for a block or no part of a view", input, slot,
                 counted(view.messages_dropped, "message").c_str(), view.messages_dropped == 1 ? "is" : "are");
    };
    const bool folder = args.output && names_a_folder(args.output);
    const auto [stem, extension] = view_stem(args, input, folder);
    if (config.on(f_clips)) {
        piece_sink clips(stem + "-pov-clip", extension);
        bool any = false;
        for (int slot : slots) {
            // the view, complete but without a name, read again for its clips
            const std::string told = std::string(input) + ", player " + std::to_string(slot);
            replacing_sink view(view_name(stem, slot, extension).c_str(), false, false);
            view.open(nullptr);
            one_view(slot, view);
            view.close();
            const std::string path = view.path_to_read();
            const recording_player& player = *std::find_if(roster.players.begin(), roster.players.end(),
                                                            [slot](const recording_player& p) { return p.slot == slot; });
            time_stretches stretches = clip_stretches(config, path.c_str(), told.c_str(), [&player](const demo_event& e) {
                // the moments the player was in play
                return e.has_frame && player.in_play_at(e.level, e.frame);
            });
            if (stretches.empty()) continue;
            any = true;
            clips.rename_from(stem + "-pov-" + std::to_string(slot) + "-clip");
            write_clips(config, path.c_str(), told.c_str(), std::move(stretches), clips);
        }
        if (!any) error("-clips keeps no stretch of %s", input);
        clips.commit();
        return;
    }
    if (args.output && !folder && *config.p_pov != "all") {
        replacing_sink out(args.output, false, std::string_view(args.output).ends_with(".gz"));
        out.open(nullptr);
        one_view(slots.front(), out);
        out.close();
        if (!out.commit()) system_error("could not create %s", args.output);
        return;
    }
    piece_sink pieces(stem + "-pov", extension);
    for (int slot : slots) {
        pieces.begin_numbered_piece(slot);
        one_view(slot, pieces);
        pieces.end_piece();
    }
    pieces.commit();
}

}  // namespace vorlix
