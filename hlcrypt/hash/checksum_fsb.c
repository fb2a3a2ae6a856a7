/* The system's own integrity checksums.
 *
 * The streaming checksum turns records (a prefix such as a file name, then
 * content) into 32 bytes: content is cut into 1024-byte blocks, each
 * compressed to 16 bytes with MAG128, and prefixes and block values go into a
 * GOST R 34.11-2012 (256) hash. The one-shot form hashes the CRC-32 of each
 * chunk of a buffer and folds the digest to 32 bits. */
#include "../base/internal.h"
#include "hlcrypt/hlc_checksum.h"

#include <string.h>

_Static_assert(sizeof(hlcCheckSummFsbCtx) == 1376, "checksum context layout is interface");

#define FSB_BLOCK HLC_MAG128_BLOCK

/* Multiplier and increment of Knuth's MMIX linear congruential generator:
 * they fill the tail of an incomplete block. */
#define PAD_MUL 0x5851F42D4C957F2Dull
#define PAD_ADD 0x14057B7EF767814Full

hlcStatus_t blockCalculate(hlcCheckSummFsbCtx *ctx)
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    uint8_t value[HLC_MAG128_OUT];
    uint64_t value_len = sizeof value;
    hlcStatus_t st = hlcpMAG128(ctx->block, FSB_BLOCK, value, &value_len);
    memset(ctx->block, 0, sizeof ctx->block);
    ctx->block_len = 0;
    ctx->pending = 0;
    if (st == HLC_STATUS_OK)
        st = hlcpGostHash2012Update(&ctx->hash, value, sizeof value);
    return st;
}

hlcStatus_t blockPadding(hlcCheckSummFsbCtx *ctx)
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    /* Only an incomplete block is ever padded; with none pending there is
     * nothing to close. */
    if (!ctx->pending || ctx->block_len == 0 || ctx->block_len >= FSB_BLOCK)
        return HLC_STATUS_OK;
    const uint64_t r = ctx->block_len;
    ctx->pending = 0;
    ctx->need_prefix = 1;

    uint64_t s = 0;
    for (unsigned i = 0; i < FSB_BLOCK; i += 8) {
        uint64_t w;
        memcpy(&w, ctx->block + i, 8);
        s += __builtin_bswap64(w);
    }
    const unsigned rot = (unsigned)(r % 64);
    if (rot)
        s = (s << rot) | (s >> (64 - rot));
    for (uint64_t p = r; p < FSB_BLOCK; p += 8) {
        s = s * PAD_MUL + PAD_ADD;
        uint64_t be = __builtin_bswap64(s);
        uint64_t n = FSB_BLOCK - p < 8 ? FSB_BLOCK - p : 8;
        memcpy(ctx->block + p, &be, n);
    }
    ctx->block_len = FSB_BLOCK;
    return blockCalculate(ctx);
}

hlcStatus_t prefixFill(hlcCheckSummFsbCtx *ctx, const void *prefix, uint64_t prefix_len)
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    if (!prefix && prefix_len)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = HLC_STATUS_OK;
    if (ctx->pending)
        st = blockPadding(ctx);
    ctx->need_prefix = 0;
    hlcStatus_t st2 = hlcpGostHash2012Update(&ctx->hash, prefix, prefix_len);
    return st != HLC_STATUS_OK ? st : st2;
}

hlcStatus_t blockFill(hlcCheckSummFsbCtx *ctx, const void *content, uint64_t content_len)
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    if (!content && content_len)
        return HLC_STATUS_BAD_ARGUMENT;
    const uint8_t *p = (const uint8_t *)content;
    hlcStatus_t first = HLC_STATUS_OK;
    while (content_len) {
        uint64_t take = FSB_BLOCK - ctx->block_len;
        if (take > content_len)
            take = content_len;
        memcpy(ctx->block + ctx->block_len, p, take);
        ctx->block_len += take;
        p += take;
        content_len -= take;
        if (ctx->block_len == FSB_BLOCK) {
            hlcStatus_t st = blockCalculate(ctx);
            if (first == HLC_STATUS_OK)
                first = st;
        } else {
            ctx->pending = 1;
        }
    }
    return first;
}

hlcStatus_t hlcpCheckSummFsbInit(hlcCheckSummFsbCtx *ctx)
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    ctx->block_len = 0;
    ctx->pending = 0;
    ctx->need_prefix = 1;
    memset(ctx->block, 0, sizeof ctx->block);
    return hlcpGostHash2012Init(&ctx->hash, HLC_HASH2012_256);
}

hlcStatus_t hlcpCheckSummFsbUpdate(hlcCheckSummFsbCtx *ctx, const void *prefix, uint64_t prefix_len,
                                   const void *content, uint64_t content_len)
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    const int has_prefix = prefix && prefix_len;
    const int has_content = content && content_len;
    if (!has_prefix && ctx->need_prefix)
        return HLC_STATUS_BAD_ARGUMENT;
    if (has_content) {
        if (has_prefix)
            (void)prefixFill(ctx, prefix, prefix_len);
        (void)blockFill(ctx, content, content_len);
        return HLC_STATUS_OK;
    }
    if (!prefix && !prefix_len)
        return HLC_STATUS_BAD_ARGUMENT;
    /* A prefix length without its bytes would reach the hash with a null pointer. */
    if (!prefix)
        return HLC_STATUS_BAD_ARGUMENT;
    (void)prefixFill(ctx, prefix, prefix_len);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpCheckSummFsbFinalize(hlcCheckSummFsbCtx *ctx, uint8_t out[32])
{
    if (!ctx)
        return HLC_STATUS_NOT_INITIALIZED;
    if (!out)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = HLC_STATUS_OK;
    if (ctx->pending)
        st = blockPadding(ctx);
    /* The next record must start with its prefix, whether or not a block
     * was pending. */
    ctx->need_prefix = 1;
    if (st != HLC_STATUS_OK)
        return st;
    /* Finish a copy of the running hash, so that the context itself goes on
     * and a later value covers everything; nothing can fail half-way. */
    hlcGostHash2012Ctx tmp = ctx->hash;
    st = hlcpGostHash2012Finalize(&tmp, out);
    hlc_memreset_s(&tmp, (int64_t)sizeof tmp);
    return st;
}

hlcStatus_t hlcCheckSummFsbInit(hlcCheckSummFsbCtx *ctx) { return hlcpCheckSummFsbInit(ctx); }
hlcStatus_t hlcCheckSummFsbUpdate(hlcCheckSummFsbCtx *ctx, const void *prefix, uint64_t prefix_len,
                                  const void *content, uint64_t content_len)
{
    return hlcpCheckSummFsbUpdate(ctx, prefix, prefix_len, content, content_len);
}
hlcStatus_t hlcCheckSummFsbFinalize(hlcCheckSummFsbCtx *ctx, uint8_t out[32]) { return hlcpCheckSummFsbFinalize(ctx, out); }

uint32_t hlcpChecksumFsb(const void *prefix, uint64_t prefix_len, const void *data, uint64_t data_len,
                         uint64_t chunk_len)
{
    hlcGostHash2012Ctx ctx;
    uint8_t digest[32];
    (void)hlcpGostHash2012Init(&ctx, HLC_HASH2012_256);
    if (prefix)
        (void)hlcpGostHash2012Update(&ctx, prefix, prefix_len);
    /* Missing data counts as no data: there is no status to report it with. */
    if (!data)
        data_len = 0;
    if (chunk_len == 0)
        chunk_len = data_len;
    const uint8_t *p = (const uint8_t *)data;
    for (uint64_t off = 0; off < data_len; off += chunk_len) {
        uint64_t n = data_len - off < chunk_len ? data_len - off : chunk_len;
        uint32_t crc = hlcpCRC32(p + off, n);
        uint8_t le[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16), (uint8_t)(crc >> 24)};
        (void)hlcpGostHash2012Update(&ctx, le, sizeof le);
    }
    (void)hlcpGostHash2012Finalize(&ctx, digest);
    uint32_t r = 0;
    for (unsigned i = 0; i < 32; i += 4)
        r ^= (uint32_t)digest[i] | (uint32_t)digest[i + 1] << 8 | (uint32_t)digest[i + 2] << 16 |
             (uint32_t)digest[i + 3] << 24;
    return r;
}

uint32_t hlcChecksumFsb(const void *prefix, uint64_t prefix_len, const void *data, uint64_t data_len,
                        uint64_t chunk_len)
{
    return hlcpChecksumFsb(prefix, prefix_len, data, data_len, chunk_len);
}

hlcStatus_t checkSummFsbSelfTest(hlcpInstance_t *inst)
{
    (void)inst;
    static const uint8_t prefix[8] = {'H', 'a', 'l', 'd', 'e', 'r', 'i', 'n'};
    static const uint8_t content[20] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc,
                                        0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0x11, 0x22, 0x33, 0x44};
    static const uint8_t expected[32] = {0x2d, 0x52, 0xea, 0x3b, 0x68, 0x44, 0xcd, 0x3c, 0x1c, 0x51, 0x0d,
                                         0x3c, 0xf6, 0xfa, 0xbf, 0xf2, 0xfa, 0xd4, 0xf6, 0x21, 0x1d, 0x7a,
                                         0xe8, 0x49, 0xc4, 0x06, 0xd7, 0x9d, 0xd1, 0xed, 0x01, 0xa8};
    hlcCheckSummFsbCtx ctx;
    uint8_t out[32];
    memset(&ctx, 0, sizeof ctx);
    hlcStatus_t st = hlcpCheckSummFsbInit(&ctx);
    if (st == HLC_STATUS_OK)
        st = hlcpCheckSummFsbUpdate(&ctx, prefix, sizeof prefix, content, sizeof content);
    if (st == HLC_STATUS_OK)
        st = hlcpCheckSummFsbFinalize(&ctx, out);
    if (st == HLC_STATUS_OK && memcmp(out, expected, sizeof out) != 0)
        st = HLC_STATUS_TEST_FAILED;
    return st;
}
