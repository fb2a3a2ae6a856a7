// The provider utilities of the older protocol: certificate and CRL
// descriptions, chain checks, base64, the NTLM2 session response, key
// container conversion, signature checks and the integrity checksum.
#pragma once

#include "cipherkit_export.h"
#include "crypto/cryptofactory.h"

#include <string>
#include <vector>

class CIPHERKIT_API Utils : public V3Proto::Utils {
public:
    bool getCrlInfo(const std::string &crl, V3Proto::CrlInfo *info) override;
    std::string getX509CertDescription(const char *der, size_t len) const override;
    std::vector<std::string> getPkcs7ChainDescription(const char *data, size_t len) const override;
    void splitServerChain(const char *data, size_t len, std::string &rootCert, std::string &rootCertHash,
                          std::vector<std::string> &otherCerts) const override;
    std::string base64_encode(const unsigned char *data, size_t len) override;
    std::string base64_decode(const std::string &text) override;
    void getNTLM2SessionResponse(const std::string &password, const unsigned char *serverChallenge,
                                 size_t challengeLen, std::string &lmResponse, std::string &ntResponse) override;
    void convertKeyConteiner(V3Proto::KeyContainer::Observer &observer,
                             const V3Proto::KeyContainer::Info &info) override;
    bool checkSignature(const std::vector<char> &data, const std::string &signatureHex) override;
    bool getX509CertDescription(const unsigned char *der, size_t len, std::string &commonName, std::string &country,
                                std::string &locality, std::string &stateOrProvince, std::string &organization,
                                std::string &organizationalUnit, std::string &description, std::string &email,
                                unsigned *validTo, unsigned *validFrom, V3Proto::ProtoVersion *version) const override;
    bool decryptKnoxKey(const std::string &data, const std::string &key, std::string &out) override;
    uint32_t generateCheckSum(const char *prefix, size_t prefixLen, const void *data, size_t dataLen,
                              size_t stride) override;
    int verifyServerChain(const std::string &serverChain, const std::vector<std::string> &roots,
                          const std::string &crl) override;
    int verifyPkcs7CaCert(const std::string &first, const std::string &second) override;
    int verifyBinaryChain(const std::string &pkcs7, const std::vector<std::string> &certs) override;
    int verifyUserCertOnRootCert(const std::string &userCert, const std::vector<std::string> &roots) override;
    void calc_resp(const unsigned char *keys21, const unsigned char *challenge8, unsigned char *out24) override;
    std::string getPublicKeyFromReq(const std::string &request) override;
    std::string getPublicKeyFromCert(const std::string &der) override;
};

namespace CIPHERKIT {

// Whitespace-separated hexadecimal numbers up to the first thing that is not
// one; the low byte of each is appended to out.
CIPHERKIT_API void bytesFromHexString(const std::string &text, std::vector<unsigned char> &out);
// Each byte as two upper-case hexadecimal digits and a space.
CIPHERKIT_API std::string bytesToHexString(const unsigned char *data, size_t n);
// A GOST R 34.10 signature (hexadecimal text) of the GOST R 34.11-94 hash of
// data, checked against publicKey (64 bytes) or the built-in key.
CIPHERKIT_API bool check_signature(const std::vector<char> &data, const std::string &signatureHex,
                                   const unsigned char *publicKey);
CIPHERKIT_API bool check_signature(const std::vector<char> &data, const std::string &signatureHex);

} // namespace CIPHERKIT
