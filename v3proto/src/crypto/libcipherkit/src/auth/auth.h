// The mutual authentication engine of the older protocol: the client random,
// the signed ephemeral DH value, the transit-key unwrap, the common key, the
// running handshake hashes, the validation values and the frame key
// material.
#pragma once

#include "auth/iki.h"
#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "cipherkit_export.h"
#include "core/crypto.h"
#include "proto_version.h"
#include "random/random_wrapper.h"

#include <boost/shared_ptr.hpp>

#include <sys/types.h>

#include <cstdint>

// The CryptoAPI blob header of a GOST R 34.10-2001 public key and its
// parameter set: the first 36 bytes of the DH value.
extern "C" CIPHERKIT_API const uint8_t DHkey_header[36];
// The expected header (16 bytes) and trailer (11 bytes) of the TransitKey
// record.
extern "C" CIPHERKIT_API const uint8_t tkey_header[16];
extern "C" CIPHERKIT_API const uint8_t tkey_tail[11];

namespace CIPHERKIT {

// The older protocol's pseudo-random function: A = HMAC(K, seed), block 1 =
// HMAC(K, A || seed), block n+1 = HMAC(K, block n || seed).
CIPHERKIT_API bool PRF_GOST(const void *key, u_int keyLen, const void *seed, u_int seedLen,
                            V3Proto::ProtoVersion version, void *out, u_int outLen);

// The GOST 28147-89 imitation value with an initial vector over 32 bytes:
// the low 32 bits (first four bytes) of the 8-byte insert.
CIPHERKIT_API uint32_t calculate_mac(const void *data32, const void *iv8, const Crypto::KeyP &key);

// The CryptoPro key wrap (RFC 4357): diversifies the 32-byte KEK with the
// UKM, decrypts the wrapped key and checks its 4-byte MAC. False on a MAC
// mismatch.
CIPHERKIT_API bool unwrapCryptoPro(const uint8_t *kek, const uint8_t *ukm, const uint8_t *wrapped32,
                                   const uint8_t *mac4, uint8_t *out32);

class CIPHERKIT_API Auth : public Crypto::Random::GostSBox {
public:
    Auth();
    ~Auth();
    Auth(const Auth &) = delete;
    Auth &operator=(const Auth &) = delete;

    bool Init(const InitialKeyInfo &info, const SecContainer &password, MaskedSecContainer<40> &seed,
              V3Proto::ProtoVersion version);
    void Destroy();
    void GenerateClientRandom(SecContainer *out);
    void SetServerRandom(const SecContainer &random);
    int SetServerCertchain(const SecContainer &chain);
    int VerifyServerCertchain();
    int CreateDH(SecContainer *dhValue, SecContainer *signature);
    int CreateValidationValue(SecContainer *out);
    int CheckValidationValue(const SecContainer &commonKey, const SecContainer &transitKey,
                             const SecContainer &serverValue);
    bool GenerateKI(MutualKeyInfo *ki);
    void Decode(SecContainer *data);
    int CalcHash(const void *data, int len);

    FixedSecContainer<32> clientRandom;
    SecContainer serverRandom;
    FixedSecContainer<32> ephemeralKey;
    FixedSecContainer<96> commonKeyRecord;
    MaskedSecContainer<32> userKey;
    FixedSecContainer<32> transitKey;
    FixedSecContainer<32> commonKey;
    SecContainer serverChain;
    const InitialKeyInfo *keyInfo;
    uint8_t frameSbox[64];
    boost::shared_ptr<Crypto::Hash_Context> clientHash;
    boost::shared_ptr<Crypto::Hash_Context> serverHash;
    bool serverHashClosed;
    bool clientHashClosed;
    V3Proto::ProtoVersion version;
};

// A hash context of the handshake for the version: GOST R 34.11-2012-256 for
// version 1, GOST R 34.11-94 (CryptoPro) for versions 0 and 2.
CIPHERKIT_API boost::shared_ptr<Crypto::Hash_Context> createVersionHash(V3Proto::ProtoVersion version);

} // namespace CIPHERKIT
