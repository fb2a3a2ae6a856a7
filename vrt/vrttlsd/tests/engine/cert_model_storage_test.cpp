// The certificate stores by name, over the core library's folder stores in
// private mounts: empty /etc/vrt and home folders on tmpfs, so the real
// stores stay untouched. Needs root (skipped otherwise).
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateStorage.h"
#include "CryptoUtils/CrlContext.h"

#include "certs/cert_storage.h"
#include "utils/utils.h"

#include "cmd_handler_double.h"
#include "cert_model_test.h"
#include "record_log.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cert_model_storage_test {

namespace {

using crypto_utils::Certificate;
using Handle = CertificateStorage::StorageHandle;
using vrt::test::Bytes;

// Lines at warning level and above.
size_t errorLines(const vrt::test::RecordLog &log)
{
    // Syslog severities grow less serious as the number rises, so 4 or less means a warning or
    // worse. The comparison yields 0 or 1, which is added to the count.
    size_t n = 0;
    for (const auto &record : log.records())
        n += (record.first & 7) <= 4;
    return n;
}

// Tests put their whole body into isolated(), which prepares the folders and the online user
// before calling it. cert() supplies good certificates for the public calls, while plant() writes
// bytes below them, directly into a store folder, for the cases those calls could not produce.
class CertificateStorageTest : public cert_model_test::TlsPkiTest {
protected:
    void SetUp() override
    {
        TlsPkiTest::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so the skip has to be
        // looked for here before going on.
        if (IsSkipped())
            return;
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for private mounts";
        // getpwuid returns a pointer to storage that a later call may overwrite, so the name and
        // the home folder are copied into strings at once.
        const passwd *account = getpwuid(getuid());
        ASSERT_NE(account, nullptr);
        user = account->pw_name;
        home = account->pw_dir;
    }

    // Runs `body` with the system and the user's stores empty and the user's
    // GUI online.
    void isolated(const std::function<void()> &body)
    {
        // The two mounts cover the system's stores and everything under the account's home.
        // Nothing that `body` stores there reaches the real folders.
        const int status = vrt::test::runIsolated(
            {"/etc/vrt", home},
            [&] {
                // mkdir makes one level at a time, so the parent has to stand first in the list.
                // Only system folders are made here; the user's stores have to appear through the
                // code under test.
                for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca", "/etc/vrt/cert/crl"})
                    mkdir(dir, 0755);
                // Has to come before the body: the user's stores open only while a user is online,
                // as the end of NamesOpenTheirFolders shows with "MY".
                vrt::test::setFrontendUserName(user);
                body();
            },
            0755);
        EXPECT_EQ(status, 0);
    }

    // Reads the DER form, the same bytes that a store is expected to write to its file.
    Certificate cert(const std::string &name) const { return Certificate::fromFile(pki->der(name)); }

    // Puts raw bytes into the next free slot of a store folder, as a damaged
    // or foreign file would be found there.
    static int plant(const std::string &folder, const Bytes &bytes)
    {
        // Uses the folder store directly, so the bytes are not parsed as a certificate on the way
        // in. The returned slot number lets the caller assert which entry will be damaged.
        CertStorageFS store(folder, false);
        return store.Add(SecContainer(bytes.data(), bytes.data() + bytes.size()), nullptr);
    }

    // Set by SetUp from the account the test runs under, and read inside the isolated bodies to
    // build the expected paths.
    std::string user, home;
};

TEST_F(CertificateStorageTest, NamesOpenTheirFolders)
{
    isolated([&] {
        const std::string userStore = home + "/.vrt/cert/user";
        // Root has a fixed path here, whatever its account entry names as home; other accounts use
        // their own home folder.
        const std::string serverStore = getuid() == 0 ? "/root/.vrt/cert/as" : home + "/.vrt/cert/as";
        // The local CA of the GUI user's account alone.
        const std::string localRoots = "/etc/vrt/cert/tlsca/accounts/" + std::to_string(getuid());
        // Each known name appears in two spellings to show that letter case is ignored. A name
        // that is not recognised is no error: "whatever" opens the same folder as "MY".
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"ROOT", "/etc/vrt/cert/ca"},
            {"Root", "/etc/vrt/cert/ca"},
            {"CA", "/etc/vrt/cert/ca"},
            {"ca", "/etc/vrt/cert/ca"},
            {"MY", userStore},
            {"my", userStore},
            {"CATLSCERTSTORAGE", localRoots},
            {"CaTLSCertStorage", localRoots},
            {"RESOURCETLSCERTSTORAGE", home + "/.vrt/cert/res"},
            {"ResourceTLSCertStorage", home + "/.vrt/cert/res"},
            {"VARMONDETLSCLIENTSERVER", serverStore},
            {"VarmondeTLSClientServer", serverStore},
            {"whatever", userStore},
            {"", userStore},
        };
        const Certificate server = cert("server256");
        const Bytes der = vrt::test::readFile(pki->der("server256"));
        // Several names lead to one folder, so each round removes what it added. The next one then
        // starts from an empty store again.
        for (const auto &[name, folder] : cases) {
            SCOPED_TRACE(name);
            const Handle store = CertificateStorage::open(name);
            ASSERT_TRUE(store);
            // Adding returns the slot number, and a negative value means failure. The number is
            // needed for the path below, so the round stops without it.
            const int index = CertificateStorage::addCertificate(store, server);
            ASSERT_GE(index, 0);
            // A slot is a folder named with four hexadecimal digits, so index 0 in the CA store
            // gives /etc/vrt/cert/ca/0000/cert.
            const std::string file = folder + "/" + vrt::indexToString(index) + "/cert";
            // Compares the raw file, which shows both that the name led to this folder and that
            // the certificate was stored byte for byte.
            EXPECT_EQ(vrt::test::readFile(file), der);
            EXPECT_EQ(CertificateStorage::getCertIndex(store, server), index);
            EXPECT_EQ(CertificateStorage::findByIndex(store, index), server);
            EXPECT_EQ(CertificateStorage::removeCertificate(store, server), 0);
            // Looks at the disk itself, so a removal that merely hid the entry from the lookup
            // would be noticed.
            struct stat st {};
            EXPECT_NE(stat(file.c_str(), &st), 0) << "still stored";
            EXPECT_LT(CertificateStorage::getCertIndex(store, server), 0);
            // Not stored (any more): nothing to remove.
            EXPECT_EQ(CertificateStorage::removeCertificate(store, server), 0);
        }

        // Without a user online the user's stores cannot be had; the
        // system's can.
        vrt::test::setFrontendUserName("");
        // Opened after the name was cleared, so the record required below must come from the
        // failed open.
        vrt::test::RecordLog log;
        try {
            CertificateStorage::open("MY");
            ADD_FAILURE() << "opened a user's store without a user";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Cannot open certificate storage");
        }
        EXPECT_TRUE(log.contains("\topen:\t"));
        // Still without an online user: the system's store does not depend on one.
        EXPECT_TRUE(CertificateStorage::open("ROOT"));
    });
}

TEST_F(CertificateStorageTest, ListingAndSearching)
{
    isolated([&] {
        const Handle ca = CertificateStorage::open("CA");
        const Certificate root = cert("root256"), inter = cert("inter256"), root512 = cert("root512");
        // Slots are given out in order from 0. These are assertions because the rest of the test
        // relies on the numbers, among them index 2 in the error text and index 3 for root512.
        ASSERT_EQ(CertificateStorage::addCertificate(ca, root), 0);
        ASSERT_EQ(CertificateStorage::addCertificate(ca, inter), 1);
        // The damaged entry sits between good ones, so a listing that stopped at the first failure
        // would miss root512 in slot 3.
        const int damaged = plant("/etc/vrt/cert/ca", Bytes(200, 0x30));
        ASSERT_EQ(damaged, 2);
        ASSERT_EQ(CertificateStorage::addCertificate(ca, root512), 3);

        {
            // The inner block limits this log to the one listing. Four entries must give three
            // certificates and exactly one error line, for slot 2.
            vrt::test::RecordLog log;
            const auto all = CertificateStorage::getCertificates(ca);
            ASSERT_EQ(all.size(), 3u);
            EXPECT_EQ(errorLines(log), 1u);
            EXPECT_TRUE(log.has(3, "\tgetCertificates:\t"));
            EXPECT_TRUE(log.contains("Cannot load certificate with index 2 from storage"));
        }
        // Only the direct issuer is returned, not the whole chain: inter256 for the server
        // certificate, and root256 for inter256.
        const auto issuers = CertificateStorage::getIssuerCertificates(ca, cert("server256"));
        ASSERT_EQ(issuers.size(), 1u);
        EXPECT_EQ(issuers[0], inter);
        EXPECT_EQ(CertificateStorage::getIssuerCertificates(ca, inter), std::vector<Certificate>{root});
        EXPECT_EQ(CertificateStorage::findIssuerCertificate(ca, cert("server256")), inter);
        // The store holds root512 but not inter512, which issued server512. The root further up
        // does not count as an issuer, and the result is an empty certificate, not an exception.
        EXPECT_EQ(CertificateStorage::findIssuerCertificate(ca, cert("server512")).hasCertificate(), false);
        EXPECT_EQ(CertificateStorage::findByIndex(ca, 3), root512);
        try {
            // Unlike the issuer search, a lookup by index throws when there is nothing to find.
            // The message gives the slot in its folder form, so 10 becomes 000a.
            CertificateStorage::findByIndex(ca, 10);
            ADD_FAILURE() << "index 10 found";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Cannot find certificate in storage with index 000a");
        }
        // The damaged entry stays as it was.
        EXPECT_EQ(vrt::test::readFile("/etc/vrt/cert/ca/0002/cert"), Bytes(200, 0x30));

        // Three certificates of one subject: expired, current, not yet valid.
        const Handle my = CertificateStorage::open("MY");
        const Certificate expired = cert("clientExpired"), current = cert("client256"), later = cert("clientNotYet");
        // The expired certificate goes in first, so a search that respects validity cannot succeed
        // merely by taking the earliest one added.
        for (const Certificate *c : {&expired, &current, &later})
            ASSERT_GE(CertificateStorage::addCertificate(my, *c), 0);
        // The store's own order decides which is first.
        Certificate firstOfSubject;
        // Finds the expected answer from the listing, so the test does not assume a slot order.
        // The hasCertificate check keeps the first match and ignores later ones.
        for (const auto &c : CertificateStorage::getCertificates(my))
            if (!firstOfSubject.hasCertificate() && c.getSubjectName() == "TLS Client 256")
                firstOfSubject = c;

        struct Case {
            const char *subject, *serial;
            bool ignoreValidity;
            const Certificate *found;  // null: not found
        };
        // An unrelated certificate is placed in the output before each search. If it is still
        // there after a failed search, the caller's value was left alone.
        const Certificate marker = cert("rsa");
        // Subject and serial are compared exactly: "0D00" is found and "0d00" is not, and neither
        // part of a subject nor a different letter case matches. Naming a serial does not lift the
        // date check, so "0D00" is found only when validity is ignored.
        for (const Case &c : std::vector<Case>{{"TLS Client 256", "", false, &current},
                                               {"TLS Client 256", "", true, &firstOfSubject},
                                               {"TLS Client 256", "0D00", true, &expired},
                                               {"TLS Client 256", "0D01", true, &later},
                                               {"TLS Client 256", "0D00", false, nullptr},
                                               {"TLS Client 256", "0d00", true, nullptr},
                                               {"TLS Client", "", true, nullptr},
                                               {"tls client 256", "", true, nullptr}}) {
            SCOPED_TRACE(std::string(c.subject) + " " + c.serial + (c.ignoreValidity ? " any time" : ""));
            Certificate out = marker;
            EXPECT_EQ(CertificateStorage::findCertificate(my, out, c.subject, c.serial, c.ignoreValidity),
                      c.found != nullptr);
            EXPECT_EQ(out, c.found ? *c.found : marker);
        }
        EXPECT_EQ(CertificateStorage::removeCertificate(my, cert("server256")), 0);
    });
}

TEST_F(CertificateStorageTest, KeyMetadata)
{
    isolated([&] {
        const Handle my = CertificateStorage::open("MY");
        const std::string folder = home + "/.vrt/cert/user";
        // Three other certificates take slots 0 to 2, so the keyed one lands in slot 3. A mix-up
        // between the certificate's slot and the key's own index would then show, as that index is
        // 7 below.
        for (const char *name : {"client256", "client512", "client2001"})
            ASSERT_GE(CertificateStorage::addCertificate(my, cert(name)), 0);
        const Certificate keyed = cert("revoked256");
        const int index = CertificateStorage::addCertificate(my, keyed);
        ASSERT_EQ(index, 3);

        // 10 is the storage type, 7 the index of the key and "k" its name. In the file they are
        // the first, second and last record, and getKeyParamsForCert must give the same values
        // back.
        ASSERT_EQ(CertificateStorage::setKeyMetadata(my, index, 10, 7, "", "k", ""), 0);
        // Records in the order 2, 0, 1, 4, 3: type and length (little-endian), value.
        EXPECT_EQ(vrt::test::toHex(vrt::test::readFile(folder + "/0003/meta")),
                  "02000000" "04000000" "0a000000"
                  "00000000" "04000000" "07000000"
                  "01000000" "00000000"
                  "04000000" "00000000"
                  "03000000" "01000000" "6b");
        auto params = CertificateStorage::getKeyParamsForCert(my, keyed);
        EXPECT_EQ(params.storage_type, 10);
        EXPECT_EQ(params.index, 7);
        EXPECT_EQ(params.storage_path, "");
        EXPECT_EQ(params.name, "k");
        EXPECT_EQ(params.fqcn, "");

        // Writes over the first metadata of the same slot with different values for every field.
        // They include a negative index, a name with spaces, parentheses and non-ASCII letters,
        // and a path with backslashes, all of which must come back unchanged.
        ASSERT_EQ(CertificateStorage::setKeyMetadata(my, index, 1, -2, "/media/token/keys", "Ключ (01-02-2026)",
                                                     "\\\\.\\FAT12_A\\key"),
                  0);
        params = CertificateStorage::getKeyParamsForCert(my, keyed);
        EXPECT_EQ(params.storage_type, 1);
        EXPECT_EQ(params.index, -2);
        EXPECT_EQ(params.storage_path, "/media/token/keys");
        EXPECT_EQ(params.name, "Ключ (01-02-2026)");
        EXPECT_EQ(params.fqcn, "\\\\.\\FAT12_A\\key");

        // Stored without metadata, and not stored at all: the defaults.
        struct Missing {
            Certificate certificate;
            const char *logged;
        };
        // client512 was added by the loop above but never given metadata, while server256 was
        // never added. Both yield the same default parameters without an exception, so only the
        // logged text tells the two causes apart.
        for (const Missing &m : {Missing{cert("client512"), "Cannot get metadata for certificate"},
                                 Missing{cert("server256"), "Cannot get certificate index"}}) {
            SCOPED_TRACE(m.logged);
            vrt::test::RecordLog log;
            params = CertificateStorage::getKeyParamsForCert(my, m.certificate);
            EXPECT_EQ(params.index, -1);
            EXPECT_EQ(params.storage_type, 0);
            EXPECT_TRUE(params.name.empty() && params.fqcn.empty() && params.storage_path.empty());
            EXPECT_TRUE(log.has(3, "\tgetKeyParamsForCert:\t"));
            EXPECT_TRUE(log.contains(m.logged));
        }

        // Metadata written by someone else: any order, unknown records, an
        // integer record too short to hold one.
        const Bytes foreign = vrt::test::fromHex("09000000 02000000 abcd"
                                                 "03000000 01000000 78"
                                                 "00000000 02000000 0500"
                                                 "02000000 04000000 06000000");
        // Written straight to the file, past setKeyMetadata. Record 9 is unknown and has to be
        // skipped by its length of 2. Record 0 has 2 bytes where an integer needs 4, so the index
        // keeps its default of -1. Record 2 comes after both and still gives 6, which shows that
        // reading went on.
        vrt::test::writeFile(folder + "/0003/meta", foreign);
        params = CertificateStorage::getKeyParamsForCert(my, keyed);
        EXPECT_EQ(params.name, "x");
        EXPECT_EQ(params.index, -1);
        EXPECT_EQ(params.storage_type, 6);
    });
}

TEST_F(CertificateStorageTest, CrlStore)
{
    isolated([&] {
        const std::string folder = "/etc/vrt/cert/crl";
        EXPECT_TRUE(CertificateStorage::getCrls().empty());
        ASSERT_EQ(plant(folder, vrt::test::readFile(pki->der("inter256Crl"))), 0);
        // The variable holds the complete PEM file; only the copy cut to 100 bytes goes into slot
        // 1. Slot 0 holds DER and slot 2 the whole PEM, so the store has to read both forms and
        // get past the bad entry between them.
        const Bytes damaged = vrt::test::readFile(pki->pem("root512Crl"));
        ASSERT_EQ(plant(folder, Bytes(damaged.begin(), damaged.begin() + 100)), 1);
        ASSERT_EQ(plant(folder, damaged), 2);

        // Opened after the planting, so that its records come from getCrls alone.
        vrt::test::RecordLog log;
        const auto crls = CertificateStorage::getCrls();
        ASSERT_EQ(crls.size(), 2u);
        std::vector<std::string> issuers;
        for (const auto &crl : crls)
            issuers.push_back(crl.getIssuerName());
        // Sorted before comparing, because the order in which getCrls returns the lists is not
        // part of what is tested.
        std::sort(issuers.begin(), issuers.end());
        EXPECT_EQ(issuers, (std::vector<std::string>{"TLS Inter 256", "TLS Root 512"}));
        // Keeps the records of warning level or worse. One unreadable file among three must give
        // exactly one.
        std::vector<std::string> records;
        for (const auto &[priority, text] : log.records()) {
            if ((priority & 7) <= 4)
                records.push_back(text);
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("\tgetCrls:\t"), std::string::npos);
        const std::string path = folder + "/0001/cert";
        // The store's message wraps the one CrlContext throws, which is why the path appears
        // twice.
        EXPECT_NE(records[0].find("Cannot load CRL from file \"" + path + "\": Cannot read CRL from file \"" +
                                         path + "\""),
                  std::string::npos)
            << records[0];
        // A list that cannot be read is reported and left in its place, not deleted or rewritten.
        EXPECT_EQ(vrt::test::readFile(path), Bytes(damaged.begin(), damaged.begin() + 100));
        // The revocation list read from the store decides as the file does.
        for (const auto &crl : crls) {
            // Chosen by issuer and not by position, since the order is not fixed. revoked256 was
            // issued by this CA, so this is the list that can name it.
            if (crl.getIssuerName() == "TLS Inter 256") {
                EXPECT_TRUE(crl.isRevoked(Certificate::fromFile(pki->pem("revoked256"))));
            }
        }
    });
}

} // namespace

} // namespace cert_model_storage_test
