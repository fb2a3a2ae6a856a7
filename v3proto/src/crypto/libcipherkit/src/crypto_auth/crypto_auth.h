// The crypto provider of the older protocol: the factory, the
// authentication object, the frame cipher session and the request
// generator behind the protocol library's interfaces.
#pragma once

#include "auth/auth.h"
#include "auth/iki.h"
#include "cipherkit_export.h"
#include "core/keyfactory.h"
#include "crypto/cryptofactory.h"
#include "frame/frame_cipher.h"

#include <memory>
#include <mutex>

class CIPHERKIT_API CryptoAuth : public V3Proto::Auth {
public:
    CryptoAuth();
    ~CryptoAuth() override;

    int init(V3Proto::ClientId clientId, V3Proto::ICredProvider &credentials, const std::string &userCertificate,
             const std::string &caBundle, const std::string &crl, V3Proto::ProtoVersion version) override;
    bool calcHash(const char *data, size_t len) override;
    bool generateClientRandom(std::string &out) override;
    bool setServerRandom(const std::string &random) override;
    bool setServerCertChain(const std::string &chain) override;
    bool verifyServerCertChain() override;
    bool getClientVersion(std::string &out) override;
    bool createDH(std::string &dhValue, std::string &signature) override;
    bool getClientCert(std::string &out) override;
    bool checkValidationValue(const std::string &commonKey, const std::string &transitKey,
                              const std::string &serverValue) override;
    bool createValidationValue(std::string &out) override;
    bool decodeECB(char *data, size_t len) override;
    void handleServerError(const EAP::Record &record) override;

    bool GenerateKI(MutualKeyInfo *ki) { return engine.GenerateKI(ki); }
    // Seals the new seed into the record and hands the record to the
    // credentials: 1 stored, 0 not sealed, 4 not stored.
    int regenerateAndWriteKeyContainer(StoredPrivateKey *key, size_t length, const SecContainer &password,
                                       const MaskedSecContainer<40> &newSeed,
                                       V3Proto::ICredProvider &credentials) const;

    CIPHERKIT::Auth &getEngine() { return engine; }

private:
    int version;
    CIPHERKIT::Auth engine;
    // This connection's key bundle; a later connection has its own.
    std::unique_ptr<InitialKeyInfo> keyInfo;
};

class CIPHERKIT_API Session : public V3Proto::Session {
public:
    explicit Session(V3Proto::Auth &auth);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool init() override;
    bool encryptFrame(std::string &frame) override;
    bool decryptFrame(std::string &frame) override;

private:
    V3Proto::Auth *auth;
    // The host's packets and the connection's own control frames are sealed
    // from different threads: two frames sealed at once would share a
    // counter, and so a key stream.
    std::mutex outgoingMutex;
    enc_info outgoing;
    enc_info incoming;
};

class CIPHERKIT_API CertRequestGenerator : public V3Proto::CertRequest::Generator {
public:
    void generate(V3Proto::CertRequest::Observer &observer, const V3Proto::CertRequest::Info &info) override;
};

class CIPHERKIT_API CipherkitFactory : public V3Proto::CryptoFactory {
public:
    V3Proto::Auth *createAuth() override;
    V3Proto::Session *createSession(V3Proto::Auth &auth) override;
    V3Proto::Utils *createUtils() override;
    V3Proto::CertRequest::Generator *createCertRequestGenerator() override;
    V3Proto::RandomImpl *createRandom() override;
};
