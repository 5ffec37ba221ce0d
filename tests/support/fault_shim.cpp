// Preloaded into the binary by tests (LD_PRELOAD) to make one system call fail the way a
// failing disk would: VORLIX_FAIL names it (fsync, fdatasync, rename).

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {
bool failing(const char* call) {
    const char* which = getenv("VORLIX_FAIL");
    return which && strcmp(which, call) == 0;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd) {
    if (failing("fsync")) return errno = EIO, -1;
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
