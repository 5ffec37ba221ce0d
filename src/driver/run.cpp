#include "driver/run.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "delta/records.hpp"
#include "driver/error.hpp"
#include "driver/settings.hpp"
#include "driver/switches.hpp"
#include "stream/block.hpp"
#include "stream/captured_facts.hpp"
#include "stream/demo_file.hpp"
#include "stream/demo_pass.hpp"
#include "stream/edits.hpp"

namespace vorlix {

namespace {
std::FILE* report_file;

// One walk over the arguments: switches to parse_switch (first walk only), the output path,
// and the input files.
struct arguments {
    const char* output = nullptr;
    bool awaiting_output = false;
    std::vector<const char*> inputs;
};

arguments classify(int argc, char** argv, bool parse) {
    arguments a;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-o") == 0) {
            a.awaiting_output = true;
        } else if (arg[0] == '-') {
            if (parse) parse_switch(arg);
        } else if (a.awaiting_output) {
            a.output = arg;
            a.awaiting_output = false;
        } else {
            a.inputs.push_back(arg);
        }
    }
    return a;
}
}  // namespace

void settle_settings() {
    derive_numbers();
    if (p_blocksize <= 0) error("blocksize must be non-negative");
    if (p_seqrange) scan_range(p_seqrange->c_str(), &p_startseq, &p_endseq);
    allocate_buffers();
    settle_delta_mode();
    check_injected_lengths();
    if (delta) allocate_delta_arrays();
}

void end_run() {
    free_buffers();
    free_delta_arrays();
    if (report_file) std::fclose(report_file);
    report_file = nullptr;
    pfile = stdout;
}

int run(int argc, char** argv) {
    if (argc < 2) usage();
    reset_settings();
    reset_run_state();
    arguments args = classify(argc, argv, true);

    if (!printing && !rewriting) error("nothing to do");
    if (args.inputs.empty()) error("no input files");
    if (args.awaiting_output) error("-o without argument");
    if (printing && rewriting) error("incompatible switches");
    if (rewriting && args.output && args.inputs.size() > 1)
        error("output file specified with more than one input file");

    settle_settings();

    if (printing && args.output) {
        // the report file is emptied before the first demo is read: it must not be one of them
        struct stat out_st, in_st;
        if (stat(args.output, &out_st) == 0)
            for (const char* input : args.inputs)
                if (stat(input, &in_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
                    error("output file %s is one of the input files", args.output);
        report_file = std::fopen(args.output, "w");
        if (!report_file) error("could not create %s", args.output);
        pfile = report_file;
    }

    for (const char* input : args.inputs) {
        if (rewriting && args.inputs.size() > 1) {
            std::fprintf(pfile, "processing %s\n", input);
            std::fflush(pfile);
        }
        if (printing) {
            null_sink discard;
            process_demo(input, discard);
            continue;
        }
        const char* destination = args.output ? args.output : input;
        replacing_sink out(destination, args.output ? nullptr : input);
        process_demo(input, out);
        if (!out.commit()) {
            if (args.output) error("could not create %s", args.output);
            error("warning: could not overwrite %s", input);
        }
    }

    if (report_file) {
        std::FILE* f = report_file;
        report_file = nullptr;
        pfile = stdout;
        if (std::fclose(f) != 0) error("could not write %s", args.output);
    }
    // reports that could not be written are no success
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) error("could not write standard output");
    end_run();
    return 0;
}

}  // namespace vorlix
