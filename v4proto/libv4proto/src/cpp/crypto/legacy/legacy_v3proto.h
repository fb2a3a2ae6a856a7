// libv4proto's own GOST layer: masked GOST 28147-89 keys with their ECB, CFB,
// CBC and imitation-insert contexts, GOST R 34.11-94 and 34.11-2012 hash
// contexts, a signature context that verifies and agrees keys, PBKDF2 and the
// 120-byte stored private-key record. The code is the one libcipherkit
// compiles as well; libv4proto compiles it here under the name legacyV3proto
// and never links libcipherkit.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>

#define GOSTLAYER_DECL_NS legacyV3proto
#define GOSTLAYER_DECL_IMPL_NS legacyV3proto
#define GOSTLAYER_DECL_API V4PROTO_API
#define GOSTLAYER_DECL_PROTO_VERSION 0
#include "gostlayer_iface.inc"
#include "gostlayer_impl.inc"
#undef GOSTLAYER_DECL_NS
#undef GOSTLAYER_DECL_IMPL_NS
#undef GOSTLAYER_DECL_API
#undef GOSTLAYER_DECL_PROTO_VERSION

namespace legacyV3proto {

#include "stored_private_key.inc"

// The salt length of the stored record.
constexpr size_t salt_size = 32;

// PBKDF2 with HMAC GOST R 34.11-2012-512, always 2000 iterations and 32 bytes
// out (the two integers are not used). The salt must be 8 to 32 bytes. On
// success `out` holds the 32 derived bytes.
V4PROTO_API bool generatePBKDF2(const V4SecContainer &password, const uint8_t *salt, size_t saltLen, int iterations,
                                int keyLength, V4SecContainer &out);

// The imit of len plain bytes (a multiple of 8) into imitOut, then CFB
// encryption in place under the 32-byte key (S-box 0) from the 8-byte IV.
V4PROTO_API bool encryptData(const uint8_t *key, const uint8_t *iv, uint8_t *imitOut, uint8_t *data, size_t len);
// CFB decryption in place, then true when the imit of the result equals
// `imit`. The data are decrypted either way.
V4PROTO_API bool decryptData(const uint8_t *key, const uint8_t *iv, const uint8_t *imit, uint8_t *data, size_t len);

// Seals a 32-byte key and a 40-byte seed under the password with the
// caller's 32-byte salt. `record` is written only on success.
V4PROTO_API bool encryptRas3Key(const V4PKey &key, const V4PSeed &seed, StoredPrivateKey *record,
                                const V4SecContainer &password, const V4SecContainer &salt);
// Opens both parts and checks their imits; the outputs are assigned only when
// both open.
V4PROTO_API bool decryptRas3Key(const StoredPrivateKey &record, V4MaskedSecContainer *key,
                                V4MaskedSecContainer *seed, const V4SecContainer &password);

} // namespace legacyV3proto
