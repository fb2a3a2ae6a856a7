/* Internal declarations of the GOST 28147-89 module. */
#ifndef HLCRYPT_CIPHER_GOST89_INTERNAL_H
#define HLCRYPT_CIPHER_GOST89_INTERNAL_H

#include "../base/internal.h"
#include "hlcrypt/hlc_gost89.h"

HLC_BEGIN_DECLS

hlcStatus_t gost89_sbox_init(void);
void gost89_sbox_cleanup(void);
hlcStatus_t gost89_arch_init(hlcpInstance_t *inst);
hlcStatus_t gost89_arch_init_sbox(hlcpGost89Sbox_t *object);
void gost89_arch_cleanup(hlcpInstance_t *inst);

/* Encrypts `blocks` consecutive blocks under one key record over an S-box
 * object's table area, several at a time (in and out may be the same). */
void gost89_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const hlcpGost89Key_t *key,
                           const void *tables);

/* CFB-encrypts `blocks` whole blocks with the 8-byte feedback register reg
 * (in and out may be the same); reg is left holding the last ciphertext. */
void gost89_cfb_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, uint8_t *reg,
                               const hlcpGost89Key_t *key, const void *tables);

/* The register-resident single-block set that start-up selects. */
extern const hlcpCipherAlg_t hlcpGost89AlgG1alu;

HLC_END_DECLS

#endif
