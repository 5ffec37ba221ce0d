/*
 * Keeps the block buffers and moves a block's messages from input to output. After
 * allocate_buffers() and start_block(), each message is copied, dropped, or replaced with inserted
 * bytes; reads are checked against inend and writes against p_blocksize. The functions share the
 * global pointers, so one walk runs at a time.
 */
#include "stream/block.hpp"

#include <cstring>
#include <memory>
#include <new>

#include "driver/error.hpp"
#include "driver/settings.hpp"
#include "stream/byte_cursor.hpp"

namespace vorlix {

uint8_t* inblk;
uint8_t* outblk;
uint8_t* tmpblk;
size_t tmpblk_size;
const uint8_t* inptr;
const uint8_t* inend;
int32_t outlen;
const char* demo_path = "";

void malformed() { error("malformed message in %s", demo_path); }

// The result counts the NUL: "ab" gives 3. The offset is checked first because left() - offset
// would wrap around if it were larger.
size_t byte_cursor::text_length(size_t offset) const {
    if (offset > left()) malformed();
    const void* nul = std::memchr(pos + offset, 0, left() - offset);
    if (!nul) malformed();
    return static_cast<size_t>(static_cast<const uint8_t*>(nul) - (pos + offset)) + 1;
}

namespace {
uint8_t* allocate(size_t n) {
    uint8_t* p = new (std::nothrow) uint8_t[n];
    if (!p) error("out of memory");
    return p;
}
}  // namespace

void allocate_buffers() {
    // Frees the old buffers first, so a repeated call doesn't leak them.
    free_buffers();
    size_t size = static_cast<size_t>(p_blocksize);
    inblk = allocate(size);
    outblk = allocate(size);
    // Scratch also holds the encoders' output, which may exceed the block before it is checked.
    tmpblk_size = size > largest_encoding ? size : largest_encoding;
    tmpblk = allocate(tmpblk_size);
}

void free_buffers() {
    delete[] inblk;
    delete[] outblk;
    delete[] tmpblk;
    inblk = outblk = tmpblk = nullptr;
    tmpblk_size = 0;
}

void start_block(size_t len) {
    inptr = inblk;
    inend = inblk + len;
    outlen = 0;
}

size_t bytes_left() { return static_cast<size_t>(inend - inptr); }

namespace {
void append(const uint8_t* source, size_t len) {
    // Compares with the room left rather than adding to outlen, so a huge len can't overflow the
    // sum.
    if (len > static_cast<size_t>(p_blocksize) - static_cast<size_t>(outlen))
        error("block too large in output");
    std::memcpy(outblk + outlen, source, len);
    outlen += static_cast<int32_t>(len);
}
}  // namespace

void copy_msg(size_t len) {
    if (len > bytes_left()) malformed();
    append(inptr, len);
    inptr += len;
}

void insert_msg(const uint8_t* source, size_t len) { append(source, len); }

void discard_msg(size_t len) {
    if (len > bytes_left()) malformed();
    inptr += len;
}

}  // namespace vorlix
