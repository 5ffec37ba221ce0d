#include "stream/demo_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.hpp"
#include "common/error.hpp"

namespace vorlix {

namespace {
constexpr size_t io_buffer = 1 << 16;
constexpr uint8_t end_marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

namespace {
// The temporary files being written, for the signal handler: fixed slots, since the handler may
// only call async-signal-safe functions. A slot's name is complete before the slot is marked
// used, and a slot is marked free before its name changes again.
constexpr int pending_slots = most_pending_files;
struct pending_slot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 names a file
    char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free);
// zero from the start, so that the slots no run uses are never touched
constinit pending_slot pending[pending_slots];

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_pending_and_die(int sig) {
    for (auto& slot : pending)
        if (slot.state.load(std::memory_order_acquire) == 2) unlink(slot.path);
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) sigaddset(&set, sig);
    return set;
}

// While it lives, the handler cannot run in this thread: a file made and its slot filled
// look like one step to it.
class signals_held {
public:
    signals_held() {
        sigset_t set = cleanup_set();
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// The slot now naming path, or -1 when every slot is taken (the file is then not cleaned up
// on a signal, but it is still removed on every other way out).
int publish_pending(const std::string& path) {
    if (path.size() >= sizeof pending[0].path) return -1;
    for (int k = 0; k < pending_slots; ++k) {
        int expected = 0;
        if (!pending[k].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        std::memcpy(pending[k].path, path.c_str(), path.size() + 1);
        pending[k].state.store(2, std::memory_order_release);
        return k;
    }
    return -1;
}

void release_pending(int slot) {
    if (slot >= 0) pending[slot].state.store(0, std::memory_order_release);
}
}  // namespace

void install_signal_cleanup() {
    // a signal the caller ignores (nohup) stays ignored
    for (int sig : cleanup_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

void hold_cleanup_signals_in_this_thread() {
    sigset_t set = cleanup_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

input_file::input_file(const char* path) : file_(std::fopen(path, "rb")) {
    struct stat st;
    if (file_ && (fstat(fileno(file_), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!file_) error("couldn't open %s", path);
    std::setvbuf(file_, nullptr, _IOFBF, io_buffer);
}

input_file::~input_file() { close(); }

// one pass owns each stream: no locking
size_t input_file::read(uint8_t* buffer, size_t n) { return fread_unlocked(buffer, 1, n, file_); }

void input_file::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

replacing_sink::replacing_sink(const char* destination, const char* mode_from)
    : destination_(destination), mode_from_(mode_from) {}

replacing_sink::~replacing_sink() {
    if (file_) std::fclose(file_);
    if (created_) unlink(temp_path_.c_str());
    release_pending(pending_slot_);
}

void replacing_sink::open() {
    // a demo renamed over a device or a pipe named with -o would take its place
    struct stat existing;
    if (!mode_from_ && lstat(destination_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode))
        error("could not create %s", destination_.c_str());
    size_t slash = destination_.rfind('/');
    temp_path_ = (slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1)) +
                 ".vorlix.XXXXXX";
    std::string name_pattern = temp_path_;
    int fd;
    {
        signals_held held;
        fd = mkstemp(temp_path_.data());
        if (fd >= 0) pending_slot_ = publish_pending(temp_path_);
    }
    if (fd < 0) error("could not create temporary file %s", name_pattern.c_str());
    created_ = true;
    mode_t mode;
    struct stat st;
    if (mode_from_ && stat(mode_from_, &st) == 0) {
        mode = st.st_mode & 07777;
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // only root may give a file away: otherwise the new demo is the runner's, as it was
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        error("could not create temporary file %s", temp_path_.c_str());
    }
    std::setvbuf(file_, nullptr, _IOFBF, io_buffer);
}

void replacing_sink::write(const uint8_t* data, size_t n) {
    if (fwrite_unlocked(data, 1, n, file_) != n) error("could not write %s", destination_.c_str());
}

void replacing_sink::close() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
        std::fclose(f);
        error("could not write %s", destination_.c_str());
    }
    if (std::fclose(f) != 0) error("could not write %s", destination_.c_str());
}

bool replacing_sink::commit() {
    if (std::rename(temp_path_.c_str(), destination_.c_str()) != 0) return false;
    created_ = false;
    release_pending(pending_slot_);
    pending_slot_ = -1;
    return true;
}

void write_block(demo_sink& out, const uint8_t* data, size_t n) {
    uint8_t length[4];
    putlong(length, static_cast<int32_t>(n));
    out.write(length, 4);
    out.write(data, n);
}

void write_end_marker(demo_sink& out) {
    out.write(end_marker, 4);
}

}  // namespace vorlix
