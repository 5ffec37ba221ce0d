#pragma once

// io/: files. input_file.hpp reads a demo or a recording, plain or gzip-compressed, as a
// stream of bytes; this file writes new ones (a replacement put in place by one rename, the
// pieces of a split, all or none); cleanup_signals.hpp removes what is unfinished when a signal
// ends the run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/input_file.hpp"

namespace vorlix {

// Where a pass writes the new demo.
class demo_sink {
public:
    virtual ~demo_sink() = default;
    // Called once the input is open (read: the demo read, if any), before the first byte.
    virtual void open(const input_file* /*read*/) {}
    virtual void write(const uint8_t* data, size_t n) = 0;
    // Bytes that stood after a compressed input's stream: after a compressed output's stream
    // too, as they are; elsewhere where write puts them.
    virtual void write_after_stream(const uint8_t* data, size_t n) { write(data, n); }
    // All bytes are written; a failure to finish them is fatal.
    virtual void close() {}
    // -split: a new demo begins, and the one begun last is complete.
    virtual void begin_piece() {}
    virtual void end_piece() {}
    // -clips: demos written side by side; piece number K begun, where its bytes go, and one of
    // them complete. Where pieces are not kept apart, they are the pieces one after another.
    virtual demo_sink& begin_side_piece(long /*number*/) {
        begin_piece();
        return *this;
    }
    virtual void end_side_piece(demo_sink& /*piece*/) { end_piece(); }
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

// A new file made in the destination's directory, without a name until it is complete and on
// the disk, then named and renamed over the destination in one step (where the file system
// cannot make a file without a name, it is made under a fresh hidden name); removed if it is
// never put in place. The directory is opened once and every step goes through it, so a folder
// renamed meanwhile changes nothing. A destination that is a symbolic link is followed: the
// file it names is replaced, the link stays. Only a regular file is replaced.
class replacing_sink : public demo_sink {
public:
    // in_place: the destination is the demo read, which must still stand there when the new one
    // takes its place, and which it is written as, plain or compressed; otherwise compressed
    // says how.
    // directory: the destination's directory opened already, borrowed for the sink's life
    // (-1: the sink opens it itself).
    replacing_sink(const char* destination, bool in_place, bool compressed = false, int directory = -1);
    ~replacing_sink() override;
    replacing_sink(const replacing_sink&) = delete;
    replacing_sink& operator=(const replacing_sink&) = delete;

    void open(const input_file* read) override;
    void write(const uint8_t* data, size_t n) override;
    void write_after_stream(const uint8_t* data, size_t n) override;
    // Everything written reaches the disk: "could not write" when it does not.
    void close() override;
    // The atomic rename over the destination, then (unless the caller does it for several) the
    // directory flushed; false when the rename fails (errno tells why; the new file is then
    // removed by the destructor). An in-place destination that is no longer the file read:
    // "warning: could not overwrite %s: changed during the run".
    bool commit(bool sync_directory = true);
    // Puts the new file in place only where the name is free; false when it is taken. The
    // file is removed again by a signal until forget_placed().
    bool place_new();
    // A complete file (closed) that is to wait for its place gives up its descriptor: it is
    // named under a fresh hidden name, removed again by a signal or the destructor. False when
    // that fails (errno tells why).
    bool park();
    void remove_placed();
    void forget_placed();

    // The file descriptor of the new file, once open.
    int descriptor() const { return fd_; }
    // Where the complete file (closed, not put in place) can be read meanwhile: a path through
    // the process's open descriptors, which the file outlives only until the sink goes.
    std::string path_to_read() const;
    // The destination's directory, once open, and the name there.
    int directory() const { return dir_fd_; }
    const std::string& target() const { return target_; }
    const std::string& target_name() const { return name_; }

private:
    void flush();
    // A compressed file's stream ends: what is written later follows it as it is.
    void end_stream();
    // The complete unnamed file linked under a fresh hidden name, or at the destination (free:
    // never over a file). False when that fails.
    bool link_unnamed(const std::string& as, int& slot);
    bool name_temporary();

    std::string destination_;  // as named, for the messages
    std::string target_;       // the file that is replaced
    std::string name_;         // its name in its directory
    bool in_place_;
    bool refused_ = false;
    file_identity expected_;   // in place: the file read
    int dir_fd_ = -1;
    bool owns_dir_ = true;
    int dir_errno_ = 0;
    int fd_ = -1;
    bool unnamed_ = false;
    std::string temp_name_;  // the hidden name, while the new file has one
    int pending_slot_ = -1;
    bool placed_ = false;    // place_new: put in place, not yet forgotten
    int placed_slot_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    // gzip: the bytes are deflated into the new file through a stream of their own
    bool compressed_;
    struct gz_closer {
        void operator()(void* gz) const;
    };
    std::unique_ptr<void, gz_closer> gz_;
};

// The directory part of a path, with its slash ("" for a name alone).
std::string directory_of(const std::string& path);
// Flushes the directory open at dir_fd, so that the renames in it are on the disk; "could not
// write DESTINATION" when that fails.
void sync_directory(int dir_fd, const char* destination);

// -split: level K goes to STEM-K.EXTENSION (K from 1), each piece a new demo that is put in
// place only when every piece is complete, and only where its name is free ("%s already
// exists"); a split that fails or is interrupted removes the pieces it put in place. A piece
// done waits without a name while descriptors allow, else under a hidden name.
class piece_sink : public demo_sink {
public:
    // extension: with its dot, or empty; pieces ending in ".gz" are compressed.
    piece_sink(std::string stem, std::string extension);

    void begin_piece() override;
    // A piece named by a number of its own: STEM-NUMBER.EXT.
    void begin_numbered_piece(long number);
    void write(const uint8_t* data, size_t n) override;
    void end_piece() override;
    demo_sink& begin_side_piece(long number) override;
    void end_side_piece(demo_sink& piece) override;
    // Every piece put in place; last: the run puts nothing in place after them, so that a signal
    // from the last piece's rename on no longer ends it.
    void commit(bool last = false);

    const std::vector<std::string>& names() const { return names_; }
    const std::string& stem() const { return stem_; }
    // The pieces begun from now on are named from this stem, in the same folder.
    void rename_from(std::string stem) { stem_ = std::move(stem); }
    const std::string& extension() const { return extension_; }

private:
    void begin_named(const std::string& name);
    void end(size_t k);
    std::string stem_;
    std::string extension_;
    std::vector<std::string> names_;
    // The pieces' directory, opened once for all of them (it outlives them).
    struct directory {
        int fd = -1;
        ~directory();
    } dir_;
    int dir_errno_ = 0;
    // Pieces done and still without a name hold a descriptor each; past this many, a piece done
    // is parked under a hidden name instead, so any number of levels fits the descriptor limit.
    size_t unnamed_budget_;
    size_t unnamed_ = 0;
    std::vector<std::unique_ptr<replacing_sink>> pieces_;
};

}  // namespace vorlix
