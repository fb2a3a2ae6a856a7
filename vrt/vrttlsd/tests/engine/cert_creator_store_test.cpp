// The local CA kept in the stores: made once and kept while valid, issued
// anew with a new serial and key once expired (a root issued anew also
// renews its hosts), nothing stored without a root or for a host that is no
// name, removal with the key, the root's key in the service's own folder and
// the hosts' in the user's, each private to its owner, and a failed key add
// that leaves nothing behind. The service's key folder is used only when it
// is the service's alone and never for a user. A root whose key is anywhere
// else (an older installation's, in a user's folder) gives way to a new one
// at the service's start, and the user's key is left as it was; the shared
// root of the installations that followed, its key the service's, leaves at
// the start with its key. The account is told once, in the window, where
// to import its new root from: its copy in the account's own folder, kept
// equal to the stored root. The certificates are checked with `openssl
// verify` under the stored root.
#include "local_ca_fixture.h"
#include "older_local_root.h"

#include "Utils/UserFiles.h"
#include "record_log.h"

#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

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

constexpr char kServiceKeys[] = "/etc/vrt/key";

// The slots of the service's own key folder.
std::size_t serviceKeySlots()
{
    std::error_code error;
    std::size_t slots = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kServiceKeys, error))
        slots += entry.is_directory() && entry.path().filename().string().size() == 4;
    return slots;
}

std::string pemFile(const vrt::test::TempDir &dir, const char *name, const Certificate &certificate)
{
    const std::string pem = certificate.getPem();
    vrt::test::writeFile(dir.file(name), vrt::test::Bytes(pem.begin(), pem.end()));
    return dir.file(name);
}

// `openssl verify` of `host` for "res.test" under `root` alone.
vrt::test::CommandResult verifyUnder(const Certificate &root, const Certificate &host)
{
    vrt::test::TempDir dir;
    return vrt::test::runOpenssl({"verify", "-CAfile", pemFile(dir, "root.pem", root), "-verify_hostname",
                                  "res.test", pemFile(dir, "host.pem", host)});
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
        EXPECT_EQ(serviceKeySlots(), 1u);
        EXPECT_TRUE(keySlots().empty());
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

        const auto verified = verifyUnder(root, host);
        EXPECT_EQ(verified.status, 0) << verified.output;
        vrt::test::TempDir dir;
        const std::string text =
            vrt::test::runOpenssl({"x509", "-in", pemFile(dir, "host.pem", host), "-noout", "-ext", "subjectAltName"})
                .output;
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
        EXPECT_EQ(serviceKeySlots(), 1u);
        EXPECT_EQ(keySlots().size(), 1u);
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
        EXPECT_TRUE(keySlots().empty());
        EXPECT_EQ(serviceKeySlots(), 1u);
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
        ASSERT_EQ(keySlots().size(), 2u);

        EXPECT_EQ(creator.deleteCertificate("res.test", false), 0);
        EXPECT_FALSE(storedHost("res.test").hasCertificate());
        EXPECT_TRUE(storedHost("other.test").hasCertificate());
        EXPECT_EQ(keySlots().size(), 1u);
        EXPECT_NE(storedKey(kHosts, storedHost("other.test")).find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(creator.deleteCertificate("res.test", false), -1);

        EXPECT_EQ(creator.deleteCertificate(crypto_utils::kLocalRootName, true), 0);
        EXPECT_FALSE(storedRoot().hasCertificate());
        EXPECT_EQ(serviceKeySlots(), 0u);
        EXPECT_EQ(keySlots().size(), 1u);
    });
}

// The slot folder and key file of `index` in `folder`: both `owner`'s, 0700
// and 0600.
void expectPrivateSlot(const std::string &folder, int index, uid_t owner)
{
    char slot[8];
    std::snprintf(slot, sizeof slot, "%04x", index);
    const std::string path = folder + "/" + slot;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    EXPECT_EQ(st.st_uid, owner) << path;
    ASSERT_EQ(lstat((path + "/key").c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(st.st_uid, owner) << path;
}

TEST_F(CertificateCreatorTest, TheRootsKeyIsTheServicesAndTheHostsKeysTheUsers)
{
    isolated([this] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        const KeyStorage::key_param root =
            CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kRoots), storedRoot());
        EXPECT_EQ(root.storage_type, TLS_CA);
        EXPECT_GE(root.index, 0);
        EXPECT_TRUE(root.storage_path.empty());
        EXPECT_TRUE(root.fqcn.empty());
        EXPECT_EQ(root.name.rfind("VarmondeTLSClientRoot (", 0), 0u) << root.name;
        // Made where no key folder of the service's was: the service's alone.
        struct stat st {};
        ASSERT_EQ(lstat(kServiceKeys, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        expectPrivateSlot(kServiceKeys, root.index, 0);

        const KeyStorage::key_param host =
            CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kHosts), storedHost("res.test"));
        EXPECT_EQ(host.storage_type, TLS_RES);
        expectPrivateSlot(home + "/.vrt/key/res", host.index, getuid());
    });
}

TEST_F(CertificateCreatorTest, AFailedKeyAddLeavesNothingSoTheNextRefreshRetries)
{
    isolated([] {
        // A file where the service's key folder should be: no key can be added.
        vrt::test::writeFile(kServiceKeys, {});
        vrt::test::RecordLog log;
        CertificateCreator creator;
        EXPECT_EQ(creator.createRootCertificate(crypto_utils::kLocalRootName), -1);
        EXPECT_EQ(storedCount(kRoots), 0u);

        ASSERT_EQ(unlink(kServiceKeys), 0);
        creator.refreshRootCertificate();
        EXPECT_TRUE(storedRoot().hasCertificate());
        EXPECT_EQ(storedCount(kRoots), 1u);
        EXPECT_EQ(serviceKeySlots(), 1u);
    });
}

// The service's key folder is used only when the service alone may change
// it, and never while the thread acts for a user; a root is then neither
// made nor judged, and a stored one is kept.
TEST_F(CertificateCreatorTest, TheServicesKeyFolderServesOnlyTheService)
{
    struct Case {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    constexpr uid_t kNobody = 65534;
    const Case cases[] = {
        {"writable by the group", [] { chmod(kServiceKeys, 0770); }, [] { chmod(kServiceKeys, 0700); }},
        {"writable by all", [] { chmod(kServiceKeys, 01777); }, [] { chmod(kServiceKeys, 0700); }},
        {"another account's", [] { ASSERT_EQ(chown(kServiceKeys, kNobody, kNobody), 0); },
         [] { ASSERT_EQ(chown(kServiceKeys, 0, 0), 0); }},
        {"a link to a folder of the service's",
         [] {
             ASSERT_EQ(rename(kServiceKeys, "/etc/vrt/key.real"), 0);
             ASSERT_EQ(symlink("/etc/vrt/key.real", kServiceKeys), 0);
         },
         [] {
             ASSERT_EQ(unlink(kServiceKeys), 0);
             ASSERT_EQ(rename("/etc/vrt/key.real", kServiceKeys), 0);
         }},
    };
    isolated([&] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        const Certificate root = storedRoot();
        ASSERT_TRUE(root.hasCertificate());
        const std::string key = storedKey(kRoots, root);
        ASSERT_FALSE(key.empty());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NO_FATAL_FAILURE(c.spoil());
            {
                vrt::test::RecordLog log;
                EXPECT_FALSE(crypto_utils::ServiceKeys().ok());
                creator.refreshRootCertificate();
                EXPECT_EQ(creator.createRootCertificate(crypto_utils::kLocalRootName), -1);
                EXPECT_EQ(creator.createUserCertificate("res.test"), -1);
                EXPECT_TRUE(log.contains("The service's key folder \"/etc/vrt/key\" is not a folder that the "
                                         "service alone may change"));
            }
            ASSERT_NO_FATAL_FAILURE(c.mend());
            EXPECT_EQ(storedRoot().getSerialNumber(), root.getSerialNumber());
            EXPECT_EQ(storedCount(kRoots), 1u);
        }
        // Inside a user's scope: refused, the folder untouched.
        {
            const utils::UserFiles files(kNobody);
            ASSERT_TRUE(files.ok());
            vrt::test::RecordLog log;
            EXPECT_FALSE(crypto_utils::ServiceKeys().ok());
            EXPECT_TRUE(log.contains("The service's key folder \"/etc/vrt/key\" is not used while acting for a user"));
        }
        EXPECT_EQ(storedKey(kRoots, storedRoot()), key);
    });
}

// A root as older installations made it, its key in the GUI user's resource
// keys: at the service's start it leaves the store, and a new root with its
// key in the service's folder takes its place at the first refresh (a
// refresh alone would replace it too), the hosts of the old one are issued
// anew under it, and the user's key file stays as it was.
TEST_F(CertificateCreatorTest, ARootKeptInAUsersFolderGivesWayAtTheStart)
{
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "taken out at the start" : "replaced by a refresh alone");
        isolated([this, atStart] {
            Certificate oldRoot;
            SecContainer oldKey;
            const int oldIndex = local_ca::olderLayoutRoot(user, oldRoot, oldKey);
            ASSERT_GE(oldIndex, 0);
            // A host the old root signed, as the older installations kept it.
            const crypto_utils::IssuedCertificate oldHost =
                crypto_utils::issue("res.test", crypto_utils::drawSerialNumber(), oldRoot, oldKey);
            ASSERT_TRUE(oldHost.certificate.hasCertificate());
            ASSERT_GE(CertificateStorage::addCertificate(CertificateStorage::open(kHosts), oldHost.certificate), 0);
            char slot[8];
            std::snprintf(slot, sizeof slot, "%04x", oldIndex);
            const std::string oldKeyFile = home + "/.vrt/key/res/" + slot + "/key";
            struct stat before {};
            ASSERT_EQ(lstat(oldKeyFile.c_str(), &before), 0);
            const vrt::test::Bytes oldKeyBytes = vrt::test::readFile(oldKeyFile);

            CertificateCreator creator;
            if (atStart) {
                vrt::test::RecordLog log;
                EXPECT_TRUE(creator.removeSharedRoots());
                EXPECT_TRUE(log.contains("has no key in the service's key folder (key storage type 10, index " +
                                         std::to_string(oldIndex) + ")"));
                EXPECT_EQ(storedCount(kRoots), 0u);
            }
            creator.refreshRootCertificate();
            const Certificate root = storedRoot();
            ASSERT_TRUE(root.hasCertificate());
            EXPECT_NE(root.getSerialNumber(), oldRoot.getSerialNumber());
            EXPECT_EQ(storedCount(kRoots), 1u);
            EXPECT_EQ(CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kRoots), root).storage_type,
                      TLS_CA);
            EXPECT_NE(storedKey(kRoots, root).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
            // What the old key signed, nothing the service keeps trusts.
            EXPECT_NE(verifyUnder(root, oldHost.certificate).status, 0);
            // The host is issued anew under the new root at the next refresh.
            creator.refreshUserCertificate("res.test");
            const Certificate host = storedHost("res.test");
            EXPECT_NE(host.getSerialNumber(), oldHost.certificate.getSerialNumber());
            const auto verified = verifyUnder(root, host);
            EXPECT_EQ(verified.status, 0) << verified.output;

            // The user's file is as it was.
            struct stat after {};
            ASSERT_EQ(lstat(oldKeyFile.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
            EXPECT_EQ(vrt::test::readFile(oldKeyFile), oldKeyBytes);

            // The old root leaves the shared store at a start, whether the
            // account's own came first or not; after that there is nothing
            // to do.
            EXPECT_EQ(creator.removeSharedRoots(), !atStart);
            EXPECT_FALSE(creator.removeSharedRoots());
            EXPECT_EQ(storedRoot().getSerialNumber(), root.getSerialNumber());
        });
    }
}

// The key file of slot `index` in the service's key folder.
std::string serviceKeyFile(int index)
{
    char slot[8];
    std::snprintf(slot, sizeof slot, "%04x", index);
    return std::string(kServiceKeys) + "/" + slot + "/key";
}

// Points the metadata of `certificate` in `storage` at `keyIndex` of
// `keyStorageType`, as metadata gone stale or changed behind the service's
// back would.
void pointMetadataAt(const char *storage, const Certificate &certificate, int32_t keyStorageType, int keyIndex)
{
    const CertificateStorage::StorageHandle handle = CertificateStorage::open(storage);
    const int certIndex = CertificateStorage::getCertIndex(handle, certificate);
    ASSERT_GE(certIndex, 0);
    ASSERT_EQ(CertificateStorage::setKeyMetadata(handle, certIndex, keyStorageType, keyIndex, "", "tampered", ""), 0);
}

// A root whose metadata names the service's folder but whose key there is
// missing or another's is made anew at the next refresh. A key there that
// is not the root's (another account's root's: the folder serves them all)
// stays where it is.
TEST_F(CertificateCreatorTest, ARootWithoutItsOwnKeyIsMadeAnew)
{
    struct Case {
        const char *name;
        // Spoils the stored root whose key is in slot `index`; gives the
        // slot that holds another key then, or -1.
        std::function<int(const Certificate &root, int index, const SecContainer &other)> spoil;
    };
    const Case cases[] = {
        {"its key removed",
         [](const Certificate &, int index, const SecContainer &) {
             EXPECT_EQ(crypto_utils::ServiceKeys().remove(index), 0);
             return -1;
         }},
        {"another key written into its slot",
         [](const Certificate &, int index, const SecContainer &other) {
             vrt::test::writeFile(serviceKeyFile(index), vrt::test::Bytes(other.begin(), other.end()));
             return index;
         }},
        {"its metadata naming another root's slot",
         [](const Certificate &root, int, const SecContainer &other) {
             const int slot = crypto_utils::ServiceKeys().add(other);
             EXPECT_GE(slot, 0);
             pointMetadataAt(kRoots, root, TLS_CA, slot);
             return slot;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        isolated([&] {
            CertificateCreator creator;
            creator.refreshRootCertificate();
            const Certificate root = storedRoot();
            const int index = CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kRoots), root).index;
            const SecContainer other =
                crypto_utils::generateCa(crypto_utils::kLocalRootName, crypto_utils::drawSerialNumber()).privateKey;
            const int otherSlot = c.spoil(root, index, other);
            vrt::test::RecordLog log;
            creator.refreshRootCertificate();
            EXPECT_NE(storedRoot().getSerialNumber(), root.getSerialNumber());
            EXPECT_EQ(storedCount(kRoots), 1u);
            creator.refreshUserCertificate("res.test");
            const auto verified = verifyUnder(storedRoot(), storedHost("res.test"));
            EXPECT_EQ(verified.status, 0) << verified.output;
            if (otherSlot >= 0) {
                SecContainer kept;
                EXPECT_GT(crypto_utils::ServiceKeys().read(otherSlot, kept), 0);
                EXPECT_TRUE(kept == other) << "the other root's key was removed";
                EXPECT_NE(CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kRoots), storedRoot()).index,
                          otherSlot);
                EXPECT_TRUE(log.contains("which the metadata of \"VarmondeTLSClientRoot\" names, is not that "
                                         "certificate's: it is left where it is"));
            }
        });
    }
}

// A host certificate's metadata naming the slot of another host's key:
// deleting it leaves that key, and the other host keeps working.
TEST_F(CertificateCreatorTest, DeletingLeavesAKeyThatIsNotTheCertificates)
{
    isolated([] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        creator.refreshUserCertificate("other.test");
        const Certificate other = storedHost("other.test");
        const std::string otherKey = storedKey(kHosts, other);
        ASSERT_FALSE(otherKey.empty());
        const int otherSlot = CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kHosts), other).index;
        ASSERT_NO_FATAL_FAILURE(pointMetadataAt(kHosts, storedHost("res.test"), TLS_RES, otherSlot));

        EXPECT_EQ(creator.deleteCertificate("res.test", false), 0);
        EXPECT_FALSE(storedHost("res.test").hasCertificate());
        EXPECT_EQ(storedKey(kHosts, other), otherKey);
        creator.refreshUserCertificate("other.test");
        EXPECT_EQ(storedHost("other.test").getSerialNumber(), other.getSerialNumber());
    });
}

// Host certificates issued before they named their root's key are issued
// anew at the next refresh, under the root the account already imported:
// the root and its key stay, and nothing is said.
TEST_F(CertificateCreatorTest, AHostThatDoesNotNameItsRootsKeyIsIssuedAnew)
{
    isolated([] {
        CertificateCreator creator;
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        const Certificate root = storedRoot();
        const std::string rootKey = storedKey(kRoots, root);
        const Certificate host = storedHost("res.test");
        const KeyStorage::key_param hostKey =
            CertificateStorage::getKeyParamsForCert(CertificateStorage::open(kHosts), host);

        // The same host certificate without its authority key identifier,
        // signed by the root again, in its place and with its key.
        const Certificate older = local_ca::withoutExtension(
            host, NID_authority_key_identifier,
            SecContainer(reinterpret_cast<const unsigned char *>(rootKey.data()),
                         reinterpret_cast<const unsigned char *>(rootKey.data()) + rootKey.size()));
        ASSERT_TRUE(older.hasCertificate());
        {
            const CertificateStorage::StorageHandle hosts = CertificateStorage::open(kHosts);
            ASSERT_EQ(CertificateStorage::removeCertificate(hosts, host), 0);
            const int index = CertificateStorage::addCertificate(hosts, older);
            ASSERT_GE(index, 0);
            ASSERT_EQ(CertificateStorage::setKeyMetadata(hosts, index, TLS_RES, hostKey.index, "", "older", ""), 0);
        }
        ASSERT_EQ(verifyUnder(root, older).status, 0);

        vrt::test::clearSentFrames();
        creator.refreshRootCertificate();
        creator.refreshUserCertificate("res.test");
        const Certificate renewed = storedHost("res.test");
        EXPECT_NE(renewed.getSerialNumber(), older.getSerialNumber());
        EXPECT_EQ(storedRoot().getSerialNumber(), root.getSerialNumber());
        EXPECT_EQ(storedKey(kRoots, storedRoot()), rootKey);
        EXPECT_EQ(verifyUnder(root, renewed).status, 0);
        EXPECT_EQ(storedCount(kHosts), 1u);
        // The older host's key went with it.
        EXPECT_EQ(keySlots().size(), 1u);
        for (const vrt::test::SentFrame &frame : vrt::test::sentFrames())
            EXPECT_EQ(frame.payload.find("was made for your account"), std::string::npos) << frame.payload;
        creator.refreshUserCertificate("res.test");
        EXPECT_EQ(storedHost("res.test").getSerialNumber(), renewed.getSerialNumber());
    });
}

// The shared root of the installations that followed, its key in the
// service's own folder: taken out of the shared store at the start with
// its key; the account's own root takes its place.
TEST_F(CertificateCreatorTest, ASharedRootLeavesWithItsKeyAtTheStart)
{
    isolated([] {
        Certificate shared;
        SecContainer sharedKey;
        const int slot = local_ca::olderLayoutRoot("", shared, sharedKey);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(serviceKeySlots(), 1u);
        CertificateCreator creator;
        {
            vrt::test::RecordLog log;
            EXPECT_TRUE(creator.removeSharedRoots());
            EXPECT_TRUE(log.contains("The local root of serial number " + shared.getSerialNumber() +
                                     " was trusted for every account: it is taken out of \"CaTLSCertStorage\" "
                                     "with its key"));
        }
        EXPECT_TRUE(CertificateStorage::getCertificates(CertificateStorage::openSharedLocalRoots()).empty());
        EXPECT_EQ(serviceKeySlots(), 0u);
        EXPECT_FALSE(creator.removeSharedRoots());

        creator.refreshRootCertificate();
        const Certificate root = storedRoot();
        ASSERT_TRUE(root.hasCertificate());
        EXPECT_NE(root.getSerialNumber(), shared.getSerialNumber());
        EXPECT_EQ(serviceKeySlots(), 1u);
        // The account's root is in the account's store, not the shared one.
        EXPECT_TRUE(CertificateStorage::getCertificates(CertificateStorage::openSharedLocalRoots()).empty());
        EXPECT_FALSE(creator.removeSharedRoots());
        EXPECT_EQ(storedRoot().getSerialNumber(), root.getSerialNumber());
    });
}

// The window notices about a new local root sent so far.
std::vector<std::string> rootNotices()
{
    std::vector<std::string> notices;
    for (const vrt::test::SentFrame &frame : vrt::test::sentFrames())
        if (frame.code == 33 && frame.payload.find("was made for your account") != std::string::npos)
            notices.push_back(frame.payload);
    return notices;
}

// Whatever came before the account's new root (nothing, an expired root of
// its own, the shared root of older installations), the account is told
// once in the window where its new root is and that older ones must go;
// the copy in its folder is the stored root, the account's own file.
TEST_F(CertificateCreatorTest, TheAccountIsToldOnceWhereToImportItsNewRoot)
{
    struct Case {
        const char *name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"the account's first root", [] {}},
        {"its expired root replaced", [] { CertificateCreator(-1).refreshRootCertificate(); }},
        {"the shared root taken out at the start",
         [] {
             Certificate shared;
             SecContainer key;
             ASSERT_GE(local_ca::olderLayoutRoot("", shared, key), 0);
             ASSERT_TRUE(CertificateCreator().removeSharedRoots());
         }},
        {"a link planted where the copy goes",
         [this] {
             vrt::test::writeFile("/etc/vrt/elsewhere", {'x'});
             ASSERT_EQ(mkdir((home + "/.vrt").c_str(), 0700), 0);
             ASSERT_EQ(mkdir((home + "/.vrt/cert").c_str(), 0755), 0);
             ASSERT_EQ(symlink("/etc/vrt/elsewhere", crypto_utils::localRootCopyPath(home).c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        isolated([&] {
            ASSERT_NO_FATAL_FAILURE(c.before());
            const Certificate before = storedRoot();
            vrt::test::clearSentFrames();
            CertificateCreator creator;
            creator.refreshRootCertificate();
            const Certificate root = storedRoot();
            ASSERT_TRUE(root.hasCertificate());
            EXPECT_NE(root.getSerialNumber(), before.hasCertificate() ? before.getSerialNumber() : "");
            const std::string copy = crypto_utils::localRootCopyPath(home);
            EXPECT_EQ(copy, home + "/.vrt/cert/VarmondeTLSClientRoot.pem");
            const std::vector<std::string> notices = rootNotices();
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0], "A new local root certificate \"VarmondeTLSClientRoot\" (serial number " +
                                      root.getSerialNumber() + ") was made for your account: import it from \"" +
                                      copy +
                                      "\" into your browsers and other HTTPS clients, and remove from them any "
                                      "older \"VarmondeTLSClientRoot\", which the TLS service no longer uses");
            const auto expectCopy = [&] {
                struct stat st {};
                ASSERT_EQ(lstat(copy.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, getuid());
                EXPECT_EQ(st.st_mode & 0777, 0644u);
                const vrt::test::Bytes bytes = vrt::test::readFile(copy);
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), root.getPem());
            };
            ASSERT_NO_FATAL_FAILURE(expectCopy());
            // A link planted there was replaced, never followed.
            if (access("/etc/vrt/elsewhere", F_OK) == 0) {
                EXPECT_EQ(vrt::test::readFile("/etc/vrt/elsewhere"), vrt::test::Bytes{'x'});
            }

            // Kept: nothing more is said; a copy the account removed comes back.
            creator.refreshRootCertificate();
            ASSERT_EQ(unlink(copy.c_str()), 0);
            creator.refreshRootCertificate();
            ASSERT_NO_FATAL_FAILURE(expectCopy());
            EXPECT_EQ(rootNotices().size(), 1u);
            EXPECT_EQ(storedRoot().getSerialNumber(), root.getSerialNumber());
        });
    }
}

} // namespace

} // namespace cert_creator_store_test

