#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/byte_cursor.hpp"
#include "wire/wire_layout.hpp"

namespace vorlix {

// The largest entity list and player message the encoders can write, from the layout: every
// entity but 0 with every field (the animation frame in one of its two forms) after the type
// byte and before the end of the list, and a player message with every field and statistic.
constexpr size_t largest_entity_delta = 6 + entity_field_length_by_rows(0xFFFFFFFFu & ~0x10u);
constexpr size_t largest_entity_list = 1 + (max_entities - 1) * largest_entity_delta + 2;
constexpr size_t largest_player_message = 1 + 2 + player_field_length(0x7FFF) + 4 + 2 * 32;
constexpr size_t largest_encoding = largest_entity_list + largest_player_message;
static_assert(largest_entity_list == 43992 && largest_player_message == 120);
// Scratch space past that, so that an encoder may copy a record's bytes in whole words.
constexpr size_t scratch_slack = 64;

// The walk over one block: the three buffers of a pass (the block read, the block being
// written, scratch space), the read position and what the block's frame message left.
class block_walk {
public:
    // Buffers for blocks of blocksize bytes ("out of memory" when that fails).
    explicit block_walk(int32_t blocksize);

    uint8_t* inblk() const { return inblk_.get(); }
    uint8_t* outblk() const { return outblk_.get(); }
    uint8_t* tmpblk() const { return tmpblk_.get(); }
    size_t blocksize() const { return blocksize_; }

    // Starts the walk of a block of len bytes in inblk, or at data (which stays put until the
    // block is written).
    void start_block(size_t len) { start_block(inblk_.get(), len); }
    void start_block(const uint8_t* data, size_t len);

    size_t bytes_left() const { return static_cast<size_t>(inend - inptr); }
    // A cursor at the current message, up to the end of the block.
    byte_cursor message() const { return byte_cursor{inptr, inend, demo_path}; }

    void copy_msg(size_t len) {
        if (len > bytes_left()) malformed(demo_path);
        // while every message so far is copied unchanged, the output is the input's start
        if (verbatim_)
            outlen += static_cast<int32_t>(len);
        else
            append(inptr, len);
        inptr += len;
    }
    void insert_msg(const uint8_t* source, size_t len) {
        take_copy();
        append(source, len);
    }
    void discard_msg(size_t len) {
        if (len > bytes_left()) malformed(demo_path);
        take_copy();
        inptr += len;
    }

    // The block to write: outlen bytes.
    const uint8_t* output() const { return verbatim_ ? block_ : outblk_.get(); }

    // Takes the frame message copied to outblk (long form) out of the output again.
    void remove_frame_message();

    // Rewrites the delta reference of the frame message copied to outblk, if it has one.
    void set_delta_reference(int32_t reference);

    // The current message and the end of the block's bytes.
    const uint8_t* inptr = nullptr;
    const uint8_t* inend = nullptr;
    int32_t outlen = 0;
    // The number of the block read (from 1), for the messages.
    long block_number = 0;
    // Sequence number of the block's last frame message, 0 when it had none.
    int32_t frameseq = 0;
    // Offset in outblk of that frame's delta reference; -1 when it has none (short form).
    int32_t seqptr = -1;
    // The length of that frame message.
    int32_t frame_length = 0;
    // Path of the demo being read, for the messages that name it.
    const char* demo_path = "";

private:
    void append(const uint8_t* source, size_t len);
    // The messages copied so far, put into outblk before anything else goes there.
    void take_copy() {
        if (verbatim_) copy_prefix();
    }
    void copy_prefix();

    bool verbatim_ = true;
    const uint8_t* block_ = nullptr;  // the block being walked

    size_t blocksize_;
    std::unique_ptr<uint8_t[]> inblk_;
    std::unique_ptr<uint8_t[]> outblk_;
    std::unique_ptr<uint8_t[]> tmpblk_;
};

}  // namespace vorlix
