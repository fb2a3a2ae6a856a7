// The Crypto interfaces of libcipherkit: GOST 28147-89 keys and cipher
// contexts, hash, HMAC and signature contexts, and the functions that create
// them. Objects are handed out through boost::shared_ptr; an empty pointer
// means failure where a function can fail.
#pragma once

#include "cipherkit_export.h"
#include "proto_version.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>

// Keys, contexts, hashes and the signature context: the GOST layer that
// libcipherkit shares with libv4proto, declared here in namespace Crypto.
#define GOSTLAYER_DECL_NS Crypto
#define GOSTLAYER_DECL_API CIPHERKIT_API
#define GOSTLAYER_DECL_PROTO_VERSION 1
#include "gostlayer_iface.inc"
#undef GOSTLAYER_DECL_NS
#undef GOSTLAYER_DECL_API
#undef GOSTLAYER_DECL_PROTO_VERSION

namespace Crypto {

CIPHERKIT_API int compare_keys(const KeyP &a, const KeyP &b);
CIPHERKIT_API KeyP make_derived_key(const KeyP &key, const void *iv, unsigned long number);
CIPHERKIT_API KeyP make_derived_key_kernel_clone(const KeyP &key, const void *iv, unsigned long number);

// ---- hashes, HMAC, signatures ----

enum HashFunctionType : int32_t {
    HashGost94 = 0,       // GOST R 34.11-94 with a StandartSbox
    HashGost2012_256 = 1, // GOST R 34.11-2012, 256-bit digest
    HashGost2012_512 = 2  // GOST R 34.11-2012, 512-bit digest
};

// The HMAC block size: 32 for types 0 and 1, 64 for type 2.
CIPHERKIT_API size_t GetHashBlockSize(HashFunctionType type);

class CIPHERKIT_API HMAC_Context {
public:
    virtual bool hash(const void *data, size_t len) = 0;
    virtual const uint8_t *result() = 0;
    virtual ~HMAC_Context();
};

CIPHERKIT_API boost::shared_ptr<Hash_Context> create_compat_hash_context();
CIPHERKIT_API boost::shared_ptr<HMAC_Context> create_hmac_context(const void *key, size_t keyLen, StandartSbox sbox,
                                                                  HashFunctionType type);

} // namespace Crypto
