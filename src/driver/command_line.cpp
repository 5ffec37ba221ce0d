#include "driver/command_line.hpp"

#include <sys/stat.h>

#include <string_view>

#include "io/input_file.hpp"

namespace vorlix {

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

// A report file is emptied before the first demo is read, a joined demo written over its path:
// it must not be one of them.
void check_output_is_no_input(const arguments& args) {
    for (const char* input : args.inputs)
        if (same_file(input, args.output)) error("output file %s is one of the input files", args.output);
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

void tell_failure(const fatal& f) {
    std::fflush(stdout);
    std::fputs(error_line(f).c_str(), stderr);
}

}  // namespace vorlix
