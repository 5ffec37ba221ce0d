#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.hpp"
#include "delta/frame_ring.hpp"
#include "report/output.hpp"
#include "facts/captured_facts.hpp"
#include "pass/demo_pass.hpp"

namespace harness {

using bytes = std::vector<uint8_t>;

// A fresh directory, removed with everything in it at the end of the test.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names in the directory, sorted; hidden ones included.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Names in the directory at path, sorted; hidden ones included.
std::vector<std::string> entries_of(const std::string& path);

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& content);
void write_text(const std::string& path, const std::string& content);
std::string read_text(const std::string& path);

struct run_result {
    int status;
    std::string out;
    std::string err;
};
// Runs the real binary with the arguments, in the directory cwd (the test's own when empty).
// in_child runs in the child just before the binary starts (limits, signals).
run_result run_vorlix(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::function<void()>& in_child = {});

// In a child: the binary in its place, with the arguments (status 127 where it cannot start).
[[noreturn]] void exec_vorlix(const std::vector<std::string>& args);

// A run of the binary that goes on while the test works; finish() waits for it.
class running_vorlix {
public:
    running_vorlix(const std::vector<std::string>& args, const std::string& cwd,
                   const std::function<void()>& in_child);
    run_result finish();
    int pid() const { return pid_; }

private:
    std::unique_ptr<scratch_dir> io_;
    int pid_;
};
running_vorlix start_vorlix(const std::vector<std::string>& args, const std::string& cwd = "",
                            const std::function<void()>& in_child = {});

// For in_child: the binary runs with the fault shim preloaded, failing the named call.
void fail_in_child(const char* call);
// For in_child: the same, every read slowed down (a pass that is surely under way for a while),
// and the named call failing where one is given.
void slow_reads_in_child(int microseconds, const char* call = nullptr);

// The process pid has a new file open in dir that it is writing: without a name yet, or
// under a hidden one.
bool writing_new_file(int pid, const std::string& dir);

// The real demos named by VORLIX_DEMOS; empty when it is unset.
std::string demos_dir();
std::vector<std::string> real_demos();

// In-process: the switches read and settled as a run does them, and a pass built on them,
// with the real delta engine or the plain model of it.
class test_pass {
public:
    enum class engine { real, plain };
    explicit test_pass(const std::vector<std::string>& switches, engine which = engine::real);
    test_pass(const test_pass&) = delete;
    test_pass& operator=(const test_pass&) = delete;

    // The new demo's bytes from a pass over input (through a scratch file) or over a file.
    bytes rewrite(const bytes& input);
    bytes rewrite_file(const std::string& path);

    vorlix::captured_facts& facts() { return pass->facts; }
    vorlix::level_record& stats() { return pass->facts.level(); }
    // The delta engine; the switches must turn a delta mode on.
    vorlix::frame_ring& ring();

    vorlix::settings config;
    std::unique_ptr<vorlix::demo_pass> pass;
};

// One pass over input bytes with the given switches; the new demo's bytes.
bytes rewrite(const std::vector<std::string>& switches, const bytes& input);
// The fatal message that f ends with, or "" when it returns.
std::string fatal_message(const std::function<void()>& f);

// Everything written through out while f runs.
std::string capture_reports(vorlix::report_writer& out, const std::function<void()>& f);

// Demo blocks split out of a demo's bytes (without the end marker).
std::vector<bytes> split_blocks(const bytes& demo);

// One demo of several levels: the blocks of each demo up to its end marker, one after another,
// with the block a server sends on a level change between two (two stufftext messages,
// "changing\n" and "reconnect\n") unless level_change is false; then one end marker.
bytes join_levels(const std::vector<bytes>& demos, bool level_change = true);
// That block alone, as a demo block with its length.
bytes level_change_block();

}  // namespace harness
