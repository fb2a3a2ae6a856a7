// Random fill: the weak grade from the system random device (masks, wipes,
// nonces) and the strong grade from libhlcrypt's GOST generator (key
// material, signature randomness, seeds).
#pragma once

#include "cipherkit_export.h"

#include <cstddef>
#include <cstdint>

class SecContainer;

// len bytes from "/dev/urandom"; the process stops when the device cannot be
// opened or read in full.
CIPHERKIT_API void system_random(uint8_t *buf, size_t len);

namespace Crypto {

CIPHERKIT_API void fill_random_weak(void *buf, size_t len);
// As fill_random_weak; the shared Log instance must exist.
CIPHERKIT_API void fill_mask_weak(void *buf, size_t len);
// len (at least 1) bytes from the GOST generator, which must be ready.
CIPHERKIT_API void fill_mask_strong(void *buf, size_t len);
// As fill_mask_strong; newSeed (when given) receives the generator's renewed
// 40-byte seed, or becomes empty when the seed was not renewed.
CIPHERKIT_API void fill_random_strong(void *buf, size_t len, SecContainer *newSeed);

} // namespace Crypto
