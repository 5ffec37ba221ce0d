#include "driver/run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "delta/frame_reader.hpp"
#include "delta/frame_ring.hpp"
#include "delta/recording_view.hpp"
#include "driver/batch.hpp"
#include "driver/switches.hpp"
#include "report/demo_text.hpp"
#include "report/event_printer.hpp"
#include "report/json.hpp"
#include "report/recording_report.hpp"
#include "report/route.hpp"
#include "report/output.hpp"
#include "report/template.hpp"
#include "pass/demo_blocks.hpp"
#include "pass/injected_blocks.hpp"

namespace vorlix {

namespace {
// One walk over the arguments: switches to parse_switch, the output path, and the input files.
struct arguments {
    const char* output = nullptr;
    bool awaiting_output = false;
    std::vector<const char*> inputs;
    // an -o folder for a mode that writes one demo: the file in it (output points here)
    std::string output_in_folder;
};

// The last extension of a path's last name, with its dot ("" for none; a leading dot is part of
// the name); ".dm2.gz" counts as one.
size_t extension_at(const std::string& path) {
    size_t name = path.rfind('/');
    name = name == std::string::npos ? 0 : name + 1;
    if (path.size() - name > 7 && path.ends_with(".dm2.gz")) return path.size() - 7;
    size_t dot = path.rfind('.');
    return dot == std::string::npos || dot <= name ? path.size() : dot;
}

// An -o that names a folder: an existing one, or a name ending in "/".
bool names_a_folder(const std::string& output) {
    struct stat st;
    return output.ends_with('/') || (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// -o a folder (an existing one, or a name ending in "/") for a mode that writes one demo: the
// demo goes into it under the input's name (-undump: the text's name with .dm2).
void place_in_folder(arguments& args, bool from_text) {
    if (!args.output || !names_a_folder(args.output)) return;
    const std::string_view output = args.output;
    std::string name = args.inputs.front();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (from_text) name = name.substr(0, extension_at(name)) + ".dm2";
    args.output_in_folder = std::string(output) + (output.ends_with('/') ? "" : "/") + name;
    args.output = args.output_in_folder.c_str();
}

arguments classify(int argc, char** argv, settings& config) {
    arguments a;
    bool switches_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (a.awaiting_output && arg[0] == '\0') error("bad value for switch -o: ''");
        if (switches_end) {
            // after "--", every argument is a file, one that follows -o the output
            if (a.awaiting_output) {
                a.output = arg;
                a.awaiting_output = false;
            } else {
                a.inputs.push_back(arg);
            }
        } else if (std::strcmp(arg, "--") == 0) {
            switches_end = true;
        } else if (std::strcmp(arg, "-o") == 0) {
            a.awaiting_output = true;
        } else if (arg[0] == '-') {
            parse_switch(config, arg);
        } else if (a.awaiting_output) {
            a.output = arg;
            a.awaiting_output = false;
        } else {
            a.inputs.push_back(arg);
        }
    }
    return a;
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A report file is emptied before the first demo is read, a joined demo written over its path:
// it must not be one of them.
void check_output_is_no_input(const arguments& args) {
    for (const char* input : args.inputs)
        if (same_file(input, args.output)) error("output file %s is one of the input files", args.output);
}

// The report file of a printing run: written beside its path and put in its place when the run
// ends, also after an error (the reports of the demos before it are kept), so that the run
// never empties a template or an included file it still has to read. A device or a pipe
// (/dev/stdout, a terminal) is written directly.
class report_file {
public:
    explicit report_file(const char* path) : path_(path) {
        struct stat st;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            stream_.reset(std::fopen(path, "w"));
            if (!stream_) system_error("could not create %s", path);
            return;
        }
        out_ = std::make_unique<replacing_sink>(path, false);
        out_->open(static_cast<const input_file*>(nullptr));
        int fd = dup(out_->descriptor());
        stream_.reset(fd >= 0 ? fdopen(fd, "w") : nullptr);
        if (!stream_) {
            if (fd >= 0) ::close(fd);
            system_error("could not create %s", path);
        }
    }
    std::FILE* stream() const { return stream_.get(); }

    void finish() {
        // a report cut short never takes the place of the old one: a write that failed on the
        // way (a full disk, the file size limit) counts as much as one that fails at the end
        std::FILE* stream = stream_.release();
        const bool failed_before = std::fflush(stream) != 0 || std::ferror(stream) != 0;
        const int cause = errno;
        if (std::fclose(stream) != 0) system_error("could not write %s", path_);
        if (failed_before) {
            errno = cause != 0 ? cause : EIO;
            system_error("could not write %s", path_);
        }
        if (!out_) return;
        out_->close();
        if (!out_->commit()) system_error("could not write %s", path_);
    }

private:
    const char* path_;
    std::unique_ptr<replacing_sink> out_;
    std::unique_ptr<std::FILE, file_closer> stream_;
};

// -check: what the walk of one demo found.
// false when the demo is not ok.
bool print_verdict(std::FILE* out, const char* input, const walk_counts& c, const fatal* failure) {
    if (!failure && c.levels == 0) {
        std::fprintf(out, "%s: not a demo (no serverdata)\n", input);
        return false;
    }
    if (!failure && c.member_cut_short > 0) {
        std::fprintf(out, "%s: cut short in its compressed stream (member %d)\n", input, c.member_cut_short);
        return false;
    }
    if (!failure && c.frames_back > 0) {
        // a player takes such frames for ones late and lost
        std::fprintf(out, "%s: frame numbers go back at block %ld\n", input, c.frames_back);
        return false;
    }
    if (!failure) {
        std::fprintf(out, "%s: ok (protocol %d, %s, ", input, c.protocol, counted(c.blocks, "block").c_str());
        // frame numbers start afresh in every level
        if (c.levels > 1)
            std::fprintf(out, "%s in %s", counted(c.frames, "frame").c_str(), counted(c.levels, "level").c_str());
        else
            std::fprintf(out, "%s %d to %d, %s", counted(c.frames, "frame").c_str(), c.first_frame, c.last_frame,
                         counted(c.levels, "level").c_str());
        std::fprintf(out, ", largest block %s", counted(c.largest_block, "byte").c_str());
        if (c.blocks_over_packet > 0)
            std::fprintf(out, ", %s over %ld bytes, which players skip", counted(c.blocks_over_packet, "block").c_str(),
                         player_packet_block);
        if (c.trailing_bytes > 0) std::fprintf(out, ", %s after the end marker", counted(c.trailing_bytes, "byte").c_str());
        if (c.bytes_after_stream > 0)
            std::fprintf(out, ", %s after the compressed stream", counted(c.bytes_after_stream, "byte").c_str());
        if (c.dropped_frames > 0) std::fprintf(out, ", %s that players drop", counted(c.dropped_frames, "frame").c_str());
        if (c.built_on_dropped > 0)
            std::fprintf(out, ", %s built on %s", counted(c.built_on_dropped, "frame").c_str(), c.dropped_frames == 1 ? "it" : "them");
        if (c.empty_block > 0) std::fprintf(out, ", playback ends at block %ld (a block of length 0)", c.empty_block);
        if (c.compressed) std::fputs(", compressed", out);
        std::fputs(")\n", out);
        return true;
    }
    if (c.cut_short && c.blocks > 0 && c.largest_block == 0) {
        // blocks of no bytes: nothing -truncate could complete
        std::fprintf(out, "%s: not a demo (no serverdata)\n", input);
    } else if (c.cut_short && c.blocks > 0) {
        std::fprintf(out, "%s: cut short after block %ld (byte %ld of %ld); -truncate completes it\n", input, c.blocks,
                     c.whole_bytes, c.file_bytes);
    } else {
        std::fprintf(out, "%s: %s\n", input, failure->what());
    }
    return false;
}

// A verdict as -check prints it, by print into a stream: to a terminal with its control bytes
// (of a file's name, say) escaped as every message's are; elsewhere as it is.
template <class F>
bool print_safely(report_writer& out, F&& print) {
    if (!out.terminal) return print(out.pfile);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* line = open_memstream(&text, &size);
    if (!line) return print(out.pfile);
    const bool ok = print(line);
    std::fclose(line);
    std::string said(text, size);
    std::free(text);
    const bool ended = !said.empty() && said.back() == '\n';
    if (ended) said.pop_back();
    std::fputs(terminal_safe(said).c_str(), out.pfile);
    if (ended) std::fputc('\n', out.pfile);
    return ok;
}

// A server recording under a printing switch: -check, -json, -events and -route read it (the
// others read demos only); false when it is not ok (-check).
bool read_as_recording(const settings& config) {
    return config.on(f_check) || config.on(f_json) || config.on(f_events) || config.on(f_route);
}

bool print_recording(const settings& config, report_writer& out, const char* input, std::vector<route_collector>& routes) {
    recording_walk walk;
    if (config.on(f_check)) {
        recording_listener nothing;
        try {
            walk.read(input, nothing);
        } catch (const fatal& f) {
            return print_safely(out, [&](std::FILE* to) { return print_recording_verdict(to, input, walk.counts, &f); });
        }
        return print_safely(out, [&](std::FILE* to) { return print_recording_verdict(to, input, walk.counts, nullptr); });
    }
    event_printer events(out.pfile, input, config.on(f_json));
    recording_facts facts(input, config.on(f_events) ? &events : nullptr, config.on(f_route));
    walk.read(input, facts);
    if (config.on(f_route)) {
        for (route_collector& r : facts.take_routes()) routes.push_back(std::move(r));
    } else if (!config.on(f_events)) {
        std::fprintf(out.pfile, "%s\n", recording_json(input, facts, walk.counts).c_str());
    }
    return true;
}

// -route -o NAME.html writes the page, any other name the picture.
bool is_page_name(std::string_view name) {
    for (std::string_view suffix : {".html", ".htm"}) {
        if (name.size() < suffix.size()) continue;
        std::string_view end = name.substr(name.size() - suffix.size());
        if (std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return true;
    }
    return false;
}

void print_all(const settings& config, const arguments& args, demo_pass& pass, long& failed) {
    std::unique_ptr<report_file> file;
    report_writer out;
    if (args.output) {
        check_output_is_no_input(args);
        // nor the template the reports are made from
        if (config.p_report && same_file(config.p_report->c_str(), args.output))
            error("output file %s is one of the input files", args.output);
        file = std::make_unique<report_file>(args.output);
        out.pfile = file->stream();
        out.path = args.output;
    } else {
        // scripts read the exact bytes from a file or a pipe; a terminal gets them shown
        out.terminal = isatty(STDOUT_FILENO) == 1;
    }
    std::vector<route_collector> routes;
    try {
        for (const char* input : args.inputs) {
            null_sink discard;
            const size_t routes_before = routes.size();
            try {
                event_printer events(out.pfile, input, config.on(f_json));
                if (config.on(f_route)) {
                    routes.emplace_back(input);
                    pass.events = &routes.back();
                } else if (config.on(f_events)) {
                    // the events of several demos apart, where the lines are text
                    if (!config.on(f_json) && args.inputs.size() > 1)
                        std::fprintf(out.pfile, "# %s\n", out.terminal ? terminal_safe(input).c_str() : input);
                    pass.events = &events;
                }
                try {
                    if (config.on(f_dump)) {
                        try {
                            dump_demo(input, out.pfile);
                        } catch (const std::bad_alloc&) {
                            error("out of memory in %s", input);
                        }
                    } else
                        pass.process_demo(input, discard);
                } catch (const server_recording_found&) {
                    pass.events = nullptr;
                    routes.resize(routes_before, route_collector(""));
                    if (!read_as_recording(config)) throw;
                    if (!print_recording(config, out, input, routes)) ++failed;
                    continue;
                }
                pass.events = nullptr;
                if (config.on(f_route)) routes.back().finish();
                if (config.on(f_events) || config.on(f_dump) || config.on(f_route)) {
                    // the lines are out already
                } else if (config.on(f_check))
                    failed += print_safely(out, [&](std::FILE* to) { return print_verdict(to, input, pass.counts, nullptr); }) ? 0 : 1;
                else if (config.on(f_json))
                    std::fprintf(out.pfile, "%s\n", facts_json(input, pass.facts, pass.counts).c_str());
                else
                    print_reports(config, out, pass.facts, pass.counts.level_spans);
            } catch (const fatal& f) {
                pass.events = nullptr;
                routes.resize(routes_before, route_collector(""));
                if (config.on(f_check))
                    print_safely(out, [&](std::FILE* to) { return print_verdict(to, input, pass.counts, &f); });
                else if (config.on(f_json))
                    std::fprintf(out.pfile, "%s\n", failure_json(input, f.what()).c_str());
                else if (config.on(f_keepgoing))
                    tell_failure(f);
                else
                    throw;
                ++failed;
            }
        }
    } catch (...) {
        // the reports of the demos before stay; a picture, drawn only at the end, is none yet,
        // so the file it would replace stays as it was
        if (file && !config.on(f_route) && !out.path_refused) {
            try {
                file->finish();
            } catch (const fatal&) {
                // the error that ended the run is the one to tell
            }
        }
        throw;
    }
    if (config.on(f_route)) {
        try {
            std::fputs((args.output && is_page_name(args.output) ? route_page(routes) : route_svg(routes)).c_str(), out.pfile);
        } catch (const std::bad_alloc&) {
            error("out of memory drawing the route of %s", args.inputs.size() == 1 ? args.inputs.front() : "the demos");
        }
    }
    if (file) file->finish();
}

// -split without -o: NAME.dm2 gives NAME-K.dm2, NAME.dm2.gz NAME-K.dm2.gz, any other name
// NAME-K.dm2.
piece_sink pieces_beside(const std::string& input) {
    for (std::string_view suffix : {".dm2.gz", ".dm2"}) {
        if (input.ends_with(suffix)) return piece_sink(input.substr(0, input.size() - suffix.size()), std::string(suffix));
    }
    return piece_sink(input, ".dm2");
}

// -split with -o: into a folder (DIR/ or one that exists) as DIR/NAME-K.dm2, NAME the input's
// name less its extension; else PATH less its extension, -K, the extension (ep.DM2: ep-1.DM2).
piece_sink pieces_at(const std::string& output, const std::string& input) {
    if (names_a_folder(output)) {
        size_t slash = input.rfind('/');
        std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
        size_t dot = extension_at(name);
        bool compressed = name.ends_with(".dm2.gz");
        name.resize(dot);
        return piece_sink(output + (output.ends_with('/') ? "" : "/") + name, compressed ? ".dm2.gz" : ".dm2");
    }
    size_t dot = extension_at(output);
    return piece_sink(output.substr(0, dot), output.substr(dot));
}

// Each input in turn: "processing" before each where there are several; under -keepgoing a
// file that fails is told and the run goes on.
template <class F>
void each_input(const settings& config, const arguments& args, long& failed, F&& work) {
    for (const char* input : args.inputs) {
        if (args.inputs.size() > 1) {
            std::fprintf(stdout, "processing %s\n", terminal_safe(input).c_str());
            std::fflush(stdout);
        }
        try {
            try {
                work(input);
            } catch (const std::bad_alloc&) {
                // the texts, views and clips of a file: the file it was for is named
                error("out of memory in %s", input);
            }
        } catch (const fatal& f) {
            if (!config.on(f_keepgoing)) throw;
            tell_failure(f);
            ++failed;
        }
    }
}

// -undump: each text to the demo it stands for, beside it as NAME.dm2 or to the -o file; never
// over a file that exists.
void undump_all(const settings& config, const arguments& args, long& failed) {
    each_input(config, args, failed, [&](const char* input) {
        std::string destination = args.output ? args.output : "";
        if (!args.output) {
            std::string path = input;
            destination = path.substr(0, extension_at(path)) + ".dm2";
        }
        std::vector<uint8_t> demo = undump_text(input, static_cast<size_t>(config.p_blocksize));
        replacing_sink out(destination.c_str(), false, destination.ends_with(".gz"));
        out.open(nullptr);
        out.write(demo.data(), demo.size());
        out.close();
        if (!out.place_new()) {
            if (errno == EEXIST) error("%s already exists", destination.c_str());
            system_error("could not create %s", destination.c_str());
        }
        out.forget_placed();
        sync_directory(out.directory(), destination.c_str());
    });
}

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

using time_stretches = std::vector<std::pair<tenths, tenths>>;

// -clips: the stretches of play time around the events of the kind asked for in the demo read
// at path (told as told_as), those that overlap or touch as one.
time_stretches clip_stretches(const settings& config, const char* path, const char* told_as = nullptr,
                              std::function<bool(const demo_event&)> wanted = {}) {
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
std::vector<int> players_asked(const std::string& asked, const recording_walk& walk, const recording_roster& roster,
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
    if (number && std::atoi(asked.c_str()) == walk.dummy)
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
void read_roster(recording_walk& first, recording_roster& roster, const char* input) {
    first.to_last_complete_block = true;
    first.read(input, roster);
    if (first.counts.cut_short)
        warn("%s: cut short after block %ld (byte %ld of %ld): the views end at its last complete frame", input,
             first.counts.blocks, first.counts.whole_bytes, first.counts.bytes);
}

// -pov: one demo a player asked for, each read afresh from the recording; NAME-pov-K.dm2
// beside it or in the -o folder, or the -o file for one player; all or none. With -clips, the
// clips of each view instead: NAME-pov-K-clip-J.dm2, around the events of the kind while the
// player was in play, all or none.
void write_views(const settings& config, const arguments& args, const char* input) {
    recording_walk first;
    recording_roster roster;
    read_roster(first, roster, input);
    const std::vector<int> slots = players_asked(*config.p_pov, first, roster, input);
    auto one_view = [&](int slot, demo_sink& out) {
        recording_walk walk;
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

// The demos of the command line, one after another (-join), or one demo; last: the run's last
// output.
void rewrite(const arguments& args, std::span<const char* const> inputs, demo_pass& pass, bool last) {
    const char* input = inputs.front();
    if (pass.config.on(f_split)) {
        piece_sink pieces = args.output ? pieces_at(args.output, input) : pieces_beside(input);
        pass.process_demos(inputs, pieces);
        pieces.commit(last);
        return;
    }
    const char* destination = args.output ? args.output : input;
    // an -o that is the input by another name (./a.dm2, a folder it lies in) replaces it as a
    // rewrite in place does: only where it still stands as read
    const bool in_place = !args.output || (inputs.size() == 1 && same_file(input, args.output));
    // an -o path ending in .gz is written compressed; a demo replaced keeps its form
    replacing_sink out(destination, in_place, !in_place && std::string_view(args.output).ends_with(".gz"));
    pass.process_demos(inputs, out);
    if (!out.commit()) {
        if (!in_place) system_error("could not create %s", args.output);
        system_error("warning: could not overwrite %s", input);
    }
}

void rewrite_one_by_one(const settings& config, const arguments& args, demo_pass& pass, long& failed) {
    each_input(config, args, failed, [&](const char* input) {
        const char* const one[] = {input};
        rewrite(args, one, pass, input == args.inputs.back());
    });
}

bool is_exactly(const char* arg, const char* text) { return std::strcmp(arg, text) == 0; }

// A run prints or rewrites.
bool printing_with_rewriting(const switch_record& a, const switch_record& b) {
    return (a.mode == printing_switch && b.mode == rewriting_switch) ||
           (a.mode == rewriting_switch && b.mode == printing_switch);
}

}  // namespace

int finish(bool any_failed) {
    // reports that could not be written are no success
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) error("could not write standard output");
    return any_failed ? 1 : 0;
}

block_walk settle_settings(settings& config) {
    config.derive_numbers();
    if (config.p_blocksize <= 0) error("blocksize must be non-negative");
    if (config.p_seqrange) scan_range(config.p_seqrange->c_str(), &config.p_startseq, &config.p_endseq);
    block_walk walk(config.p_blocksize);
    config.settle_delta_mode(switch_name);
    check_injected_lengths(config);
    return walk;
}

bool needs_engine(const settings& config) {
    // -check reads every frame as the delta modes do, to refuse what they refuse; -events and
    // -route read the player as players hold it
    return config.delta || config.on(f_check) || config.on(f_events) || config.on(f_route);
}

std::unique_ptr<demo_pass> make_pass(const settings& config, block_walk&& walk) {
    std::unique_ptr<frame_engine> engine;
    if (config.delta)
        engine = std::make_unique<frame_ring>(config);
    else if (needs_engine(config))
        engine = std::make_unique<frame_reader>(config);
    return std::make_unique<demo_pass>(config, std::move(walk), std::move(engine));
}

std::unique_ptr<demo_pass> make_pass(const settings& config) {
    return make_pass(config, block_walk(config.p_blocksize));
}

void tell_failure(const fatal& f) {
    std::fflush(stdout);
    std::fputs(error_line(f).c_str(), stderr);
}

int run(int argc, char** argv) {
    if (argc < 2) usage();
    // help and the version only where they are switches, before a "--"
    int switches_end = 1;
    while (switches_end < argc && !is_exactly(argv[switches_end], "--")) ++switches_end;
    for (int i = 1; i < switches_end; ++i) {
        if (is_exactly(argv[i], "--help") || is_exactly(argv[i], "-h")) {
            std::fputs(usage_text().c_str(), stdout);
            return finish(false);
        }
    }
    for (int i = 1; i < switches_end; ++i) {
        if (is_exactly(argv[i], "--version")) {
            std::printf("%s %s\n", program_name, VORLIX_VERSION);
            return finish(false);
        }
    }
    settings parsed;
    arguments args = classify(argc, argv, parsed);

    if (!parsed.printing && !parsed.rewriting) error("nothing to do");
    if (args.inputs.empty()) error("no input files");
    if (args.awaiting_output) error("-o without argument");
    refuse_clash(parsed, "incompatible switches", printing_with_rewriting);
    refuse_clash(parsed, "conflicting switches", switches_clash);
    if (parsed.on(f_join) && !args.output) error("-join writes one demo: name it with -o");
    if ((parsed.rewriting || parsed.on(f_dump)) && args.output && args.inputs.size() > 1 && !parsed.on(f_join))
        error("output file specified with more than one input file");

    // the modes that write one demo take a folder for -o too
    if (parsed.rewriting && !parsed.on(f_split) && !parsed.on(f_clips) && !parsed.on(f_pov))
        place_in_folder(args, parsed.on(f_undump));
    if (parsed.on(f_join)) check_output_is_no_input(args);
    block_walk walk = settle_settings(parsed);
    const settings& config = parsed;
    std::unique_ptr<demo_pass> pass;
    try {
        pass = make_pass(config, std::move(walk));
    } catch (const fatal& f) {
        // the records of the delta engine, made once for every demo: named by the first
        if (!for_lack_of_resources(f)) throw;
        error("out of memory in %s", args.inputs.front());
    }

    long failed = 0;
    if (config.printing) {
        print_all(config, args, *pass, failed);
    } else if (config.on(f_join)) {
        rewrite(args, args.inputs, *pass, true);
    } else if (config.on(f_pov)) {
        // a view never takes the place of its recording
        if (args.output) check_output_is_no_input(args);
        each_input(config, args, failed, [&](const char* input) { write_views(config, args, input); });
    } else if (config.on(f_undump)) {
        undump_all(config, args, failed);
    } else if (config.on(f_clips)) {
        clip_all(config, args, failed);
    } else {
        unsigned passes = pass_count(config, args.inputs.size());
        std::unique_ptr<demo_pass> alone;
        if (passes > 1)
            failed = rewrite_in_parallel(config, args.inputs, passes, std::move(pass), alone);
        else
            alone = std::move(pass);
        // one pass after another: asked for, or the system gave no thread
        if (alone) rewrite_one_by_one(config, args, *alone, failed);
    }
    const long files = static_cast<long>(args.inputs.size());
    if (failed > files) failed = files;  // a file told twice (its folder's flush failed too)
    if (failed > 0 && ((config.on(f_keepgoing) && files > 1) || config.on(f_check))) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %ld of %s failed\n", program_name, failed, counted(files, "demo").c_str());
    }
    return finish(failed > 0);
}

}  // namespace vorlix
