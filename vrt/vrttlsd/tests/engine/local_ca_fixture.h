// The local CA's tests run as the GUI user of the process's own account, in
// a mount namespace of their own where /etc/vrt and the home folder are
// empty tmpfs: the real stores and key folders stay untouched. Needs root
// (the tests skip otherwise). Beside them, the local root as an older
// installation left it, for the tests of the service's move to its own.
#pragma once

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateCreator.h"
#include "CryptoUtils/CertificateStorage.h"
#include "keystorage/context.h"

#include "cmd_handler_double.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace local_ca {

class LocalCaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for private mounts";
        const passwd *account = getpwuid(getuid());
        ASSERT_NE(account, nullptr);
        user = account->pw_name;
        home = account->pw_dir;
    }

    // Runs `body` with empty stores and the user's GUI online, on the
    // machine's loopback.
    void isolated(const std::function<void()> &body)
    {
        const int status = vrt::test::runIsolated(
            {"/etc/vrt", home},
            [&] {
                for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca"})
                    mkdir(dir, 0755);
                vrt::test::setFrontendUserName(user);
                body();
            },
            0755, false);
        EXPECT_EQ(status, 0);
    }

    std::string user, home;
};

// The certificate of `subject` in the store, validity ignored; empty when
// there is none.
inline crypto_utils::Certificate stored(const char *storage, const std::string &subject)
{
    crypto_utils::Certificate found;
    CertificateStorage::findCertificate(CertificateStorage::open(storage), found, subject, "", true);
    return found;
}

inline crypto_utils::Certificate storedRoot()
{
    return stored(crypto_utils::kRootStorageName, crypto_utils::kLocalRootName);
}

inline crypto_utils::Certificate storedHost(const std::string &host)
{
    return stored(crypto_utils::kHostStorageName, host);
}

// The key container that the certificate's metadata names: a root's in the
// service's own key folder, a host's in the GUI user's keys.
inline std::string storedKey(const char *storage, const crypto_utils::Certificate &certificate)
{
    const KeyStorage::key_param params =
        CertificateStorage::getKeyParamsForCert(CertificateStorage::open(storage), certificate);
    SecContainer key;
    const bool isRoot = std::string(storage) == crypto_utils::kRootStorageName;
    if (params.index < 0 || (isRoot && params.storage_type != TLS_CA))
        return {};
    const int read = isRoot ? crypto_utils::ServiceKeys().read(params.index, key)
                            : crypto_utils::readCertificateKey(params, key);
    if (read < 0)
        return {};
    return std::string(key.begin(), key.end());
}

// A local root as the older installations made it: in "CaTLSCertStorage",
// with its key in `user`'s resource key storage (that of the GUI user of
// the moment), written there with that user's rights, and named by the
// root's metadata. The key's index there, or -1 (and a failure).
inline int olderLayoutRoot(const std::string &user, crypto_utils::Certificate &root, SecContainer &rootKey)
{
    const crypto_utils::IssuedCertificate issued =
        crypto_utils::generateCa(crypto_utils::kLocalRootName, crypto_utils::drawSerialNumber());
    const CertificateStorage::StorageHandle roots = CertificateStorage::open(crypto_utils::kRootStorageName);
    const int certIndex = CertificateStorage::addCertificate(roots, issued.certificate);
    EXPECT_GE(certIndex, 0);
    Context context(user);
    PContext pcontext(context);
    std::unique_ptr<KeyStorage, decltype(&KeyStorage::Close)> keys(KeyStorage::Open(pcontext, "", "", TLS_RES),
                                                                   KeyStorage::Close);
    SecContainer key = issued.privateKey;
    const int keyIndex = keys ? keys->Add(key) : -1;
    EXPECT_GE(keyIndex, 0);
    if (certIndex < 0 || keyIndex < 0)
        return -1;
    EXPECT_EQ(CertificateStorage::setKeyMetadata(roots, certIndex, TLS_RES, keyIndex, "",
                                                 "VarmondeTLSClientRoot (old)", ""),
              0);
    root = issued.certificate;
    rootKey = issued.privateKey;
    return keyIndex;
}

} // namespace local_ca
