/* The least a pass over a demo must do, for the benchmark to measure vorlix against: read the
 * file, walk every message of every block by its length (the protocol's layout, nothing kept),
 * and, asked to, write the blocks into a new file beside the destination, flush it and rename
 * it into place. Written from the protocol alone, on purpose apart from vorlix's own code.
 *
 *   floor_walk DEMO            walk it; prints the messages walked
 *   floor_walk DEMO OUT        the same, and the blocks written to OUT as a rewrite writes them
 */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned short16(const unsigned char* p) { return (unsigned)p[0] | ((unsigned)p[1] << 8); }
static uint32_t long32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static size_t ones(uint32_t x) {
    size_t n = 0;
    for (; x; x &= x - 1) ++n;
    return n;
}

/* The bytes of a text at p, its NUL included; 0 where the block ends first. */
static size_t text_at(const unsigned char* p, const unsigned char* end) {
    const unsigned char* nul = memchr(p, 0, (size_t)(end - p));
    return nul ? (size_t)(nul - p) + 1 : 0;
}

/* An entity delta's fields by its header bits: each bit a field of its width, and the byte
 * and the short of the skin, effects and render effects read as one long where both are set. */
static const unsigned char entity_width[32] = {
    2, 2, 1, 1, 1, 1, 0, 0, /* origin x, y, angles y, z, frame, event, remove, more */
    0, 2, 1, 1, 1, 0, 1, 0, /* number16, origin z, angle x, model, renderfx, -, effects, more */
    1, 2, 2, 2, 1, 1, 1, 0, /* skin, frame16, renderfx16, effects16, models 2 to 4, more */
    6, 2, 1, 2, 0, 0, 0, 0, /* old origin, skin16, sound, solid */
};
/* the widths of each flag byte's fields, made once from the table above */
static unsigned char entity_byte_width[4][256];
static void make_tables(void);
static size_t entity_fields(uint32_t bits) {
    size_t n = (size_t)entity_byte_width[0][bits & 0xFF] + entity_byte_width[1][(bits >> 8) & 0xFF];
    if (bits & 0xFFFF0000u) {
        n += (size_t)entity_byte_width[2][(bits >> 16) & 0xFF] + entity_byte_width[3][bits >> 24];
        if ((bits & (1u << 16)) && (bits & (1u << 25))) ++n;
        if ((bits & (1u << 14)) && (bits & (1u << 19))) ++n;
        if ((bits & (1u << 12)) && (bits & (1u << 18))) ++n;
    }
    return n;
}

/* An entity header at p: its bits and number, its length; 0 where the block ends first. */
static size_t entity_header(const unsigned char* p, const unsigned char* end, uint32_t* bits, int* number) {
    size_t n = 1;
    if (p >= end) return 0;
    *bits = p[0];
    if (*bits & 0x80) {
        if (p + n >= end) return 0;
        *bits |= (uint32_t)p[n++] << 8;
    }
    if (*bits & 0x8000) {
        if (p + n >= end) return 0;
        *bits |= (uint32_t)p[n++] << 16;
    }
    if (*bits & 0x800000) {
        if (p + n >= end) return 0;
        *bits |= (uint32_t)p[n++] << 24;
    }
    if (*bits & 0x100) {
        if (p + n + 2 > end) return 0;
        *number = (int)short16(p + n);
        n += 2;
    } else {
        if (p + n >= end) return 0;
        *number = p[n++];
    }
    return n;
}

/* The player state's fields by their flag bits, and the weapon's frame with its offset and
 * angles. */
static const unsigned char player_width[16] = {1, 6, 6, 1, 1, 2, 6, 3, 6, 3, 4, 1, 1, 7, 1, 0};
static unsigned char player_byte_width[2][256];

/* For each value of each flag byte, the widths of the fields its bits announce. */
static void byte_widths(const unsigned char* widths, int bytes, unsigned char (*table)[256]) {
    for (int byte = 0; byte < bytes; ++byte)
        for (int v = 0; v < 256; ++v) {
            unsigned n = 0;
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b)) n += widths[byte * 8 + b];
            table[byte][v] = (unsigned char)n;
        }
}

static void make_tables(void) {
    byte_widths(entity_width, 4, entity_byte_width);
    byte_widths(player_width, 2, player_byte_width);
}

/* A temporary entity's bytes after its type, by type; -1 where the type has none. */
static const signed char temp_entity_bytes[56] = {
    7,  7,  7,  12, 7,  6,  6,  6,  6,  7,  /* 0 */
    9,  12, 7,  7,  7,  9,  14, 6,  6,  14, /* 10 */
    6,  6,  6,  12, 20, 9,  7,  12, 6,  9,  /* 20 */
    7,  -1, 40, 16, 12, 6,  8,  14, 14, 14, /* 30 */
    13, 12, 7,  7,  7,  6,  12, 6,  6,  6,  /* 40 */
    8,  6,  6,  6,  6,  7,                  /* 50 */
};

/* The length of the message at p; 0 where it is none a demo may hold, or leaves the block. */
static size_t message_length(const unsigned char* p, const unsigned char* end, int server_demo) {
    const size_t left = (size_t)(end - p);
    size_t n, t;
    switch (p[0]) {
        case 1: case 2: return left >= 4 ? 4 : 0;
        case 3: {
            if (left < 2 || p[1] > 55 || temp_entity_bytes[p[1]] < 0) return 0;
            n = 2 + (size_t)temp_entity_bytes[p[1]];
            if (p[1] == 40 && left >= 4 && short16(p + 2) != 0xFFFF) n += 4;
            return n <= left ? n : 0;
        }
        case 4: case 11: case 15: t = text_at(p + 1, end); return t ? 1 + t : 0;
        case 5: return left >= 513 ? 513 : 0;
        case 6: case 7: case 8: return 1;
        case 9: {
            if (left < 3) return 0;
            unsigned f = p[1];
            n = 3 + ((f & 1) ? 1 : 0) + ((f & 2) ? 1 : 0) + ((f & 16) ? 1 : 0) + ((f & 8) ? 2 : 0) + ((f & 4) ? 6 : 0);
            return n <= left ? n : 0;
        }
        case 10: t = left >= 2 ? text_at(p + 2, end) : 0; return t ? 2 + t : 0;
        case 12: {
            if (left < 11) return 0;
            size_t game = text_at(p + 10, end);
            if (!game || 10 + game + 2 >= left) return 0;
            t = text_at(p + 12 + game, end);
            return t ? 12 + game + t : 0;
        }
        case 13: t = left >= 3 ? text_at(p + 3, end) : 0; return t ? 3 + t : 0;
        case 14: {
            uint32_t bits;
            int number;
            size_t h = entity_header(p + 1, end, &bits, &number);
            n = 1 + h + entity_fields(bits);
            return h && n <= left ? n : 0;
        }
        case 16: {
            if (left < 4) return 0;
            int size = (int16_t)short16(p + 1);
            if (size < -1) return 0;
            n = 4 + (size > 0 ? (size_t)size : 0);
            return n <= left ? n : 0;
        }
        case 17: {
            if (left < 3) return 0;
            n = 3 + (size_t)player_byte_width[0][p[1]] + player_byte_width[1][p[2]];
            if (n + 4 > left) return 0;
            n += 4 + 2 * ones(long32(p + n));
            return n <= left ? n : 0;
        }
        case 18: {
            n = 1;
            for (;;) {
                uint32_t bits;
                int number;
                size_t h = entity_header(p + n, end, &bits, &number);
                if (!h) return 0;
                n += h;
                if (number == 0) return n;
                n += entity_fields(bits);
                if (n > left) return 0;
            }
        }
        case 20:
            if (server_demo) return left >= 5 ? 5 : 0;
            if (left < 11) return 0;
            n = 11 + p[10];
            return n <= left ? n : 0;
        default: return 0;
    }
}

/* Every complete block of the bytes at p: walked, and how many bytes they take; the end
 * marker sets *done. */
static long messages, blocks, unwalked;
static int server_demo;
static size_t walk_blocks(const unsigned char* p, size_t n, int* done) {
    size_t at = 0;
    while (at + 4 <= n) {
        const int32_t length = (int32_t)long32(p + at);
        if (length == -1) {
            *done = 1;
            return at + 4;
        }
        if (length < 0) {
            *done = 1;
            return at;
        }
        if (at + 4 + (size_t)length > n) {
            if ((size_t)length > (1 << 16)) *done = 1; /* no block of a demo */
            break;
        }
        const unsigned char* m = p + at + 4;
        const unsigned char* end = m + length;
        ++blocks;
        while (m < end) {
            size_t len = message_length(m, end, server_demo);
            if (len == 0) { /* what the protocol does not hold: the rest of the block as it is */
                ++unwalked;
                break;
            }
            if (m[0] == 12) server_demo = m[9] == 2;
            m += len;
            ++messages;
        }
        at += 4 + (size_t)length;
    }
    return at;
}

static int write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: floor_walk DEMO [OUT]\n");
        return 2;
    }
    make_tables();
    int in = open(argv[1], O_RDONLY);
    if (in < 0) {
        perror(argv[1]);
        return 1;
    }
    int out = -1;
    char temporary[4096];
    if (argc > 2) {
        snprintf(temporary, sizeof temporary, "%s.floor-XXXXXX", argv[2]);
        out = mkstemp(temporary);
        if (out < 0) {
            perror(temporary);
            return 1;
        }
    }
    /* a buffer of 1 MB, the part of a block cut by its end carried to its start */
    enum { room = 1 << 20 };
    static unsigned char buffer[room];
    size_t held = 0;
    int done = 0;
    for (;;) {
        /* a block is at most the 64 kB a demo's reader takes, so room stays after what is held */
        ssize_t got = read(in, buffer + held, room - held);
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        held += (size_t)got;
        size_t used = walk_blocks(buffer, held, &done);
        if (out >= 0 && write_all(out, buffer, used) != 0) {
            perror(temporary);
            unlink(temporary);
            return 1;
        }
        memmove(buffer, buffer + used, held - used);
        held -= used;
        if (done || got == 0) break;
    }
    close(in);
    if (out >= 0 && (fdatasync(out) != 0 || close(out) != 0 || rename(temporary, argv[2]) != 0)) {
        perror(argv[2]);
        unlink(temporary);
        return 1;
    }
    printf("%ld blocks, %ld messages, %ld blocks not walked to their end\n", blocks, messages, unwalked);
    return 0;
}
