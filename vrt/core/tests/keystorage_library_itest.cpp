// Key storages reached through the storage library: containers on a folder
// device and on a SoftHSM2 token created, named, listed, read, rewritten and
// deleted through the loader; the storages manager's device list, legacy
// mount-point conversion, text helpers and console choice.
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "token_keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

namespace keystorage_library_itest {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

SecContainer secret(const std::string &s)
{
    return SecContainer(reinterpret_cast<const uint8_t *>(s.data()), reinterpret_cast<const uint8_t *>(s.data()) + s.size());
}

std::string str(const SecContainer &c) { return std::string(c.begin(), c.end()); }

std::string containerName(const std::string &fqcn)
{
    void *d = nullptr, *c = nullptr;
    if (StorageContainerFindByFQCN(fqcn.c_str(), &d, &c) != 1)
        return "<none>";
    char *name = nullptr;
    if (StorageContainerGetName(d, c, &name) != 1)
        return "<none>";
    std::string out = name;
    StorageFunctionFreeMemory(name);
    return out;
}

// An information block naming the container.
std::string infoBlock(const char *name)
{
    Bytes pub = vrt::test::randomBytes(64, 9);
    unsigned int alg = 2, params = 0x20002, pubLength = 64, usage = 15, length = 0;
    unsigned char *info = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function returning a string.
    EXPECT_EQ(1, StorageContainerMakeInfo(name, alg, params, pub.data(), pubLength, &usage, &length, &info));
    std::string out(reinterpret_cast<char *>(info), length);
    StorageFreeBytes(info);
    return out;
}

class LibraryDevices : public ::testing::Test {
protected:
    // The order matters: the library is loaded, the temporary folder is added as a device path,
    // and the refresh then builds the list searched below. If an ASSERT fails here, GoogleTest
    // skips the test body but still calls TearDown.
    void SetUp() override
    {
        LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
        ASSERT_TRUE(isStorageLoaded());
        ASSERT_EQ(1, StorageDeviceAddPath(folder.path().c_str()));
        unsigned int count = 0;
        ASSERT_EQ(1, StorageDevicesRefreshList(&count));
        // d is both cursor and result: it starts as null, each call moves it to the next device,
        // and a result other than 1 ends the walk. There is no break on a match, so the matching
        // name is freed like the others.
        for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
            char *name = nullptr;
            ASSERT_EQ(1, StorageDeviceGetName(d, &name));
            if (folder.path() == name)
                device = d;
            StorageFunctionFreeMemory(name);
        }
        ASSERT_NE(nullptr, device);
        char *id = nullptr;
        ASSERT_EQ(1, StorageDeviceGetId(device, &id));
        deviceId = id;
        StorageFunctionFreeMemory(id);
    }
    // folder is a member and so lives until the fixture object itself is destroyed, after the
    // library has been unloaded.
    void TearDown() override { UnloadStorageLibrary(); }

    TempDir folder;
    void *device = nullptr;
    std::string deviceId;
};

TEST_F(LibraryDevices, NamesAreCleanedOnEveryFolderDevice)
{
    KeyStorage drive("", "", DEVICE_PATH_STORAGE), token("", "", DEVICE_PKCS11);
    SecContainer key = secret(std::string(905, 'k') + "blob name");
    std::string fqcn;
    ASSERT_EQ(0, drive.Add(key, "", device, "a/b:c", fqcn));
    // Both "/" and ":" are replaced one for one, so the name cannot point into a subfolder.
    EXPECT_EQ("a_b_c", containerName(fqcn));
    EXPECT_EQ(0u, fqcn.rfind("FS/" + deviceId + "/", 0));
    // The same raw name cleans to the same "a_b_c" again and is refused as a duplicate, not stored
    // under a second name.
    EXPECT_EQ(STORAGE_CONTAINER_EXISTS, drive.Add(key, "", device, "a/b:c", fqcn));
    // A storage of another type meets the same folder rules on this device.
    ASSERT_EQ(0, token.Add(key, "", device, "x<y>\"\\|?*", fqcn));
    EXPECT_EQ("x_y______", containerName(fqcn));
    // Cleaning does not rescue these: an empty name, the two folder references and a name with a
    // control character are refused outright.
    for (const std::string &bad : {std::string(), std::string("."), std::string(".."), std::string("a\x01")})
        EXPECT_EQ(vrt::keystorage::kInvalidArgument, drive.Add(key, "", device, bad, fqcn)) << bad;
    EXPECT_EQ(0, drive.Add(key, "", device, "..a", fqcn)); // no climbing in a plain name
}

TEST_F(LibraryDevices, ContainersByFullNameAndTheirDisplayNames)
{
    KeyStorage s("", "", DEVICE_PATH_STORAGE);
    // Shows where a displayed name comes from, in order of preference. The information block wins
    // although the key carries "ignored"; without a block, the text after the key's first 905
    // bytes is used; a key of exactly 905 bytes shows the placeholder; the 500-byte key falls back
    // to the container's name.
    struct Case {
        const char *container;
        std::string key;
        bool withInfo;
        std::string shown;
    } cases[] = {
        {"with-info", std::string(905, 'a') + "ignored", true, "with-info"},
        {"named-key", std::string(905, 'b') + "Ключ 1", false, "Ключ 1"},
        {"unnamed", std::string(905, 'c'), false, "[ unnamed key ]"},
        {"odd-size", std::string(500, 'd'), false, "odd-size"},
    };
    std::vector<std::string> fqcns;
    for (const Case &c : cases) {
        SecContainer key = secret(c.key);
        std::string fqcn;
        ASSERT_EQ(0, s.Add(key, c.withInfo ? infoBlock(c.container) : "", device, c.container, fqcn));
        fqcns.push_back(fqcn);
    }
    std::vector<KeyStorage::key_param> list(1); // entries are appended
    // The result counts the whole vector: one entry already there plus four containers gives 5.
    // The index field counts just the containers found, which is why list[i + 1] is expected to
    // hold index i.
    EXPECT_EQ(5, KeyStorage::keyContainerListSt(nullptr, deviceId, DEVICE_PATH_STORAGE, "", list));
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].container);
        const auto &e = list[i + 1];
        EXPECT_EQ(cases[i].shown, e.name);
        EXPECT_EQ(fqcns[i], e.fqcn);
        EXPECT_EQ(folder.path(), e.device_name);
        EXPECT_EQ(deviceId, e.device_id);
        EXPECT_EQ(device, e.device);
        EXPECT_EQ(static_cast<int>(i), e.index);
        EXPECT_EQ(0, e.storage_type);
        EXPECT_EQ("", e.storage_path);
        // Without a name of its own in the key, a container has none here.
        std::string name;
        unsigned kind = 7;
        const bool named = i < 3;
        EXPECT_EQ(named ? 0 : -1, s.TakeNameByFQCN(name, fqcns[i], kind));
        EXPECT_EQ(named ? cases[i].shown : "", name);
        // kind tells the source of the name: 0 for the information block, 1 for the key's own
        // bytes, placeholder included. The 7 set beforehand shows that a failed call leaves it
        // alone.
        EXPECT_EQ(named ? (cases[i].withInfo ? 0u : 1u) : 7u, kind);
    }
    EXPECT_EQ(vrt::keystorage::kStorageNotOpened, KeyStorage::keyContainerListSt(nullptr, "ZZZZ", 5, "", list));

    // Read, rewrite and delete by full container name.
    SecContainer key;
    // Success is 1 for Get but 0 for Update and Del. A missing container differs too: Get gives
    // -1, the other two STORAGE_FQCN_NOT_FOUND.
    EXPECT_EQ(1, s.Get(key, fqcns[1], -1));
    EXPECT_EQ(cases[1].key, str(key));
    // The new key is far shorter than the old one, so the exact match below proves that no tail of
    // the old bytes is read back.
    EXPECT_EQ(0, s.Update(secret("shorter"), fqcns[1], -1));
    EXPECT_EQ(1, s.Get(key, fqcns[1], -1));
    EXPECT_EQ("shorter", str(key));
    EXPECT_EQ(0, s.Del(fqcns[1]));
    EXPECT_EQ(-1, s.Get(key, fqcns[1], -1));
    EXPECT_EQ(STORAGE_FQCN_NOT_FOUND, s.Update(key, fqcns[1], -1));
    EXPECT_EQ(STORAGE_FQCN_NOT_FOUND, s.Del(fqcns[1]));
    std::string name;
    unsigned kind = 0;
    EXPECT_EQ(-1, s.TakeNameByFQCN(name, fqcns[1], kind));
}

// A token storage reaches the machine's tokens with the service's rights,
// but a container its record names on a folder device is files: opened for
// an account, it finds, reads, names, rewrites and deletes them only as that
// account may, also when root listed the device just before (the library
// keeps a device's listing, with the names from the containers' information
// blocks). The folder here is root's own (0700): nobody gets nothing of it,
// root's own storage all of it.
TEST_F(LibraryDevices, ATokenStorageReachesAFolderDeviceWithItsAccountsRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another account";
    KeyStorage drive("", "", DEVICE_PATH_STORAGE);
    SecContainer key = secret(std::string(905, 'k') + "root's");
    std::string fqcn, namedFqcn;
    ASSERT_EQ(0, drive.Add(key, "", device, "roots", fqcn));
    // The block's name differs from the container name "named", so the checks below can tell which
    // of the two a call returned.
    ASSERT_EQ(0, drive.Add(key, infoBlock("root's named key"), device, "named", namedFqcn));
    for (int type : {DEVICE_PKCS11, DEVICE_SCARD, IBUTTON}) {
        SCOPED_TRACE(type);
        unsigned int listed = 0;
        // Root lists the device on each pass, so the listing is already filled when nobody asks.
        // On the second and third pass the count of 2 also shows that nobody's Add made no
        // container and its Del removed none.
        ASSERT_EQ(1, StorageContainerRefreshList(device, &listed));
        ASSERT_EQ(2u, listed);
        Context nobody("nobody");
        PContext nobodys(nobody);
        std::unique_ptr<KeyStorage> token(KeyStorage::Open(nobodys, "", "", type));
        ASSERT_NE(nullptr, token);
        SecContainer read;
        EXPECT_EQ(-1, token->Get(read, fqcn, -1));
        EXPECT_TRUE(read.empty());
        std::string name;
        unsigned kind = 0;
        EXPECT_EQ(-1, token->TakeNameByFQCN(name, fqcn, kind));
        EXPECT_EQ(-1, token->TakeNameByFQCN(name, namedFqcn, kind));
        EXPECT_EQ("", name);
        EXPECT_NE(0, token->Update(secret("nobody's"), fqcn, -1));
        EXPECT_NE(0, token->Del(fqcn));
        std::string made;
        EXPECT_NE(0, token->Add(key, "", device, "nobodys", made));

        Context root("root");
        PContext roots(root);
        std::unique_ptr<KeyStorage> own(KeyStorage::Open(roots, "", "", type));
        ASSERT_NE(nullptr, own);
        // Reading the old bytes back as root also proves that nobody's Update and Del above had no
        // effect.
        EXPECT_EQ(1, own->Get(read, fqcn, -1));
        EXPECT_EQ(std::string(905, 'k') + "root's", str(read));
        EXPECT_EQ(0, own->TakeNameByFQCN(name, namedFqcn, kind));
        EXPECT_EQ("root's named key", name);
    }
}

TEST_F(LibraryDevices, StoragesListAndLegacyMountPoints)
{
    StoragesManager manager;
    std::vector<StoragesManager::StorageInfo> list(2);
    const unsigned count = manager.getStoragesList(list, true);
    EXPECT_GE(count, list.size());
    // Comes from the refreshed list and is used below in place of the fixture's device, which was
    // obtained before that refresh.
    void *fresh = nullptr;
    for (const auto &s : list) {
        if (s.name == folder.path()) {
            fresh = s.device;
            EXPECT_EQ(DEVICE_PATH_STORAGE, s.type);
            EXPECT_EQ(deviceId, s.id);
            EXPECT_NE(nullptr, s.device); // a handle of the refreshed list
        }
    }
    ASSERT_NE(nullptr, fresh);

    KeyStorage drive("", "", DEVICE_PATH_STORAGE);
    SecContainer key = secret("k");
    std::string expected;
    // The second Add overwrites expected, so it ends up with the full name of container "5". The
    // legacy number 5 must lead to that one and not to "abc".
    ASSERT_EQ(0, drive.Add(key, "", fresh, "abc", expected));
    ASSERT_EQ(0, drive.Add(key, "", fresh, "5", expected));

    // Types with no device kind change nothing.
    for (int type : {2, 3, 4, 8, 9, -1}) {
        int t = type;
        std::string fqcn = "f", id = "i";
        // type, fqcn and id go in by reference with known contents, so the checks can show that a
        // refused type leaves them as they were.
        EXPECT_EQ(-1, manager.convertMountPointToFQCN(folder.path(), 5, t, fqcn, id));
        EXPECT_EQ(type, t);
        EXPECT_EQ("f", fqcn);
        EXPECT_EQ("i", id);
    }
    int type = 0;
    std::string fqcn, id;
    // On success the three references are rewritten: type 0 becomes DEVICE_PATH_STORAGE, and the
    // mount path with number 5 becomes a full container name and a device id.
    EXPECT_EQ(0, manager.convertMountPointToFQCN(folder.path(), 5, type, fqcn, id));
    EXPECT_EQ(DEVICE_PATH_STORAGE, type);
    EXPECT_EQ(expected, fqcn);
    EXPECT_EQ(deviceId, id);
    // 1 asks the PC/SC devices, 5, 6 and 7 the PKCS#11 ones: none here.
    for (int legacy : {1, 5, 6, 7}) {
        type = legacy;
        fqcn = id = "kept";
        // A result above 1 keeps this outcome apart from success, 0, and from a type with no
        // device kind, -1.
        EXPECT_GT(manager.convertMountPointToFQCN(folder.path(), 5, type, fqcn, id), 1);
        EXPECT_EQ(legacy, type);
        EXPECT_EQ("kept", fqcn);
    }
}

// The console choice over standard input.
struct Console {
    explicit Console(const std::string &input) : in(input)
    {
        oldIn = std::cin.rdbuf(in.rdbuf());
        oldOut = std::cout.rdbuf(out.rdbuf());
    }
    // The body runs before the members are destroyed, so std::cin and std::cout get their own
    // buffers back before in and out are gone.
    ~Console()
    {
        std::cin.rdbuf(oldIn);
        std::cout.rdbuf(oldOut);
        std::cin.clear();
    }
    std::istringstream in;
    std::ostringstream out;
    std::streambuf *oldIn, *oldOut;
};

TEST_F(LibraryDevices, ConsoleChoiceOfAStorage)
{
    StoragesManager manager;
    std::vector<StoragesManager::StorageInfo> list;
    manager.getStoragesList(list, false);
    size_t mine = 0;
    while (mine < list.size() && list[mine].name != folder.path())
        ++mine;
    ASSERT_LT(mine, list.size());
    // Menu entries count from 1, with 0 for a refresh and the number after the last entry for
    // cancel. With three storages and the folder at index 2, choice is "3" and cancel is "4".
    const std::string cancel = std::to_string(list.size() + 1);
    const std::string choice = std::to_string(mine + 1);
    std::string unused;
    // In the second case a refresh, a word and a number out of range cost one prompt each, and the
    // fourth prompt reads the choice; 999 has to stay above the cancel number. Cancel and end of
    // input share the result -3000.
    const struct {
        std::string input;
        int result;
        int prompts;
    } cases[] = {
        {choice + "\n", DEVICE_PATH_STORAGE, 1},
        {"0\nabc\n999\n" + choice + "\n", DEVICE_PATH_STORAGE, 4}, // redraws, then the choice
        {cancel + "\n", -3000, 1},
        {"", -3000, 1},       // end of input
        {"0\n", -3000, 2},    // a redraw, then end of input
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        std::string id = "untouched";
        std::string printed;
        int result;
        {
            Console console(c.input);
            result = manager.GetKeyStorage(id, unused, nullptr, false, false);
            printed = console.out.str();
        }
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.result == -3000 ? "untouched" : deviceId, id);
        size_t prompts = 0;
        for (size_t at = printed.find("Select a key storage: "); at != std::string::npos;
             at = printed.find("Select a key storage: ", at + 1))
            ++prompts;
        EXPECT_EQ(static_cast<size_t>(c.prompts), prompts);
        EXPECT_EQ(0u, printed.find("Refresh - 0\n"));
        EXPECT_NE(std::string::npos, printed.find(folder.path() + " - " + choice + "\n"));
        EXPECT_NE(std::string::npos, printed.find("Cancel - " + cancel + "\n"));
    }
    std::string id;
    // An empty line followed by the end of input makes no choice, so the result is again -3000.
    // Passing true as the fourth argument brings up the import wording of the prompt.
    Console console("\n");
    EXPECT_EQ(-3000, manager.GetKeyStorage(id, unused, nullptr, true, false));
    EXPECT_NE(std::string::npos,
              console.out.str().find("Please select a key storage media containing a key container to import: "));
}

TEST(StoragesManagerText, ReplaceAndOctalEscapes)
{
    // In the first row the inserted text is not searched again: each "a" of "aa" becomes "aa",
    // which gives "aaaa" and ends. An empty search text matches nothing. The field first is the
    // result of replace, 1 for a hit and 0 for none.
    const struct {
        std::string text, what, with, all;
        int first;
    } replaced[] = {
        {"aa", "a", "aa", "aaaa", 1},
        {"abcabc", "bc", "", "aa", 1},
        {"xyz", "q", "r", "xyz", 0},
        {"xyz", "", "r", "xyz", 0},
    };
    for (const auto &c : replaced) {
        std::string all = c.text, one = c.text;
        StoragesManager::replaceAll(all, c.what, c.with);
        EXPECT_EQ(c.all, all) << c.text;
        EXPECT_EQ(c.first, StoragesManager::replace(one, c.what, c.with));
    }
    // At most three octal digits are read after a backslash: "\0411" is octal 041, or 33, which is
    // "!", followed by a plain "1", while "\7x" stops at the x. A backslash without an octal digit
    // after it stays in the text and causes a message on std::cout.
    const struct {
        std::string in, out;
        bool complaint;
    } octal[] = {
        {"/media/My\\040Disk", "/media/My Disk", false},
        {"a\\134b", "a\\b", false}, // an escaped backslash is not read again
        {"\\0411", "!1", false},
        {"\\7x", std::string("\x07x"), false},
        {"end\\", "end\\", true},
        {"a\\qb", "a\\qb", true},
        {"\\101\\102", "AB", false},
    };
    for (const auto &c : octal) {
        std::string text = c.in;
        std::string printed;
        {
            Console console("");
            StoragesManager::replaceOctaCodes(text);
            printed = console.out.str();
        }
        EXPECT_EQ(c.out, text) << c.in;
        EXPECT_EQ(c.complaint, !printed.empty()) << c.in;
    }
}

// A PKCS#11 token (SoftHSM2) as a type 2 storage through the loader.
TEST(TokenStorage, ListGetUpdateDeleteThroughTheLoader)
{
    TempDir dir;
    vrt::test::SoftHsmToken hsm(dir.path(), STORAGE_LIBRARY_FILE, "keys", "40917253");
    if (!hsm.skipped.empty())
        GTEST_SKIP() << hsm.skipped;
    ASSERT_TRUE(hsm.ready());
    const StoragesManager::StorageInfo *token = &hsm.info;

    Context me;
    PContext ctx(&me);
    KeyStorage *s = KeyStorage::Open(ctx, "", "", DEVICE_PKCS11);
    ASSERT_NE(nullptr, s);
    SecContainer first = secret(std::string(905, '1') + "token key"), second = secret(std::string(905, '2'));
    std::string fqcn1, fqcn2;
    ASSERT_EQ(0, s->Add(first, "", token->device, "t/1", fqcn1)); // passed on unchanged to a token
    ASSERT_EQ(0, s->Add(second, "", token->device, "t2", fqcn2));
    EXPECT_EQ(0u, fqcn1.rfind("PKCS11/" + token->id + "/", 0));
    EXPECT_EQ("t/1", containerName(fqcn1));
    EXPECT_EQ(STORAGE_CONTAINER_EXISTS, s->Add(second, "", token->device, "t2", fqcn2));

    std::vector<KeyStorage::key_param> list;
    ASSERT_EQ(2, KeyStorage::keyContainerListSt(&me, token->id, DEVICE_PKCS11, "", list));
    EXPECT_EQ("token key", list[0].name);
    EXPECT_EQ(fqcn1, list[0].fqcn);
    EXPECT_EQ("[ unnamed key ]", list[1].name);

    SecContainer key;
    EXPECT_EQ(1, s->Get(key, fqcn1, -1));
    EXPECT_EQ(first, key);
    // SoftHSM2 keeps a data object's value read-only once made
    // (CKR_ATTRIBUTE_READ_ONLY): the library writes the new key as a new
    // object, and the container reads back the new key.
    const SecContainer renamed = secret(std::string(905, '3') + "renamed");
    // fqcn1 stays valid across the update: the same full name finds the rewritten key, and the
    // listing below shows its new name.
    EXPECT_EQ(0, s->Update(renamed, fqcn1, -1));
    EXPECT_EQ(1, s->Get(key, fqcn1, -1));
    EXPECT_EQ(renamed, key);
    EXPECT_EQ(STORAGE_FQCN_NOT_FOUND, s->Update(key, "PKCS11/" + token->id + "/00000000", -1));
    EXPECT_EQ(0, s->Del(fqcn2));
    // Entries are appended, so without this the old two would stay and the result would be 3.
    list.clear();
    EXPECT_EQ(1, KeyStorage::keyContainerListSt(&me, token->id, DEVICE_PKCS11, "", list));
    EXPECT_EQ("renamed", list[0].name);
    EXPECT_EQ(-1, s->Get(key, fqcn2, -1));
    KeyStorage::Close(s);
}

} // namespace

} // namespace keystorage_library_itest
