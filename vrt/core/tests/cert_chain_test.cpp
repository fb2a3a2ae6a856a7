// Import of certificates, CA bundles and CRLs into the storages of their
// kind, in temporary folders.
#include "cert_fixtures.h"

#include "certs/cert_chain.h"
#include "certs/certificate_viewer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace cert_chain_test {

namespace {

using vrt::test::TempDir;

// Turns a fixture's chars into the unsigned byte range that SecContainer is built from, byte for
// byte, with no terminator added.
SecContainer sc(const std::vector<char> &v)
{
    return SecContainer(reinterpret_cast<const unsigned char *>(v.data()),
                        reinterpret_cast<const unsigned char *>(v.data()) + v.size());
}

// Gives each test a fresh set of storage folders, one for each kind. store() sends a fixture
// through CertChain into them, and slots() reads the same folders back through CertStorageFS, so a
// test checks both the returned slot and what is on disk.
class CertChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test meets missing
        // fixtures.
        if (certfx::dir().empty())
            GTEST_SKIP() << "openssl could not make the fixtures";
        for (const char *n : {"user", "as", "ca", "res", "tlsca", "crl"})
            mkdir(dir.file(n).c_str(), 0755);
        // Root works on nobody's stores with nobody's rights: they are
        // nobody's folders, in a folder nobody may enter.
        if (geteuid() == 0) {
            // The other users need the search right on the temporary folder to reach the stores
            // inside it. The folders ca, tlsca and crl are not handed over and stay with root.
            chmod(dir.path().c_str(), 0755);
            for (const char *n : {"user", "as", "res"})
                chown(dir.file(n).c_str(), kNobody, kNobody);
        }
        folders.user_cert_dir = dir.file("user");
        folders.as_cert_dir = dir.file("as");
        folders.ca_cert_dir = dir.file("ca");
        folders.res_cert_dir = dir.file("res");
        folders.tls_ca_cert_dir = dir.file("tlsca");
        folders.crl_dir = dir.file("crl");
    }
    // "nobody" has no home folder: opening its stores makes nothing.
    int store(const std::string &file, CertStorage::CertType type)
    {
        vrt::CertChain chain(ctx, sc(certfx::bytes(file)), type);
        // The folders must be set between construction and Store(), so that the import lands in
        // the test's own folder.
        chain.folders = folders;
        return chain.Store();
    }
    int slots(const std::string &kind)
    {
        CertStorageFS s(dir.file(kind), false);
        std::list<int> indexes;
        // The return value of List() serves as the number of slots in use; the indexes themselves
        // are dropped.
        return s.List(indexes);
    }

    static constexpr uid_t kNobody = 65534;
    TempDir dir;
    VrtParamsStruct folders;
    // Must stay declared before ctx, which is built from it: members are initialised in the order
    // of their declaration.
    Context nobody{"nobody"};
    PContext ctx{nobody};
};

TEST_F(CertChainTest, UserAndServerCertificatesByPurpose)
{
    // The first import takes slot 0. The PEM form of the same certificate gives 0 again and the
    // count stays at 1, so equal certificates are recognised across encodings.
    EXPECT_EQ(store("user.der", CertStorage::CT_USER), 0);
    EXPECT_EQ(store("user.pem", CertStorage::CT_USER), 0);
    EXPECT_EQ(slots("user"), 1);
    // A different certificate gets the next free slot, 1.
    EXPECT_EQ(store("rsauser.pem", CertStorage::CT_USER), 1);
    EXPECT_EQ(store("server.der", CertStorage::CT_USER), -1203);
    // Neither certificate nor bundle: never stored as a user's certificate.
    EXPECT_EQ(store("ca.cnf", CertStorage::CT_USER), -1203);
    // Still the two slots of user and rsauser, so neither refused import left anything behind.
    EXPECT_EQ(slots("user"), 2);
}

// Only root's access-server store comes from the folder settings: root's
// own folders are made on a scratch /root.
TEST_F(CertChainTest, AccessServerCertificatesNeedServerPurpose)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/root"},
                                     [this] {
                                         Context root("root");
                                         PContext rootCtx(root);
                                         const auto as = [&](const std::string &file) {
                                             vrt::CertChain chain(rootCtx, sc(certfx::bytes(file)),
                                                                  CertStorage::CT_AS);
                                             chain.folders = folders;
                                             return chain.Store();
                                         };
                                         EXPECT_EQ(as("server.pem"), 0);
                                         // The DER form of the certificate just stored finds its
                                         // slot, 0, again, which is why one slot is counted at the
                                         // end.
                                         EXPECT_EQ(as("server.der"), 0);
                                         EXPECT_EQ(as("user.der"), -1203);
                                         EXPECT_EQ(as("ca.cnf"), -1203);
                                         EXPECT_EQ(slots("as"), 1);
                                     }),
              0);
}

TEST_F(CertChainTest, BundleStoresEachCaOnce)
{
    // The bundle holds user, vinter and vroot. The user certificate is left out and each CA gets a
    // slot of its own, so the count is 2 and the returned slot is 1.
    EXPECT_EQ(store("bundle.p7b", CertStorage::CT_CA), 1); // the root's slot
    EXPECT_EQ(slots("ca"), 2);
    CertStorageFS ca(dir.file("ca"), false);
    for (int i = 0; i < 2; ++i) {
        SecContainer slot;
        ASSERT_EQ(ca.getContainer(slot, i), 0);
        CertificateViewer v(slot.data(), static_cast<unsigned>(slot.size()));
        // A slot holds a single certificate, not the whole bundle.
        EXPECT_EQ(v.count(), 1u);
        EXPECT_TRUE(v.isCA());
    }
    // The root is already in slot 1 from the bundle, so that slot is returned and nothing is
    // added; rsaroot is new and takes slot 2.
    EXPECT_EQ(store("vroot.pem", CertStorage::CT_CA), 1);
    EXPECT_EQ(store("rsaroot.der", CertStorage::CT_CA), 2);
    // A readable certificate that is no CA gives -1, while a file with no certificate in it gives
    // -14. Neither adds a slot, so the count ends at 3.
    EXPECT_EQ(store("user.der", CertStorage::CT_CA), -1);
    EXPECT_EQ(store("ca.cnf", CertStorage::CT_CA), -14);
    EXPECT_EQ(slots("ca"), 3);
}

TEST_F(CertChainTest, NewerCrlReplacesTheOneOfItsIssuer)
{
    // The CRL of vroot takes slot 0, so the CRL of vinter lands in slot 1. With two issuers
    // present, the replacement below has to pick the right slot.
    EXPECT_EQ(store("crlRoot.der", CertStorage::CT_CRL), 0);
    EXPECT_EQ(store("crlOld.der", CertStorage::CT_CRL), 1);
    CertStorageFS crl(dir.file("crl"), false);
    // A record of type 3 is attached to slot 1 so that its survival can be checked after the CRL
    // there is replaced.
    CertMetadata meta(std::vector<CertMetadata::Record>{{3, sc(std::vector<char>{'c', 'd', 'p'})}});
    ASSERT_EQ(crl.SetMeta(meta, 1, nullptr), 0);

    // crlNew comes from vinter like crlOld and starts on 2024-02-01 instead of 2024-01-01, so it
    // takes over slot 1 and the count stays at 2.
    EXPECT_EQ(store("crlNew.pem", CertStorage::CT_CRL), 1);
    EXPECT_EQ(slots("crl"), 2);
    SecContainer slot;
    ASSERT_EQ(crl.getContainer(slot, 1), 0);
    // The slot keeps the bytes of the PEM file as they were given, not a DER form of them.
    EXPECT_EQ(std::vector<char>(slot.data(), slot.data() + slot.size()), certfx::bytes("crlNew.pem"));
    CertMetadata back(std::vector<CertMetadata::Record>{});
    ASSERT_EQ(crl.GetMeta(back, 1), 0);
    ASSERT_EQ(back.records.size(), 1u);
    // Replacing the CRL changed the content of the slot but kept its metadata.
    EXPECT_EQ(back.records[0].type, 3);
}

TEST_F(CertChainTest, KindsThatTakeNoImport)
{
    // vroot.der is a sound CA certificate that the CA store takes, so it is the kind of storage
    // that leads to -14 here.
    EXPECT_EQ(store("vroot.der", CertStorage::CT_RES), -14);
    EXPECT_EQ(store("vroot.der", CertStorage::CT_TLSCA), -14);
    EXPECT_EQ(slots("res"), 0);

    // This constructor takes a path instead of bytes. An unreadable file gives an empty list, and
    // Store() then answers -14.
    vrt::CertChain missing(ctx, dir.file("no-such-file"), CertStorage::CT_USER);
    missing.folders = folders;
    EXPECT_TRUE(missing.GetChainContainerList().empty());
    EXPECT_EQ(missing.Store(), -14);

    // A file the context's user may read (a copy in the test's folder).
    vrt::test::writeFile(dir.file("user.der"), vrt::test::readFile(certfx::dir() + "/user.der"));
    vrt::CertChain fromFile(ctx, dir.file("user.der"), CertStorage::CT_USER);
    fromFile.folders = folders;
    EXPECT_EQ(fromFile.GetChainContainerList().size(), 1u);
    EXPECT_EQ(fromFile.Store(), 0);

    // A fifo is no certificate file: nothing waits on it.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    // The mode asks for read rights for all, so it is the kind of file and not its rights that
    // must keep it out. An open that waited for a writer would hang here.
    vrt::CertChain fifo(ctx, dir.file("fifo"), CertStorage::CT_USER);
    EXPECT_TRUE(fifo.GetChainContainerList().empty());
    if (geteuid() == 0) {
        // Root reads a file for nobody only as nobody could.
        vrt::test::writeFile(dir.file("root-only.der"), vrt::test::readFile(certfx::dir() + "/user.der"));
        // The folder was opened to others in SetUp, so nobody can reach the file and only its mode
        // 0600 stands in the way.
        ASSERT_EQ(chmod(dir.file("root-only.der").c_str(), 0600), 0);
        vrt::CertChain notTheirs(ctx, dir.file("root-only.der"), CertStorage::CT_USER);
        EXPECT_TRUE(notTheirs.GetChainContainerList().empty());
    }

    Context unknown("no-such-user-here");
    PContext unknownCtx(unknown);
    vrt::CertChain noStore(unknownCtx, sc(certfx::bytes("user.der")), CertStorage::CT_USER);
    // The bytes are a user certificate that imports well elsewhere, so -1008 comes from the
    // unknown user, for whom there is no store.
    EXPECT_EQ(noStore.Store(), -1008);
}

TEST_F(CertChainTest, SystemStoreStaysRootsAfterAUsersImport)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_EQ(store("bundle.p7b", CertStorage::CT_CA), 1);
    ASSERT_EQ(store("user.der", CertStorage::CT_USER), 0);
    struct stat st {};
    // Slot 0 is the folder 0000, named by four digits, with the certificate in its file cert.
    ASSERT_EQ(stat(dir.file("ca/0000/cert").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky, so exactly 0644 is required: all may read the CA, root alone may write it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(dir.file("user/0000/cert").c_str(), &st), 0);
    // Root ran this import, yet the file belongs to uid 65534, the user whose store it is.
    EXPECT_EQ(st.st_uid, 65534u);
}

} // namespace

} // namespace cert_chain_test
