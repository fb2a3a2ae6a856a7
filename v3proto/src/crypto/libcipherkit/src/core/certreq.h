// GOST PKCS#10 certification requests of the older protocol.
#pragma once

#include "auth/scontainer.h"
#include "cipherkit_export.h"
#include "core/x509cert.h"

#include <hlcrypt/hlc_binstr.h>

#include <cstdint>
#include <map>
#include <string>

namespace Crypto {

// The keys of the printable values written to `out`.
enum CertRequestPrintable : unsigned int {
    ReqPublicKey = 0,
    ReqDigest = 1,
    ReqSignature = 2,
    ReqKeyAlgorithm = 3,
    ReqSignatureAlgorithm = 4,
    ReqDigestAlgorithm = 5
};

// A signed request for the key pair: alg 1 id-hlcsp-gost3410-2001-key, 2
// id-hlcsp-gost3410-2012-key, 3 id-GostR3410-2001. The process generator must
// already be running (signing needs it); the 40-byte seed is the one stored
// with the key and is not installed again. An empty buffer on failure.
CIPHERKIT_API shared_membuf make_cert_request(const std::map<unsigned int, std::string> &subject, int alg,
                                              const uint8_t *publicKey, const uint8_t *privateKey,
                                              std::map<unsigned int, SecContainer> &out, std::string seed);

} // namespace Crypto

// Points b at s without copying; the length is strlen(s).
CIPHERKIT_API void binstr_cstr(binstr_t *b, const char *s);
