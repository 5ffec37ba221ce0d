#include "stream/demo_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/error.hpp"
#include "stream/byte_order.hpp"

namespace vorlix {

namespace {
constexpr size_t io_buffer = 1 << 16;
constexpr uint8_t end_marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

namespace {
// The temporary file being written, for the signal handler: a fixed buffer, since the handler
// may only call async-signal-safe functions.
char pending_temp[4096];

void remove_pending_and_die(int sig) {
    if (pending_temp[0]) unlink(pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

void set_pending(const std::string& path) {
    // written before the file exists, cleared before the name is handed on
    size_t n = path.size() < sizeof pending_temp - 1 ? path.size() : 0;
    std::memcpy(pending_temp, path.data(), n);
    pending_temp[n] = 0;
}
}  // namespace

void install_signal_cleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, remove_pending_and_die);
    signal(SIGXFSZ, SIG_IGN);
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
    set_pending("");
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
    // the name mkstemp will fill in has the pattern's length; the handler sees it once made
    int fd = mkstemp(temp_path_.data());
    if (fd >= 0) set_pending(temp_path_);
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
    set_pending("");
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
