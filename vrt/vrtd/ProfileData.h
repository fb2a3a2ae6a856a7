// What a VPN client needs of one connection profile: a copy of the account,
// the user certificate with its key metadata (or, for a login account, the
// metadata kept in the account), where the key container lies and its
// bytes, and the key password and storage PIN with their remember flags.
// The connection control makes a fresh instance for every connect and every
// password retry and shares it with the clients it creates.
//
// Every operation gives a system error code: 0 or a negative code whose
// text the message catalogue holds.
#pragma once

#include "config/account.h"
#include "config/cert_metadata.h"
#include "keystorage/context.h"
#include "secrets/sec_container.h"

#include <auth/scontainer.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class KeyStorage;

namespace vrt {

class ProfileData : public Context {
public:
    // Metadata record types.
    enum MetaType : int32_t { MetaIndex = 0, MetaPath = 1, MetaStorageType = 2, MetaFqcn = 4 };

    // Key container lengths: the older protocol's key record and the newer
    // protocol's PKCS#15 container.
    static constexpr int kStoredKeyLength = 120;
    static constexpr int kContainerLength = 905;
    // KEY_META comes from a configuration file a user can edit: bounded.
    static constexpr size_t kMaxKeyMetaText = 16384;
    static constexpr size_t kMaxMetaRecords = 64;

    ProfileData();
    ~ProfileData();
    ProfileData(const ProfileData &) = delete;
    ProfileData &operator=(const ProfileData &) = delete;

    int init(const _Account &account, const std::string &keyPassword, const std::string &pin, bool storePassword,
             bool storePin);

    int loadCertAndMeta();
    int saveMeta();
    int loadEncodedMeta();
    int parseMeta();
    int loadKey();
    int loadSeed();

    int checkKeyUsagePeriod();
    int checkPrivateKey();
    int updateKey(const SecContainer &newKey);
    int storeKey(const uint8_t *bytes, size_t length);

    void addMetaRecord(const CertMetadata::Record &record);
    void removeMetaRecord(int32_t type);

    // The key length that loadKey asks the storage for.
    int requestedKeyLength() const;
    // The length of the key in data read from the storage when the key's
    // name follows it: a container says its own length (an imported key's
    // is longer than 905 bytes), other records have the length asked for.
    size_t keyLengthIn(const SecContainer &data, bool bySlot) const;

    _Account account;
    SecContainer certificate;
    SecContainer keyContainer;
    std::vector<CertMetadata::Record> metadata;
    VrtPasswd keyPassword;
    VrtPasswd pin;
    bool storeKeyPassword = false;
    bool storePin = false;
    int32_t keyStorageType = -1;
    int32_t keyIndex = -1;
    std::string keyStoragePath;
    std::string fqcn;

    // The pause between reads of the hardware module's key media (1 s).
    std::chrono::milliseconds mediaRetryPause{1000};

private:
    KeyStorage *openKeyStorage();
    SecContainer pinText() const;
};

// Writes the fields of `record` that it holds into the account of that name
// in the configuration of `user`; the configuration's result, or -1 when the
// file cannot be read or written.
int modifyUserAccount(const std::string &user, _Account &record);

// Overwrites the bytes of a plain copy of a secret.
void wipeChars(std::vector<char> &bytes);

} // namespace vrt
