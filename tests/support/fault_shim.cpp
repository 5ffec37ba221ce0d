// Preloaded into the binary by tests (LD_PRELOAD) to make one system call fail the way a
// failing disk would, or to slow the reads down: VORLIX_FAIL names it (fsync, fdatasync,
// rename for every rename, tmpfile for files made without a name, create for every new file,
// write for a full disk,
// shared_disk for a disk with room for one new file at a time: a write fails while another new
// file is open),
// VORLIX_READ_DELAY_US slows every read by that many microseconds, VORLIX_RENAME_DELAY_US every
// rename (a pause between a replace's checks and its rename), VORLIX_FSYNC_DELAY_US every fsync
// (a pause once the files are in place, while their folder goes to the disk).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {
bool failing(const char* call) {
    const char* which = getenv("VORLIX_FAIL");
    return which && strcmp(which, call) == 0;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// the new files open now, for shared_disk
constexpr int most_fds = 4096;
std::atomic<bool> new_file[most_fds];
std::atomic<int> new_files_open{0};
}  // namespace

extern "C" int fsync(int fd) {
    if (failing("fsync")) return errno = EIO, -1;
    if (const char* delay = getenv("VORLIX_FSYNC_DELAY_US")) usleep(static_cast<useconds_t>(atoi(delay)));
    return next<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
    if (failing("fdatasync")) return errno = EIO, -1;
    return next<int (*)(int)>("fdatasync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
    if (failing("rename")) return errno = EACCES, -1;
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (failing("rename")) return errno = EACCES, -1;
    if (const char* delay = getenv("VORLIX_RENAME_DELAY_US")) usleep(static_cast<useconds_t>(atoi(delay)));
    return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (failing("rename")) return errno = EACCES, -1;
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || (flags & __O_TMPFILE) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    // a file system that cannot make a file without a name
    if ((flags & __O_TMPFILE) == __O_TMPFILE && failing("tmpfile")) return errno = EOPNOTSUPP, -1;
    // a folder the runner may not write in
    if (((flags & __O_TMPFILE) == __O_TMPFILE || (flags & O_CREAT)) && failing("create")) return errno = EACCES, -1;
    // a slow file system: a signal can come while the new file is made
    if (const char* delay = getenv("VORLIX_CREATE_DELAY_US"); delay && (flags & O_CREAT))
        usleep(static_cast<useconds_t>(atoi(delay)));
    int fd = next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
    if (fd >= 0 && fd < most_fds && ((flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE)) {
        new_file[fd] = true;
        ++new_files_open;
    }
    return fd;
}

extern "C" int close(int fd) {
    if (fd >= 0 && fd < most_fds && new_file[fd].exchange(false)) --new_files_open;
    return next<int (*)(int)>("close")(fd);
}

extern "C" ssize_t read(int fd, void* buffer, size_t n) {
    if (const char* delay = getenv("VORLIX_READ_DELAY_US")) usleep(static_cast<useconds_t>(atoi(delay)));
    // a disk that fails: every read of a file (not of a terminal or a pipe of the test's)
    if (fd > 2 && failing("read")) return errno = EIO, -1;
    return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, n);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t n) {
    // a full disk: the demos cannot be written, the messages can
    if (fd > 2 && failing("write")) return errno = ENOSPC, -1;
    if (fd > 2 && failing("shared_disk") && new_files_open.load() > 1) return errno = ENOSPC, -1;
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, n);
}
