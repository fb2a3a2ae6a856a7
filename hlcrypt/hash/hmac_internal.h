/* Internal helpers of the HMAC module. */
#ifndef HLCRYPT_HASH_HMAC_INTERNAL_H
#define HLCRYPT_HASH_HMAC_INTERNAL_H

#include "hlcrypt/hlc_hmac.h"

HLC_BEGIN_DECLS

/* Wipes what an HMAC context holds of its key: the key_len bytes of the key
 * block that held the key (a key longer than the block left its digest
 * there) with the library's wipe, and the hash state derived from it
 * (chaining value, block sum, pending bytes) with zeros: one call of a MAC
 * would otherwise spend more on drawing wipe bytes than on hashing. */
void hlcp_hmac_wipe(hlcHMACCtx *ctx, uint64_t key_len);

/* GOST R 34.11-2012 Finalize without the wipe of the pending-block buffer,
 * for the HMAC contexts, which are wiped whole when their MAC is done. */
hlcStatus_t hlcp_hash2012_finish(hlcGostHash2012Ctx *ctx, uint8_t *digest);

/* Starts the hash of a keyed context again and absorbs key block XOR pad. */
hlcStatus_t hlcp_hmac94_start(hlcHMACCtx *ctx, const uint8_t *pad);

/* HMAC with the key set up once: the hash states after the inner and after
 * the outer padded key, copied for every message (PBKDF2 runs thousands). */
typedef struct hlcp_hmac_pre_st {
    hlcHMACCtx inner;
    hlcHMACCtx outer;
    uint64_t key_len;
} hlcp_hmac_pre_t;

hlcStatus_t hlcp_hmac_pre_init(hlcp_hmac_pre_t *pre, const binstr_t *key, uint32_t alg);
/* HMAC over d1 followed by d2 (null: nothing) into out; work is scratch that
 * the caller wipes with hlcp_hmac_wipe (and the pre's key_len) when done. */
hlcStatus_t hlcp_hmac_pre_run(const hlcp_hmac_pre_t *pre, hlcHMACCtx *work, const binstr_t *d1, const binstr_t *d2,
                              uint8_t *out);
void hlcp_hmac_pre_wipe(hlcp_hmac_pre_t *pre);

HLC_END_DECLS

#endif
