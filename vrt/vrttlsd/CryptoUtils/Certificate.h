// The certificate value of the TLS service: a shared handle on one parsed
// X.509 certificate, with the loaders and the readings the service compares
// and shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto {
class x509Cert;
}
class V4SecContainer;
typedef struct x509_st X509;

namespace crypto_utils {

class Certificate {
public:
    // Empty: hasCertificate() is false and nothing else may be asked.
    Certificate();
    // DER, then PEM, then the first valid certificate of a PKCS#7 bundle;
    // throws utils::LogException<std::runtime_error> "Cannot load certificate
    // from data" when none of them holds one.
    explicit Certificate(const std::vector<char> &bytes);
    explicit Certificate(std::shared_ptr<crypto::x509Cert> certificate);

    // The whole file as the bytes constructor takes it. Throws
    // std::runtime_error when the file cannot be opened or read.
    static Certificate fromFile(const std::string &path);

    bool hasCertificate() const { return static_cast<bool>(_cert); }
    const std::shared_ptr<crypto::x509Cert> &x509Cert() const { return _cert; }

    // The same DER encoding; two empty certificates are equal.
    bool operator==(const Certificate &other) const;
    bool operator!=(const Certificate &other) const { return !(*this == other); }

    // Common names.
    std::string getSubjectName() const;
    std::string getIssuerName() const;
    // Two upper-case hex digits a byte, most significant first.
    std::string getSerialNumber() const;

    bool isExpired() const;
    bool isNotYetValid() const;
    // Seconds since the epoch, -1 when unreadable.
    int64_t validNotAfter() const;
    // notAfter as local "%d.%m.%Y".
    std::string getExpirationDate() const;

    const std::vector<char> &getDer() const;
    std::string getPem() const;
    // A new OpenSSL object from the DER bytes, owned by the caller; null
    // when they do not parse.
    X509 *getX509() const;

    bool isSelfSigned() const;
    bool isCA() const;
    std::string getSignatureAlgOID() const;
    std::string getPublicKeyAlgOID() const;
    std::vector<unsigned char> getPublicKeyParameters() const;
    bool getPublicKey(V4SecContainer &key) const;
    int getKeyParametersForP15Info(uint32_t &algorithm, uint32_t &parameters, uint32_t &keyUsage) const;
    std::vector<unsigned char> getAuthorityKeyId() const;
    std::vector<unsigned char> getSubjectKeyId() const;

    // Every bit of `mask` (OpenSSL's key-usage bits) is set.
    bool hasKeyUsage(uint32_t mask) const;
    bool hasExtendedKeyUsage(const std::string &oid) const;
    // In the certificate's order.
    std::vector<std::string> getCrlDistributionPoints() const;

private:
    std::shared_ptr<crypto::x509Cert> _cert;
};

// The common names of a parsed certificate, as the members give them.
std::string getSubjectName(const std::shared_ptr<crypto::x509Cert> &certificate);
std::string getIssuerName(const std::shared_ptr<crypto::x509Cert> &certificate);

} // namespace crypto_utils
