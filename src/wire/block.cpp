/*
 * Builds a block's output, putting off the copy for as long as that output equals the start of the
 * input. The first insertion, discard or frame edit runs copy_prefix, and from then on append
 * writes to outblk. outlen counts the output in both states.
 */
#include "wire/block.hpp"

#include <cstring>

#include "common/error.hpp"
#include "common/new_array.hpp"

namespace vorlix {

block_walk::block_walk(int32_t blocksize) : blocksize_(static_cast<size_t>(blocksize)) {
    inblk_ = new_array<uint8_t>(blocksize_);
    outblk_ = new_array<uint8_t>(blocksize_);
    // Scratch also holds the encoders' output, which may exceed the block before it is checked.
    tmpblk_ = new_array<uint8_t>((blocksize_ > largest_encoding ? blocksize_ : largest_encoding) + scratch_slack);
}

void block_walk::start_block(const uint8_t* data, size_t len) {
    block_ = data;
    inptr = data;
    inend = inptr + len;
    outlen = 0;
    frameseq = 0;
    // frame_length keeps its old value, which is read only while seqptr is not negative.
    seqptr = -1;
    verbatim_ = true;
}

void block_walk::copy_prefix() {
    std::memcpy(outblk_.get(), block_, static_cast<size_t>(outlen));
    verbatim_ = false;
}

void block_walk::append(const uint8_t* source, size_t len) {
    if (len > blocksize_ - static_cast<size_t>(outlen))
        error("block too large in output of %s: block %ld would be %zu bytes, over the block size %zu (-blocksize raises it)",
              demo_path, block_number, static_cast<size_t>(outlen) + len, blocksize_);
    std::memcpy(outblk_.get() + outlen, source, len);
    outlen += static_cast<int32_t>(len);
}

void block_walk::remove_frame_message() {
    if (seqptr < 0) return;
    take_copy();
    // The type byte and the 4-byte sequence number precede the reference, so the message starts 5
    // bytes before it.
    const int32_t at = seqptr - 5;
    std::memmove(outblk_.get() + at, outblk_.get() + at + frame_length, static_cast<size_t>(outlen - at - frame_length));
    outlen -= frame_length;
    seqptr = -1;
}

void block_walk::set_delta_reference(int32_t reference) {
    if (seqptr < 0) return;
    take_copy();
    // Overwrites the reference in place, so outlen does not change.
    putlong(outblk_.get() + seqptr, reference);
}

}  // namespace vorlix
