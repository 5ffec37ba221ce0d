#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlix {

// The three block buffers: the block read, the block being written, and scratch space.
extern uint8_t* inblk;
extern uint8_t* outblk;
extern uint8_t* tmpblk;
extern size_t tmpblk_size;

// The current message and the end of the block's bytes.
extern const uint8_t* inptr;
extern const uint8_t* inend;
extern int32_t outlen;

// Path of the demo being read, for the messages that name it.
extern const char* demo_path;

// The largest entity list and player message the encoders can write.
constexpr size_t largest_encoding = 43992 + 120;

// Allocates the buffers for p_blocksize ("out of memory" when that fails).
void allocate_buffers();
void free_buffers();

// Starts the walk of a block of len bytes in inblk.
void start_block(size_t len);

size_t bytes_left();
void copy_msg(size_t len);
void insert_msg(const uint8_t* source, size_t len);
void discard_msg(size_t len);

}  // namespace vorlix
