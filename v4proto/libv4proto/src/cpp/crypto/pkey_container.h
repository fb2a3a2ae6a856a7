// Password-protected key containers: a user's GOST private key and the
// 40-byte seed of the user's random generator, in a PKCS#15 container (with a
// MAC-protected stored-info record or a password-bound tail) or in the
// 120-byte PBKDF2 record. The objects work on bytes only: reading and writing
// files is the caller's business.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <hlcrypt/hlc_binstr.h>
#include <hlcrypt/hlc_pkcs5.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace crypto {

// Result codes of key containers, credential providers and validation.
enum cryptoError : int {
    Success = 0,
    GeneralFailure = 1,
    UserCertificateTimeExpired = 2,
    CaCertificateTimeExpired = 3,
    UserCertificateNotActive = 4,
    CaCertificateNotActive = 5,
    WrongPassword = 8,
    UpdateSeedFail = 9,
    NoRootCert = 10,
    UserCertificateRevoke = 11,
    RootCertificateRevoke = 12,
    InternalError = 18
};

class V4PROTO_API pkeyContainer {
public:
    virtual bool generate(V4MaskedSecContainer &key, V4MaskedSecContainer &seed, const V4SecContainer &password,
                          const V4SecContainer &salt, unsigned long time, unsigned short keyUsage,
                          unsigned int flags) = 0;
    virtual cryptoError changePassword(const V4SecContainer &oldPassword, const V4SecContainer &newPassword,
                                       int oldFormat) = 0;
    virtual cryptoError updateSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) = 0;
    virtual cryptoError extractPkey(V4MaskedSecContainer &key, const V4SecContainer &password) = 0;
    virtual cryptoError extractSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) = 0;
    virtual bool load(const std::vector<char> &data) = 0;
    virtual std::vector<char> &getBinary() = 0;
    virtual cryptoError passwordSetTime(const V4SecContainer &password, long &passwordTime,
                                        unsigned int &seedTime) = 0;
    virtual bool checkPKCS15OldMac(V4SecContainer &data, const V4SecContainer &password) = 0;
    virtual ~pkeyContainer();
};

// The stored-info record: 35 bytes, packed, little-endian.
#pragma pack(push, 1)
struct StoredInfo {
    uint8_t version;     // 2 when built by generate; 3 when read from a tail
    int64_t time;        // password-set time, seconds
    uint16_t iterations; // 2000
    uint8_t salt[24];    // salt of the MAC key derivation
};
#pragma pack(pop)
static_assert(sizeof(StoredInfo) == 35, "the stored-info record is 35 bytes");

// Computes the MAC of a stored-info record: a Magma OMAC under a key derived
// by PBKDF2 (HMAC GOST R 34.11-2012-512, 2000 iterations) from the password
// and the record's 24-byte salt.
class V4PROTO_API StoredInfoVerifier {
public:
    StoredInfoVerifier(const V4SecContainer &password, const uint8_t *salt);
    ~StoredInfoVerifier();
    StoredInfoVerifier(const StoredInfoVerifier &) = delete;
    StoredInfoVerifier &operator=(const StoredInfoVerifier &) = delete;

    // mac = the 8-byte MAC of data[0..length).
    bool getMac(const unsigned char *data, unsigned long length, std::vector<unsigned char> &mac);

private:
    V4SecContainer password_;
    V4SecContainer salt_;
    binstr_t passwordDesc_;
    binstr_t saltDesc_;
    uint16_t iterations_;
    std::shared_ptr<hlcPKCS5Request_t> request_;
};

class V4PROTO_API pkcs15Container : public pkeyContainer {
public:
    pkcs15Container();
    ~pkcs15Container() override;

    bool generate(V4MaskedSecContainer &key, V4MaskedSecContainer &seed, const V4SecContainer &password,
                  const V4SecContainer &salt, unsigned long time, unsigned short keyUsage, unsigned int flags) override;
    cryptoError changePassword(const V4SecContainer &oldPassword, const V4SecContainer &newPassword,
                               int oldFormat) override;
    cryptoError updateSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) override;
    cryptoError extractPkey(V4MaskedSecContainer &key, const V4SecContainer &password) override;
    cryptoError extractSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) override;
    bool load(const std::vector<char> &data) override;
    std::vector<char> &getBinary() override;
    cryptoError passwordSetTime(const V4SecContainer &password, long &passwordTime, unsigned int &seedTime) override;
    bool checkPKCS15OldMac(V4SecContainer &data, const V4SecContainer &password) override;
    // Rebuilds this container, in the stored-info format, from the key and
    // seed of another PKCS#15 container.
    virtual cryptoError upgrage(const std::vector<char> &oldData, const V4SecContainer &password,
                                const V4SecContainer &salt);

    bool generateImpl(V4MaskedSecContainer &key, V4MaskedSecContainer &seed, const V4SecContainer &password,
                      const StoredInfo &info, unsigned int &seedTime, unsigned short keyUsage, unsigned int flags);
    bool storeInfo(const V4SecContainer &password, const StoredInfo &info);
    bool extractInfo(const V4SecContainer &password, StoredInfo &info, unsigned int &seedTime);

private:
    std::vector<char> storedBytes;
    std::vector<unsigned char> container;
    uint32_t newFormat;

    unsigned short keyUsage();
};

class V4PROTO_API pbkdf2Container : public pkeyContainer {
public:
    pbkdf2Container();
    ~pbkdf2Container() override;

    bool generate(V4MaskedSecContainer &key, V4MaskedSecContainer &seed, const V4SecContainer &password,
                  const V4SecContainer &salt, unsigned long time, unsigned short keyUsage, unsigned int flags) override;
    cryptoError changePassword(const V4SecContainer &oldPassword, const V4SecContainer &newPassword,
                               int oldFormat) override;
    cryptoError updateSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) override;
    cryptoError extractPkey(V4MaskedSecContainer &key, const V4SecContainer &password) override;
    cryptoError extractSeed(V4MaskedSecContainer &seed, const V4SecContainer &password) override;
    bool load(const std::vector<char> &data) override;
    std::vector<char> &getBinary() override;
    cryptoError passwordSetTime(const V4SecContainer &password, long &passwordTime, unsigned int &seedTime) override;
    bool checkPKCS15OldMac(V4SecContainer &data, const V4SecContainer &password) override;

private:
    std::vector<char> storedBytes;
    bool loaded;

    cryptoError open(V4MaskedSecContainer &key, V4MaskedSecContainer &seed, const V4SecContainer &password);
};

class V4PROTO_API IContainerFactory {
public:
    virtual ~IContainerFactory() = default;
    virtual std::shared_ptr<pkeyContainer> create(const std::vector<char> &data) = 0;
};

// Recognises stored bytes: a PKCS#15 container, else a PBKDF2 record.
class V4PROTO_API current_containerfactory : public IContainerFactory {
public:
    std::shared_ptr<pkeyContainer> create(const std::vector<char> &data) override;
};

// The length of the PKCS#15 container that data starts with, as it is
// stored: its part and the 179-byte tail after it (1045 bytes and more), or
// the 866-byte part and its stored-info record (905 bytes). 0 when data does
// not start with one: a store keeps its own rule for other records. What
// follows the container (a key's name) is the caller's.
V4PROTO_API size_t storedContainerLength(const unsigned char *data, size_t length);

V4PROTO_API std::shared_ptr<pkeyContainer> createPcks15Container();
V4PROTO_API std::shared_ptr<pkeyContainer> createPBKDF2Container();
V4PROTO_API std::shared_ptr<IContainerFactory> getCurrenContainerFactory();

} // namespace crypto
