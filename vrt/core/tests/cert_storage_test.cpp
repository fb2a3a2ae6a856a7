// Certificate slots in a temporary folder: every operation, the meta file,
// canonical lookup, CRLs by issuer, and (as root) ownership and links.
#include "cert_fixtures.h"

#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "config/vrt_params.h"

#include <auth/cert.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cert_storage_test {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

// The begin and end pointers carry the length, so a zero byte inside the string does not cut the
// container short. The cast is needed because std::string holds char and the container is built
// from unsigned char.
SecContainer sc(const std::string &s)
{
    return SecContainer(reinterpret_cast<const unsigned char *>(s.data()),
                        reinterpret_cast<const unsigned char *>(s.data()) + s.size());
}

// The same for raw fixture bytes. An empty vector gives two equal pointers, hence an empty range.
SecContainer sc(const std::vector<char> &v)
{
    return SecContainer(reinterpret_cast<const unsigned char *>(v.data()),
                        reinterpret_cast<const unsigned char *>(v.data()) + v.size());
}

// The way back for comparisons. The size is passed explicitly because meta files hold zero bytes,
// at which a plain C string would end.
std::string text(const SecContainer &c)
{
    return std::string(reinterpret_cast<const char *>(c.data()), c.size());
}

// Owns the storage under test and forwards calls through the arrow. The tests declare it after
// their TempDir, so it is destroyed before the folder it works on.
struct Storage {
    std::unique_ptr<CertStorageFS> s;
    // With the test's own rights, or those of an account whose storage it is.
    explicit Storage(const std::string &base) : s(new CertStorageFS(base, false)) {}
    Storage(const std::string &base, const vrt::AccountRights &account) : s(new CertStorageFS(base, account)) {}
    CertStorageFS *operator->() { return s.get(); }
};

// Opens one store per kind and compares its base folder with the matching field of the parameters.
// CT_AS has no field set here: its expected path lies under the account's home, so the last row
// holds where the home of nobody is /nonexistent, as on Debian.
TEST(CertStorageTest, OpenChoosesTheFolderOfTheKind)
{
    VrtParamsStruct folders;
    folders.ca_cert_dir = "/x/ca";
    folders.tls_ca_cert_dir = "/x/tlsca";
    folders.crl_dir = "/x/crl";
    folders.user_cert_dir = "/x/user";
    folders.res_cert_dir = "/x/res";
    const struct {
        CertStorage::CertType type;
        const char *folder;
    } cases[] = {{CertStorage::CT_CA, "/x/ca"},
                 {CertStorage::CT_TLSCA, "/x/tlsca"},
                 {CertStorage::CT_CRL, "/x/crl"},
                 {CertStorage::CT_USER, "/x/user"},
                 {CertStorage::CT_RES, "/x/res"},
                 {CertStorage::CT_AS, "/nonexistent/.vrt/cert/as"}};
    for (const auto &c : cases) {
        // Open hands over a raw pointer; the unique_ptr frees it even when an assertion leaves the
        // loop early.
        std::unique_ptr<CertStorage> s(CertStorage::Open("nobody", c.type, folders));
        ASSERT_NE(s, nullptr) << c.type;
        EXPECT_EQ(s->baseFolder(), c.folder);
    }
    // Numbers outside the listed kinds must give null rather than some default folder.
    for (int bad : {6, -1})
        EXPECT_EQ(CertStorage::Open("nobody", static_cast<CertStorage::CertType>(bad), folders), nullptr);
    // An unknown user has no per-user store; the system stores are anyone's.
    EXPECT_EQ(CertStorage::Open("no-such-user-here", CertStorage::CT_USER, folders), nullptr);
    // Without the third argument the default folders apply, which is why the expected path changes
    // from /x/ca to one under /etc.
    std::unique_ptr<CertStorage> ca(CertStorage::Open("no-such-user-here", CertStorage::CT_CA));
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(ca->baseFolder(), "/etc/vrt/cert/ca");
    // Passes by not crashing: null is an accepted argument.
    CertStorage::Close(nullptr);
}

TEST(CertStorageTest, RootAccessServerStoreIsFixed)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    // Opening root's store makes root's folders: only on a scratch /root.
    EXPECT_EQ(vrt::test::runIsolated({"/root"},
                                     [] {
                                         std::unique_ptr<CertStorage> s(
                                             CertStorage::Open("root", CertStorage::CT_AS));
                                         // A failed fatal assertion returns from the lambda alone,
                                         // which is enough to keep the next line from
                                         // dereferencing null.
                                         ASSERT_NE(s, nullptr);
                                         EXPECT_EQ(s->baseFolder(), "/root/.vrt/cert/as");
                                         // The test body makes no folder itself, so a successful
                                         // stat shows that the folder exists once Open has
                                         // returned.
                                         struct stat st {};
                                         EXPECT_EQ(stat("/root/.vrt/cert/as", &st), 0);
                                     }),
              0);
}

TEST(CertStorageTest, SlotsAddReplaceDelList)
{
    TempDir dir;
    Storage s(dir.path());
    // Add returns the index of the slot it took, counting from 0 in an empty folder.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s->Add(sc("object " + std::to_string(i)), nullptr), i);
    EXPECT_EQ(s->Del(1), 0); // no meta: still fine
    // The lowest free slot is reused: with 0 and 2 taken the new object goes to 1, not to 3.
    EXPECT_EQ(s->Add(sc("again"), nullptr), 1);
    SecContainer got;
    ASSERT_EQ(s->getContainer(got, 1), 0);
    EXPECT_EQ(text(got), "again");
    // Public objects (CRLs) come as plain bytes through the same checks.
    std::vector<char> plain;
    ASSERT_EQ(s->getPublicContainer(plain, 1), 0);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "again");
    // A negative index and an unused one get the same answer.
    EXPECT_EQ(s->getPublicContainer(plain, -1), -1);
    EXPECT_EQ(s->getPublicContainer(plain, 9), -1);

    // Replace answers with the slot index on success. The stored "object 2" has eight bytes and
    // the new value one, so a write without truncation would leave "xbject 2".
    EXPECT_EQ(s->Replace(2, sc("x"), nullptr), 2);
    ASSERT_EQ(s->getContainer(got, 2), 0);
    EXPECT_EQ(text(got), "x"); // cut to the new length
    // An empty slot cannot be replaced, and its code is -2, unlike the -1 of the getters. Callers
    // that compare exact codes depend on the difference.
    EXPECT_EQ(s->Replace(7, sc("x"), nullptr), -2);

    std::string path;
    EXPECT_EQ(s->getCertFilePath(0, path), 0);
    // A slot is a folder named by its index in four hexadecimal digits, with the object in a file
    // called cert.
    EXPECT_EQ(path, dir.path() + "/0000/cert");
    EXPECT_EQ(text(s->getContainer(path)), "object 0");
    // The overload that takes a path has no return code, so a missing file shows as an empty
    // container.
    EXPECT_EQ(s->getContainer(dir.path() + "/none").size(), 0u);
    EXPECT_EQ(s->getCertFilePath(5, path), -1);
    EXPECT_EQ(s->getCertFilePath(-1, path), -1);
    EXPECT_EQ(s->getContainer(got, -1), -1);
    EXPECT_EQ(s->getContainer(got, 9), -1);
    // Deleting a slot that does not exist is an error with a code of its own, while the earlier
    // Del(1) succeeded without a meta file.
    EXPECT_EQ(s->Del(9), -1039);
    std::string base;
    EXPECT_EQ(s->MakeCPath(base), 0);
    EXPECT_EQ(base, dir.path());

    std::list<int> indexes;
    // List returns the number of slots. Their order is not part of what is tested, so the list is
    // sorted before it is compared.
    EXPECT_EQ(s->List(indexes), 3);
    indexes.sort();
    EXPECT_EQ(indexes, (std::list<int>{0, 1, 2}));
}

// A CRL replaced on a full disk (as a kill in the middle of the write would
// leave it) keeps the stored one whole: the new one is written beside it
// and renamed over it only once complete.
TEST(CertStorageTest, AFailedReplaceKeepsTheStoredObjectWhole)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/mnt"},
                                     [] {
                                         const std::string base = "/mnt/crl";
                                         ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
                                         // A 64 KiB tmpfs holds the 20000 stored bytes but not
                                         // 200000 more, so the replace runs out of room while
                                         // writing. Mounting is what needs root.
                                         ASSERT_EQ(mount("tmpfs", base.c_str(), "tmpfs", 0, "size=64k"), 0);
                                         Storage s(base);
                                         const std::string stored(20000, 'o');
                                         ASSERT_EQ(s->Add(sc(stored), nullptr), 0);
                                         EXPECT_EQ(s->Replace(0, sc(std::string(200000, 'n')), nullptr), -14);
                                         SecContainer got;
                                         ASSERT_EQ(s->getContainer(got, 0), 0);
                                         EXPECT_EQ(text(got), stored);
                                         struct stat st {};
                                         // The unfinished cert.new must be gone as well; left
                                         // behind, it would go on using the scarce space.
                                         EXPECT_NE(stat((base + "/0000/cert.new").c_str(), &st), 0);
                                         // Room again: the replace goes through whole.
                                         const std::string next(30000, 'x');
                                         // Old and new objects exist side by side until the
                                         // rename, so both must fit: 20000 and 30000 bytes make
                                         // 50000 of the 65536 available.
                                         EXPECT_EQ(s->Replace(0, sc(next), nullptr), 0);
                                         ASSERT_EQ(s->getContainer(got, 0), 0);
                                         EXPECT_EQ(text(got), next);
                                     }),
              0);
}

// A name counts as a slot when the whole of it reads as a hexadecimal number. "000a" gives 10,
// "0x10" gives 16 and "abc" gives 2748, while "cert" and "03e8z" contain characters that are no
// hexadecimal digits and are skipped.
TEST(CertStorageTest, ListParsesHexadecimalNames)
{
    TempDir dir;
    for (const char *n : {"0000", "000a", "0x10", "abc", "cert", "03e8z"})
        ASSERT_EQ(mkdir(dir.file(n).c_str(), 0755), 0);
    Storage s(dir.path());
    // The 42 put in beforehand must vanish: List replaces the contents of the list instead of
    // appending.
    std::list<int> indexes{42};
    EXPECT_EQ(s->List(indexes), 4);
    indexes.sort();
    EXPECT_EQ(indexes, (std::list<int>{0, 10, 16, 2748}));
}

// Fills slots 0000 to 03e7, that is 0 to 999, with empty folders. An existing folder is enough to
// make a slot taken, even with no cert in it.
TEST(CertStorageTest, AddStopsAtAThousandSlots)
{
    TempDir dir;
    char name[8];
    for (int i = 0; i < 1000; ++i) {
        snprintf(name, sizeof name, "%04x", i);
        ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
    }
    // Slot 1000 is beyond what Add looks at.
    ASSERT_EQ(mkdir(dir.file("03e8").c_str(), 0755), 0);
    Storage s(dir.path());
    EXPECT_EQ(s->Add(sc("full"), nullptr), -1);
    // Folder names are hexadecimal, so removing "0100" frees slot 256, and that is the index Add
    // must return next.
    ASSERT_EQ(rmdir(dir.file("0100").c_str()), 0);
    EXPECT_EQ(s->Add(sc("room"), nullptr), 256);
}

// Pins the code each operation gives when the base folder itself is absent. Writing gives -14,
// reading and listing -1, deleting -1039, and a lookup -2, the same as for a certificate that is
// not stored.
TEST(CertStorageTest, MissingBaseFolder)
{
    Storage s("/nonexistent/store");
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    std::list<int> indexes;
    EXPECT_EQ(s->Add(sc("x"), nullptr), -14);
    EXPECT_EQ(s->SetMeta(meta, 0, nullptr), -14);
    EXPECT_EQ(s->GetMeta(meta, 0), -1);
    EXPECT_EQ(s->Del(0), -1039);
    EXPECT_EQ(s->List(indexes), -1);
    EXPECT_EQ(s->getCertIndex(sc("x")), -2);
}

TEST(CertStorageTest, MetaRoundTripKeepsAnEmptyLastRecord)
{
    TempDir dir;
    Storage s(dir.path());
    ASSERT_EQ(s->Add(sc("c"), nullptr), 0);
    CertMetadata none(std::vector<CertMetadata::Record>{});
    // Here the base folder exists and just the slot is missing, so the code is -1 and not the -14
    // of a missing base.
    EXPECT_EQ(s->SetMeta(none, 3, nullptr), -1); // no such slot
    EXPECT_EQ(s->GetMeta(none, 0), -1);          // no meta yet

    CertMetadata meta(std::vector<CertMetadata::Record>{{1, sc("http://cdp.test/a.crl")}, {3, sc("")}});
    ASSERT_EQ(s->SetMeta(meta, 0, nullptr), 0);
    // Each record is a four-byte little-endian type, a four-byte little-endian length and the
    // value. The address has 21 bytes, 0x15, so the file takes 8 + 21 for the first record and 8
    // for the empty one: 37. The length is given explicitly because of the zero bytes.
    EXPECT_EQ(text(s->getContainer(dir.file("0000/meta"))),
              std::string("\x01\0\0\0\x15\0\0\0http://cdp.test/a.crl\x03\0\0\0\0\0\0\0", 37));
    // Starts with an old record to show that GetMeta replaces what the object held.
    CertMetadata back(std::vector<CertMetadata::Record>{{9, sc("old")}});
    ASSERT_EQ(s->GetMeta(back, 0), 0);
    ASSERT_EQ(back.records.size(), 2u);
    EXPECT_EQ(back.records[0].type, 1);
    EXPECT_EQ(text(back.records[0].value), "http://cdp.test/a.crl");
    EXPECT_EQ(back.records[1].type, 3);
    EXPECT_EQ(back.records[1].value.size(), 0u);

    // Damaged meta files still read with result 0 and yield what can be recovered. Seven bytes are
    // less than one eight-byte header, so no record comes out. A length of 255 with three bytes
    // left is cut to "abc". After one whole record of nine bytes, the three left over are dropped.
    const struct {
        std::string file;
        std::vector<std::pair<int, std::string>> records;
    } cases[] = {
        {std::string("\x05\0\0\0\0\0\0", 7), {}},
        {std::string("\x05\0\0\0\xff\0\0\0abc", 11), {{5, "abc"}}},
        {std::string("\x01\0\0\0\x01\0\0\0z\x03\0\0", 12), {{1, "z"}}},
    };
    for (const auto &c : cases) {
        vrt::test::writeFile(dir.file("0000/meta"), Bytes(c.file.begin(), c.file.end()));
        ASSERT_EQ(s->GetMeta(back, 0), 0);
        // Fatal, because the loop below indexes both vectors by the expected size.
        ASSERT_EQ(back.records.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(back.records[i].type, c.records[i].first);
            EXPECT_EQ(text(back.records[i].value), c.records[i].second);
        }
    }
}

class StorageFixtureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests may use the fixtures
        // without checking.
        if (certfx::dir().empty())
            GTEST_SKIP() << "openssl could not make the fixtures";
    }
};

TEST_F(StorageFixtureTest, CertificateFoundInAnyEncoding)
{
    TempDir dir;
    Storage s(dir.path());
    EXPECT_EQ(s->getCertIndex(sc(certfx::bytes("user.der"))), -2);
    // The position in this array is the slot number expected below, since Add fills an empty
    // folder from 0 upwards.
    const char *stored[] = {"vroot.der", "crlOld.der", "server.pem", "rsauser.der", "bundle.p7b", "user.pem"};
    for (const char *n : stored)
        s->Add(sc(certfx::bytes(n)), nullptr);
    // user.der is found in slot 5, which holds the PEM form, and not in slot 4, although the
    // bundle there also carries a certificate named Viewer User. A stored bundle matches when the
    // bundle itself is looked up.
    EXPECT_EQ(s->Find(sc(certfx::bytes("user.der"))), 5);
    EXPECT_EQ(s->getCertIndex(sc(certfx::bytes("user.pem"))), 5);
    EXPECT_EQ(s->getCertIndex(sc(certfx::bytes("server.der"))), 2);
    EXPECT_EQ(s->getCertIndex(sc(certfx::bytes("rsauser.pem"))), 3);
    EXPECT_EQ(s->getCertIndex(sc(certfx::bytes("bundle.p7b"))), 4);
    EXPECT_EQ(s->getCertIndex(sc(certfx::bytes("vinter.der"))), -2);
    // Something that is no certificate matches nothing, not the CRL slot.
    EXPECT_EQ(s->getCertIndex(sc(std::string("junk"))), -2);

    // The probe starts as the user certificate, so the root's common name after Get shows that the
    // call overwrote it.
    Cert probe(sc(certfx::bytes("user.der")));
    EXPECT_EQ(s->Get(probe, 0, CertStorage::CT_CA), 0);
    EXPECT_EQ(probe.props.subject.commonName, "Viewer Root");
    EXPECT_EQ(s->Get(probe, 1, CertStorage::CT_USER), -1); // a CRL
    // Slot 0 holds a readable certificate, yet asking for it as CT_RES fails: the kind passed in
    // takes part in the check.
    EXPECT_EQ(s->Get(probe, 0, CertStorage::CT_RES), -1);
    EXPECT_EQ(s->Get(probe, 9, CertStorage::CT_USER), -1);
}

TEST_F(StorageFixtureTest, CrlFoundByIssuer)
{
    TempDir dir;
    Storage s(dir.path());
    s->Add(sc(certfx::bytes("crlRoot.der")), nullptr);
    s->Add(sc(certfx::bytes("crlOld.pem")), nullptr);
    // The new list is looked up and the old one's slot comes back, which is how a caller learns
    // which slot to replace. The stored copy is PEM and the probe DER.
    EXPECT_EQ(s->Find(CrlViewer(certfx::dir() + "/crlNew.der")), 1);
    EXPECT_EQ(s->Find(CrlViewer(certfx::dir() + "/crlRoot.pem")), 0);
    // An issuer with no stored list gives -1, not the -2 of the certificate lookup. A viewer that
    // holds no list gives the same.
    EXPECT_EQ(s->Find(CrlViewer(certfx::dir() + "/crlTwoO.der")), -1);
    EXPECT_EQ(s->Find(CrlViewer("junk", 4)), -1);
}

TEST(CertStorageRootTest, OwnershipAndLinks)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root";
    TempDir dir;
    Context nobody("nobody");
    PContext ctx(nobody);
    const std::string user = dir.file("user"), system = dir.file("system");
    // The account nobody must be able to pass through the temporary folder to reach its own
    // storage inside.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
    // The test takes 65534 to be the user and group number of nobody, here and in the ownership
    // checks.
    ASSERT_EQ(chown(user.c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(system.c_str(), 0755), 0);

    // nobody's storage: what is made there is made as nobody, whoever's
    // context the call carries.
    Storage own(user, vrt::AccountRights::ofName("nobody"));
    ASSERT_EQ(own->Add(sc("u"), &ctx), 0);
    CertMetadata meta(std::vector<CertMetadata::Record>{{1, sc("m")}});
    ASSERT_EQ(own->SetMeta(meta, 0, &ctx), 0);
    for (const char *n : {"/0000", "/0000/cert", "/0000/meta"}) {
        struct stat st {};
        ASSERT_EQ(stat((user + n).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << n;
    }

    // This storage keeps root's rights, and the same context of nobody is passed on purpose: the
    // files must still belong to root.
    Storage sys(system);
    ASSERT_EQ(sys->Add(sc("s"), &ctx), 0);
    ASSERT_EQ(sys->Replace(0, sc("t"), &ctx), 0);
    ASSERT_EQ(sys->SetMeta(meta, 0, &ctx), 0);
    for (const char *n : {"/0000/cert", "/0000/meta"}) {
        struct stat st {};
        ASSERT_EQ(stat((system + n).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << n;
        EXPECT_EQ(st.st_gid, 0u) << n;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must
        // be clear too.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << n;
    }
    struct stat st {};
    ASSERT_EQ(stat((system + "/0000").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    // nobody's storage over root's folder makes, changes and removes
    // nothing there.
    Storage notTheirs(system, vrt::AccountRights::ofName("nobody"));
    // The folder belongs to root with mode 0755, so the system itself refuses the writes once they
    // are made as nobody.
    EXPECT_EQ(notTheirs->Add(sc("n"), &ctx), -14);
    EXPECT_EQ(notTheirs->Replace(0, sc("n"), &ctx), -14);
    EXPECT_LT(notTheirs->Del(0), 0);
    // 't' is what the Replace through sys stored above.
    EXPECT_EQ(vrt::test::readFile(system + "/0000/cert"), (Bytes{'t'}));
    EXPECT_NE(stat((system + "/0001").c_str(), &st), 0);

    // A planted link in place of a slot's files is refused, its target kept.
    const std::string target = dir.file("target");
    vrt::test::writeFile(target, Bytes{'k', 'e', 'e', 'p'});
    // Both files become links to one target, so a write that followed either link would change
    // "keep".
    ASSERT_EQ(unlink((system + "/0000/cert").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (system + "/0000/cert").c_str()), 0);
    ASSERT_EQ(unlink((system + "/0000/meta").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (system + "/0000/meta").c_str()), 0);
    EXPECT_EQ(sys->Replace(0, sc("evil"), &ctx), -14);
    EXPECT_EQ(sys->SetMeta(meta, 0, &ctx), -14);
    SecContainer got;
    EXPECT_EQ(sys->getContainer(got, 0), -1);
    std::vector<char> plain;
    EXPECT_EQ(sys->getPublicContainer(plain, 0), -1);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(sys->GetMeta(meta, 0), -1);
    EXPECT_EQ(vrt::test::readFile(target), (Bytes{'k', 'e', 'e', 'p'}));
    // A linked slot folder is no slot to write into.
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), (system + "/0001").c_str()), 0);
    // A link in place of the slot folder gives -1, the code for a missing slot, whereas a linked
    // file inside a real slot gave -14.
    EXPECT_EQ(sys->SetMeta(meta, 1, &ctx), -1);
    // With a real cert behind the link, the failed read must come from the link and not from a
    // missing file.
    vrt::test::writeFile(dir.file("elsewhere/cert"), Bytes{'c'});
    EXPECT_EQ(sys->getPublicContainer(plain, 1), -1) << "read through a linked slot folder";
    ASSERT_EQ(unlink(dir.file("elsewhere/cert").c_str()), 0);
    // Slot 0001 is skipped although it cannot be used: any entry with that name keeps Add from
    // taking it, so the next index is 2.
    EXPECT_EQ(sys->Add(sc("next"), &ctx), 2);
    struct stat elsewhere {};
    EXPECT_NE(stat(dir.file("elsewhere/meta").c_str(), &elsewhere), 0);
}

} // namespace

} // namespace cert_storage_test
