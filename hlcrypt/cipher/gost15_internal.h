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

HLC_END_DECLS

#endif
