// A user's certificate with its key in a container of the user's folder key
// storage, as the certificate import leaves them: the certificate in the
// user certificate storage, the key metadata beside it, the container in
// "<home>/.vrt/key". The key comes from a PEM key file of the test PKI; the
// containers are made by libcipherkit's record writer or libv4proto's PKCS#15
// writer. Tests that install keys run as root inside a mount namespace with
// a tmpfs over /root and /etc/vrt (vrt::test::runIsolated).
#pragma once

#include "test_util.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "keystorage/key_storage.h"

#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/pkey_container.h>

#include <gtest/gtest.h>
#include <hlcrypt/hlc_random.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace keytest {

using vrt::test::Bytes;

inline SecContainer sec(const std::string &s)
{
    return SecContainer(reinterpret_cast<const unsigned char *>(s.data()),
                        reinterpret_cast<const unsigned char *>(s.data()) + s.size());
}

inline SecContainer sec(const Bytes &b)
{
    return SecContainer(b.data(), b.data() + b.size());
}

// libhlcrypt's generator, which the service seeds before it uses keys.
inline void seedGenerator()
{
    random_seed_t seed, next;
    const Bytes bytes = vrt::test::randomBytes(sizeof seed.bytes, 11);
    std::copy(bytes.begin(), bytes.end(), seed.bytes);
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, &next), HLC_STATUS_OK);
}

// The private scalar of a PEM key file, big-endian, `length` bytes.
inline Bytes scalarOf(const std::string &keyFile, size_t length)
{
    FILE *f = std::fopen(keyFile.c_str(), "r");
    if (!f)
        return {};
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    Bytes out;
    if (const EC_KEY *ec = key ? static_cast<const EC_KEY *>(EVP_PKEY_get0(key)) : nullptr) {
        out.resize(length);
        BN_bn2binpad(EC_KEY_get0_private_key(ec), out.data(), static_cast<int>(length));
    }
    EVP_PKEY_free(key);
    return out;
}

// A stored private-key record of a 32-byte scalar.
inline Bytes recordContainer(const Bytes &key, const std::string &password)
{
    MaskedSecContainer<32> k;
    k.assign(key.data(), key.size());
    const Bytes seedBytes = vrt::test::randomBytes(40, 7);
    MaskedSecContainer<40> seed;
    seed.assign(seedBytes.data(), seedBytes.size());
    StoredPrivateKey record{};
    EXPECT_TRUE(KeyFactory::encryptKey(k, seed, &record, sec(password)));
    return Bytes(reinterpret_cast<const uint8_t *>(&record), reinterpret_cast<const uint8_t *>(&record) + sizeof record);
}

// A PKCS#15 container of a 32- or 64-byte scalar whose password and seed were
// set at `setAt` (0: now). With `renewPassword` the password is set again
// now, so only the seed keeps its date. Only the format with the
// password-bound tail (`tail`, always for 64 bytes) records the seed's date.
inline Bytes pkcs15Container(const Bytes &key, const std::string &password, time_t setAt = 0,
                             bool renewPassword = false, bool tail = false)
{
    const Bytes little(key.rbegin(), key.rend());
    const Bytes seedBytes = vrt::test::randomBytes(40, 8), salt = vrt::test::randomBytes(24, 9);
    V4MaskedSecContainer k(little.data(), little.size()), seed(seedBytes.data(), seedBytes.size());
    V4SecContainer saltC, secret;
    saltC.assign(salt.data(), salt.size());
    secret.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    auto container = crypto::createPcks15Container();
    // A 512-bit key needs the 512-bit key usage and the tail format.
    const bool wide = key.size() == 64;
    const bool withTail = wide || tail;
    EXPECT_TRUE(container->generate(k, seed, secret, saltC, static_cast<unsigned long>(setAt),
                                    wide ? 0x80 : withTail ? 0x10 : 0, withTail ? 1 : 0));
    if (renewPassword) {
        EXPECT_EQ(container->changePassword(secret, secret, withTail ? 0 : 1), crypto::Success);
    }
    const std::vector<char> &binary = container->getBinary();
    return Bytes(binary.begin(), binary.end());
}

struct StorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};

// The container into the user's folder key storage: "<keyBase>/.vrt/key",
// the home when `keyBase` is empty. Its index there, -1 when it could not be
// stored.
inline int addFolderKey(const std::string &user, const Bytes &container, const std::string &keyBase = {})
{
    Context context(user);
    PContext pcontext(context);
    std::unique_ptr<KeyStorage> keys(KeyStorage::Open(pcontext, keyBase, "", DEVICE_PATH));
    if (!keys) {
        ADD_FAILURE() << "no key storage";
        return -1;
    }
    SecContainer bytes = sec(container);
    const int keyIndex = keys->Add(bytes);
    EXPECT_GE(keyIndex, 0);
    return keyIndex;
}

// The certificate file into the user's certificate storage, the container into
// the user's folder key storage, and metadata naming it (records as given:
// leave `withKeyIndex` false for metadata that names no key). Returns the
// certificate's index in its storage.
inline int installUserKey(const std::string &user, const std::string &certificateFile, const Bytes &container,
                          const std::string &containerName, bool withKeyIndex = true)
{
    Context context(user);
    PContext pcontext(context);
    const int keyIndex = addFolderKey(user, container);
    if (keyIndex < 0)
        return -1;
    std::unique_ptr<CertStorage, StorageCloser> certificates(CertStorage::Open(user, CertStorage::CT_USER));
    if (!certificates) {
        ADD_FAILURE() << "no certificate storage";
        return -1;
    }
    const int index = certificates->Add(sec(vrt::test::readFile(certificateFile)), &pcontext);
    EXPECT_GE(index, 0);
    auto int32 = [](int32_t v) {
        const auto *p = reinterpret_cast<const unsigned char *>(&v);
        return SecContainer(p, p + sizeof v);
    };
    std::vector<CertMetadata::Record> records;
    records.push_back({2, int32(DEVICE_PATH)});
    if (withKeyIndex)
        records.push_back({0, int32(keyIndex)});
    records.push_back({3, sec(containerName)});
    CertMetadata meta(records);
    EXPECT_EQ(certificates->SetMeta(meta, index, &pcontext), 0);
    return index;
}

// A user certificate whose key container `fqcn` lies on the token storage
// `deviceId`: the certificate into the user's certificate storage with
// metadata naming the token and the container (no key index). Returns the
// certificate's index in its storage.
inline int installTokenKey(const std::string &user, const std::string &certificateFile, const std::string &deviceId,
                           const std::string &fqcn, const std::string &containerName)
{
    Context context(user);
    PContext pcontext(context);
    std::unique_ptr<CertStorage, StorageCloser> certificates(CertStorage::Open(user, CertStorage::CT_USER));
    if (!certificates) {
        ADD_FAILURE() << "no certificate storage";
        return -1;
    }
    const int index = certificates->Add(sec(vrt::test::readFile(certificateFile)), &pcontext);
    EXPECT_GE(index, 0);
    const int32_t type = DEVICE_PKCS11;
    const auto *typeBytes = reinterpret_cast<const unsigned char *>(&type);
    CertMetadata meta(std::vector<CertMetadata::Record>{{2, SecContainer(typeBytes, typeBytes + sizeof type)},
                                                        {1, sec(deviceId)},
                                                        {4, sec(fqcn)},
                                                        {3, sec(containerName)}});
    EXPECT_EQ(certificates->SetMeta(meta, index, &pcontext), 0);
    return index;
}

} // namespace keytest
