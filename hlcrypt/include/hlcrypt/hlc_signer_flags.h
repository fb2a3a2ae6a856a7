/* One-byte switches of the optimised GOST R 34.10 signer. */
#ifndef HLCRYPT_HLC_SIGNER_FLAGS_H
#define HLCRYPT_HLC_SIGNER_FLAGS_H

#include "hlc_defs.h"

#ifdef __cplusplus
namespace hlc {
namespace flags {
HLC_API extern uint8_t supported_build;
HLC_API extern uint8_t supported_asm;
HLC_API extern uint8_t precomp_sign;
HLC_API extern uint8_t precomp_verify;
} // namespace flags
} // namespace hlc
#endif

#endif
