#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorlix {

// Which file a path named when it was opened, and the version of it then: a file written or
// changed meanwhile (its size, modification or change time) is no longer the one read.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const file_identity& o) const {
        return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
               same(changed, o.changed);
    }

private:
    static bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};
// The identity of the file st describes.
file_identity identity_of(const struct stat& st);
// Two paths that name one file, by whatever names and links (false where either names none).
bool same_file(const char* a, const char* b);

// A demo opened for reading, once and by its resolved path, so that what stands at the path
// later changes nothing: "couldn't open" when it cannot be, or is a directory; a device, a pipe
// or a socket is refused ("not a regular file") without waiting for a writer. A file that
// begins with the gzip magic is read through zlib, its uncompressed bytes handed out; a
// compressed stream that ends early ends the file, as a plain file cut short does.
class input_file {
public:
    explicit input_file(const char* path);
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Reads up to n bytes; fewer only at the end of the file or on a read error.
    size_t read(uint8_t* buffer, size_t n);
    // The next n bytes in one piece: where they lie in the read buffer, else gathered into
    // spill (room for n bytes); null when the file ends or fails first. Valid until the next
    // call.
    const uint8_t* next(size_t n, uint8_t* spill);
    // A read has failed (not the end of the file), and why.
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    // The file is gzip-compressed.
    bool compressed() const { return compressed_; }
    // A compressed file that ended inside a member (a copy cut off, a write that stopped): that
    // member's number, from 1; 0 for none. Known once its bytes are read.
    int member_cut_short() const;
    // Where the member being inflated began, in the bytes handed out.
    uint64_t member_start() const;
    // Bytes handed out so far.
    size_t bytes_read() const { return handed_; }
    // A compressed file whose stream has ended: the bytes stored after it (another demo
    // appended, say), read as they are; 0 at the end of the file, and always for a plain file.
    size_t read_after_stream(uint8_t* buffer, size_t n);
    // The bytes the file holds, as it was opened: its size, or for a compressed file -1 (its
    // uncompressed size is known only at its end).
    long long size() const { return compressed_ ? -1 : static_cast<long long>(identity_.size); }
    const file_identity& identity() const { return identity_; }
    void close();

private:
    size_t fill(uint8_t* to, size_t n);
    // The file's next bytes as they are on the disk, at most n, a signal's interruption read
    // again; 0 at the end of the file, or where the read failed (failed_ then says so).
    size_t read_from_file(uint8_t* to, size_t n);
    // Moves what is left to the front of the buffer and reads behind it until n bytes are there
    // or the file ends.
    void refill(size_t n);

    int fd_;
    file_identity identity_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    std::string failure_;
    // A compressed file: its bytes go through zlib's inflate, member after member; what
    // follows the last member is no part of the stream.
    size_t inflate_into(uint8_t* to, size_t n);
    // More compressed bytes behind those not yet taken; false at the end of the file.
    bool read_compressed();
    struct inflate_state;
    struct inflate_closer {
        void operator()(inflate_state* z) const;
    };
    std::unique_ptr<inflate_state, inflate_closer> z_;
    bool compressed_ = false;
    size_t handed_ = 0;
};

}  // namespace vorlix
