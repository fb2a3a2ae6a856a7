/* The masked secret-key holder that every keyed function takes. */
#ifndef HLCRYPT_HLC_GENKEY_H
#define HLCRYPT_HLC_GENKEY_H

#include "hlc_binstr.h"

HLC_BEGIN_DECLS

enum { GENKEY_MASK_NONE = 0, GENKEY_MASK_XOR = 1, GENKEY_MASK_ADD = 2 };

#define GENKEY_GAP_LEN 4096u

/* One heap block: secret, then (for a masked kind) a 4096-byte gap and the
 * mask. The record does not say whether the secret is masked right now.
 * Field order is interface. */
typedef struct genkey_st {
    binstr_t secret;
    binstr_t gap;
    binstr_t mask;
    int32_t kind;
} genkey_t;

typedef struct genkey_pair_st {
    genkey_t key;
    binstr_t pub;
} genkey_pair_t;

HLC_API hlcStatus_t genkey_alloc(genkey_t *g, uint64_t len, int32_t kind);
/* Copies the holder's own length from secret (and mask); a source shorter
 * than that is refused with 12. */
HLC_API hlcStatus_t genkey_load(genkey_t *g, const binstr_t *secret, const binstr_t *mask);
HLC_API hlcStatus_t genkey_pair_sec_load(genkey_pair_t *pair, const binstr_t *secret, const binstr_t *mask);
HLC_API void genkey_mask(genkey_t *g);
HLC_API void genkey_unmask(genkey_t *g);
HLC_API void genkey_mask_to(const genkey_t *g, genkey_t *dst);
/* Writes the plain secret into dst's buffer; dst must hold the holder's
 * length: a shorter (or null) destination is refused with 12 (3). */
HLC_API hlcStatus_t genkey_unmask_to(const genkey_t *g, binstr_t *dst);
HLC_API void genkey_remask(genkey_t *g, const binstr_t *r);
HLC_API void genkey_wipe(genkey_t *g);
HLC_API void genkey_free(genkey_t *g);
HLC_API hlcStatus_t genkey_pair_alloc(genkey_pair_t *pair, uint64_t len, int32_t kind, uint64_t pub_len);
HLC_API void genkey_pair_free(genkey_pair_t *pair);
HLC_API void genkey_pair_wipe(genkey_pair_t *pair);

HLC_END_DECLS

#endif
