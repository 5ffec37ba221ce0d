#pragma once

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/settings.hpp"
#include "io/demo_sink.hpp"

namespace vorlix {

// What the modes of a run share: the files of the command line, the names of the files they
// write, and the walk over the inputs.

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
size_t extension_at(const std::string& path);
// An -o that names a folder: an existing one, or a name ending in "/".
bool names_a_folder(const std::string& output);
// A report file is emptied before the first demo is read, a joined demo written over its path:
// it must not be one of them.
void check_output_is_no_input(const arguments& args);

// -split without -o: NAME.dm2 gives NAME-K.dm2, NAME.dm2.gz NAME-K.dm2.gz, any other name
// NAME-K.dm2.
piece_sink pieces_beside(const std::string& input);
// -split with -o: into a folder (DIR/ or one that exists) as DIR/NAME-K.dm2, NAME the input's
// name less its extension; else PATH less its extension, -K, the extension (ep.DM2: ep-1.DM2).
piece_sink pieces_at(const std::string& output, const std::string& input);

// A file's error when the run goes on (-keepgoing): its line on standard error.
void tell_failure(const fatal& f);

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

}  // namespace vorlix
