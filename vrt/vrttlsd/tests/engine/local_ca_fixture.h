// The local CA's tests run as the GUI user of the process's own account, in
// a mount namespace of their own where /etc/vrt and the home folder are
// empty tmpfs: the real stores and key folders stay untouched. Needs root
// (the tests skip otherwise).
#pragma once

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateCreator.h"
#include "CryptoUtils/CertificateStorage.h"

#include "cmd_handler_double.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

} // namespace local_ca
