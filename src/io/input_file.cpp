/*
 * Hands out the bytes of a regular file in order, inflating them on the way when it begins with
 * the gzip magic. read and next draw on the bytes between start_ and end_ in buffer_, which fill
 * tops up from read_from_file or, for gzip, from inflate_into, whose compressed input waits in a
 * buffer of its own. A source that gives 0 bytes means the end or a failure, and failed_ tells the
 * two apart. The bytes behind a gzip stream come from read_after_stream once the stream has ended.
 */
#include "io/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "common/error.hpp"
#include "io/io_buffer.hpp"

namespace vorlix {

struct input_file::inflate_state {
    z_stream stream{};
    bool initialised = false;
    std::unique_ptr<uint8_t[]> input;
    // the last member has ended and what follows is no gzip member
    bool ended = false;
    bool file_ended = false;
    // the file ended inside a member; the members begun, and the bytes inflated in all
    bool cut = false;
    int members = 1;
    // Grows only as a further member begins, so it is where the current one starts: after a first
    // member of 1000 bytes it stays 1000 throughout the second.
    uint64_t inflated = 0;
};

void input_file::inflate_closer::operator()(inflate_state* z) const {
    // inflateEnd is due only for a stream that inflateInit2 has set up; where that failed, the
    // state is freed without it.
    if (z->initialised) inflateEnd(&z->stream);
    delete z;
}

file_identity identity_of(const struct stat& st) {
    file_identity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
}

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
        close();
        errno = EISDIR;
        system_error("couldn't open %s", path);
    }
    if (!S_ISREG(st.st_mode)) {
        close();
        error("couldn't open %s: not a regular file", path);
    }
    identity_ = identity_of(st);
    buffer_ = std::make_unique<uint8_t[]>(io_buffer);
    uint8_t magic[2];
    // pread leaves the file's offset at 0, so the two bytes are read again as part of the data.
    if (pread(fd_, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        z_.reset(new inflate_state);
        z_->input = std::make_unique<uint8_t[]>(io_buffer);
        // 16 + 15: a gzip header, and the largest window
        if (inflateInit2(&z_->stream, 16 + 15) != Z_OK) {
            z_.reset();
            close();
            errno = ENOMEM;
            system_error("couldn't open %s", path);
        }
        z_->initialised = true;
        compressed_ = true;
    }
}

input_file::~input_file() { close(); }

bool input_file::read_compressed() {
    z_stream& zs = z_->stream;
    if (z_->file_ended) return false;
    // what is left moves to the front
    if (zs.avail_in > 0 && zs.next_in != z_->input.get()) std::memmove(z_->input.get(), zs.next_in, zs.avail_in);
    zs.next_in = z_->input.get();
    // Both callers come with at most one byte left, so there is room to read into; a length of 0
    // would pass for the end of the file.
    const size_t k = read_from_file(z_->input.get() + zs.avail_in, io_buffer - zs.avail_in);
    if (k == 0) {
        // the end of the file, or a read that failed
        if (!failed_) z_->file_ended = true;
        return false;
    }
    zs.avail_in += static_cast<uInt>(k);
    return true;
}

size_t input_file::inflate_into(uint8_t* to, size_t n) {
    z_stream& zs = z_->stream;
    zs.next_out = to;
    // avail_out is a uInt, which may be narrower than size_t, so a larger request is cut to 2^30
    // bytes and read asks again for the rest.
    zs.avail_out = static_cast<uInt>(n > (1u << 30) ? 1u << 30 : n);
    const uInt wanted = zs.avail_out;
    while (zs.avail_out == wanted && !z_->ended && !failed_) {
        if (zs.avail_in == 0 && !read_compressed()) {
            // cut short: the file ends there, inside a member
            if (!failed_) z_->cut = true;
            break;
        }
        int code = inflate(&zs, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            // another member goes on with the stream; anything else stands after it
            while (zs.avail_in < 2 && read_compressed()) {
            }
            if (failed_) break;
            // With fewer than two bytes left at the end of the file, no further member can follow.
            if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b) {
                // Added before inflateReset, which sets total_out back to 0.
                z_->inflated += zs.total_out;
                inflateReset(&zs);
                ++z_->members;
            } else {
                z_->ended = true;
            }
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
            failed_ = true;
            failure_ = code == Z_MEM_ERROR ? "out of memory" : zs.msg ? zs.msg : "damaged compressed data";
        }
    }
    // What was inflated in the call that failed is dropped, not handed out in part.
    if (failed_) return 0;
    return wanted - zs.avail_out;
}

int input_file::member_cut_short() const { return z_ && z_->cut ? z_->members : 0; }

uint64_t input_file::member_start() const { return z_ ? z_->inflated : 0; }

size_t input_file::read_after_stream(uint8_t* buffer, size_t n) {
    if (!z_ || !z_->ended) return 0;
    z_stream& zs = z_->stream;
    // Reading ahead for the stream may have taken bytes beyond its end; they come before those
    // still in the file.
    if (zs.avail_in > 0) {
        size_t k = zs.avail_in < n ? zs.avail_in : n;
        std::memcpy(buffer, zs.next_in, k);
        zs.next_in += k;
        zs.avail_in -= static_cast<uInt>(k);
        return k;
    }
    if (z_->file_ended) return 0;
    return read_from_file(buffer, n);
}

size_t input_file::read_from_file(uint8_t* to, size_t n) {
    for (;;) {
        ssize_t k = ::read(fd_, to, n);
        if (k >= 0) return static_cast<size_t>(k);
        if (errno == EINTR) continue;
        failed_ = true;
        failure_ = std::strerror(errno);
        return 0;
    }
}

size_t input_file::fill(uint8_t* to, size_t n) {
    if (z_) return inflate_into(to, n);
    return read_from_file(to, n);
}

size_t input_file::read(uint8_t* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (start_ == end_) {
            if (ended_) break;
            size_t want = n - done;
            // Only with the buffer empty, so the order holds: of 300000 bytes wanted with 100
            // buffered, the 100 are copied first and the other 299900, over the 262144 of
            // io_buffer, skip it.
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

// n must not exceed io_buffer, which next checks first.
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
    // Reached for a piece larger than the buffer, or near the end. On null, the bytes that were
    // left have still been taken and counted in handed_.
    return read(spill, n) == n ? spill : nullptr;
}

void input_file::close() {
    z_.reset();
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing.
    fd_ = -1;
}

}  // namespace vorlix
