/* Internal interface of the MGM module. */
#ifndef HLCRYPT_CIPHER_MGM_INTERNAL_H
#define HLCRYPT_CIPHER_MGM_INTERNAL_H

#include <stddef.h>

#include "gost15_internal.h"
#include "hlcrypt/hlc_aead.h"

HLC_BEGIN_DECLS

/* mac ^= sum of h_i x c_i over nb blocks of n bytes (16 or 8). */
void mgm_mac_accumulate(uint64_t n, uint8_t *mac, const uint8_t *h, const uint8_t *c, size_t nb);
/* The shift-and-add multiplication, kept reachable so tests can hold the
 * carry-less form against it. */
void mgm_gf_portable(uint64_t n, uint8_t *out, const uint8_t *a, const uint8_t *b);

HLC_END_DECLS

#endif
