// Start-up of libhlcrypt and OpenSSL, integrity checksums, additional seeds,
// public keys of GOST private keys, and the check that a key container's key
// belongs to a certificate.
#pragma once

#include "crypto/pkey_container.h"
#include "crypto/x509cert.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <hlcrypt/hlc_binstr.h>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto {

// The error category of crypto and verification codes; its messages are empty.
class V4PROTO_API Category : public boost::system::error_category {
public:
    const char *name() const noexcept override;
    std::string message(int code) const override;
};
V4PROTO_API extern const Category category;

// libhlcrypt, OpenSSL and the random bridge, once per process; stops the
// process when libhlcrypt cannot start.
V4PROTO_API void init();
V4PROTO_API void deinit();

// Points b at s (length strlen(s)).
V4PROTO_API void binstr_cstr(binstr_t *b, const char *s);
// The integrity checksum of the bytes (1024-byte blocks).
V4PROTO_API uint32_t calcCSumm(const std::vector<uint8_t> &data);
// The same of a whole file; 0xFFFFFFFF when it cannot be opened.
V4PROTO_API uint32_t calcCSumm(const std::string &path);
// The 32 raw bytes of the GOST R 34.11-2012-256 digest of s.
V4PROTO_API std::string getAnonimTlsSeedPass(const std::string &s);
// A 40-byte additional seed from the current seed and two 64-byte values of
// the connection random source, which is reseeded with curSeed first.
V4PROTO_API bool getAdditionalSeed(const V4SecContainer &curSeed, V4SecContainer &out);
// The public key (64 or 128 bytes, x then y, little-endian) of a 32-byte
// (CryptoPro A) or 64-byte (TC26 512 A) private key.
V4PROTO_API bool generateKeyPair(V4PKey &privateKey, V4SecContainer &publicKey);
V4PROTO_API bool checkPkeyBelongCert(const std::shared_ptr<pkeyContainer> &container,
                                     const std::shared_ptr<x509Cert> &cert, const V4SecContainer &password);

} // namespace crypto

// Removes every occurrence of what (never empty) from s, searching on from
// the place of each removal.
V4PROTO_API void eraseAll(std::string &s, const std::string &what);
