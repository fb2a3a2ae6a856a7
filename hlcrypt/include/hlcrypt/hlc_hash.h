/* GOST R 34.11 hashes: GOST R 34.11-2012 (256 and 512 bits) and
 * GOST R 34.11-94, streamed, with saved and restored states. */
#ifndef HLCRYPT_HLC_HASH_H
#define HLCRYPT_HLC_HASH_H

#include "hlc_defs.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* Parameter words of hlcGostHash2012Init (the plain bit counts 256 and 512
 * are accepted too). */
#define HLC_HASH2012_256 0x02010002u
#define HLC_HASH2012_512 0x02010003u

/* `buffered` of a finished hash. */
#define HLC_HASH_FINISHED UINT64_MAX

/* Sizes of the saved states. */
#define HLC_HASH2012_STATE_SIZE 259u
#define HLC_HASH94_STATE_SIZE 131u

/* Field order and sizes are interface: callers allocate the context and the
 * HMAC code keeps its key block inside it. */
typedef struct hlcGostHash2012Ctx_st {
    uint64_t h[8];          /* chaining value, little-endian words */
    uint64_t n[8];          /* message bits processed, 512-bit number */
    uint64_t sigma[8];      /* sum of the message blocks modulo 2^512 */
    uint8_t hmac_key[64];   /* HMAC's padded key block; the hash never touches it */
    uint8_t buffer[64];     /* bytes of an incomplete block */
    uint64_t buffered;      /* 0..63, or HLC_HASH_FINISHED */
    uint64_t digest_bits;   /* 256 or 512 */
} hlcGostHash2012Ctx;

typedef struct hlcGostHash94Ctx_st {
    uint64_t h[4];          /* chaining value */
    uint64_t length[4];     /* message bits processed, 256-bit number */
    uint64_t sigma[4];      /* sum of the message blocks modulo 2^256 */
    uint8_t hmac_key[32];   /* HMAC's padded key block; the hash never touches it */
    uint8_t buffer[32];     /* bytes of an incomplete block */
    uint64_t buffered;      /* 0..31, or HLC_HASH_FINISHED */
    const void *sbox;       /* GOST 28147-89 S-box object in use */
} hlcGostHash94Ctx;

HLC_API hlcStatus_t hlcGostHash2012Init(hlcGostHash2012Ctx *ctx, uint32_t param);
HLC_API hlcStatus_t hlcpGostHash2012Init(hlcGostHash2012Ctx *ctx, uint32_t param);
HLC_API hlcStatus_t hlcGostHash2012Update(hlcGostHash2012Ctx *ctx, const void *data, uint64_t len);
HLC_API hlcStatus_t hlcpGostHash2012Update(hlcGostHash2012Ctx *ctx, const void *data, uint64_t len);
/* Writes 32 bytes for a 256-bit hash, 64 for a 512-bit one. */
HLC_API hlcStatus_t hlcGostHash2012Finalize(hlcGostHash2012Ctx *ctx, uint8_t *digest);
HLC_API hlcStatus_t hlcpGostHash2012Finalize(hlcGostHash2012Ctx *ctx, uint8_t *digest);
HLC_API hlcStatus_t hlcGostHash2012SaveState(const hlcGostHash2012Ctx *ctx, uint8_t *out, uint64_t *size);
HLC_API hlcStatus_t hlcpGostHash2012SaveState(const hlcGostHash2012Ctx *ctx, uint8_t *out, uint64_t *size);
HLC_API hlcStatus_t hlcGostHash2012RestoreState(hlcGostHash2012Ctx *ctx, const uint8_t *state, uint64_t size);
HLC_API hlcStatus_t hlcpGostHash2012RestoreState(hlcGostHash2012Ctx *ctx, const uint8_t *state, uint64_t size);
/* One-shot hash; digest_len is 32 or 64. */
HLC_API hlcStatus_t hash2012_example(const void *msg, uint64_t len, uint8_t *digest, uint64_t digest_len);
HLC_API hlcStatus_t hash2012_self_test(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
