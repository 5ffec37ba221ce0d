#include "driver/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "delta/frame_ring.hpp"
#include "driver/batch.hpp"
#include "driver/switches.hpp"
#include "report/json.hpp"
#include "report/output.hpp"
#include "report/template.hpp"
#include "stream/demo_file.hpp"
#include "stream/edits.hpp"

namespace vorlix {

namespace {
// One walk over the arguments: switches to parse_switch, the output path, and the input files.
struct arguments {
    const char* output = nullptr;
    bool awaiting_output = false;
    std::vector<const char*> inputs;
};

arguments classify(int argc, char** argv, settings& config) {
    arguments a;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-o") == 0) {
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

void check_report_file(const arguments& args) {
    // the report file is emptied before the first demo is read: it must not be one of them
    struct stat out_st, in_st;
    if (stat(args.output, &out_st) != 0) return;
    for (const char* input : args.inputs)
        if (stat(input, &in_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
            error("output file %s is one of the input files", args.output);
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
            if (!stream_) error("could not create %s", path);
            return;
        }
        out_ = std::make_unique<replacing_sink>(path, false);
        try {
            out_->open();
        } catch (const fatal&) {
            error("could not create %s", path);
        }
        int fd = dup(out_->descriptor());
        stream_.reset(fd >= 0 ? fdopen(fd, "w") : nullptr);
        if (!stream_) {
            if (fd >= 0) ::close(fd);
            error("could not create %s", path);
        }
    }
    std::FILE* stream() const { return stream_.get(); }

    void finish() {
        bool written = std::fclose(stream_.release()) == 0;
        if (out_) {
            out_->close();
            written = out_->commit() && written;
        }
        if (!written) error("could not write %s", path_);
    }

private:
    const char* path_;
    std::unique_ptr<replacing_sink> out_;
    std::unique_ptr<std::FILE, file_closer> stream_;
};

// -check: what the walk of one demo found.
void print_verdict(std::FILE* out, const char* input, const walk_counts& c, const fatal* failure) {
    if (!failure) {
        std::fprintf(out, "%s: ok (protocol %d, %ld blocks, %ld frames %d to %d, %ld levels, largest block %ld bytes",
                     input, c.protocol, c.blocks, c.frames, c.first_frame, c.last_frame, c.levels, c.largest_block);
        if (c.blocks_over_packet > 0)
            std::fprintf(out, ", %ld blocks over %ld bytes, which players skip", c.blocks_over_packet, player_packet_block);
        std::fputs(")\n", out);
    } else if (c.cut_short && c.blocks > 0) {
        std::fprintf(out, "%s: cut short after block %ld (byte %ld of %ld); -truncate completes it\n", input, c.blocks,
                     c.whole_bytes, c.file_bytes);
    } else {
        std::fprintf(out, "%s: %s\n", input, failure->what());
    }
}

void print_all(const settings& config, const arguments& args, demo_pass& pass, bool& any_failed) {
    std::unique_ptr<report_file> file;
    report_writer out;
    if (args.output) {
        check_report_file(args);
        file = std::make_unique<report_file>(args.output);
        out.pfile = file->stream();
    }
    try {
        for (const char* input : args.inputs) {
            null_sink discard;
            try {
                pass.process_demo(input, discard);
                if (config.on(f_check))
                    print_verdict(out.pfile, input, pass.counts, nullptr);
                else if (config.on(f_json))
                    std::fprintf(out.pfile, "%s\n", facts_json(input, pass.facts.stats, pass.counts).c_str());
                else
                    print_reports(config, out, pass.facts.stats);
            } catch (const fatal& f) {
                if (config.on(f_check))
                    print_verdict(out.pfile, input, pass.counts, &f);
                else if (config.on(f_json))
                    std::fprintf(out.pfile, "%s\n", failure_json(input, f.what()).c_str());
                else if (config.on(f_keepgoing))
                    tell_failure(f);
                else
                    throw;
                any_failed = true;
            }
        }
    } catch (...) {
        if (file) {
            try {
                file->finish();
            } catch (const fatal&) {
                // the error that ended the run is the one to tell
            }
        }
        throw;
    }
    if (file) file->finish();
}

void rewrite_one(const arguments& args, const char* input, demo_pass& pass) {
    const char* destination = args.output ? args.output : input;
    if (pass.config.on(f_split)) {
        piece_sink pieces(destination);
        pass.process_demo(input, pieces);
        pieces.commit();
        return;
    }
    replacing_sink out(destination, !args.output);
    pass.process_demo(input, out);
    if (!out.commit()) {
        if (args.output) error("could not create %s", args.output);
        error("warning: could not overwrite %s", input);
    }
}

void rewrite_one_by_one(const settings& config, const arguments& args, demo_pass& pass, bool& any_failed) {
    for (const char* input : args.inputs) {
        if (args.inputs.size() > 1) {
            std::fprintf(stdout, "processing %s\n", input);
            std::fflush(stdout);
        }
        try {
            rewrite_one(args, input, pass);
        } catch (const fatal& f) {
            if (!config.on(f_keepgoing)) throw;
            tell_failure(f);
            any_failed = true;
        }
    }
}

bool is_exactly(const char* arg, const char* text) { return std::strcmp(arg, text) == 0; }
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
    config.settle_delta_mode();
    check_injected_lengths(config);
    return walk;
}

std::unique_ptr<demo_pass> make_pass(const settings& config, block_walk&& walk, bool direct_encoding) {
    std::unique_ptr<frame_engine> engine;
    if (config.delta) engine = std::make_unique<frame_ring>(config, direct_encoding);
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
    for (int i = 1; i < argc; ++i) {
        if (is_exactly(argv[i], "--help") || is_exactly(argv[i], "-h")) {
            std::fputs(usage_text().c_str(), stdout);
            return finish(false);
        }
    }
    for (int i = 1; i < argc; ++i) {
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
    if (parsed.printing && parsed.rewriting) error("incompatible switches");
    if (parsed.on(f_check) && (parsed.on(f_report) || parsed.on(f_stats))) error("conflicting switches");
    if (parsed.on(f_json) && (parsed.on(f_report) || parsed.on(f_stats) || parsed.on(f_check)))
        error("conflicting switches");
    if (parsed.on(f_split) && (parsed.on(f_reconnect) || parsed.on(f_range))) error("conflicting switches");
    if (parsed.rewriting && args.output && args.inputs.size() > 1)
        error("output file specified with more than one input file");

    block_walk walk = settle_settings(parsed);
    const settings& config = parsed;
    std::unique_ptr<demo_pass> pass = make_pass(config, std::move(walk));

    bool any_failed = false;
    if (config.printing) {
        print_all(config, args, *pass, any_failed);
    } else {
        unsigned passes = pass_count(config, args.inputs.size());
        if (passes > 1)
            any_failed = !rewrite_in_parallel(config, args.inputs, passes, std::move(pass));
        else
            rewrite_one_by_one(config, args, *pass, any_failed);
    }
    return finish(any_failed);
}

}  // namespace vorlix
