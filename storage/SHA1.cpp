/*
 * Computes SHA-1 over a message fed in pieces. SHAInit sets the start state, SHAUpdate gathers
 * bytes in the context's 64-byte block and calls SHSTransform whenever it fills, and SHAFinal
 * pads, writes the digest and wipes the context, so SHAInit must run before a context is used
 * again. The running bit count also tells how full the block is. hashSHA1 runs the whole sequence
 * over two buffers as if they were joined.
 */
#include "SHA1.h"

#include <cstring>
#include <strings.h>

namespace {

// n must lie between 1 and 31: a shift by 32, which n = 0 would need, is undefined.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

} // namespace

void SHAInit(SSHA1Context *ctx)
{
    ctx->digest[0] = 0x67452301u;
    ctx->digest[1] = 0xEFCDAB89u;
    ctx->digest[2] = 0x98BADCFEu;
    ctx->digest[3] = 0x10325476u;
    ctx->digest[4] = 0xC3D2E1F0u;
    ctx->countLo = 0;
    ctx->countHi = 0;
    memset(ctx->data, 0, sizeof ctx->data);
    ctx->bigEndian = 0;
}

// One compression of the 64-byte block in ctx->data. The block holds the
// message bytes in order; words are read big-endian whatever the host.
void SHSTransform(SSHA1Context *ctx)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(ctx->data[4 * i]) << 24 | static_cast<uint32_t>(ctx->data[4 * i + 1]) << 16 |
               static_cast<uint32_t>(ctx->data[4 * i + 2]) << 8 | ctx->data[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = ctx->digest[0], b = ctx->digest[1], c = ctx->digest[2], d = ctx->digest[3], e = ctx->digest[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    ctx->digest[0] += a;
    ctx->digest[1] += b;
    ctx->digest[2] += c;
    ctx->digest[3] += d;
    ctx->digest[4] += e;
    explicit_bzero(w, sizeof w);
}

void SHAUpdate(SSHA1Context *ctx, const unsigned char *data, unsigned int length)
{
    if (!data || !length)
        return;
    // Bytes already waiting in the block: after 100 bytes countLo is 800, and 800 / 8 = 100 leaves
    // 36.
    unsigned int used = (ctx->countLo >> 3) & (kSHA1BlockSize - 1);
    uint32_t bits = length << 3;
    ctx->countLo += bits;
    if (ctx->countLo < bits)
        ++ctx->countHi;
    // The three top bits that length << 3 pushed out of the low word.
    ctx->countHi += length >> 29;
    while (length) {
        unsigned int take = kSHA1BlockSize - used;
        if (take > length)
            take = length;
        memcpy(ctx->data + used, data, take);
        used += take;
        data += take;
        length -= take;
        // A full block is compressed at once, so at least one byte is free whenever SHAUpdate
        // returns; SHAFinal needs it for the 0x80.
        if (used == kSHA1BlockSize) {
            SHSTransform(ctx);
            used = 0;
        }
    }
}

void SHAFinal(unsigned char *digest, SSHA1Context *ctx)
{
    uint32_t lo = ctx->countLo, hi = ctx->countHi;
    unsigned int used = (lo >> 3) & (kSHA1BlockSize - 1);
    ctx->data[used++] = 0x80;
    // The bit length takes the last 8 bytes. With 60 bytes waiting, used is 61 after the 0x80, so
    // zeros fill this block and the length goes into another one.
    if (used > kSHA1BlockSize - 8) {
        memset(ctx->data + used, 0, kSHA1BlockSize - used);
        SHSTransform(ctx);
        used = 0;
    }
    memset(ctx->data + used, 0, kSHA1BlockSize - 8 - used);
    for (int i = 0; i < 4; ++i) {
        ctx->data[56 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
        ctx->data[60 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
    }
    SHSTransform(ctx);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(ctx->digest[i] >> (24 - 8 * j));
    explicit_bzero(ctx, sizeof *ctx);
}

void hashSHA1(const unsigned char *data, unsigned int length, const unsigned char *data2, unsigned int length2,
              unsigned char *digest)
{
    SSHA1Context ctx;
    SHAInit(&ctx);
    SHAUpdate(&ctx, data, length);
    if (data2)
        SHAUpdate(&ctx, data2, length2);
    SHAFinal(digest, &ctx);
}
