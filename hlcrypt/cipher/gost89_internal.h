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

/* The register-resident single-block set that start-up selects. */
extern const hlcpCipherAlg_t hlcpGost89AlgG1alu;

HLC_END_DECLS

#endif
