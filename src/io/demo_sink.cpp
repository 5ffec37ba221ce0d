#include "io/demo_sink.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "common/error.hpp"
#include "io/cleanup_signals.hpp"
#include "io/io_buffer.hpp"

namespace vorlix {

namespace {
// Writes all n bytes; false on a failure.
bool write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k == 0) errno = ENOSPC;  // nothing written, and no reason given
        if (k <= 0) return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A fresh hidden name for a file being made: ".vorlix." and six letters.
std::string hidden_name() {
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(gettid()) << 20;
        for (auto& r : random) r = static_cast<uint8_t>(mix >>= 5);
    }
    std::string name = ".vorlix.";
    for (uint8_t r : random) name += letters[r % (sizeof letters - 1)];
    return name;
}

// A file without a name is given one through its entry in /proc.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
bool can_name_unnamed() { return access("/proc/self/fd", X_OK) == 0; }

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

replacing_sink::replacing_sink(const char* destination, bool in_place, bool compressed, int directory)
    : destination_(destination), target_(destination), in_place_(in_place), compressed_(compressed) {
    struct stat st;
    if (lstat(destination, &st) == 0) {
        bool dangling = false;
        if (S_ISLNK(st.st_mode)) {
            char* resolved = realpath(destination, nullptr);
            if (resolved) target_ = resolved;
            std::free(resolved);
            if (!resolved && errno == ENOENT) {
                // a link to a file not made yet: the file is made where the link points, as any
                // program that opens the link makes it
                char link[4096];
                const ssize_t n = readlink(destination, link, sizeof link - 1);
                if (n > 0) {
                    link[n] = '\0';
                    target_ = link[0] == '/' ? std::string(link) : directory_of(destination) + link;
                    dangling = lstat(target_.c_str(), &st) != 0;
                }
            }
            refused_ = !dangling && (target_ == destination || stat(target_.c_str(), &st) != 0);
        }
        // a demo renamed over a device, a pipe or a directory would take its place
        refused_ = refused_ || (!dangling && !S_ISREG(st.st_mode));
    }
    name_ = name_of(target_);
    // the directory from here on, wherever it moves; a failure is told when the file is made,
    // after what the input has to tell
    if (directory >= 0) {
        dir_fd_ = directory;
        owns_dir_ = false;
        return;
    }
    std::string folder = directory_of(target_);
    dir_fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dir_errno_ = errno;
}

replacing_sink::~replacing_sink() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_name_.empty()) unlinkat(dir_fd_, temp_name_.c_str(), 0);
    release_pending(pending_slot_);
    if (placed_) remove_placed();
    if (dir_fd_ >= 0 && owns_dir_) ::close(dir_fd_);
}

std::string replacing_sink::path_to_read() const {
    return unnamed_ ? proc_path(fd_) : proc_path(dir_fd_) + "/" + temp_name_;
}

void replacing_sink::gz_closer::operator()(void* gz) const { gzclose_w(static_cast<gzFile>(gz)); }

void replacing_sink::open(const input_file* read) {
    if (refused_) error("could not create %s: not a regular file", destination_.c_str());
    if (dir_fd_ < 0) error("could not create temporary file for %s: %s", destination_.c_str(), std::strerror(dir_errno_));
    struct stat st;
    bool exists = fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(st.st_mode)) error("could not create %s: not a regular file", destination_.c_str());
    if (in_place_) {
        expected_ = read ? read->identity() : exists ? identity_of(st) : file_identity{};
        compressed_ = read && read->compressed();
    }
    // a new file takes the permission bits the runner's umask leaves; one that replaces a file
    // takes that file's, set on the new one while nobody else can open it
    const mode_t create_mode = exists ? 0600 : 0666;
    if (can_name_unnamed()) {
        fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
        unnamed_ = fd_ >= 0;
    }
    for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
        std::string name = hidden_name();
        {
            making_pending_file making;
            if (making.dying()) break;
            fd_ = openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, create_mode);
            if (fd_ >= 0) pending_slot_ = publish_pending(dir_fd_, name.c_str());
        }
        if (fd_ >= 0) temp_name_ = name;
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) error("could not create temporary file for %s: %s", destination_.c_str(), std::strerror(errno));
    if (exists) {
        // the file replaced: its permission bits but for set-user-ID and set-group-ID, and
        // its owner where this process may give a file away, else its group where it may
        if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // the new demo is the runner's, as a demo the runner wrote
        }
        if (fchmod(fd_, st.st_mode & 01777) != 0) system_error("could not write %s", destination_.c_str());
    }
    buffer_ = std::make_unique<uint8_t[]>(io_buffer);
    used_ = 0;
    if (compressed_) {
        int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        gzFile gz = copy >= 0 ? gzdopen(copy, "wb9") : nullptr;
        if (!gz) {
            if (copy >= 0) ::close(copy);
            system_error("could not write %s", destination_.c_str());
        }
        gz_.reset(gz);
    }
}

void replacing_sink::flush() {
    if (used_ == 0) return;
    if (gz_) {
        if (gzwrite(static_cast<gzFile>(gz_.get()), buffer_.get(), static_cast<unsigned>(used_)) != static_cast<int>(used_))
            system_error("could not write %s", destination_.c_str());
    } else if (!write_all(fd_, buffer_.get(), used_)) {
        system_error("could not write %s", destination_.c_str());
    }
    used_ = 0;
}

void replacing_sink::write(const uint8_t* data, size_t n) {
    while (n > io_buffer - used_) {
        if (!gz_ && used_ == 0) {
            // a large piece goes straight to the file
            if (!write_all(fd_, data, n)) system_error("could not write %s", destination_.c_str());
            return;
        }
        size_t k = io_buffer - used_;
        std::memcpy(buffer_.get() + used_, data, k);
        used_ += k;
        data += k;
        n -= k;
        flush();
    }
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
}

void replacing_sink::end_stream() {
    flush();
    if (gz_ && gzclose_w(static_cast<gzFile>(gz_.release())) != Z_OK) system_error("could not write %s", destination_.c_str());
}

void replacing_sink::write_after_stream(const uint8_t* data, size_t n) {
    end_stream();
    write(data, n);
}

void replacing_sink::close() {
    // the compressed stream's end, then the file on the disk
    end_stream();
    buffer_.reset();
    // on the disk before it takes the place of a demo: a power cut leaves the old one or this
    if (fdatasync(fd_) != 0) system_error("could not write %s", destination_.c_str());
    if (unnamed_) return;  // closed once it has a name: closing it now would remove it
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) system_error("could not write %s", destination_.c_str());
}

bool replacing_sink::link_unnamed(const std::string& as, int& slot) {
    bool linked;
    {
        making_pending_file making;
        if (making.dying()) return false;
        linked = linkat(AT_FDCWD, proc_path(fd_).c_str(), dir_fd_, as.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (linked) slot = publish_pending(dir_fd_, as.c_str());
    }
    if (!linked) return false;
    ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
    return true;
}

bool replacing_sink::name_temporary() {
    if (!unnamed_) return true;
    for (int tries = 0; tries < 100; ++tries) {
        temp_name_ = hidden_name();
        if (link_unnamed(temp_name_, pending_slot_)) return true;
        int failure = errno;
        temp_name_.clear();
        errno = failure;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool replacing_sink::commit(bool sync_directory_after) {
    // The checks first, then the naming and the rename one right after the other: a kill -9
    // can leave the complete new file under its hidden name only between those two calls.
    // In place, the file read is locked from the check to the rename: a second run on it that
    // comes to its rename meanwhile waits, and then finds the first one's result there.
    struct place_lock {
        int fd = -1;
        ~place_lock() {
            if (fd >= 0) ::close(fd);  // and with it the lock
        }
    } locked;
    if (in_place_) {
        locked.fd = openat(dir_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (locked.fd >= 0)
            while (flock(locked.fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    struct stat st;
    bool exists = fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (in_place_ && (!exists || !(identity_of(st) == expected_))) {
        // written to meanwhile: both versions are kept, the new one under its hidden name
        if (!name_temporary()) system_error("warning: could not overwrite %s: changed during the run", destination_.c_str());
        temp_name_.clear();
        release_pending(pending_slot_);
        pending_slot_ = -1;
        fsync(dir_fd_);
        error("warning: could not overwrite %s: changed during the run", destination_.c_str());
    }
    if (exists && !S_ISREG(st.st_mode)) error("could not create %s: not a regular file", destination_.c_str());
    if (!name_temporary()) return false;
    if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) return false;
    temp_name_.clear();
    release_pending(pending_slot_);
    pending_slot_ = -1;
    if (sync_directory_after) sync_directory(dir_fd_, destination_.c_str());
    return true;
}

bool replacing_sink::park() { return name_temporary(); }

bool replacing_sink::place_new() {
    if (unnamed_) return placed_ = link_unnamed(name_, placed_slot_);
    bool placed;
    {
        making_pending_file making;
        if (making.dying()) return false;
        placed = renameat2(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE) == 0;
        if (!placed && (errno == EINVAL || errno == ENOSYS)) {
            // a file system without the flag: a second link is made only where the name is free
            placed = linkat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str(), 0) == 0;
            if (placed) unlinkat(dir_fd_, temp_name_.c_str(), 0);
        }
        if (placed) placed_slot_ = publish_pending(dir_fd_, name_.c_str());
    }
    if (!placed) return false;
    temp_name_.clear();
    release_pending(pending_slot_);
    pending_slot_ = -1;
    placed_ = true;
    return true;
}

void replacing_sink::remove_placed() {
    unlinkat(dir_fd_, name_.c_str(), 0);
    forget_placed();
}

void replacing_sink::forget_placed() {
    placed_ = false;
    release_pending(placed_slot_);
    placed_slot_ = -1;
}

void sync_directory(int dir_fd, const char* destination) {
    // a rename is on the disk once its directory is
    if (fsync(dir_fd) != 0) system_error("could not write %s", destination);
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

piece_sink::directory::~directory() {
    if (fd >= 0) ::close(fd);
}

piece_sink::piece_sink(std::string stem, std::string extension)
    : stem_(std::move(stem)), extension_(std::move(extension)) {
    std::string folder = directory_of(stem_);
    dir_.fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dir_errno_ = errno;
    // a quarter of the descriptors for pieces without a name, the rest for the run
    struct rlimit files_open;
    size_t budget = 256;
    if (getrlimit(RLIMIT_NOFILE, &files_open) == 0 && files_open.rlim_cur != RLIM_INFINITY)
        budget = files_open.rlim_cur > 64 ? static_cast<size_t>(files_open.rlim_cur - 64) / 4 : 0;
    unnamed_budget_ = budget;
}

void piece_sink::begin_piece() { begin_named(stem_ + "-" + std::to_string(names_.size() + 1) + extension_); }

void piece_sink::begin_numbered_piece(long number) { begin_named(stem_ + "-" + std::to_string(number) + extension_); }

void piece_sink::begin_named(const std::string& name) {
    // said before any work is done; the name is taken only where it is still free at the end
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) error("%s already exists", name.c_str());
    if (dir_.fd < 0) error("could not create temporary file for %s: %s", name.c_str(), std::strerror(dir_errno_));
    names_.push_back(name);
    pieces_.push_back(std::make_unique<replacing_sink>(names_.back().c_str(), false, extension_.ends_with(".gz"), dir_.fd));
    pieces_.back()->open(static_cast<const input_file*>(nullptr));
}

void piece_sink::write(const uint8_t* data, size_t n) { pieces_.back()->write(data, n); }

void piece_sink::end_piece() { end(pieces_.size() - 1); }

demo_sink& piece_sink::begin_side_piece(long number) {
    begin_numbered_piece(number);
    return *pieces_.back();
}

void piece_sink::end_side_piece(demo_sink& piece) {
    for (size_t k = pieces_.size(); k-- > 0;)
        if (pieces_[k].get() == &piece) return end(k);
}

void piece_sink::end(size_t k) {
    replacing_sink& piece = *pieces_[k];
    piece.close();
    if (piece.descriptor() < 0) return;  // named already: it holds no descriptor
    if (unnamed_ < unnamed_budget_) {
        ++unnamed_;
        return;
    }
    if (!piece.park()) system_error("could not write %s", names_[k].c_str());
}

void piece_sink::commit(bool last) {
    for (size_t k = 0; k < pieces_.size(); ++k) {
        // from the last piece's rename on, a signal finds the split done: no moment lies between
        // that piece standing in place and the signals letting the run be (the pieces still go
        // should that rename or the flush of their folder fail)
        if (last && k + 1 == pieces_.size()) outputs_all_in_place();
        if (pieces_[k]->place_new()) continue;
        if (errno == EEXIST) error("%s already exists", names_[k].c_str());
        error("could not create %s: %s", names_[k].c_str(), std::strerror(errno));
    }
    if (!pieces_.empty()) sync_directory(pieces_.back()->directory(), names_.back().c_str());
    // all or nothing: until here a piece put in place goes again with its sink
    for (auto& piece : pieces_) piece->forget_placed();
}

}  // namespace vorlix
