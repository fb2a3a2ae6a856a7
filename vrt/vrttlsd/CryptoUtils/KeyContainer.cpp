#include "CryptoUtils/KeyContainer.h"

#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/pkey_container.h>

#include <hlcrypt/hlc_instance.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace crypto_utils {

namespace {

// A byte vector handed to the PKI library, wiped before it is released.
struct WipedBytes {
    std::vector<char> bytes;
    ~WipedBytes()
    {
        if (!bytes.empty())
            hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
};

int decryptPkcs15(const SecContainer &keyContainer, const SecContainer &password, SecContainer &privateKey)
{
    std::shared_ptr<crypto::pkeyContainer> pkcs15 = crypto::createPcks15Container();
    V4SecContainer data, secret;
    data.assign(keyContainer.data(), keyContainer.size());
    secret.assign(password.data(), password.size());
    WipedBytes loaded;
    // A container says its own length (a key's name may follow it); one
    // whose older-style MAC opens with this password ends at 905 bytes.
    size_t used = crypto::storedContainerLength(data.bytes.data(), data.bytes.size());
    if (used == 0)
        used = pkcs15->checkPKCS15OldMac(data, secret) ? std::min(data.bytes.size(), kOldMacContainerSize)
                                                       : data.bytes.size();
    loaded.bytes.assign(data.bytes.begin(), data.bytes.begin() + static_cast<std::ptrdiff_t>(used));
    if (!pkcs15->load(loaded.bytes))
        return kKeyNotLoaded;
    V4MaskedSecContainer masked;
    const crypto::cryptoError status = pkcs15->extractPkey(masked, secret);
    if (status == crypto::WrongPassword)
        return kWrongKeyPassword;
    if (status != crypto::Success)
        return kKeyNotLoaded;
    V4SecContainer plain;
    masked.body(plain);
    // The container keeps the scalar little-endian.
    std::reverse(plain.bytes.begin(), plain.bytes.end());
    privateKey.assign(plain.bytes.data(), plain.bytes.size());
    return 0;
}

int decryptRecord(const SecContainer &keyContainer, const SecContainer &password, SecContainer &privateKey)
{
    // A shorter container leaves the rest of the record zero: the record's
    // MAC then refuses it like a wrong password.
    StoredPrivateKey record{};
    if (!keyContainer.empty())
        std::memcpy(&record, keyContainer.data(), std::min(keyContainer.size(), sizeof record));
    MaskedSecContainer<32> masked(RandomUseWeak);
    const bool ok = KeyFactory::decryptKeyOnly(record, &masked, password);
    hlc_memreset_s(&record, sizeof record);
    if (!ok)
        return kWrongKeyPassword;
    SecContainer plain;
    masked.body(plain);
    privateKey.assign(plain.data(), plain.size());
    return 0;
}

} // namespace

int decryptPrivateKey(const SecContainer &keyContainer, const SecContainer &password, SecContainer &privateKey)
{
    if (keyContainer.size() > kMaxRecordContainerSize)
        return decryptPkcs15(keyContainer, password, privateKey);
    return decryptRecord(keyContainer, password, privateKey);
}

} // namespace crypto_utils
