#include "driver/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "driver/batch.hpp"
#include "driver/clips.hpp"
#include "driver/command_line.hpp"
#include "driver/pass_setup.hpp"
#include "driver/switches.hpp"
#include "driver/views.hpp"
#include "pass/demo_from_text.hpp"
#include "report/demo_dump.hpp"
#include "report/event_printer.hpp"
#include "report/json.hpp"
#include "report/output.hpp"
#include "report/recording_report.hpp"
#include "report/route.hpp"
#include "report/template.hpp"
#include "report/verdicts.hpp"

namespace vorlix {

namespace {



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
    recording_reader walk;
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
