#include "stream/demo_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.hpp"
#include "common/error.hpp"

namespace vorlix {

namespace {
// demos are read and written in pieces of this size
constexpr size_t io_buffer = 1 << 18;
constexpr uint8_t end_marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

namespace {
// The temporary files being written, for the signal handler: fixed slots, since the handler may
// only call async-signal-safe functions. A slot's name is complete before the slot is marked
// used, and a slot is marked free before its name changes again.
constexpr int pending_slots = most_pending_files;
struct pending_slot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 names a file
    char path[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
// zero from the start, so that the slots no run uses are never touched
constinit pending_slot pending[pending_slots];

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Files being made and not yet in a slot, and whether the handler has begun: a file is made
// only while `making` counts it and the handler has not begun, and the handler waits for the
// count to fall to zero, so it never misses a file another thread is making.
constinit std::atomic<int> making{0};
constinit std::atomic<bool> dying{false};

void remove_pending_and_die(int sig) {
    dying.store(true);
    while (making.load() > 0) {
    }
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

cleanup_signals_held::cleanup_signals_held() {
    sigset_t set = cleanup_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

cleanup_signals_held::~cleanup_signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

namespace {
// Writes all n bytes; false on a failure.
bool write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
}  // namespace

input_file::input_file(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) close();
    if (fd_ < 0) error("couldn't open %s", path);
    buffer_ = std::make_unique<uint8_t[]>(io_buffer);
}

input_file::~input_file() { close(); }

size_t input_file::fill(uint8_t* to, size_t n) {
    for (;;) {
        ssize_t k = ::read(fd_, to, n);
        if (k >= 0) return static_cast<size_t>(k);
        if (errno == EINTR) continue;
        failed_ = true;
        return 0;
    }
}

size_t input_file::read(uint8_t* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (start_ == end_) {
            if (ended_) break;
            size_t want = n - done;
            if (want >= io_buffer) {
                // a large piece goes straight to its place
                size_t k = fill(buffer + done, want);
                if (k == 0) ended_ = true;
                done += k;
                continue;
            }
            start_ = 0;
            end_ = fill(buffer_.get(), io_buffer);
            if (end_ == 0) {
                ended_ = true;
                break;
            }
        }
        size_t k = end_ - start_ < n - done ? end_ - start_ : n - done;
        std::memcpy(buffer + done, buffer_.get() + start_, k);
        start_ += k;
        done += k;
    }
    handed_ += done;
    return done;
}

void input_file::refill(size_t n) {
    size_t rest = end_ - start_;
    std::memmove(buffer_.get(), buffer_.get() + start_, rest);
    start_ = 0;
    end_ = rest;
    while (end_ < n) {
        size_t k = fill(buffer_.get() + end_, io_buffer - end_);
        if (k == 0) {
            ended_ = true;
            return;
        }
        end_ += k;
    }
}

const uint8_t* input_file::next(size_t n, uint8_t* spill) {
    if (end_ - start_ < n && n <= io_buffer && !ended_) refill(n);
    if (end_ - start_ >= n) {
        const uint8_t* at = buffer_.get() + start_;
        start_ += n;
        handed_ += n;
        return at;
    }
    return read(spill, n) == n ? spill : nullptr;
}

void input_file::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

replacing_sink::replacing_sink(const char* destination, bool in_place)
    : destination_(destination), target_(destination) {
    struct stat st;
    if (lstat(destination, &st) != 0) return;  // a new file
    if (S_ISLNK(st.st_mode)) {
        char* resolved = realpath(destination, nullptr);
        if (resolved) target_ = resolved;
        std::free(resolved);
        refused_ = !resolved || stat(target_.c_str(), &st) != 0;
    }
    // a demo renamed over a device, a pipe or a directory would take its place
    refused_ = refused_ || !S_ISREG(st.st_mode);
    // an input is refused before it is opened (a pipe would wait for a writer); a directory
    // cannot be opened as a demo, and says so
    if (refused_ && in_place && !S_ISDIR(st.st_mode)) error("could not create %s", destination);
}

replacing_sink::~replacing_sink() {
    if (fd_ >= 0) ::close(fd_);
    if (created_) unlink(temp_path_.c_str());
    release_pending(pending_slot_);
}

void replacing_sink::open() {
    if (refused_) error("could not create %s", destination_.c_str());
    temp_path_ = directory_of(target_) + ".vorlix.XXXXXX";
    std::string name_pattern = temp_path_;
    {
        // the handler cannot run in this thread meanwhile, and waits for it in another
        cleanup_signals_held held;
        making.fetch_add(1);
        fd_ = dying.load() ? -1 : mkostemp(temp_path_.data(), O_CLOEXEC);
        if (fd_ >= 0) pending_slot_ = publish_pending(temp_path_);
        making.fetch_sub(1);
    }
    if (fd_ < 0) error("could not create temporary file %s", name_pattern.c_str());
    created_ = true;
    mode_t mode;
    struct stat st;
    if (stat(target_.c_str(), &st) == 0) {
        // the file replaced: its permission bits but for set-user-ID and set-group-ID, and
        // its owner where this process may give a file away, else its group where it may
        mode = st.st_mode & 01777;
        if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // the new demo is the runner's, as a demo the runner wrote
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) error("could not write %s", destination_.c_str());
    buffer_ = std::make_unique<uint8_t[]>(io_buffer);
    used_ = 0;
}

void replacing_sink::flush() {
    if (used_ > 0 && !write_all(fd_, buffer_.get(), used_)) error("could not write %s", destination_.c_str());
    used_ = 0;
}

void replacing_sink::write(const uint8_t* data, size_t n) {
    if (n > io_buffer - used_) {
        flush();
        if (n >= io_buffer) {
            if (!write_all(fd_, data, n)) error("could not write %s", destination_.c_str());
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
}

void replacing_sink::close() {
    flush();
    buffer_.reset();
    int fd = fd_;
    fd_ = -1;
    // on the disk before it takes the place of a demo: a power cut leaves the old one or this
    bool synced = fdatasync(fd) == 0;
    if (::close(fd) != 0 || !synced) error("could not write %s", destination_.c_str());
}

bool replacing_sink::commit(bool sync_directory) {
    if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) return false;
    created_ = false;
    release_pending(pending_slot_);
    pending_slot_ = -1;
    if (sync_directory) sync_directory_of(target_, destination_.c_str());
    return true;
}

void sync_directory_of(const std::string& target, const char* destination) {
    // a rename is on the disk once its directory is
    std::string directory = directory_of(target);
    int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!synced) error("could not write %s", destination);
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

piece_sink::piece_sink(std::string stem, std::string extension)
    : stem_(std::move(stem)), extension_(std::move(extension)) {}

void piece_sink::check_free(const std::string& name) const {
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) error("%s already exists", name.c_str());
}

void piece_sink::begin_piece() {
    std::string name = stem_ + "-" + std::to_string(names_.size() + 1) + extension_;
    check_free(name);
    names_.push_back(name);
    pieces_.push_back(std::make_unique<replacing_sink>(names_.back().c_str(), false));
    pieces_.back()->open();
}

void piece_sink::write(const uint8_t* data, size_t n) { pieces_.back()->write(data, n); }

void piece_sink::end_piece() { pieces_.back()->close(); }

void piece_sink::commit() {
    for (const auto& name : names_) check_free(name);
    for (size_t k = 0; k < pieces_.size(); ++k)
        if (!pieces_[k]->commit()) error("could not create %s", names_[k].c_str());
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
