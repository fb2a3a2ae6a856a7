// PKCS#10 requests of the newer protocol: a new GOST R 34.10-2012 key drawn
// from the connection random source, stored in a new password-protected key
// container, and a request signed with it through OpenSSL; plus the values of
// a request's paper form.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace crypto {

enum VarmondeVersion : int {
    VARMONDE_VER_3 = 0, // the older protocol
    VARMONDE_VER_4 = 1, // the newer protocol
};

// X.509 key-usage bit to its OpenSSL name, in ascending bit value.
V4PROTO_API extern const std::map<uint16_t, std::string> keyUsageNames;

class V4PROTO_API pcks10Info {
public:
    V4SecContainer password;
    std::shared_ptr<V4PSeed> nextSeed;
    V4SecContainer publicKey;
    VarmondeVersion version = VARMONDE_VER_4;
    std::string commonName, surname, givenName, title, emailUser, streetAddress, localityName,
        stateOrProvinceName, countryName, organizationName, organizationUnitName, SNILS, OGRN, INN, INNLE, OGRNIP,
        DNSName, URILink, emailAlt, ipAddres;
    uint16_t key512 = 0;
    uint16_t keyUsage = 0xFFFF;
    std::vector<std::string> extendedKeyUsage;
    uint8_t signToolClasses = 1;
    uint8_t usageYears = 1, usageMonths = 3, usageDays = 0;

    // nextSeed becomes a new 40-byte masked container holding a copy of seed.
    void setNextSeed(const V4SecContainer &seed);
};

class V4PROTO_API pkcs10PrintableFormInfo {
public:
    std::vector<uint8_t> publicKey;          // DER of the SubjectPublicKeyInfo
    std::vector<uint8_t> keyAlgorithm;       // OpenSSL short name
    std::vector<uint8_t> requestHash;        // GOST R 34.11-2012-256 of CertificationRequestInfo
    std::vector<uint8_t> signature;          // reversed
    std::vector<uint8_t> signatureAlgorithm; // OpenSSL short name
    std::vector<uint8_t> hashAlgorithm;
    virtual ~pkcs10PrintableFormInfo();
};

// Scoped: cryptoError of the key containers has a Success of its own.
enum class Pkcs10Result : int {
    NotGenerated = 0,
    NoSeed = 1,
    PublicKeyFailed = 2,
    KeyContainerFailed = 3,
    RequestFailed = 4,
    Success = 5,
};

// Outputs: request DER, serialised key container, request PEM, raw public
// key. flag has no effect.
V4PROTO_API Pkcs10Result generatePKCS10(const pcks10Info &info, std::vector<char> &der,
                                        std::vector<char> &container, std::vector<char> &pem,
                                        std::vector<char> &publicKey, bool flag);
// Builds, signs and PEM-encodes the request (internal).
bool makeCertRequestOssl(const pcks10Info &info, const V4PKey &privateKey, std::vector<char> &pem);
// info.publicKey = the public key of a DER request.
V4PROTO_API bool getPcks10Info(const std::vector<uint8_t> &der, pcks10Info &info);
V4PROTO_API bool getPkcs10PrintableFormInfo(const std::vector<uint8_t> &der, pkcs10PrintableFormInfo &out);

} // namespace crypto
