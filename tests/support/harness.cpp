/*
 * Gives tests a way to run the vorlix binary as a child process, or a pass over demo bytes inside
 * the test process, and to look at what comes out. A child run goes from fork through redirected
 * output and an optional hook to exec; its output lands in files of a scratch directory, read back
 * once the child has ended. An in-process run parses switches into settings, builds a pass from
 * them and collects the new demo in memory. The rest makes input and reads results: files, blocks,
 * joined levels, captured reports and fatal messages.
 */
#include "support/harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/error.hpp"
#include "support/demo_builder.hpp"
#include "support/plain_ring.hpp"
#include "driver/run.hpp"
#include "driver/switches.hpp"
#include "pass/demo_blocks.hpp"

namespace harness {

namespace {
// Empties a directory depth first, since rmdir takes only an empty one. lstat keeps a symbolic
// link to a directory from being followed: the link itself is unlinked and its target stays.
void remove_tree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string full = path + "/" + name;
            struct stat st;
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(full);
            else
                unlink(full.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}
}  // namespace

scratch_dir::scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's in place, so it
    // needs the string's own buffer.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlix-test.XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

scratch_dir::~scratch_dir() { remove_tree(path_); }

std::vector<std::string> scratch_dir::entries() const { return entries_of(path_); }

std::vector<std::string> entries_of(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from one of zero bytes.
bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

void write_text(const std::string& path, const std::string& content) {
    write_file(path, bytes(content.begin(), content.end()));
}

std::string read_text(const std::string& path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Output goes to files rather than pipes, so a child that writes a lot never blocks while the test
// is not reading. The paths are made before the fork, so parent and child use the same ones.
running_vorlix::running_vorlix(const std::vector<std::string>& args, const std::string& cwd,
                               const std::function<void()>& in_child)
    : io_(std::make_unique<scratch_dir>()) {
    std::string out_path = io_->file("stdout");
    std::string err_path = io_->file("stderr");
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        // Runs after the redirections, so what it prints to descriptors 1 and 2 is captured too;
        // environment changes made here pass through exec to the binary.
        if (in_child) in_child();
        exec_vorlix(args);
    }
}

void exec_vorlix(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string binary = VORLIX_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    // argv points into these copies, which must live until execv; it wants writable strings, and
    // args is const.
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the fork
    // copied from the test process.
    _exit(127);
}

// Waits before reading, so both files are complete. A child ended by a signal reports 128 plus its
// number: SIGKILL (9) gives 137. The wait reaps the child, so call this once for each run.
run_result running_vorlix::finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    run_result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_text(io_->file("stdout"));
    r.err = read_text(io_->file("stderr"));
    return r;
}

running_vorlix start_vorlix(const std::vector<std::string>& args, const std::string& cwd,
                            const std::function<void()>& in_child) {
    return running_vorlix(args, cwd, in_child);
}

run_result run_vorlix(const std::vector<std::string>& args, const std::string& cwd,
                      const std::function<void()>& in_child) {
    return start_vorlix(args, cwd, in_child).finish();
}

void fail_in_child(const char* call) {
    // The loader reads this at exec, so the shim acts in the binary started next and not in the
    // process that sets it.
    setenv("LD_PRELOAD", VORLIX_FAULT_SHIM, 1);
    setenv("VORLIX_FAIL", call, 1);
    // the sanitizer runtime would insist on coming first
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
}

void slow_reads_in_child(int microseconds, const char* call) {
    // "nothing" matches no call name the shim checks, so only the delay takes effect.
    fail_in_child(call ? call : "nothing");
    setenv("VORLIX_READ_DELAY_US", std::to_string(microseconds).c_str(), 1);
}

// Looks through the links in /proc/<pid>/fd. They hold absolute, resolved paths, so dir must be
// spelled that way to match. False also when the process's descriptors cannot be listed.
bool writing_new_file(int pid, const std::string& dir) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) return false;
    bool found = false;
    char target[4096];
    while (dirent* e = readdir(d)) {
        // readlink adds no terminating zero, so the length comes from n. The entries "." and ".."
        // are no links and drop out here.
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string path(target, static_cast<size_t>(n));
        if (path.rfind(dir + "/", 0) != 0) continue;
        std::string name = path.substr(dir.size() + 1);
        // a file made without a name shows as "#inode (deleted)"
        if (name.rfind(".vorlix.", 0) == 0 || (name[0] == '#' && name.find(" (deleted)") != std::string::npos)) found = true;
    }
    closedir(d);
    return found;
}

std::string demos_dir() {
    const char* d = std::getenv("VORLIX_DEMOS");
    return d ? d : "";
}

std::vector<std::string> real_demos() {
    std::vector<std::string> files;
    std::string dir = demos_dir();
    if (dir.empty()) return files;
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".dm2") files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

test_pass::test_pass(const std::vector<std::string>& switches, engine which) {
    // All switches go into config before it is settled, because the walk and the choice of engine
    // below depend on the whole set.
    for (const auto& s : switches) vorlix::parse_switch(config, s.c_str());
    vorlix::block_walk walk = vorlix::settle_settings(config);
    // Without a need for an engine, a request for the plain one falls through to make_pass as
    // well.
    if (which == engine::plain && vorlix::needs_engine(config))
        pass = std::make_unique<vorlix::demo_pass>(config, std::move(walk), std::make_unique<model::plain_ring>(config));
    else
        pass = vorlix::make_pass(config, std::move(walk));
}

bytes test_pass::rewrite_file(const std::string& path) {
    vorlix::memory_sink out;
    pass->process_demo(path.c_str(), out);
    return out.bytes;
}

bytes test_pass::rewrite(const bytes& input) {
    scratch_dir dir;
    std::string path = dir.file("in.dm2");
    write_file(path, input);
    return rewrite_file(path);
}

vorlix::frame_ring& test_pass::ring() {
    auto* ring = dynamic_cast<vorlix::frame_ring*>(pass->engine.get());
    if (!ring) throw std::logic_error("the switches turn no delta mode on");
    return *ring;
}

bytes rewrite(const std::vector<std::string>& switches, const bytes& input) {
    test_pass p(switches);
    return p.rewrite(input);
}

// Only vorlix::fatal is turned into text; other exceptions pass through to the test.
std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const vorlix::fatal& e) {
        return e.what();
    }
    return "";
}

std::string capture_reports(vorlix::report_writer& out, const std::function<void()>& f) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::FILE* saved = out.pfile;
    out.pfile = stream;
    try {
        f();
    } catch (...) {
        out.pfile = saved;
        std::fclose(stream);
        std::free(buffer);
        throw;
    }
    out.pfile = saved;
    // open_memstream sets buffer and size for good only at a flush or close, so the text is taken
    // after fclose. The buffer is then the caller's to free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Each block is a 4-byte little-endian length and that many bytes: 05 01 00 00 means 5 + 256 =
// 261. A negative length, such as FF FF FF FF (-1), ends the walk, as does a block running past
// the end, which is left out. A length of 0 gives an empty block.
std::vector<bytes> split_blocks(const bytes& demo) {
    std::vector<bytes> blocks;
    size_t at = 0;
    while (at + 4 <= demo.size()) {
        int32_t len = static_cast<int32_t>(static_cast<uint32_t>(demo[at]) | (demo[at + 1] << 8) |
                                           (demo[at + 2] << 16) | (static_cast<uint32_t>(demo[at + 3]) << 24));
        at += 4;
        if (len < 0 || at + static_cast<size_t>(len) > demo.size()) break;
        blocks.emplace_back(demo.begin() + static_cast<long>(at), demo.begin() + static_cast<long>(at + len));
        at += static_cast<size_t>(len);
    }
    return blocks;
}

bytes level_change_block() {
    return build::block({build::stufftext("changing\n"), build::stufftext("reconnect\n")});
}

// split_blocks drops lengths and end markers, so each block is wrapped anew and a single marker
// closes the whole. Three demos get two level change blocks, none before the first.
bytes join_levels(const std::vector<bytes>& demos, bool level_change) {
    bytes out;
    auto append = [&out](const bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    for (size_t k = 0; k < demos.size(); ++k) {
        if (k > 0 && level_change) append(level_change_block());
        for (const bytes& b : split_blocks(demos[k])) append(build::block_of(b));
    }
    append(build::end_marker());
    return out;
}

}  // namespace harness
