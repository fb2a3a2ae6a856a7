/* Block-cipher routine sets shared by the GOST 28147-89, Kuznyechik and Magma
 * code, and the mode words of the cipher contexts. */
#ifndef HLCRYPT_HLC_CIPHER_H
#define HLCRYPT_HLC_CIPHER_H

#include "hlc_defs.h"

HLC_BEGIN_DECLS

/* Mode words: one code space for the GOST R 34.12-2015 and GOST 28147-89 contexts. */
enum {
    HLC_MODE_MAC = 0x01000101,
    HLC_MODE_ECB = 0x01000102,
    HLC_MODE_CTR = 0x01000103,
    HLC_MODE_OFB = 0x01000104,
    HLC_MODE_CBC = 0x01000105,
    HLC_MODE_CFB = 0x01000106,
    HLC_MODE_CTR_ACPKM = 0x01000107,
    HLC_MODE_OMAC_ACPKM = 0x01000108
};

struct hlcpGost89Key_st;

/* GOST 28147-89 block routine: in, out (or data, state for the MAC step),
 * key record, S-box object (or its table area for the register-resident set). */
typedef void (*hlcpGost89BlockFn)(const uint8_t *in, uint8_t *out, const struct hlcpGost89Key_st *key,
                                  const void *sbox);
/* GOST R 34.12-2015 block routine: in, out, raw 32-byte key, S-box object
 * (Magma), round-key schedule (Kuznyechik). */
typedef void (*hlcpGost15BlockFn)(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                                  const uint8_t *schedule);
/* OMAC subkey derivation: in, out, last length, have-K1 flag. */
typedef void (*hlcpGost15MacFn)(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1);
typedef void (*hlcpBlockXorFn)(const uint8_t *a, const uint8_t *b, uint8_t *out);
typedef void (*hlcpBlockCopyFn)(const uint8_t *src, uint8_t *dst);
typedef void (*hlcpCipherHookFn)(void *ctx);

/* One slot holds the routine of either family; each family reads its own member. */
typedef union hlcpCipherBlockRoutine_u {
    hlcpGost89BlockFn gost89;
    hlcpGost15BlockFn gost15;
} hlcpCipherBlockRoutine_t;

typedef union hlcpCipherMacRoutine_u {
    hlcpGost89BlockFn gost89;
    hlcpGost15MacFn gost15;
} hlcpCipherMacRoutine_t;

/* Constant routine-set descriptor of a block cipher. Field order is interface. */
typedef struct hlcpCipherAlg_st {
    uint64_t lanes;
    uint64_t block_bytes;
    hlcpCipherHookFn after_attach;
    hlcpCipherHookFn after_wipe;
    hlcpCipherHookFn after_key_load;
    hlcpCipherHookFn before_wipe;
    hlcpCipherMacRoutine_t mac_block;
    hlcpCipherBlockRoutine_t encrypt_block;
    hlcpCipherBlockRoutine_t decrypt_block;
    hlcpBlockXorFn xor_block;
    hlcpBlockCopyFn copy_block;
} hlcpCipherAlg_t;

HLC_END_DECLS

#endif
