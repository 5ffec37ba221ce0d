#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vorlix {

// A demo opened for reading; "couldn't open" when it cannot be, or is no regular file.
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
    // A read has failed (not the end of the file).
    bool failed() const { return failed_; }
    // Bytes handed out so far.
    size_t bytes_read() const { return handed_; }
    void close();

private:
    size_t fill(uint8_t* to, size_t n);
    // Moves what is left to the front of the buffer and reads behind it until n bytes are there
    // or the file ends.
    void refill(size_t n);

    int fd_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    size_t handed_ = 0;
};

// Where a pass writes the new demo.
class demo_sink {
public:
    virtual ~demo_sink() = default;
    // Called once the input is open, before the first byte.
    virtual void open() {}
    virtual void write(const uint8_t* data, size_t n) = 0;
    // All bytes are written; a failure to finish them is fatal.
    virtual void close() {}
    // -split: a new demo begins, and the one begun last is complete.
    virtual void begin_piece() {}
    virtual void end_piece() {}
};

// A printing run writes no demo.
class null_sink : public demo_sink {
public:
    void write(const uint8_t*, size_t) override {}
};

class memory_sink : public demo_sink {
public:
    void write(const uint8_t* data, size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        if (!pieces.empty()) pieces.back().insert(pieces.back().end(), data, data + n);
    }
    void begin_piece() override { pieces.emplace_back(); }
    // every byte, and each piece of a split on its own
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> pieces;
};

// A new file created exclusively beside its destination, renamed over it only when complete
// and flushed to the disk; removed if it is never committed. A destination that is a symbolic
// link is followed: the file it names is replaced, the link stays. Only a regular file is
// replaced ("could not create" when the destination is anything else).
class replacing_sink : public demo_sink {
public:
    // in_place: the destination is the demo read, refused at once when it is no regular file;
    // otherwise when the sink is opened.
    replacing_sink(const char* destination, bool in_place);
    ~replacing_sink() override;

    void open() override;
    void write(const uint8_t* data, size_t n) override;
    // Everything written reaches the disk: "could not write" when it does not.
    void close() override;
    // The atomic rename, then (unless the caller does it for several) the directory flushed;
    // false when the rename fails (the temporary file is then removed by the destructor).
    bool commit(bool sync_directory = true);

    // The file descriptor of the temporary file, once open.
    int descriptor() const { return fd_; }
    const std::string& target() const { return target_; }

private:
    void flush();

    std::string destination_;  // as named, for the messages
    std::string target_;       // the file that is replaced
    std::string temp_path_;
    int fd_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    bool created_ = false;
    bool refused_ = false;
    int pending_slot_ = -1;
};

// The directory part of a path, with its slash ("" for a name alone).
std::string directory_of(const std::string& path);
// Flushes the directory of target, so that the renames in it are on the disk; "could not write
// DESTINATION" when that fails.
void sync_directory_of(const std::string& target, const char* destination);

// -split: level K goes to STEM-K.EXTENSION (K from 1), each piece a new demo that is put in
// place only when every piece is complete. A piece whose name is taken already: "%s already
// exists", before any piece is in place.
class piece_sink : public demo_sink {
public:
    // extension: with its dot, or empty.
    piece_sink(std::string stem, std::string extension);

    void begin_piece() override;
    void write(const uint8_t* data, size_t n) override;
    void end_piece() override;
    // Every piece renamed into place.
    void commit();

    const std::vector<std::string>& names() const { return names_; }

private:
    void check_free(const std::string& name) const;

    std::string stem_;
    std::string extension_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<replacing_sink>> pieces_;
};

// Removes the unfinished temporary file when the run is ended by SIGINT, SIGTERM, SIGHUP or
// SIGPIPE (those the caller does not ignore), and lets a write past the file size limit fail
// instead of ending the run.
void install_signal_cleanup();
// How many unfinished temporary files the signal handler can remove.
constexpr int most_pending_files = 256;

// While it lives, the signals above wait in this thread; threads started meanwhile keep them
// waiting for good, so that they all go to the thread that made it (the main thread).
class cleanup_signals_held {
public:
    cleanup_signals_held();
    ~cleanup_signals_held();
    cleanup_signals_held(const cleanup_signals_held&) = delete;
    cleanup_signals_held& operator=(const cleanup_signals_held&) = delete;

private:
    sigset_t saved_;
};

// One demo block: the length, then the bytes.
void write_block(demo_sink& out, const uint8_t* data, size_t n);
void write_end_marker(demo_sink& out);

}  // namespace vorlix
