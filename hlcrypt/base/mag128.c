/* MAG128: the library's own compression of a 1024-byte block into 16 bytes,
 * the block step of the streaming integrity checksum.
 *
 * The block is 128 big-endian 64-bit words in 8 rows of 16 columns. Sixteen
 * rounds each rewrite one column, every row mixing words of its own row
 * (additions and rotations) with the substitution pi of GOST R 34.12-2015 and
 * a tweak derived from the parities of the column; two weighted sums of the
 * words, before and after the rounds, form the output. Integrity only: no
 * secret passes through it, so nothing here needs to be constant-time. */
#include "internal.h"
#include "hlcrypt/hlc_checksum.h"

#include <string.h>

/* The substitution pi of GOST R 34.12-2015 (also that of GOST R 34.11-2012). */
static const uint8_t mag128_pi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240, 219, 147, 46,
    153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,
    139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,  235, 52,
    44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,
    191, 114, 19,  71,  156, 183, 93,  135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158,
    178, 177, 50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169,
    62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188, 220, 232,
    40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,  7,   88,  179, 64,  134, 172,
    29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144,
    202, 216, 133, 97,  32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166,
    116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};

static inline uint64_t load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void store_be64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

static inline unsigned parity64(uint64_t x) { return (unsigned)__builtin_parityll(x); }
static inline uint64_t ror64(uint64_t x, unsigned k) { return (x >> k) | (x << (64 - k)); }
static inline uint8_t rotl8(uint8_t b, unsigned j) { return j ? (uint8_t)((b << j) | (b >> (8 - j))) : b; }
static inline uint8_t rotr8(uint8_t b, unsigned j) { return j ? (uint8_t)((b >> j) | (b << (8 - j))) : b; }

static inline uint8_t rev8(uint8_t b)
{
    b = (uint8_t)(((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4));
    b = (uint8_t)(((b & 0xCCu) >> 2) | ((b & 0x33u) << 2));
    return (uint8_t)(((b & 0xAAu) >> 1) | ((b & 0x55u) << 1));
}

static inline uint64_t rev64(uint64_t x)
{
    /* Reverse the bits within each byte, then the byte order. */
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    return __builtin_bswap64(x);
}

static inline uint64_t sub_bytes(uint64_t v)
{
    uint64_t r = 0;
    for (unsigned k = 0; k < 8; ++k)
        r |= (uint64_t)mag128_pi[(uint8_t)(v >> (8 * k))] << (8 * k);
    return r;
}

/* The two weighted column sums; the weights differ per row. */
static inline void accumulate(uint64_t w[8][16], unsigned c, uint64_t *a, uint64_t *b)
{
    *a += w[0][c] + 5 * w[2][c] + 17 * w[4][c] + 65 * w[6][c];
    *b += 3 * w[1][c] + 9 * w[3][c] + 33 * w[5][c] + w[7][c];
}

static void mag128_compress(const uint8_t *in, uint8_t out[16])
{
    uint64_t w[8][16];
    uint64_t a = 0, b = 0;

    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 16; ++c)
            w[r][c] = load_be64(in + 8 * (16 * r + c));
    for (unsigned c = 0; c < 16; ++c)
        accumulate(w, c, &a, &b);

    for (unsigned t = 0; t < 16; ++t) {
        const unsigned c = t, prev = (t + 15) & 15;
        uint8_t p = 0;
        for (unsigned j = 0; j < 8; ++j)
            p |= (uint8_t)(parity64(w[j][c]) << j);
        const uint8_t q = rev8(p);
        unsigned z = 0;
        for (unsigned r = 1; r < 8; ++r)
            z ^= parity64(w[r][prev]);
        const uint8_t zmask = z ? 0xFF : 0x00;

        /* The tweaks read the column as it was before this round. */
        uint64_t tw[8];
        for (unsigned j = 0; j < 8; ++j) {
            uint64_t mix = ((uint64_t)(uint8_t)(mag128_pi[rotl8(q, j)] ^ zmask) << 8) |
                           (uint8_t)(mag128_pi[rotr8(p, j)] ^ zmask);
            tw[j] = w[(31 - j - t) & 7][c] ^ mix;
        }

        for (unsigned j = 0; j < 8; ++j) {
            const uint64_t *row = w[j];
            uint64_t v = row[c] + row[(c + 2) & 15] + (ror64(row[(c + 4) & 15], 9) ^ ror64(row[(c + 4) & 15], 37)) +
                         row[(c + 6) & 15] + row[(c + 8) & 15] +
                         (ror64(row[(c + 10) & 15], 25) ^ ror64(row[(c + 10) & 15], 53)) + row[(c + 12) & 15] +
                         (ror64(row[(c + 14) & 15], 13) ^ ror64(row[(c + 14) & 15], 39)) + row[(c + 15) & 15];
            v = sub_bytes(rev64(v));
            w[j][c] = v + tw[(j + 1) & 7];
        }
    }

    accumulate(w, 15, &a, &b);
    store_be64(out, a);
    store_be64(out + 8, b);
}

hlcStatus_t hlcpMAG128(const void *block, uint64_t block_len, uint8_t *out, uint64_t *out_len)
{
    if (!out) {
        /* Length query; without a place for the answer it is a malformed call. */
        if (!out_len)
            return HLC_STATUS_BAD_FORMAT;
        *out_len = HLC_MAG128_OUT;
        return HLC_STATUS_OK;
    }
    if (!out_len || *out_len != HLC_MAG128_OUT || block_len != HLC_MAG128_BLOCK)
        return HLC_STATUS_BAD_FORMAT;
    if (!block)
        return HLC_STATUS_BAD_ARGUMENT;
    mag128_compress((const uint8_t *)block, out);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcMAG128(const void *block, uint64_t block_len, uint8_t *out, uint64_t *out_len)
{
    return hlcpMAG128(block, block_len, out, out_len);
}
