// The product's X.509 certificate object over OpenSSL, and the flat record of
// distinguished-name fields.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace crypto {

struct V4PROTO_API Description {
    std::string commonName;
    std::string country;
    std::string locality;
    std::string stateOrProvince;
    std::string organization;
    std::string orgUnit;
    std::string spare;  // never filled here; consumers copy it along
    std::string email;
    std::string surname;
    std::string givenName;
    std::string title;
    std::string streetAddress;
    std::string SNILS;
    std::string OGRN;
    std::string INNLE;
    std::string INN;
    std::string OGRNIP;

    std::string toString() const;
};

class V4PROTO_API x509Cert {
public:
    struct details;

    x509Cert();
    // Takes ownership; throws std::runtime_error (and releases the
    // certificate) when its serial or SHA-1 digest cannot be had.
    explicit x509Cert(X509 *certificate);
    ~x509Cert();
    x509Cert(const x509Cert &) = delete;
    x509Cert &operator=(const x509Cert &) = delete;

    // An object loads one certificate in its life: on a loaded object these
    // return true only when the input is the same certificate.
    bool load(const std::vector<char> &bytes);
    bool loadDer(const std::vector<char> &der);
    bool loadPem(const std::vector<char> &text);

    bool isValid();
    const std::vector<char> &getDer();
    // A new reference (X509_free it) to the certificate decoded from
    // getDer(): what decoding getDer() again would give, without the
    // decoding; null when nothing was loaded from DER. For reading only.
    X509 *decodedDer();
    const std::string &getPem();
    const std::vector<unsigned char> &getFingerPrint();
    uint32_t getKeyUsage() const;
    uint32_t getExtendedKeyUsage() const;
    bool hasClientPurpose();
    bool hasServerPurpose();
    bool isCA() const;
    std::string getSignatureAlgOID() const;
    std::string getPublicKeyAlgOID() const;
    std::vector<unsigned char> getPublicKeyParameters() const;
    std::string getPublicKeyStrParameters() const;
    std::vector<unsigned char> getAuthorityKeyId() const;
    std::vector<unsigned char> getSubjectKeyId() const;
    // The SUBJECT name: what certificates issued by this one carry as issuer.
    X509_NAME *getRawIssuerName() const;
    std::vector<std::string> getExtendedUsageOID() const;

    const std::vector<char> &getSerial();
    bool info(Description &subject, Description &issuer);
    int getAlg();
    int getKeyAlg();
    int getKeyParamset();
    std::list<std::string> getCRLDistributionPoints();
    bool getPublicKey(V4SecContainer &key);
    // Whether `issuer`'s key verifies this certificate's signature. The
    // answer depends on the two sets of bytes alone and is remembered for
    // the certificates checked lately (a view of many certificates checks
    // the same CA certificates for every row).
    bool validateOn(const x509Cert &issuer);

    bool isSelfSigned();
    bool checkValidNotBefore();
    bool checkValidNotAfter();
    // Seconds since 1970-01-01 UTC; -1 when the time cannot be converted.
    int64_t validNotBefore();
    int64_t validNotAfter();

    int getKeyParametersForP15Info(uint32_t &algorithm, uint32_t &parameters, uint32_t &keyUsage);
    // Reads one length byte L at p and returns the L bytes after it; the
    // caller guarantees they are there.
    std::vector<unsigned char> parseNextParameter(const unsigned char *p) const;
    uint32_t paramVectorToType(const std::vector<unsigned char> &parameters) const;

    static bool add_ext(X509 *certificate, int nid, const char *value);
    // Self-signed RSA certificate of a local CA, signed with SHA-256.
    static bool generateCaCert(X509 **certificate, EVP_PKEY **key, const std::string &commonName, int bits,
                               int serial, int days);
    // RSA certificate issued under `issuer`, signed with SHA-256 by the issuer's key.
    static bool generateCert(X509 **certificate, EVP_PKEY **key, const std::string &commonName,
                             X509_NAME *issuer, EVP_PKEY *issuerKey, int bits, int serial, int days);

private:
    details *d_;
    bool sameCertificate(const std::vector<char> &der);
};

// Drops every remembered signature check of certificates and CRLs and every
// decoded CRL: what follows is checked from nothing, as on a first run
// (benchmarks measure that).
V4PROTO_API void forgetSignatureChecks();

} // namespace crypto
