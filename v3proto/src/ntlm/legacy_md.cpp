// MD4 (RFC 1320) and MD5 (RFC 1321). Both share the Merkle-Damgard frame:
// 64-byte blocks, little-endian words, a 64-bit bit count in the padding.
#include "ntlm/legacy_md.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace legacy {
namespace {

// n must lie between 1 and 31, because a shift by 32 would be undefined. The shift tables below
// hold 3 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds each word byte by byte, so neither the alignment of the input nor the host's byte order
// matters: bytes 01 02 03 04 give 0x04030201.
inline void decode(uint32_t *out, const unsigned char *in)
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint32_t>(in[4 * i]) | static_cast<uint32_t>(in[4 * i + 1]) << 8 |
                 static_cast<uint32_t>(in[4 * i + 2]) << 16 | static_cast<uint32_t>(in[4 * i + 3]) << 24;
}

// The inverse of decode for a given number of words: 2 for the bit count, 4 for a digest.
inline void encode(unsigned char *out, const uint32_t *in, int words)
{
    for (int i = 0; i < words; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<unsigned char>(in[i] >> (8 * b));
}

void md4Block(uint32_t *state, const unsigned char *block)
{
    uint32_t x[16];
    decode(x, block);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        // Each step renews one register and rotates the four names. After 16 steps every register
        // has been renewed four times and is back under its own name.
        uint32_t t = rotl(a + F(b, c, d) + x[i], r1[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // The second round reads the block as a 4 by 4 table of words, column by column.
    static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = rotl(a + G(b, c, d) + x[o2[i]] + 0x5a827999u, r2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // The third round takes the words in bit-reversed order: step 1 (0001) reads word 8 (1000),
    // step 3 (0011) reads word 12 (1100).
    static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = rotl(a + H(b, c, d) + x[o3[i]] + 0x6ed9eba1u, r3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // The old state is added to the result, which chains this block to those before it.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    // x is a readable copy of the input, which for the NT hash is the password, so it is cleared
    // before the stack is given up.
    hlc_memset_s(x, sizeof x, 0, sizeof x);
}

// The sines table and shifts of RFC 1321.
const uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One row for each 16 steps, one column for each step modulo 4.
const int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void md5Block(uint32_t *state, const unsigned char *block)
{
    uint32_t x[16];
    decode(x, block);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each later round walks all 16 words with its own stride: step 16 reads word 1 and
            // step 17 word 6, step 32 reads word 5 and step 33 word 8, step 48 reads word 0 and
            // step 49 word 7.
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        // f and the old a must be used before a is replaced, and b still has its old value on the
        // right. That is why the old d waits in t until the last assignment.
        b = b + rotl(a + f + T[i] + x[g], S[i / 16][i % 4]);
        a = t;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    hlc_memset_s(x, sizeof x, 0, sizeof x);
}

// Both digests start from the same four words, so one template serves both context types.
template <class CTX>
void init(CTX *ctx)
{
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
    ctx->count[0] = ctx->count[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

template <class CTX>
void update(CTX *ctx, const void *data, unsigned long len, void (*block)(uint32_t *, const unsigned char *))
{
    const unsigned char *in = static_cast<const unsigned char *>(data);
    // Bytes waiting in the buffer, taken from the bit count. The low word is enough, since a block
    // of 512 bits divides 2^32.
    size_t have = (ctx->count[0] >> 3) & 63;
    // The sum is formed in 64 bits so that a carry out of the low word reaches the high one.
    uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) + (static_cast<uint64_t>(len) << 3);
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);
    if (have) {
        size_t take = 64 - have;
        if (len < take) {
            std::memcpy(ctx->buffer + have, in, len);
            return;
        }
        std::memcpy(ctx->buffer + have, in, take);
        block(ctx->state, ctx->buffer);
        in += take;
        len -= take;
    }
    // Whole blocks are hashed straight from the caller's memory; only a remainder under 64 bytes
    // is copied to the buffer.
    for (; len >= 64; in += 64, len -= 64)
        block(ctx->state, in);
    if (len)
        std::memcpy(ctx->buffer, in, len);
}

template <class CTX>
void final(unsigned char *digest, CTX *ctx, void (*block)(uint32_t *, const unsigned char *))
{
    unsigned char length[8];
    // The length must be saved before the padding goes in, because update counts padding bytes
    // too.
    encode(length, ctx->count, 2);
    size_t have = (ctx->count[0] >> 3) & 63;
    static const unsigned char pad[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting it
    // adds 53 and ends in this block; with 60 it adds 60 and runs into a second one. The amount is
    // between 1 and 64, so pad is long enough.
    update(ctx, pad, have < 56 ? 56 - have : 120 - have, block);
    update(ctx, length, 8, block);
    encode(digest, ctx->state, 4);
    // The wipe takes the chaining state with it, so the context needs a new init before it can
    // hash again.
    hlc_memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
}

} // namespace

void MD4_Init(MD4_CTX *ctx) { init(ctx); }
void MD4_Update(MD4_CTX *ctx, const void *data, unsigned long len) { update(ctx, data, len, md4Block); }
void MD4_Final(unsigned char *digest, MD4_CTX *ctx) { final(digest, ctx, md4Block); }

void MD5_Init(MD5_CTX *ctx) { init(ctx); }
void MD5_Update(MD5_CTX *ctx, const void *data, unsigned long len) { update(ctx, data, len, md5Block); }
void MD5_Final(unsigned char *digest, MD5_CTX *ctx) { final(digest, ctx, md5Block); }

} // namespace legacy
