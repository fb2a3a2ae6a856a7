/* Internal helpers of the key derivation and transport module. */
#ifndef HLCRYPT_KDF_INTERNAL_H
#define HLCRYPT_KDF_INTERNAL_H

#include "base/internal.h"
#include "hlcrypt/hlc_gost89ctx.h"
#include "hlcrypt/hlc_gost15.h"
#include "hlcrypt/hlc_hmac.h"
#include "hlcrypt/hlc_kdf.h"

HLC_BEGIN_DECLS

#define KDF_KEY_LEN 32u

/* Allocates a holder of len bytes of the given kind, fills its mask from the
 * secure-wipe generator and loads plain (may be null: left zero) masked. */
hlcStatus_t kdf_holder_new(genkey_t *g, const uint8_t *plain, uint64_t len, int32_t kind);

/* GOST 28147-89 with parameter set Z, one call each: the MAC (8-byte value)
 * with the given initial state, ECB over whole blocks, CFB encryption. */
hlcStatus_t kdf_gost89_mac(const genkey_t *key, const uint8_t *iv, const uint8_t *data, uint64_t len,
                           uint8_t mac[8]);
hlcStatus_t kdf_gost89_ecb(const genkey_t *key, const uint8_t *in, uint8_t *out, uint64_t len, int decrypt);
hlcStatus_t kdf_gost89_cfb_encrypt(const genkey_t *key, const uint8_t *iv, const uint8_t *in, uint8_t *out,
                                   uint64_t len);

/* Point checks of the key agreement: 0 when pub (2n little-endian bytes,
 * x then y) is a point of the curve other than (0, 0) with coordinates below p. */
hlcStatus_t kdf_check_peer_point(const uint8_t *pub, const sign2012_par_t *params);

/* Constant-time comparison: 0 when equal. */
int kdf_memdiff(const uint8_t *a, const uint8_t *b, uint64_t n);

HLC_END_DECLS

#endif
