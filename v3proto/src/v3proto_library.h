// The start and stop of libv3proto, its shared log, and thin wrappers that
// give callers without crypto code of their own the random source, the
// integrity checksum and the certificate and key utilities of the crypto
// provider. The wrappers add no checks: results come unchanged from the
// provider.
#pragma once

#include "crypto/cryptofactory.h"
#include "v3proto_export.h"
#include "v3proto_random.h"
#include "v3proto_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace V3Proto {

// Starts the crypto provider (counted: each call needs a deinitialize).
V3PROTO_API bool initialize();
// Copies the caller's table into the library's, then initialize().
V3PROTO_API bool initialize(const PlatformSetup &setup);
V3PROTO_API void deinitialize();
// The library's table: all zero until initialize(PlatformSetup).
V3PROTO_API const PlatformSetup &platformSetup();
// Every log line of the process goes to the callback from now on. The
// shared log must exist (a client or initialize() makes it).
V3PROTO_API void setLogCallback(void (*callback)(const char *line));

// The library-wide random source of the crypto provider.
namespace Random {
V3PROTO_API bool isReady();
V3PROTO_API bool setCustomSeed(const unsigned char *seed, std::string *nextSeed);
V3PROTO_API bool generate(unsigned char *buffer, size_t len, std::string *nextSeed);
V3PROTO_API int revokeLastEntropy();
V3PROTO_API void revokeAllEntropy();
V3PROTO_API int getReadyPercent();
V3PROTO_API AddEntropyResult addEntropy(const std::vector<Entropy> &items, std::string *nextSeed);
V3PROTO_API size_t getSeedSize();
} // namespace Random

namespace CheckSum {
// The integrity checksum of the crypto core.
V3PROTO_API uint32_t generate(const char *prefix, size_t prefixLen, const void *data, size_t dataLen,
                              size_t stride);
} // namespace CheckSum

// Each asks the provider for a fresh utilities object, calls one operation
// and frees the object again, on exceptions too. With `fake` set the two
// descriptions are fixed texts and the provider is not asked.
V3PROTO_API std::string getX509CertDescription(const char *der, size_t len, bool fake);
V3PROTO_API std::vector<std::string> getPkcs7ChainDescription(const char *data, size_t len, bool fake);
V3PROTO_API VerifyCertResult verifyServerChain(const std::string &serverChain, const std::vector<std::string> &roots,
                                               const std::string &crl);
V3PROTO_API VerifyCertResult verifyBinaryChain(const std::string &pkcs7, const std::vector<std::string> &certs);
V3PROTO_API VerifyCertResult verifyPkcs7CaCert(const std::string &first, const std::string &second);
V3PROTO_API VerifyCertResult verifyUserCertOnRootCert(const std::string &userCert,
                                                      const std::vector<std::string> &roots);
V3PROTO_API int getCrlInfo(const std::string &crl, CrlInfo *info);
V3PROTO_API std::string getPublicKeyFromReq(const std::string &request);
V3PROTO_API std::string getPublicKeyFromCert(const std::string &cert);
V3PROTO_API int getX509CertDescription(const unsigned char *der, size_t len, std::string &commonName,
                                       std::string &country, std::string &locality, std::string &stateOrProvince,
                                       std::string &organization, std::string &organizationalUnit,
                                       std::string &description, std::string &email, unsigned *validTo,
                                       unsigned *validFrom, ProtoVersion *version);
V3PROTO_API void convertKeyContainer(KeyContainer::Observer &observer, const KeyContainer::Info &info);
V3PROTO_API int checkSignature(const std::vector<char> &data, const std::string &signatureHex);
V3PROTO_API void generateCertRequest(CertRequest::Observer &observer, const CertRequest::Info &info);

namespace Knox {
V3PROTO_API int decrypKey(const std::string &data, const std::string &key, std::string &out);
} // namespace Knox

} // namespace V3Proto
