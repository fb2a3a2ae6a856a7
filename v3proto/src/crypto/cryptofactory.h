// The crypto provider of the older tunnel protocol: the interfaces through
// which the protocol library reaches every cryptographic service, and the
// records that cross them. The protocol library declares and calls them;
// libcipherkit implements them. Virtual slot orders are binding on both
// sides: add nothing in between.
#pragma once

#include "eap_record.h"
#include "proto_version.h"
#include "v3proto_random.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define V3PROTO_CRYPTO_API __attribute__((visibility("default")))

namespace V3Proto {

typedef std::string ClientId;

// The user's stored private-key record (120 bytes) and its password.
struct Credentials {
    std::string keyContainer;
    std::string password;
};

} // namespace V3Proto

// The credentials interface the protocol's caller implements.
template <class Id, class Value>
class V3PROTO_CRYPTO_API Erasable {
public:
    // Fills out for the client; false when none are available.
    virtual bool getValue(const Id &id, Value *out) = 0;
    // The holder may forget what it handed out.
    virtual void erase() = 0;
    // Stores a renewed private-key record; false when it was not stored.
    virtual bool updateKeyContainer(const char *data, size_t len) = 0;
    // Whether the server's chain is accepted: its root, the root's 64-byte
    // GOST R 34.11-2012 digest, the other certificates and whether the chain
    // verified against the local roots.
    virtual bool acceptServerCertificate(const std::string &rootCert, const std::string &rootDigest,
                                         const std::vector<std::string> &otherCerts, bool verified) = 0;
    virtual ~Erasable() {}
};

namespace V3Proto {

typedef Erasable<std::string, Credentials> ICredProvider;

// Results of the certificate checks: 1 is success.
enum VerifyCertResult : int {
    VerifyCertValid = 1,
    VerifyCertNoRoot = 2,
    VerifyCertExpired = 3,
    VerifyCertRevoked = 4,
    VerifyCertKeyUsage = 5,
    VerifyCertCaNotFound = 6,
    VerifyCertInvalid = 7,
    VerifyCertOther = 8
};

struct CrlInfo {
    int32_t lastUpdate;
    int32_t nextUpdate;
    std::string issuer;
};

namespace KeyContainer {

// The old-format container bytes, then the password and the 40-byte seed
// handed unchanged to the converter.
struct Info {
    std::string container;
    std::string password;
    std::string seed;
};

class V3PROTO_CRYPTO_API Observer {
public:
    // The converter's status of a failed conversion.
    enum Error : int { ErrorNotValid = 0, ErrorDerivation = 2, ErrorImit = 3, ErrorSeal = 4 };

    virtual ~Observer() {}
    virtual void onKeyContainerConvertSuccess(const std::string &keyRecord) = 0;
    virtual void onKeyContainerConvertError(Error code) = 0;
};

} // namespace KeyContainer

namespace CertRequest {

struct Info {
    std::string commonName;
    std::string organization;
    std::string organizationalUnit;
    std::string stateOrProvince;
    std::string locality;
    std::string country;
    std::string email;
    std::string description;
    std::string password; // protects the new key record
    int kind;             // 0, 1 or 2
    std::string privateKey; // empty: generate one; else 32 bytes
    std::string seed;       // 40 bytes
};

struct PrintableFormInfo {
    std::vector<unsigned char> publicKey;
    std::vector<unsigned char> keyAlgorithm;
    std::vector<unsigned char> digest;
    std::vector<unsigned char> signature;
    std::vector<unsigned char> signatureAlgorithm;
    std::vector<unsigned char> digestAlgorithm;

    PrintableFormInfo() = default;
    PrintableFormInfo(const PrintableFormInfo &) = default;
    PrintableFormInfo &operator=(const PrintableFormInfo &) = default;
    ~PrintableFormInfo()
    {
        wipe(publicKey);
        wipe(digest);
        wipe(signature);
    }

private:
    static void wipe(std::vector<unsigned char> &v)
    {
        volatile unsigned char *p = v.data();
        for (size_t i = 0; i < v.size(); ++i)
            p[i] = 0;
    }
};

class V3PROTO_CRYPTO_API Observer {
public:
    enum Error : int {
        ErrorRandom = 0,   // no signature context, generator not ready, or no key drawn
        ErrorSize = 1,     // seed not 40 bytes, or a given key not 32 bytes
        ErrorPublicKey = 2,
        ErrorKeyRecord = 3,
        ErrorRequest = 4
    };

    virtual ~Observer() {}
    virtual void onCertReqGenError(Error code) = 0;
    virtual void onCertReqGenSuccess(const std::string &request, const std::string &keyRecord,
                                     const PrintableFormInfo &info) = 0;
};

class V3PROTO_CRYPTO_API Generator {
public:
    virtual ~Generator() {}
    virtual void generate(Observer &observer, const Info &info) = 0;
};

} // namespace CertRequest

class V3PROTO_CRYPTO_API Auth {
public:
    virtual ~Auth() {}
    // 1 ready; 0 failure; 2 no credentials; 3 no usable CA or CRL chain;
    // 4 the renewed key record could not be stored.
    virtual int init(ClientId clientId, ICredProvider &credentials, const std::string &userCertificate,
                     const std::string &caBundle, const std::string &crl, ProtoVersion version) = 0;
    virtual bool calcHash(const char *data, size_t len) = 0;
    virtual bool generateClientRandom(std::string &out) = 0;
    virtual bool setServerRandom(const std::string &random) = 0;
    virtual bool setServerCertChain(const std::string &chain) = 0;
    virtual bool verifyServerCertChain() = 0;
    virtual bool getClientVersion(std::string &out) = 0;
    virtual bool createDH(std::string &dhValue, std::string &signature) = 0;
    virtual bool getClientCert(std::string &out) = 0;
    virtual bool checkValidationValue(const std::string &commonKey, const std::string &transitKey,
                                      const std::string &serverValue) = 0;
    virtual bool createValidationValue(std::string &out) = 0;
    virtual bool decodeECB(char *data, size_t len) = 0;
    virtual void handleServerError(const EAP::Record &record) = 0;
};

class V3PROTO_CRYPTO_API Session {
public:
    virtual ~Session() {}
    virtual bool init() = 0;
    virtual bool encryptFrame(std::string &frame) = 0;
    virtual bool decryptFrame(std::string &frame) = 0;
};

class V3PROTO_CRYPTO_API Utils {
public:
    virtual ~Utils() {}
    virtual bool getCrlInfo(const std::string &crl, CrlInfo *info) = 0;
    virtual std::string getX509CertDescription(const char *der, size_t len) const = 0;
    virtual std::vector<std::string> getPkcs7ChainDescription(const char *data, size_t len) const = 0;
    virtual void splitServerChain(const char *data, size_t len, std::string &rootCert, std::string &rootCertHash,
                                  std::vector<std::string> &otherCerts) const = 0;
    virtual std::string base64_encode(const unsigned char *data, size_t len) = 0;
    virtual std::string base64_decode(const std::string &text) = 0;
    virtual void getNTLM2SessionResponse(const std::string &password, const unsigned char *serverChallenge,
                                         size_t challengeLen, std::string &lmResponse, std::string &ntResponse) = 0;
    virtual void convertKeyConteiner(KeyContainer::Observer &observer, const KeyContainer::Info &info) = 0;
    virtual bool checkSignature(const std::vector<char> &data, const std::string &signatureHex) = 0;
    virtual bool getX509CertDescription(const unsigned char *der, size_t len, std::string &commonName,
                                        std::string &country, std::string &locality, std::string &stateOrProvince,
                                        std::string &organization, std::string &organizationalUnit,
                                        std::string &description, std::string &email, unsigned *validTo,
                                        unsigned *validFrom, ProtoVersion *version) const = 0;
    virtual bool decryptKnoxKey(const std::string &data, const std::string &key, std::string &out) = 0;
    virtual uint32_t generateCheckSum(const char *prefix, size_t prefixLen, const void *data, size_t dataLen,
                                      size_t stride) = 0;
    virtual int verifyServerChain(const std::string &serverChain, const std::vector<std::string> &roots,
                                  const std::string &crl) = 0;
    virtual int verifyPkcs7CaCert(const std::string &first, const std::string &second) = 0;
    virtual int verifyBinaryChain(const std::string &pkcs7, const std::vector<std::string> &certs) = 0;
    virtual int verifyUserCertOnRootCert(const std::string &userCert, const std::vector<std::string> &roots) = 0;
    // One NTLM response: challenge8 DES-ECB-encrypted under each 7-byte third
    // of keys21 into out24.
    virtual void calc_resp(const unsigned char *keys21, const unsigned char *challenge8, unsigned char *out24) = 0;
    virtual std::string getPublicKeyFromReq(const std::string &request) = 0;
    virtual std::string getPublicKeyFromCert(const std::string &der) = 0;
};

class V3PROTO_CRYPTO_API CryptoFactory {
public:
    // The process-wide provider; never null.
    static CryptoFactory *instance();

    virtual ~CryptoFactory() {}
    virtual Auth *createAuth() = 0;
    virtual Session *createSession(Auth &auth) = 0;
    virtual Utils *createUtils() = 0;
    virtual CertRequest::Generator *createCertRequestGenerator() = 0;
    virtual RandomImpl *createRandom() = 0;
};

namespace System {
// Attaches the shared Log and starts libhlcrypt; true when it started.
V3PROTO_CRYPTO_API bool initialize();
V3PROTO_CRYPTO_API void deinitialize();
} // namespace System

} // namespace V3Proto
