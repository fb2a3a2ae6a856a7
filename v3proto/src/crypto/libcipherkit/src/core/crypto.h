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

namespace Crypto {

constexpr size_t keysize = 32;

// The GOST 28147-89 substitution table of a key.
enum StandartSbox : int32_t {
    SboxHashCryptoPro = 0, // GOST R 34.11-94 CryptoPro parameters (RFC 4357)
    SboxTest = 1,          // GOST 28147-89 test parameters
    SboxCryptoProA = 2,    // GOST 28147-89 CryptoPro-A (RFC 4357)
    SboxNotChosen = 3      // every new key; no context accepts it
};

class CIPHERKIT_API Key {
public:
    virtual void dump_masked(void *key, void *mask) const = 0;
    virtual void dump_unmasked(void *out) const = 0;
    virtual void set_sbox(StandartSbox sbox) = 0;
    virtual ~Key();
};
typedef boost::shared_ptr<Key> KeyP;

class CIPHERKIT_API ECB_Context {
public:
    virtual void encrypt(const void *in, void *out, size_t len) = 0;
    virtual void decrypt(const void *in, void *out, size_t len) = 0;
    virtual void update_key(KeyP key) = 0;
    virtual ~ECB_Context();
};

class CIPHERKIT_API CFB_Context {
public:
    virtual void encrypt(const void *in, void *out, size_t len) = 0;
    virtual void decrypt(const void *in, void *out, size_t len) = 0;
    virtual void update_key_iv(KeyP key, const void *iv, size_t iv_len) = 0;
    virtual ~CFB_Context();
};

class CIPHERKIT_API CBC_Context {
public:
    virtual void encrypt(const void *in, void *out, size_t len) = 0;
    virtual void decrypt(const void *in, void *out, size_t len) = 0;
    virtual void update_key_iv(KeyP key, const void *iv, size_t iv_len) = 0;
    virtual ~CBC_Context();
};

class CIPHERKIT_API Imit_Context {
public:
    // len must be a multiple of 8; the int is ignored.
    virtual void imit(const void *data, size_t len, int) = 0;
    // The 8-byte imitation insert in memory order.
    virtual uint64_t result() = 0;
    virtual void result(void *out) = 0;
    virtual ~Imit_Context();
};

CIPHERKIT_API KeyP load_key(const void *key);
CIPHERKIT_API KeyP load_key(const void *key, const void *mask, int maskingAlg);
CIPHERKIT_API boost::shared_ptr<ECB_Context> create_ecb_context(const KeyP &key);
CIPHERKIT_API boost::shared_ptr<CFB_Context> create_cfb_context(const KeyP &key, const void *iv);
CIPHERKIT_API boost::shared_ptr<CBC_Context> create_cbc_context(const KeyP &key, const void *iv);
CIPHERKIT_API boost::shared_ptr<Imit_Context> create_imit_context(const KeyP &key);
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

class CIPHERKIT_API Hash_Context {
public:
    virtual bool hash(const void *data, size_t len) = 0;
    virtual const uint8_t *result() = 0;
    virtual ~Hash_Context();
};

class CIPHERKIT_API HMAC_Context {
public:
    virtual bool hash(const void *data, size_t len) = 0;
    virtual const uint8_t *result() = 0;
    virtual ~HMAC_Context();
};

class CIPHERKIT_API Sig_Context {
public:
    virtual bool sign(const uint8_t *privateKey, boost::shared_ptr<Hash_Context> &hash, uint8_t *signature) = 0;
    virtual int check(const uint8_t *publicKey, boost::shared_ptr<Hash_Context> &hash,
                      const uint8_t *signature) = 0;
    virtual KeyP make_key(const uint8_t *peerPublicKey, const uint8_t *privateKey, const uint8_t *ukm) = 0;
    virtual bool generate_key_pair(uint8_t *publicKey, const uint8_t *privateKey) = 0;
    virtual void setProtoVer(V3Proto::ProtoVersion version) = 0;
    virtual ~Sig_Context();
};

CIPHERKIT_API boost::shared_ptr<Hash_Context> create_hash_context(StandartSbox sbox);
CIPHERKIT_API boost::shared_ptr<Hash_Context> create_hash_12_context(unsigned long bits);
CIPHERKIT_API boost::shared_ptr<Hash_Context> create_compat_hash_context();
CIPHERKIT_API boost::shared_ptr<HMAC_Context> create_hmac_context(const void *key, size_t keyLen, StandartSbox sbox,
                                                                  HashFunctionType type);
CIPHERKIT_API boost::shared_ptr<Sig_Context> create_sig_context();

} // namespace Crypto
