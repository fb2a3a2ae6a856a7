/* HMAC over the GOST R 34.11 hashes and the pseudo-random functions of
 * R 50.1.113-2016 (TLS PRF, IPsec KEYMAT, IPsec prf+). */
#ifndef HLCRYPT_HLC_HMAC_H
#define HLCRYPT_HLC_HMAC_H

#include "hlc_defs.h"
#include "hlc_binstr.h"
#include "hlc_genkey.h"
#include "hlc_hash.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* Algorithm words. */
#define HLC_HMAC_GOST94 0x02010101u
#define HLC_HMAC_GOST2012_256 0x02010102u
#define HLC_HMAC_GOST2012_512 0x02010103u

struct hlcHMACCtx_st;

/* Binds the HMAC interface to one hash. Field order is interface. */
typedef struct hlcpHmacOps_st {
    uint64_t out_len;   /* digest length */
    uint64_t block_len; /* hash block length */
    hlcStatus_t (*init)(struct hlcHMACCtx_st *ctx, const binstr_t *key);
    hlcStatus_t (*update)(struct hlcHMACCtx_st *ctx, const binstr_t *data);
    hlcStatus_t (*final)(struct hlcHMACCtx_st *ctx, uint8_t *out);
} hlcpHmacOps_t;

/* Caller-allocated. The hash context keeps the padded key in its hmac_key. */
typedef struct hlcHMACCtx_st {
    union {
        hlcGostHash2012Ctx h2012;
        hlcGostHash94Ctx h94;
    } hash;
    const hlcpHmacOps_t *ops;
} hlcHMACCtx;

HLC_API extern const hlcpHmacOps_t hlcpHmacOpsGost94;
HLC_API extern const hlcpHmacOps_t hlcpHmacOpsGost2012_256;
HLC_API extern const hlcpHmacOps_t hlcpHmacOpsGost2012_512;
HLC_API extern const uint8_t hlcpHMACIPadding[64];
HLC_API extern const uint8_t hlcpHMACOPadding[64];

/* Clears ctx, selects the hash by alg (5 for an unknown word) and sets up the
 * key; a refused key set-up is returned and leaves the context unusable. */
HLC_API hlcStatus_t hlcHMACInit(hlcHMACCtx *ctx, const binstr_t *key, uint32_t alg);
HLC_API hlcStatus_t hlcpHMACInit(hlcHMACCtx *ctx, const binstr_t *key, uint32_t alg);
HLC_API hlcStatus_t hlcHMACUpdate(hlcHMACCtx *ctx, const binstr_t *data);
HLC_API hlcStatus_t hlcpHMACUpdate(hlcHMACCtx *ctx, const binstr_t *data);
/* Writes ops->out_len bytes. */
HLC_API hlcStatus_t hlcHMACFinalize(hlcHMACCtx *ctx, uint8_t *out);
HLC_API hlcStatus_t hlcpHMACFinalize(hlcHMACCtx *ctx, uint8_t *out);

/* One-shot HMACs: out (32, 64 and 32 bytes), key, message. */
HLC_API hlcStatus_t hlcGostHmac2012_256(uint8_t *out, const binstr_t *key, const binstr_t *msg);
HLC_API hlcStatus_t hlcpGostHmac2012_256(uint8_t *out, const binstr_t *key, const binstr_t *msg);
HLC_API hlcStatus_t hlcGostHmac2012_512(uint8_t *out, const binstr_t *key, const binstr_t *msg);
HLC_API hlcStatus_t hlcpGostHmac2012_512(uint8_t *out, const binstr_t *key, const binstr_t *msg);
HLC_API hlcStatus_t hlcGostHmac94(uint8_t *out, const binstr_t *key, const binstr_t *msg);
HLC_API hlcStatus_t hlcpGostHmac94(uint8_t *out, const binstr_t *key, const binstr_t *msg);
/* One-shot HMAC-Streebog with a 32- or 64-byte result. */
HLC_API hlcStatus_t hmac2012_example(const uint8_t *msg, uint64_t msg_len, const uint8_t *key, uint64_t key_len,
                                     uint8_t *out, uint64_t out_len);

/* Pseudo-random functions; alg is HLC_HMAC_GOST2012_256 or _512. */
HLC_API hlcStatus_t hlcPRFTLS(const genkey_t *secret, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                              uint64_t seed_len, uint32_t alg, uint64_t out_len, uint8_t *out);
HLC_API hlcStatus_t hlcpPRFTLS(const genkey_t *secret, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                               uint64_t seed_len, uint32_t alg, uint64_t out_len, uint8_t *out);
HLC_API hlcStatus_t hlcPRFIPsecKeyMat(const genkey_t *secret, const binstr_t *seed, uint32_t alg, uint64_t out_len,
                                      uint8_t *out);
HLC_API hlcStatus_t hlcpPRFIPsecKeyMat(const genkey_t *secret, const binstr_t *seed, uint32_t alg, uint64_t out_len,
                                       uint8_t *out);
HLC_API hlcStatus_t hlcPRFIPsecPrfPlus(const genkey_t *secret, const binstr_t *seed, uint32_t alg, uint64_t out_len,
                                       uint8_t *out);
HLC_API hlcStatus_t hlcpPRFIPsecPrfPlus(const genkey_t *secret, const binstr_t *seed, uint32_t alg, uint64_t out_len,
                                        uint8_t *out);

HLC_API hlcStatus_t hmac94_self_test(hlcpInstance_t *inst);
HLC_API hlcStatus_t hmac2012_self_test(hlcpInstance_t *inst);
HLC_API hlcStatus_t prf_self_test(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
