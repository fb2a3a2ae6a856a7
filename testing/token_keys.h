// Key containers on a PKCS#11 token (SoftHSM2) through the storage library
// of the build: the token made in a folder of the test's own and found as a
// storage of the library, the PIN the library asks for answered from a
// value the test sets, and a container of a GOST key file written onto the
// token with an information block naming a certificate's key.
// Header-only: the including program links libvrtcore's internal archive
// (the loader's LoadStorageLibraryFrom) and libv4proto.
#pragma once

#include "key_records.h"
#include "softhsm.h"

#include "keystorage/context.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "storage_loader/storage_loader.h"

#include <crypto/x509cert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

// What the token's PIN source answers, and how often it was asked.
inline std::string g_tokenPin;
inline std::atomic<int> g_tokenPinAsked{0};

// The storage library's PIN source for the tests: g_tokenPin, cut to the
// buffer the library offers.
inline int answerTokenPin(unsigned long, const char *, char *pin, unsigned int *length)
{
    ++g_tokenPinAsked;
    const size_t n = std::min<size_t>(g_tokenPin.size(), *length);
    std::memcpy(pin, g_tokenPin.data(), n);
    *length = static_cast<unsigned int>(n);
    return 0;
}

// A fresh SoftHSM2 token seen through the storage library of the build,
// which stays loaded until the object goes. `skipped` says why there is no
// token (softhsm2 missing); a failure of the set-up itself fails the test.
class SoftHsmToken {
public:
    SoftHsmToken(const std::string &folder, const char *libraryFile, const std::string &label,
                 const std::string &userPin, edo_GetPINCode_F pinSource = answerTokenPin)
    {
        if (softHsmModule().empty() || !softHsmUseFolder(folder)) {
            skipped = "softhsm2 is not installed";
            return;
        }
        EXPECT_EQ(0, softHsmInitToken(label, "1234", userPin));
        LoadStorageLibraryFrom(libraryFile);
        loaded_ = isStorageLoaded();
        EXPECT_TRUE(loaded_);
        if (!loaded_)
            return;
        const edo_FunctionList_S *table = StorageGetFunctionsPointerList();
        // No PIN is guessed from the library's table of defaults: every
        // login goes through the test's PIN source.
        table->edo_SetParameterValue("DefaultPINCodes", "");
        table->edo_SetParameterValue("PKCS#11", softHsmModule().c_str());
        table->edo_SetCallback_GetPINCode(pinSource, 0);
        g_tokenPin = userPin;
        g_tokenPinAsked = 0;
        StoragesManager manager;
        std::vector<StoragesManager::StorageInfo> storages;
        manager.getStoragesList(storages, true);
        for (const auto &s : storages)
            if (s.type == DEVICE_PKCS11)
                info = s;
        EXPECT_FALSE(info.id.empty()) << "the library lists no PKCS#11 storage";
    }
    ~SoftHsmToken()
    {
        if (loaded_)
            UnloadStorageLibrary();
    }
    SoftHsmToken(const SoftHsmToken &) = delete;
    SoftHsmToken &operator=(const SoftHsmToken &) = delete;

    bool ready() const { return skipped.empty() && loaded_ && !info.id.empty(); }

    // Writes `key` as a container named `name` with the information block
    // `infoBlock`; its full name, or "" (the failure is reported).
    std::string addContainer(const std::vector<char> &key, const std::string &infoBlock, const std::string &name)
    {
        KeyStorage token("", "", DEVICE_PKCS11);
        SecContainer bytes(reinterpret_cast<const uint8_t *>(key.data()),
                           reinterpret_cast<const uint8_t *>(key.data()) + key.size());
        std::string fqcn;
        EXPECT_EQ(0, token.Add(bytes, infoBlock, info.device, name, fqcn)) << name;
        return fqcn;
    }

    std::string skipped;
    StoragesManager::StorageInfo info; // the token as a storage: id, name, device
private:
    bool loaded_ = false;
};

// The information block of a container named `name` whose key has the
// public value `publicKey` (algorithm, parameter set and usage in the
// storage library's numbers); "" when the library refuses them.
inline std::string containerInfo(const std::string &name, const std::vector<unsigned char> &publicKey,
                                 unsigned int algorithm, unsigned int parameters, unsigned int usage)
{
    unsigned int keyLength = static_cast<unsigned int>(publicKey.size()), length = 0;
    unsigned char *info = nullptr;
    if (StorageContainerMakeInfo(name.c_str(), algorithm, parameters, publicKey.data(), keyLength, &usage, &length,
                                 &info) != STORAGE_SUCCESS ||
        !info)
        return {};
    std::string out(reinterpret_cast<char *>(info), length);
    StorageFreeBytes(info);
    return out;
}

// The information block of a container named `name` holding the key of the
// certificate `der`, made as the command engine makes it; "" when the
// certificate's key is of a parameter set the block cannot name.
inline std::string certificateKeyInfo(const std::string &name, const std::vector<char> &der)
{
    crypto::x509Cert cert;
    V4SecContainer publicKey;
    uint32_t algorithm = 0, parameters = 0, usage = 0;
    if (!cert.load(der) || !cert.getPublicKey(publicKey) ||
        cert.getKeyParametersForP15Info(algorithm, parameters, usage) != 0)
        return {};
    return containerInfo(name, publicKey.bytes, algorithm, parameters, usage);
}

} // namespace vrt::test
