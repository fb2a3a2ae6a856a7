/* Integrity checksums: CRC-32, the MAG128 block compression, the streaming
 * file checksum and the one-shot 32-bit buffer checksum. */
#ifndef HLCRYPT_HLC_CHECKSUM_H
#define HLCRYPT_HLC_CHECKSUM_H

#include "hlc_defs.h"
#include "hlc_hash.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

#define HLC_MAG128_BLOCK 1024u
#define HLC_MAG128_OUT 16u

/* CRC-32/ISO-HDLC of the bytes; 0 for no bytes. */
HLC_API uint32_t hlcCRC32(const void *data, uint64_t len);
HLC_API uint32_t hlcpCRC32(const void *data, uint64_t len);

/* Compresses one 1024-byte block into 16 bytes. A null output is a length
 * query (16 into *out_len); a block length other than 1024 or an output
 * length other than 16 gives HLC_STATUS_BAD_FORMAT. */
HLC_API hlcStatus_t hlcMAG128(const void *block, uint64_t block_len, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpMAG128(const void *block, uint64_t block_len, uint8_t *out, uint64_t *out_len);

/* Field order is interface (1376 bytes). */
typedef struct hlcCheckSummFsbCtx_st {
    hlcGostHash2012Ctx hash;   /* running GOST R 34.11-2012 (256) hash */
    uint8_t block[1024];       /* content of the current block; zero between blocks */
    uint64_t block_len;        /* bytes in block */
    uint8_t pending;           /* 1 while block holds an incomplete block */
    uint8_t need_prefix;       /* 1 when the next call must bring a prefix */
} hlcCheckSummFsbCtx;

HLC_API hlcStatus_t hlcCheckSummFsbInit(hlcCheckSummFsbCtx *ctx);
HLC_API hlcStatus_t hlcpCheckSummFsbInit(hlcCheckSummFsbCtx *ctx);
/* A record: a prefix (for example a file name), then content in any slices. */
HLC_API hlcStatus_t hlcCheckSummFsbUpdate(hlcCheckSummFsbCtx *ctx, const void *prefix, uint64_t prefix_len,
                                          const void *content, uint64_t content_len);
HLC_API hlcStatus_t hlcpCheckSummFsbUpdate(hlcCheckSummFsbCtx *ctx, const void *prefix, uint64_t prefix_len,
                                           const void *content, uint64_t content_len);
/* The 32-byte value of everything so far; the context stays usable. */
HLC_API hlcStatus_t hlcCheckSummFsbFinalize(hlcCheckSummFsbCtx *ctx, uint8_t out[32]);
HLC_API hlcStatus_t hlcpCheckSummFsbFinalize(hlcCheckSummFsbCtx *ctx, uint8_t out[32]);

/* The steps of the streaming checksum. */
HLC_API hlcStatus_t prefixFill(hlcCheckSummFsbCtx *ctx, const void *prefix, uint64_t prefix_len);
HLC_API hlcStatus_t blockFill(hlcCheckSummFsbCtx *ctx, const void *content, uint64_t content_len);
HLC_API hlcStatus_t blockCalculate(hlcCheckSummFsbCtx *ctx);
HLC_API hlcStatus_t blockPadding(hlcCheckSummFsbCtx *ctx);

/* One-shot 32-bit checksum: GOST R 34.11-2012 (256) over the prefix and the
 * CRC-32 of each chunk (chunk 0: the whole data as one chunk). */
HLC_API uint32_t hlcChecksumFsb(const void *prefix, uint64_t prefix_len, const void *data, uint64_t data_len,
                                uint64_t chunk_len);
HLC_API uint32_t hlcpChecksumFsb(const void *prefix, uint64_t prefix_len, const void *data, uint64_t data_len,
                                 uint64_t chunk_len);

HLC_API hlcStatus_t checkSummFsbSelfTest(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
