/*
 * Reads a regular file, plain or gzip-compressed, through one buffer whose unread bytes lie
 * between start_ and end_. The constructor checks the file and picks the source, fill() fetches
 * from zlib or the descriptor, and read() and next() hand bytes out and count them in handed_. The
 * end of the data and a failure both show as a short result; failed_ tells them apart.
 */
#include "stream/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "common/error.hpp"
#include "stream/io_buffer.hpp"

namespace vorlix {

file_identity identity_of(const struct stat& st) {
    file_identity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
}

input_file::input_file(const char* path) : fd_(-1) {
    // the links on the way resolved here, so that a link put in place of the file meanwhile is
    // refused, not followed; a pipe opened without waiting, so that it is refused at once
    char* resolved = realpath(path, nullptr);
    fd_ = ::open(resolved ? resolved : path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (resolved ? O_NOFOLLOW : 0));
    std::free(resolved);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) system_error("couldn't open %s", path);
    if (S_ISDIR(st.st_mode)) {
        // Closes before setting errno, because close() may change it.
        close();
        errno = EISDIR;
        system_error("couldn't open %s", path);
    }
    if (!S_ISREG(st.st_mode)) {
        close();
        error("couldn't open %s: not a regular file", path);
    }
    identity_ = identity_of(st);
    size_ = st.st_size;
    buffer_ = std::make_unique<uint8_t[]>(io_buffer);
    uint8_t magic[2];
    // pread leaves the file offset at 0, so the first real read still gets these two bytes. A file
    // shorter than that counts as plain.
    if (pread(fd_, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        // gzclose_r closes the descriptor it was given, so zlib gets a duplicate and fd_ stays
        // ours to close.
        int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        gzFile gz = copy >= 0 ? gzdopen(copy, "rb") : nullptr;
        if (!gz) {
            // A failed gzdopen leaves the duplicate open.
            if (copy >= 0) ::close(copy);
            close();
            errno = ENOMEM;
            system_error("couldn't open %s", path);
        }
        // zlib accepts a new buffer size only before the first read.
        gzbuffer(gz, static_cast<unsigned>(io_buffer));
        gz_ptr_.reset(gz);
        gz_ = gz;
        compressed_ = true;
    }
}

void input_file::gz_closer::operator()(void* gz) const { gzclose_r(static_cast<gzFile>(gz)); }

input_file::~input_file() { close(); }

size_t input_file::fill(uint8_t* to, size_t n) {
    if (gz_) {
        gzFile gz = static_cast<gzFile>(gz_);
        // gzread returns an int, so one call asks for at most 1 << 30 bytes; the callers loop for
        // the rest.
        int k = gzread(gz, to, static_cast<unsigned>(n > (1u << 30) ? 1u << 30 : n));
        if (k >= 0) return static_cast<size_t>(k);
        int code = 0;
        const char* text = gzerror(gz, &code);
        // a stream cut short ends the demo there; other damage is a read error
        if (code == Z_BUF_ERROR) return 0;
        failed_ = true;
        failure_ = code == Z_ERRNO ? std::strerror(errno) : text;
        // zlib puts its name of the file first: "<fd:N>: "
        if (size_t colon = failure_.find(">: "); failure_.rfind("<fd:", 0) == 0 && colon != std::string::npos)
            failure_.erase(0, colon + 3);
        return 0;
    }
    for (;;) {
        ssize_t k = ::read(fd_, to, n);
        if (k >= 0) return static_cast<size_t>(k);
        if (errno == EINTR) continue;
        failed_ = true;
        failure_ = std::strerror(errno);
        return 0;
    }
}

// Hands out buffered bytes first, then fetches until n are there or the data ends. ended_ is
// remembered, so nothing is fetched after the end.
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

// Moves the unread bytes to the front and fetches until n are buffered. n must not exceed
// io_buffer, and pointers from earlier next() calls no longer hold their bytes.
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

// Gives a pointer into the buffer where possible, to save a copy; it is good only until the next
// read. A piece larger than io_buffer goes to spill, which must have room for n bytes. On null,
// the bytes that were left have been consumed.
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

// May be called again, as the destructor does: fd_ is -1 by then and gz_ptr_ is empty.
void input_file::close() {
    gz_ptr_.reset();
    gz_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace vorlix
