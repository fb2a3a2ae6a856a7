// The local CA kept in the stores: made once and kept while valid, issued
// anew with a new serial and key once expired (a root issued anew also
// renews its hosts), nothing stored without a root or for a host that is no
// name, removal with the key, key files private to their owner, and a failed
// key add that leaves nothing behind. The certificates are checked with
// `openssl verify` under the stored root.
#include "local_ca_fixture.h"

#include "record_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>

namespace cert_creator_store_test {

namespace {

using crypto_utils::Certificate;
using crypto_utils::CertificateCreator;
using local_ca::storedHost;
using local_ca::storedKey;
using local_ca::storedRoot;

using CertificateCreatorTest = local_ca::LocalCaTest;

constexpr const char *kRoots = crypto_utils::kRootStorageName;
constexpr const char *kHosts = crypto_utils::kHostStorageName;

std::size_t storedCount(const char *storage)
{
    return CertificateStorage::getCertificates(CertificateStorage::open(storage)).size();
}

// The occupied slots of the user's resource key storage.
std::list<int> keySlots()
{
    Context context; // the tests' GUI user is the process's own account
    PContext user(context);
    std::unique_ptr<KeyStorage, decltype(&KeyStorage::Close)> keys(KeyStorage::Open(user, "", "", TLS_RES),
                                                                   KeyStorage::Close);
    std::list<int> slots;
    if (keys)
        keys->List(slots);
    return slots;
}

TEST_F(CertificateCreatorTest, TheRootIsMadeOnceAndKeptWhileValid)
{
    isolated([] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        const Certificate root = storedRoot();
        ASSERT_TRUE(root.hasCertificate());
        const std::string key = storedKey(kRoots, root);
        EXPECT_NE(key.find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);

        creator.refreshRootCertificate();
        EXPECT_EQ(storedRoot().getSerialNumber(), root.getSerialNumber());
        EXPECT_EQ(storedKey(kRoots, storedRoot()), key);
        EXPECT_EQ(storedCount(kRoots), 1u);
        EXPECT_EQ(keySlots().size(), 1u);
    });
}

TEST_F(CertificateCreatorTest, HostCertificatesVerifyUnderTheStoredRoot)
{
    isolated([] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        const Certificate root = storedRoot();
        const Certificate host = storedHost("res.test");
        ASSERT_TRUE(host.hasCertificate());
        EXPECT_EQ(host.getIssuerName(), "VarmondeTLSClientRoot");
        EXPECT_NE(storedKey(kHosts, host).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);

        vrt::test::TempDir dir;
        const std::string rootPem = root.getPem(), hostPem = host.getPem();
        vrt::test::writeFile(dir.file("root.pem"), vrt::test::Bytes(rootPem.begin(), rootPem.end()));
        vrt::test::writeFile(dir.file("host.pem"), vrt::test::Bytes(hostPem.begin(), hostPem.end()));
        const auto verified = vrt::test::runOpenssl(
            {"verify", "-CAfile", dir.file("root.pem"), "-verify_hostname", "res.test", dir.file("host.pem")});
        EXPECT_EQ(verified.status, 0) << verified.output;
        const std::string text =
            vrt::test::runOpenssl({"x509", "-in", dir.file("host.pem"), "-noout", "-ext", "subjectAltName"}).output;
        EXPECT_NE(text.find("\n    DNS:res.test\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(','), std::string::npos) << text;

        // Kept while valid.
        creator.refreshUserCertificate("res.test");
        EXPECT_EQ(storedHost("res.test").getSerialNumber(), host.getSerialNumber());
        EXPECT_EQ(storedCount(kHosts), 1u);
    });
}

TEST_F(CertificateCreatorTest, ExpiredCertificatesAreIssuedAnewWithNewSerialAndKey)
{
    isolated([] {
        // Issued already expired.
        CertificateCreator expired(-1);
        expired.refreshRootCertificate();
        expired.refreshUserCertificate("res.test");
        const Certificate oldRoot = storedRoot();
        const Certificate oldHost = storedHost("res.test");
        ASSERT_TRUE(oldRoot.isExpired());
        ASSERT_TRUE(oldHost.isExpired());
        const std::string oldRootKey = storedKey(kRoots, oldRoot);
        const std::string oldHostKey = storedKey(kHosts, oldHost);

        CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        const Certificate root = storedRoot();
        const Certificate host = storedHost("res.test");
        EXPECT_FALSE(root.isExpired());
        EXPECT_FALSE(host.isExpired());
        EXPECT_NE(root.getSerialNumber(), oldRoot.getSerialNumber());
        EXPECT_NE(host.getSerialNumber(), oldHost.getSerialNumber());
        EXPECT_NE(storedKey(kRoots, root), oldRootKey);
        EXPECT_NE(storedKey(kHosts, host), oldHostKey);
        EXPECT_EQ(storedCount(kRoots), 1u);
        EXPECT_EQ(storedCount(kHosts), 1u);
        // The old keys went with their certificates.
        EXPECT_EQ(keySlots().size(), 2u);
    });
}

TEST_F(CertificateCreatorTest, ANewRootRenewsTheHostsOfTheOldOne)
{
    isolated([] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        const Certificate host = storedHost("res.test");
        ASSERT_EQ(creator.deleteCertificate(crypto_utils::kLocalRootName, true), 0);
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        EXPECT_NE(storedHost("res.test").getSerialNumber(), host.getSerialNumber());
    });
}

TEST_F(CertificateCreatorTest, NothingIsStoredWithoutARootOrForAHostThatIsNoName)
{
    isolated([] {
        CertificateCreator creator;
        EXPECT_EQ(creator.createUserCertificate("res.test"), -1);
        EXPECT_EQ(storedCount(kHosts), 0u);
        EXPECT_TRUE(keySlots().empty());

        ASSERT_EQ(creator.createRootCertificate(crypto_utils::kLocalRootName), 0);
        for (const char *host : {"res.test,DNS:evil.test", "a b", "res.test\nDNS:x"}) {
            SCOPED_TRACE(host);
            EXPECT_EQ(creator.createUserCertificate(host), -1);
        }
        EXPECT_EQ(storedCount(kHosts), 0u);
        EXPECT_EQ(keySlots().size(), 1u);
    });
}

TEST_F(CertificateCreatorTest, DeletingRemovesCertificateKeyAndMetadata)
{
    isolated([] {
        CertificateCreator creator;
        EXPECT_EQ(creator.deleteCertificate("res.test", false), -1);
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        creator.refreshUserCertificate("other.test");
        ASSERT_EQ(keySlots().size(), 3u);

        EXPECT_EQ(creator.deleteCertificate("res.test", false), 0);
        EXPECT_FALSE(storedHost("res.test").hasCertificate());
        EXPECT_TRUE(storedHost("other.test").hasCertificate());
        EXPECT_EQ(keySlots().size(), 2u);
        EXPECT_NE(storedKey(kHosts, storedHost("other.test")).find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(creator.deleteCertificate("res.test", false), -1);
    });
}

TEST_F(CertificateCreatorTest, KeyFilesArePrivateToTheirOwner)
{
    isolated([this] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        const KeyStorage::key_param params =
            CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kRoots), storedRoot());
        EXPECT_EQ(params.storage_type, TLS_RES);
        EXPECT_GE(params.index, 0);
        EXPECT_TRUE(params.storage_path.empty());
        EXPECT_TRUE(params.fqcn.empty());
        EXPECT_EQ(params.name.rfind("VarmondeTLSClientRoot (", 0), 0u) << params.name;

        char slot[8];
        std::snprintf(slot, sizeof slot, "%04x", params.index);
        const std::string folder = home + "/.vrt/key/res/" + slot;
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, getuid());
        ASSERT_EQ(stat((folder + "/key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, getuid());
    });
}

TEST_F(CertificateCreatorTest, AFailedKeyAddLeavesNothingSoTheNextRefreshRetries)
{
    isolated([this] {
        // A file where the resource key folder should be: no key can be added.
        const std::string keys = home + "/.vrt/key";
        mkdir((home + "/.vrt").c_str(), 0700);
        mkdir(keys.c_str(), 0700);
        vrt::test::writeFile(keys + "/res", {});
        vrt::test::RecordLog log;
        CertificateCreator creator;
        EXPECT_EQ(creator.createRootCertificate(crypto_utils::kLocalRootName), -1);
        EXPECT_EQ(storedCount(kRoots), 0u);

        ASSERT_EQ(unlink((keys + "/res").c_str()), 0);
        ASSERT_EQ(mkdir((keys + "/res").c_str(), 0700), 0);
        creator.refreshRootCertificate();
        EXPECT_TRUE(storedRoot().hasCertificate());
        EXPECT_EQ(storedCount(kRoots), 1u);
    });
}

} // namespace

} // namespace cert_creator_store_test
