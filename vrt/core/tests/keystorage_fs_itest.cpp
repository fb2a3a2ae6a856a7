// Folder key storages: slots added, reused, listed, rewritten and removed in
// a temporary folder; blobs of libcipherkit and libv4proto with names; file
// modes, planted links and two writers at once; the older containers of
// "topsecretkeys" and their descriptions.
#include "keystorage/key_blob.h"
#include "keystorage/key_storage.h"
#include "keystorage/key_storage_fs.h"
#include "keystorage/older_container.h"
#include "log_capture.h"
#include "old_container_writer.h"
#include "test_util.h"
#include "utils/user_rights.h"
#include "utils/utils.h"

#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/pkey_container.h>

#include <gtest/gtest.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>

namespace keystorage_fs_itest {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

SecContainer secret(const std::string &s)
{
    // Built from a pointer pair, so the length comes from the string and zero bytes inside it are
    // kept.
    return SecContainer(reinterpret_cast<const uint8_t *>(s.data()), reinterpret_cast<const uint8_t *>(s.data()) + s.size());
}


bool exists(const std::string &path)
{
    // lstat looks at the entry itself, so a link counts as existing even when its target is gone.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string str(const SecContainer &c) { return std::string(c.begin(), c.end()); }

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// libcipherkit draws its record's randomness from the GOST generator,
// which a program seeds before use.
void seedCipherkit()
{
    static std::once_flag once;
    // Several tests and helpers call this, but the library is set up once per process. The ASSERTs
    // may stand inside the lambda because it returns void.
    std::call_once(once, [] {
        vrt::log::reset_external_logger();
        ASSERT_EQ(HLC_STATUS_OK, hlcInit());
        random_seed_t seed, next;
        // A fixed pattern instead of real randomness, enough for test keys: the first bytes are
        // 0x5a, 0x5d and 0x54.
        for (size_t i = 0; i < sizeof seed.bytes; ++i)
            seed.bytes[i] = static_cast<uint8_t>(0x5a ^ (i * 7));
        ASSERT_EQ(HLC_STATUS_OK, random_set_custom_seed(nullptr, &seed, &next));
    });
}

// A 120-byte stored private key of libcipherkit, followed by name.
SecContainer storedKeyBlob(const std::string &name)
{
    seedCipherkit();
    Bytes k = vrt::test::randomBytes(32, 1), s = vrt::test::randomBytes(40, 2);
    MaskedSecContainer<32> key(RandomUseWeak);
    MaskedSecContainer<40> seed(RandomUseWeak);
    key.assign(k.data(), k.size());
    seed.assign(s.data(), s.size());
    StoredPrivateKey record;
    // EXPECT and not ASSERT, because this function returns a value and ASSERT can only leave a
    // void one.
    EXPECT_TRUE(KeyFactory::encryptKey(key, seed, &record, secret("pw")));
    static_assert(sizeof record == 120, "the older record");
    SecContainer blob(reinterpret_cast<const uint8_t *>(&record), reinterpret_cast<const uint8_t *>(&record) + sizeof record);
    // The name follows the record with no length and no separator, so a reader finds where it
    // starts only from the record's fixed size.
    blob.append(reinterpret_cast<const uint8_t *>(name.data()), name.size());
    return blob;
}

// A 905-byte newer key container of libv4proto, followed by name.
SecContainer containerBlob(const std::string &name, const std::string &password = "pw", unsigned long time = 0)
{
    Bytes k = vrt::test::randomBytes(32, 3), s = vrt::test::randomBytes(40, 4), salt = vrt::test::randomBytes(24, 5);
    auto c = crypto::createPcks15Container();
    V4MaskedSecContainer key(k.data(), k.size()), seed(s.data(), s.size());
    V4SecContainer pw, sl;
    pw.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    sl.assign(salt.data(), salt.size());
    EXPECT_TRUE(c->generate(key, seed, pw, sl, time, 0, 0));
    const std::vector<char> &bin = c->getBinary();
    // The name is appended right behind this; any other size would shift it away from offset 905,
    // where splitKeyBlob cuts.
    EXPECT_EQ(bin.size(), 905u);
    SecContainer blob(reinterpret_cast<const uint8_t *>(bin.data()), reinterpret_cast<const uint8_t *>(bin.data()) + bin.size());
    blob.append(reinterpret_cast<const uint8_t *>(name.data()), name.size());
    return blob;
}

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so the result compares directly with values such as 0600.
    return st.st_mode & 07777;
}

// Each test gets its own temporary base. The key folder below it is not created here, so tests can
// also see what a storage does before it exists.
class Slots : public ::testing::Test {
protected:
    std::string folder() const { return dir.path() + "/.vrt/key"; }
    // Every call makes a new object over the same folder, so a second one shares the files but
    // nothing the first has read.
    std::unique_ptr<KeyStorageFS> storage(int type = DEVICE_PATH)
    {
        return std::make_unique<KeyStorageFS>(folder(), "", type);
    }
    // Drops List's return value; tests that care about a failure call List themselves.
    std::list<int> listed(KeyStorage &s)
    {
        std::list<int> l;
        s.List(l);
        return l;
    }
    TempDir dir;
};

TEST_F(Slots, AddReuseGapsAndNamesOfSlots)
{
    auto s = storage();
    std::list<int> none;
    EXPECT_EQ(-1, s->List(none)); // no folder yet
    SecContainer key = secret("k");
    // Eleven keys, so that slot 10 shows the folder names to be hexadecimal: 0009 is followed by
    // 000a.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(i, s->Add(key));
    EXPECT_TRUE(exists(folder() + "/0009/key"));
    EXPECT_TRUE(exists(folder() + "/000a/key"));
    EXPECT_EQ(folder() + "/000a/key", s->getLastKeyFile());
    EXPECT_EQ(0, s->Del(3));
    EXPECT_EQ(0, s->Del(0));
    // The slot is already gone, and a second removal is an error, not a silent success.
    EXPECT_EQ(-1, s->Del(3));
    EXPECT_EQ(0, s->Add(key)); // the first gap
    EXPECT_EQ(3, s->Add(key));
    // With gaps 0 and 3 filled again, the next key goes behind the highest slot, 10.
    EXPECT_EQ(11, s->Add(key));
    std::list<int> expected(12);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(expected, listed(*s));

    // A slot folder without its key stays occupied and cannot be deleted.
    ASSERT_EQ(0, mkdir((folder() + "/000c").c_str(), 0700));
    // 000c is slot 12. Its folder alone makes it taken, so Del finds no key to remove and the next
    // Add goes on to 13.
    EXPECT_EQ(-1, s->Del(12));
    EXPECT_EQ(13, s->Add(key));
}

TEST_F(Slots, NineHundredNinetyNineIsTheLastSlot)
{
    auto s = storage();
    SecContainer key = secret("k");
    ASSERT_EQ(0, s->Add(key));
    // Bare folders are enough to occupy slots 1 to 998, because a slot is taken by its folder and
    // not by its key.
    for (int i = 1; i < 999; ++i)
        ASSERT_EQ(0, mkdir((folder() + "/" + vrt::indexToString(i)).c_str(), 0700));
    EXPECT_EQ(999, s->Add(key));
    EXPECT_TRUE(exists(folder() + "/03e7/key"));
    EXPECT_EQ(-1, s->Add(key));
    // List reports slot folders, so the 998 without a key are counted too: 0 to 999 makes 1000.
    EXPECT_EQ(1000u, listed(*s).size());
    // The failed attempt left nothing behind, hidden or not.
    int entries = 0;
    // The comparison adds 1 for each name starting with a dot, which would be a leftover of the
    // Add that found no slot.
    for (const auto &e : std::filesystem::directory_iterator(folder()))
        entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(0, entries);
}

TEST_F(Slots, ReadsAndRewritesExactly)
{
    auto s = storage();
    SecContainer longKey = secret(std::string(925, 'L'));
    ASSERT_EQ(0, s->Add(longKey));
    SecContainer key;
    // A length of -1 reads the whole file, while a positive one reads that many bytes from the
    // start.
    EXPECT_EQ(925, s->Get(key, 0, -1));
    EXPECT_EQ(longKey, key);
    EXPECT_EQ(120, s->Get(key, 0, 120));
    EXPECT_EQ(std::string(120, 'L'), str(key));
    // One byte more than the file holds: a short read is refused and not returned as a smaller
    // count. The same code answers for a slot that does not exist and for a negative index.
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s->Get(key, 0, 926));
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s->Get(key, 5, -1));
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s->Get(key, -1, -1));

    // A shorter blob replaces the file whole: no old tail joins the name.
    ASSERT_EQ(925, s->Get(key, 0, -1));
    SecContainer shorter = secret(std::string(905, 'S') + "name");
    EXPECT_EQ(0, s->Update(shorter, 0, -1));
    // 905 + 4 bytes. Writing over the old 925 without shortening the file would leave 16 stray
    // bytes at the end of the name.
    EXPECT_EQ(909, s->Get(key, 0, -1));
    EXPECT_EQ(shorter, key);
    // The rewritten file must stay readable by its owner alone, just as Add leaves it.
    EXPECT_EQ(0600, modeOf(folder() + "/0000/key"));

    // Update without a read of that slot reads it first.
    SecContainer other = secret("other");
    ASSERT_EQ(1, s->Add(other));
    // A new object that has read no slot yet, unlike s above.
    auto fresh = storage();
    EXPECT_EQ(0, fresh->Update(secret("again"), 1, -1));
    EXPECT_EQ(5, fresh->Get(key, 1, -1));
    // "again" is as long as "other", so the count of 5 alone would not show that the content
    // changed.
    EXPECT_EQ("again", str(key));
    EXPECT_EQ(vrt::keystorage::kInvalidArgument, fresh->Update(key, -1, -1));
    EXPECT_EQ(vrt::keystorage::kStorageNotOpened, fresh->Update(key, 7, -1));
    // Updating a slot that does not exist fails without creating it; only Add makes slots.
    EXPECT_FALSE(exists(folder() + "/0007"));
}

TEST_F(Slots, FoldersOtherThanTheUsersMustExist)
{
    SecContainer key = secret("k");
    for (int type : {TLS_CA, TLS_RES, SEED_FS}) {
        auto s = storage(type);
        // These types neither create the missing folder for a write nor treat it as an empty
        // storage on reading: Add and List fail, and Get reports a storage that is not open.
        EXPECT_EQ(-1, s->Add(key));
        EXPECT_FALSE(exists(folder()));
        std::list<int> l;
        EXPECT_EQ(-1, s->List(l));
        SecContainer out;
        EXPECT_EQ(vrt::keystorage::kStorageNotOpened, s->Get(out, 0, -1));
    }
    EXPECT_EQ(0, storage(DEVICE_PATH)->Add(key)); // makes the folder chain
    // The same type now succeeds in the same place, so the refusals above came from the missing
    // folder and not from the type.
    EXPECT_EQ(1, storage(TLS_CA)->Add(key));
}

TEST_F(Slots, ModesAndPlantedLinks)
{
    auto s = storage();
    SecContainer key = secret("secret key");
    ASSERT_EQ(0, s->Add(key));
    EXPECT_EQ(0700, modeOf(folder() + "/0000"));
    EXPECT_EQ(0600, modeOf(folder() + "/0000/key"));

    // A link at a slot path: never followed, never written through.
    TempDir elsewhere;
    vrt::test::writeFile(elsewhere.file("key"), Bytes{'t', 'a', 'r', 'g', 'e', 't'});
    // The link leads to a folder that does hold a file named key, so following it would give a
    // plausible result and not an error.
    ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (folder() + "/0001").c_str()));
    // The link's name occupies slot 1, so Add passes over it and does not write behind it.
    EXPECT_EQ(2, s->Add(key));
    SecContainer out;
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s->Get(out, 1, -1));
    EXPECT_EQ(vrt::keystorage::kStorageNotOpened, s->Update(key, 1, -1));
    EXPECT_EQ(-1, s->Del(1));
    // Slot 1 is left out of the listing although its name blocks Add.
    EXPECT_EQ((std::list<int>{0, 2}), listed(*s));

    // A link in place of a key file, and a key that is no regular file.
    ASSERT_EQ(0, unlink((folder() + "/0000/key").c_str()));
    ASSERT_EQ(0, symlink(elsewhere.file("key").c_str(), (folder() + "/0000/key").c_str()));
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s->Get(out, 0, -1));
    ASSERT_EQ(0, unlink((folder() + "/0002/key").c_str()));
    // Opening a FIFO for reading normally blocks until a writer appears, so a Get that opened it
    // like a file would hang here.
    ASSERT_EQ(0, mkfifo((folder() + "/0002/key").c_str(), 0600));
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s->Get(out, 2, -1));
    EXPECT_EQ(0, s->Del(0)); // removes the link itself

    // After Add, Update and Del on the linked names, the target's bytes are unchanged: only links
    // inside the storage were touched.
    EXPECT_EQ(Bytes({'t', 'a', 'r', 'g', 'e', 't'}), vrt::test::readFile(elsewhere.file("key")));
    EXPECT_TRUE(exists(elsewhere.path()));
}

TEST_F(Slots, TwoProcessesAddingAtOnceGetTwoSlots)
{
    // The folder is made before the forks, so that the children compete for slots and not over
    // creating the folder.
    ASSERT_EQ(0, vrt::mkdir_p(folder(), 0755));
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            KeyStorageFS s(folder(), "", DEVICE_PATH);
            int bad = 0;
            for (int i = 0; i < kEach; ++i) {
                SecContainer key = secret("writer " + std::to_string(w) + " key " + std::to_string(i));
                bad += s.Add(key) < 0;
            }
            // _exit skips the destructors and exit handlers copied from the parent, including
            // those of the fixture's temporary folder, which the other processes still use. The
            // failure count is at most 25, so it fits the 8 bits of an exit status.
            _exit(bad);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // WIFEXITED comes first because a child killed by a signal has no meaningful exit status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto s = storage();
    std::list<int> l = listed(*s);
    ASSERT_EQ(static_cast<size_t>(kWriters * kEach), l.size());
    std::set<std::string> keys;
    for (int i : l) {
        SecContainer key;
        ASSERT_GT(s->Get(key, i, -1), 0);
        keys.insert(str(key));
    }
    // Every key text is unique, so 100 different contents prove that no writer overwrote another's
    // slot; the number of slots alone would not show it.
    EXPECT_EQ(static_cast<size_t>(kWriters * kEach), keys.size());
}

TEST_F(Slots, LibraryBlobsRoundTripWithTheirNames)
{
    const std::string names[] = {"office key", std::string(255, 'n'), "Ключ сотрудника"};
    auto s = storage();
    std::vector<SecContainer> blobs;
    // Each name is stored twice in a row, so even slots hold the 120-byte record, odd ones the
    // 905-byte container, and i / 2 gives the name: slot 3 is the container with names[1].
    for (const auto &name : names) {
        blobs.push_back(storedKeyBlob(name));
        blobs.push_back(containerBlob(name));
    }
    for (size_t i = 0; i < blobs.size(); ++i)
        ASSERT_EQ(static_cast<int>(i), s->Add(blobs[i]));
    for (size_t i = 0; i < blobs.size(); ++i) {
        SecContainer back;
        ASSERT_EQ(static_cast<int>(blobs[i].size()), s->Get(back, static_cast<int>(i), -1));
        EXPECT_EQ(blobs[i], back);
        auto parts = vrt::keystorage::splitKeyBlob(back.data(), back.size());
        // The longest name makes the older blob 120 + 255 = 375 bytes, still below 905, so it
        // cannot be mistaken for a container.
        EXPECT_EQ(i % 2 ? 905u : 120u, parts.recordSize);
        EXPECT_EQ(names[i / 2], parts.name);
    }

    // The listing shows newer containers only, an unnamed one as such.
    SecContainer unnamed = containerBlob("");
    ASSERT_EQ(6, s->Add(unnamed));
    SecContainer olderUnnamed = storedKeyBlob("");
    ASSERT_EQ(7, s->Add(olderUnnamed));
    Context ctx("nobody-here");
    std::vector<KeyStorage::key_param> list;
    // The listing opens the storage of a base folder for the context's user.
    Context me;
    // Eight slots are filled, but only 1, 3, 5 and 6 hold containers, so four entries come back;
    // the 120-byte records are skipped with or without a name.
    EXPECT_EQ(4, KeyStorage::keyContainerList(&me, dir.path(), DEVICE_PATH, "", list));
    ASSERT_EQ(4u, list.size());
    const std::vector<std::string> expected = {names[0], names[1], names[2], vrt::keystorage::kUnnamedKey};
    const int slots[] = {1, 3, 5, 6};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(expected[i], list[i].name);
        // The index is the real slot number and not the position in the list, so it can be passed
        // to Get or Del as it is; fqcn holds the same number as decimal text.
        EXPECT_EQ(slots[i], list[i].index);
        EXPECT_EQ(std::to_string(slots[i]), list[i].fqcn);
        EXPECT_EQ(dir.path(), list[i].device_id);
        EXPECT_EQ(DEVICE_PATH, list[i].storage_type);
    }
    // The folder is there and readable, but the context names a user who does not exist, so the
    // listing returns an error code and not a count.
    EXPECT_EQ(vrt::keystorage::kStorageNotOpened, KeyStorage::keyContainerList(&ctx, dir.path(), DEVICE_PATH, "", list));
}

TEST(KeyStorageOpen, KindsAndFolders)
{
    TempDir base;
    Context me;
    PContext ctx(&me);
    // Types without a key folder, and numbers such as 8 and 11, still get a storage object, only
    // not a KeyStorageFS. TLS_CA is not in the table because Open refuses it for a context.
    struct Case {
        int type;
        bool folder;
    } cases[] = {{DEVICE_UNKNOWN, false}, {DEVICE_PATH, true}, {DEVICE_PKCS11, false}, {DEVICE_REG_PATH, false},
                 {DEVICE_SCARD, false},   {DEVICE_PATH_STORAGE, false}, {SEED_FS, true}, {IBUTTON, false},
                 {8, false},              {TLS_RES, true},      {11, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        KeyStorage *s = KeyStorage::Open(ctx, base.path(), "1234", c.type);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.folder, dynamic_cast<KeyStorageFS *>(s) != nullptr);
        KeyStorage::Close(s);
    }
    KeyStorage::Close(nullptr);

    // The service's key folder is nobody's to name through a context; it
    // opens as the service's own only, whatever base a record names.
    EXPECT_EQ(nullptr, KeyStorage::Open(ctx, base.path(), "", TLS_CA));
    KeyStorage *service = KeyStorage::OpenServiceOwn(TLS_CA);
    // dynamic_cast turns a null pointer into null, so this one check covers both a refused opening
    // and an object of the wrong class.
    ASSERT_NE(nullptr, dynamic_cast<KeyStorageFS *>(service));
    EXPECT_TRUE(service->isServiceOwn());
    KeyStorage::Close(service);
    for (int type : {DEVICE_PATH, TLS_RES, SEED_FS, DEVICE_PKCS11})
        EXPECT_EQ(nullptr, KeyStorage::OpenServiceOwn(type)) << type;

    // The user's key folder under the base.
    SecContainer key = secret("k");
    KeyStorage *user = KeyStorage::Open(ctx, base.path(), "", DEVICE_PATH);
    ASSERT_EQ(0, user->Add(key));
    EXPECT_EQ(base.path() + "/.vrt/key/0000/key", user->getLastKeyFile());
    KeyStorage::Close(user);

    Context unknown("no-such-user-here");
    PContext none(&unknown);
    vrt::test::CaptureTarget *capture = new vrt::test::CaptureTarget("open");
    // The shared pointer keeps the target alive after drop_targets, so the raw pointer can still
    // be read for its records.
    std::shared_ptr<vrt::log::Target> target(capture);
    vrt::log::add_target(target);
    EXPECT_EQ(nullptr, KeyStorage::Open(none, base.path(), "", DEVICE_PATH));
    EXPECT_EQ(nullptr, KeyStorage::Open(none, ""));
    vrt::log::drop_targets();
    bool logged = false;
    for (const auto &r : capture->records())
        logged |= r.text == "Cannot open key storage (ks type: 1, path: " + base.path() + ")";
    EXPECT_TRUE(logged);
}

// The service's key folder (root's, 0700, its key 0600) and an account's
// own key: which opening reads which, on a thread that works for the
// account (inside its rights) and on one that does not. Whatever works for
// the account never gets the service's rights back through a storage: only
// the service's own opening reads the service's key there, and every
// refusal says so in a line about the account. Run as root in a mount
// namespace of the test's own, with its own account.
TEST(ServiceKeyStorage, OnlyTheServicesOwnOpeningReadsTheServicesKeys)
{
    // The test replaces files under /etc and changes user rights, so without root and a private
    // mount namespace it is skipped and not failed.
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    constexpr uid_t kUser = 4322;
    const std::string serviceKey = "/etc/vrt/key/0000/key";
    const std::string refusal = "is not used for uid " + std::to_string(kUser);
    enum class Opened { UsersContext, RootsContext, ServiceOwn, OwnRightsDirectly };
    const struct {
        const char *what;
        Opened opened;
        int type;
        bool insideUsersRights;
        // The positive values are the lengths of the two file texts: "service's key" has 13 bytes
        // and "user's key" has 10, so the count already tells which file was read.
        int read; // the bytes read, or the refusal's code
        // Root's context is refused too, but without this line, because the line speaks only of
        // the account's uid.
        bool refusalLine;
    } cases[] = {
        {"a user's context names the service's storage", Opened::UsersContext, TLS_CA, false,
         vrt::keystorage::kStorageNotOpened, true},
        {"the same inside the user's rights", Opened::UsersContext, TLS_CA, true, vrt::keystorage::kStorageNotOpened,
         true},
        {"root's context names it", Opened::RootsContext, TLS_CA, false, vrt::keystorage::kStorageNotOpened, false},
        {"the service's own opening", Opened::ServiceOwn, TLS_CA, false, 13, false},
        {"the service's own opening inside the user's rights", Opened::ServiceOwn, TLS_CA, true, 13, false},
        {"a storage of the process's own rights inside the user's", Opened::OwnRightsDirectly, TLS_CA, true,
         vrt::keystorage::kStorageNotOpened, true},
        {"the same outside any user's rights", Opened::OwnRightsDirectly, TLS_CA, false, 13, false},
        {"the user's own key inside the user's rights", Opened::UsersContext, DEVICE_PATH, true, 10, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vrt::test::runIsolated(
                      {"/etc/vrt", "/home"},
                      [&] {
                          // Account lookups are limited to files, so keyuser and uid 4322 come
                          // from the passwd text below and not from the machine's own directory.
                          vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
                          vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                                "keyuser:x:4322:4322::/home/keyuser:/bin/sh\n");
                          vrt::test::overlayFile("/etc/group", "root:x:0:\nkeyuser:x:4322:\n");
                          // The parent folder is open to everyone, which leaves the 0700 of the
                          // key folder and the 0600 of the key as the only file modes that keep
                          // the account out.
                          ASSERT_EQ(chmod("/etc/vrt", 0755), 0);
                          std::filesystem::create_directories("/etc/vrt/key/0000");
                          ASSERT_EQ(chmod("/etc/vrt/key", 0700), 0);
                          vrt::test::writeFile(serviceKey, bytesOf("service's key"));
                          ASSERT_EQ(chmod(serviceKey.c_str(), 0600), 0);
                          std::filesystem::create_directories("/home/keyuser/.vrt/key/0000");
                          vrt::test::writeFile("/home/keyuser/.vrt/key/0000/key", bytesOf("user's key"));
                          // The files were created by root, so they are handed to the account,
                          // whose own key has to be readable inside its rights.
                          ASSERT_EQ(vrt::test::runCommand({"chown", "-R", "4322:4322", "/home/keyuser"}).status, 0);

                          Context user("keyuser"), root("root");
                          PContext userContext(user), rootContext(root);
                          auto *capture = new vrt::test::CaptureTarget("rule");
                          std::shared_ptr<vrt::log::Target> target(capture);
                          vrt::log::add_target(target);
                          // Started after the key files are written, so that the opens made by the
                          // setup are not counted.
                          vrt::test::OpenWatch watch({"/etc/vrt/key"});
                          ASSERT_TRUE(watch.ok());
                          int read = 0;
                          {
                              // Kept in an inner block so that the rights end before the log and
                              // the watch are examined. storage is declared later and therefore
                              // destroyed first, still inside those rights.
                              std::optional<vrt::UserRights> rights;
                              if (c.insideUsersRights) {
                                  rights.emplace(kUser);
                                  ASSERT_TRUE(rights->ok());
                              }
                              std::unique_ptr<KeyStorage> storage;
                              switch (c.opened) {
                              case Opened::UsersContext:
                                  storage.reset(KeyStorage::Open(userContext, "", "", c.type));
                                  break;
                              case Opened::RootsContext:
                                  storage.reset(KeyStorage::Open(rootContext, "", "", c.type));
                                  break;
                              case Opened::ServiceOwn:
                                  storage.reset(KeyStorage::OpenServiceOwn(c.type));
                                  break;
                              case Opened::OwnRightsDirectly:
                                  // Built without OpenServiceOwn, so it has no claim to be the
                                  // service's own: the table expects it to read the key outside
                                  // the user's rights and to be refused inside them.
                                  storage = std::make_unique<KeyStorageFS>("/etc/vrt/key", "", c.type);
                                  break;
                              }
                              SecContainer key;
                              // An opening that returns null and a Get that refuses are given the
                              // same code, so the table does not depend on which of the two said
                              // no.
                              read = storage ? storage->Get(key, 0, -1) : vrt::keystorage::kStorageNotOpened;
                              if (read > 0) {
                                  EXPECT_EQ(c.type == TLS_CA ? "service's key" : "user's key", str(key));
                              }
                          }
                          vrt::log::drop_targets();
                          EXPECT_EQ(read, c.read);
                          const std::vector<std::string> opened = watch.opened();
                          // The service's folder may see an open only when its key was really
                          // read, so a refusal has to come before any file there is touched.
                          EXPECT_EQ(!opened.empty(), c.type == TLS_CA && c.read > 0);
                          bool told = false;
                          for (const auto &r : capture->records())
                              told |= r.text.find(refusal) != std::string::npos;
                          // Compared both ways: the line has to appear for each refusal marked in
                          // the table and must be absent everywhere else.
                          EXPECT_EQ(told, c.refusalLine);
                      },
                      0755),
                  0);
    }
}

TEST(KeyStorageBase, SlotOperationsDoNothingAndAddStIsEmpty)
{
    KeyStorage s("/nonexistent", "", DEVICE_PKCS11);
    SecContainer key = secret("k");
    EXPECT_EQ("", s.AddSt(key));
    // The base class answers 0 without storing anything, the same value a folder storage returns
    // for its first slot, so this result alone does not prove that a key was kept.
    EXPECT_EQ(0, s.Add(key));
    EXPECT_EQ(0, s.Get(key, 0, -1));
    EXPECT_EQ(-1, s.Update(key, 0, -1));
    EXPECT_EQ(0, s.Del(0));
    // Starts with one element to show that List empties the caller's list even when it has nothing
    // to report.
    std::list<int> l{1};
    EXPECT_EQ(0, s.List(l));
    EXPECT_TRUE(l.empty());
    // Upper-case hexadecimal padded to at least four digits and never cut. The slot folders on
    // disk are named in lower case, and string2index reads either case, with or without the
    // padding.
    EXPECT_EQ("000A", KeyStorage::index2string(10));
    EXPECT_EQ("7FFFFFFF", KeyStorage::index2string(0x7fffffff));
    EXPECT_EQ(10, KeyStorage::string2index("000A"));
    EXPECT_EQ(0x3e7, KeyStorage::string2index("3e7"));
}

TEST(KeyBlob, SplitsAtTheRecordSizes)
{
    // Length alone decides: from 905 bytes on the blob is a container, from 120 to 904 an older
    // record, and below 120 nothing. An older record can therefore carry a name of at most 784
    // bytes before it would be split as a container.
    const struct {
        size_t length;
        size_t record;
        size_t name;
    } cases[] = {{0, 0, 0}, {119, 0, 0}, {120, 120, 0}, {121, 120, 1}, {904, 120, 784}, {905, 905, 0}, {906, 905, 1}, {2000, 905, 1095}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        Bytes blob(c.length, 'x');
        auto parts = vrt::keystorage::splitKeyBlob(blob.data(), blob.size());
        EXPECT_EQ(c.record, parts.recordSize);
        EXPECT_EQ(c.name, parts.name.size());
    }
    // A null pointer gives an empty result even when the length passed with it is not zero.
    EXPECT_EQ(0u, vrt::keystorage::splitKeyBlob(nullptr, 500).recordSize);
}

// Older containers beside ".vrt": made by the converter's test writer.
class Imported : public ::testing::Test {
protected:
    void SetUp() override
    {
        seedCipherkit();
        // This folder lies beside ".vrt" and not inside it, which is where a storage of ".vrt/key"
        // looks for older containers.
        ASSERT_EQ(0, vrt::mkdir_p(dir.path() + "/topsecretkeys", 0755));
    }
    void put(const std::string &name, const std::string &bytes)
    {
        vrt::test::writeFile(dir.path() + "/topsecretkeys/" + name, Bytes(bytes.begin(), bytes.end()));
    }
    TempDir dir;
};

TEST_F(Imported, ListsValidContainersBySortedName)
{
    cktest::OldContainer a, b;
    a.description = "First key";
    b.description = std::string(64, 'D'); // every unit used, no terminator
    // Written before a.key, so the order of creation cannot pass for the sorted order. The 40
    // makes this file longer, 352 bytes in all.
    put("b.key", b.build("pw", 40));
    put("a.key", a.build("pw"));
    std::string garbled = a.build("pw");
    // One flipped bit keeps the length right, so only a check of the content can reject this file.
    garbled[3] ^= 1;
    put("c-garbled", garbled);
    put("d-truncated", a.build("pw").substr(0, 311));
    ASSERT_EQ(0, mkdir((dir.path() + "/topsecretkeys/e-folder").c_str(), 0700));
    // The link points to a valid container and would be listed as a third one if it were followed.
    ASSERT_EQ(0, symlink((dir.path() + "/topsecretkeys/a.key").c_str(), (dir.path() + "/topsecretkeys/f-link").c_str()));

    vrt::test::CaptureTarget *capture = new vrt::test::CaptureTarget("imported");
    std::shared_ptr<vrt::log::Target> target(capture);
    vrt::log::add_target(target);
    // The threshold is shared by the whole process. It is raised so that the rejections are
    // recorded, and restored before the first ASSERT that could leave the test early.
    const int threshold = vrt::log::options().threshold;
    vrt::log::options().threshold = 7;
    KeyStorageFS s(dir.path() + "/.vrt/key", "", DEVICE_PATH);
    // Filled with three entries beforehand, so a size of 2 below proves that the old ones were
    // cleared and not added to.
    std::vector<KeyStorage::key_param> out(3);
    const int count = s.ImportedList(out);
    vrt::log::options().threshold = threshold;
    vrt::log::drop_targets();

    ASSERT_EQ(2, count);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(dir.path() + "/topsecretkeys/a.key", out[0].storage_path);
    EXPECT_EQ("First key", out[0].name);
    EXPECT_EQ(std::string(64, 'D'), out[1].name);
    EXPECT_EQ("", out[0].fqcn);
    EXPECT_EQ(0, out[0].index);
    std::vector<std::string> lines;
    for (const auto &r : capture->records())
        lines.push_back(r.text);
    // Compares whole lines, so the path, the reason and the byte count must all match; other
    // records in between do no harm.
    auto has = [&](const std::string &t) { return std::find(lines.begin(), lines.end(), t) != lines.end(); };
    EXPECT_TRUE(has(dir.path() + "/topsecretkeys/c-garbled is not a key container"));
    EXPECT_TRUE(has(dir.path() + "/topsecretkeys/d-truncated is too short for a key container: 311 bytes"));
    EXPECT_TRUE(has(dir.path() + "/topsecretkeys/e-folder is not a key container file"));
    EXPECT_TRUE(has(dir.path() + "/topsecretkeys/f-link is not a key container file"));
    EXPECT_TRUE(has("VarmondeKeyConteynerConvertImpl::conver: Validate err"));

    // The import reads the whole file.
    SecContainer key;
    EXPECT_EQ(352, s.GetImportedKey(key, out[1].storage_path));
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s.GetImportedKey(key, dir.path() + "/topsecretkeys/none"));
    // Importing by path refuses the link as well, although its target is valid, so the rule does
    // not depend on the listing having filtered it out.
    EXPECT_EQ(vrt::keystorage::kKeyNotLoaded, s.GetImportedKey(key, dir.path() + "/topsecretkeys/f-link"));

    // Through the static listing with a base folder.
    Context me;
    std::vector<KeyStorage::key_param> viaOpen;
    EXPECT_EQ(2, KeyStorage::keyImportedContainerList(&me, dir.path(), DEVICE_PATH, "", viaOpen));
    // A storage type without a folder yields no entries and no error.
    EXPECT_EQ(0, KeyStorage::keyImportedContainerListSt(&me, dir.path(), DEVICE_PKCS11, "", viaOpen));
}

TEST_F(Imported, NoFolderListsNothing)
{
    KeyStorageFS s(dir.path() + "/elsewhere/.vrt/key", "", DEVICE_PATH);
    std::vector<KeyStorage::key_param> out(1);
    // A missing folder of older containers is the normal case and gives 0, whereas List answers -1
    // when its key folder is missing.
    EXPECT_EQ(0, s.ImportedList(out));
    EXPECT_TRUE(out.empty());
}

TEST(OlderContainer, DescriptionOfValidImagesOnly)
{
    seedCipherkit();
    cktest::OldContainer c;
    c.description = "Old key";
    const std::string image = c.build("pw");
    EXPECT_EQ("Old key", VarmondeKeyContainerDecryptImpl(image, "", "").getDescription());
    // One byte below the 312 that a container needs, so no description is read from it.
    EXPECT_EQ("", VarmondeKeyContainerDecryptImpl(image.substr(0, 311), "", "").getDescription());
    std::string wrong = image;
    wrong[0] ^= 0x80;
    VarmondeKeyContainerDecryptImpl bad(wrong, "", "");
    EXPECT_EQ("", bad.getDescription());
    // The status tells a rejected image apart from a valid one whose description happens to be
    // empty.
    EXPECT_EQ(VarmondeKeyConteynerConvertImpl::NotValid, bad.status);
    // The description is read before anything else: the key still converts.
    VarmondeKeyConteynerConvertImpl convert(image, "pw", std::string(40, 's'));
    EXPECT_TRUE(convert.convert());
    // The result is as long as the 120-byte stored key record, so splitKeyBlob would take it for
    // one.
    EXPECT_EQ(120u, convert.result.size());
}

} // namespace

} // namespace keystorage_fs_itest
