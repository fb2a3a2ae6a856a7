/* Internal interface between the GOST R 34.12-2015 ciphers and the
 * GOST R 34.13-2015 context: whole-run routines that keep the prepared key
 * in registers across many blocks. */
#ifndef HLCRYPT_CIPHER_GOST15_INTERNAL_H
#define HLCRYPT_CIPHER_GOST15_INTERNAL_H

#include <stddef.h>

#include "../base/internal.h"
#include "hlcrypt/hlc_gost15.h"

HLC_BEGIN_DECLS

/* Each routine takes the raw key (Magma), the S-box object (Magma) and the
 * schedule (Kuznyechik) like the one-block routines, and nb whole blocks;
 * in and out may be the same buffer. */
typedef struct gost15_bulk_st {
    void (*ecb)(const uint8_t *key, const void *sbox, const uint8_t *sched, int decrypt, const uint8_t *in,
                uint8_t *out, size_t nb);
    /* ctr: the n-byte counter block, advanced by nb. */
    void (*ctr)(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *ctr, const uint8_t *in,
                uint8_t *out, size_t nb);
    /* chain: the n-byte chaining block, left at the last ciphertext block. */
    void (*cbc_enc)(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *chain, const uint8_t *in,
                    uint8_t *out, size_t nb);
    void (*cbc_dec)(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *chain, const uint8_t *in,
                    uint8_t *out, size_t nb);
    /* state = E(in XOR state) block after block. */
    void (*mac)(const uint8_t *key, const void *sbox, const uint8_t *sched, uint8_t *state, const uint8_t *in,
                size_t nb);
} gost15_bulk_t;

/* OMAC subkey step over an n-byte big-endian block with constant rb. */
void gost15_dbl_block(const uint8_t *in, uint8_t *out, size_t n, uint8_t rb);
void gost15_mac_subkey(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1, size_t n, uint8_t rb);

extern const gost15_bulk_t gost15_kzn_bulk;
extern const gost15_bulk_t gost15_magma_bulk;

enum gost15_dir { GOST15_ENC, GOST15_DEC, GOST15_MAC };

/* Per-call state of OMAC-ACPKM: the master key at its current conversion
 * and the section key, K1 and schedule of the current message section. */
typedef struct gost15_section_st {
    uint8_t master[32];
    uint64_t master_c;
    uint8_t key[32];
    uint8_t k1[16];
    uint8_t sched[160];
} gost15_section_t;

static inline int gost15_is_mac_mode(uint32_t m) { return m == HLC_MODE_MAC || m == HLC_MODE_OMAC_ACPKM; }
static inline int gost15_is_ctr_mode(uint32_t m) { return m == HLC_MODE_CTR || m == HLC_MODE_CTR_ACPKM; }

/* The call skeleton shared by the cipher and MAC entries. */
hlcStatus_t gost15_run_call(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count, enum gost15_dir dir);
/* Bind items without the checks, unmask the keys, and the reverse. */
hlcStatus_t gost15_attach_for_final(hlcGost15Ctx *ctx, hlcGost15Vio_t *item);
void gost15_detach(hlcGost15Ctx *ctx);
void gost15_build_schedule(hlcGost15Ctx *ctx, int decrypt);
void gost15_wipe_schedule(hlcGost15Ctx *ctx);
void gost15_clear_buffers(hlcGost15Ctx *ctx);
/* The per-block path of the block loop (fetch, rule, store) for one lane. */
hlcStatus_t gost15_process(hlcGost15Ctx *ctx, enum gost15_dir dir, gost15_section_t *sec);
/* K := E_K(D) with D = 0x80..0x9F (ACPKM key conversion). */
void gost15_acpkm_convert(const hlcGost15Ctx *ctx, uint8_t key[32]);
hlcStatus_t gost15_omac_acpkm_final(hlcGost15Ctx *ctx, uint8_t *out);
hlcStatus_t gost15_omac_acpkm_draw(hlcGost15Ctx *ctx, gost15_section_t *sec, uint64_t i);
void gost15_unload_keys(hlcGost15Ctx *ctx);

HLC_END_DECLS

#endif
