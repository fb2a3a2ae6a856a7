// Key containers of both formats, made by libcipherkit's record writer and
// libv4proto's PKCS#15 writer around known key bytes: the size that picks the
// format (904 and 905 bytes), the older MAC form's cut to 905 bytes, wrong
// passwords that leave the output alone, and reading containers from a
// folder storage and from a token that is not there.
#include "CryptoUtils/KeyContainer.h"
#include "cmd_handler_double.h"
#include "key_container_fixtures.h"
#include "log/log.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "token_keys.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace key_container_test {

namespace {

using vrt::test::Bytes;

using keytest::pkcs15Container;
using keytest::sec;

Bytes bytesOf(const SecContainer &s)
{
    return Bytes(s.begin(), s.end());
}

// A 120-byte stored private-key record of `key`, padded with zero bytes.
Bytes recordContainer(const Bytes &key, const std::string &password, size_t padding = 0)
{
    Bytes out = keytest::recordContainer(key, password);
    out.resize(out.size() + padding, 0);
    return out;
}

struct DecryptCase {
    const char *what;
    Bytes container;
    const char *password;
    int status;
};

class DecryptPrivateKey : public ::testing::Test {
protected:
    // libcipherkit's line logger relays into the service's log.
    // The record writer draws its salt from libhlcrypt's generator, which
    // the service seeds before it uses keys.
    static void SetUpTestSuite()
    {
        vrt::log::reset_external_logger();
        keytest::seedGenerator();
    }

    const Bytes key = vrt::test::randomBytes(32, 1);
    const Bytes earlier = vrt::test::randomBytes(32, 2);
};

TEST_F(DecryptPrivateKey, FormatBySizeAndPassword)
{
    const Bytes p15 = pkcs15Container(key, "secret");
    ASSERT_EQ(p15.size(), crypto_utils::kOldMacContainerSize);
    Bytes p15Tail = p15;
    // Bytes after the first 905 of an older-MAC container are dropped: a
    // 1000-byte container would not load.
    p15Tail.resize(1000, 0x5a);
    const Bytes record = recordContainer(key, "secret");
    const std::vector<DecryptCase> cases{
        {"record alone", record, "secret", 0},
        {"record in 904 bytes", recordContainer(key, "secret", 904 - 120), "secret", 0},
        {"record in 905 bytes is read as PKCS#15", recordContainer(key, "secret", 905 - 120), "secret", -1085},
        {"PKCS#15", p15, "secret", 0},
        {"PKCS#15 with a tail after the older MAC", p15Tail, "secret", 0},
        {"record, wrong password", recordContainer(key, "secret"), "Secret", -1086},
        {"record in 904 bytes, wrong password", recordContainer(key, "secret", 904 - 120), "", -1086},
        {"PKCS#15, wrong password", p15, "secreT", -1086},
        {"short record", Bytes(record.begin(), record.begin() + 60), "secret", -1086},
        {"empty container", Bytes{}, "secret", -1086},
        {"garbage PKCS#15 of a loadable size", vrt::test::randomBytes(1045, 3), "secret", -1085},
    };
    for (const DecryptCase &c : cases) {
        SCOPED_TRACE(c.what);
        SecContainer out = sec(earlier);
        EXPECT_EQ(crypto_utils::decryptPrivateKey(sec(c.container), sec(std::string(c.password)), out), c.status);
        EXPECT_EQ(bytesOf(out), c.status == 0 ? key : earlier);
    }
}

class LoadKeyContainer : public ::testing::Test {
protected:
    void SetUp() override { vrt::test::setFrontendUserName("root"); }
    void TearDown() override { vrt::test::setFrontendUserName(""); }

    vrt::test::TempDir base;
    KeyStorage::key_param params() const
    {
        KeyStorage::key_param p;
        p.storage_path = base.path();
        return p;
    }
    int store(const Bytes &container)
    {
        Context context("root");
        PContext pcontext(context);
        std::unique_ptr<KeyStorage> storage(KeyStorage::Open(pcontext, base.path(), "", DEVICE_PATH));
        EXPECT_TRUE(storage);
        SecContainer c = sec(container);
        return storage ? storage->Add(c) : -1;
    }
};

TEST_F(LoadKeyContainer, FolderStorageReadsTheIndexOfTheAddress)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folder storage is the frontend user's: root here";
    const Bytes first = vrt::test::randomBytes(120, 4), second = vrt::test::randomBytes(905, 5);
    const int a = store(first), b = store(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    for (const std::string &address : {std::to_string(b), std::to_string(b) + "abc", " +" + std::to_string(b)}) {
        SCOPED_TRACE(address);
        SecContainer out;
        EXPECT_GE(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", address, out), 0);
        EXPECT_EQ(bytesOf(out), second);
    }
    SecContainer out;
    EXPECT_THROW(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", "abc", out), std::invalid_argument);
    EXPECT_THROW(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", "99999999999", out), std::out_of_range);
    // The storage was closed on the throws: it opens and reads again.
    EXPECT_GE(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", std::to_string(a), out), 0);
    EXPECT_EQ(bytesOf(out), first);
}

TEST_F(LoadKeyContainer, StorageThatDoesNotOpenOrTokenThatIsNotThere)
{
    SecContainer out;
    KeyStorage::key_param token = params();
    token.storage_path = "no-such-device";
    EXPECT_EQ(crypto_utils::loadKeyContainer(token, DEVICE_PKCS11, "", "cont", out), -1085);
    vrt::test::setFrontendUserName("no-such-user-of-this-machine");
    EXPECT_EQ(crypto_utils::loadKeyContainer(params(), DEVICE_PATH, "", "0", out), -1087);
    EXPECT_TRUE(out.empty());
}

// A token record names its container by full name, and a folder device the
// name (or the record's device) leads to is the GUI user's files: listed
// with that user's rights, whatever storage type the record gives. The
// service's key folder and another account's folder give the user no
// container, and none of their files is opened, whether or not the service
// listed them before; the user's own folder still gives its key.
TEST(LoadTokenKeyContainer, AFolderDeviceIsListedWithTheGuiUsersRights)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root to act for two accounts";
    const int status = vrt::test::runIsolated(
        {"/etc/vrt", "/home"},
        [] {
            struct Account {
                const char *name;
                uid_t uid;
            };
            const Account owner{"tlsowner", 3110}, neighbour{"tlsneighbour", 3111};
            const Bytes machine = vrt::test::readFile("/etc/passwd");
            std::string accounts(machine.begin(), machine.end());
            for (const Account &a : {owner, neighbour})
                accounts += std::string(a.name) + ":x:" + std::to_string(a.uid) + ":" + std::to_string(a.uid) +
                            "::/home/" + a.name + ":/bin/sh\n";
            vrt::test::overlayFile("/etc/passwd", accounts);
            ASSERT_EQ(::chmod("/home", 0755), 0);
            // Each folder with its owner and one container the service made
            // there (as the service's key folder holds its keys).
            struct Folder {
                std::string path;
                uid_t uid;
                std::string id, fqcn;
                Bytes key;
            } folders[] = {{"/etc/vrt/key", 0, "", "", vrt::test::randomBytes(905, 11)},
                           {"/home/tlsneighbour/keys", neighbour.uid, "", "", vrt::test::randomBytes(905, 12)},
                           {"/home/tlsowner/keys", owner.uid, "", "", vrt::test::randomBytes(905, 13)}};
            Folder &service = folders[0], &other = folders[1], &own = folders[2];
            for (const Account &a : {owner, neighbour}) {
                const std::string home = std::string("/home/") + a.name;
                ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
                ASSERT_EQ(::chown(home.c_str(), a.uid, a.uid), 0);
            }
            ASSERT_TRUE(dlopen(STORAGE_LIBRARY_FILE, RTLD_NOW));
            LoadStorageLibrary();
            ASSERT_TRUE(isStorageLoaded());
            for (Folder &f : folders) {
                ASSERT_EQ(::mkdir(f.path.c_str(), 0700), 0) << f.path;
                ASSERT_EQ(StorageDeviceAddPath(f.path.c_str()), STORAGE_SUCCESS);
            }
            unsigned int count = 0;
            ASSERT_EQ(StorageDevicesRefreshList(&count), STORAGE_SUCCESS);
            KeyStorage maker("", "", DEVICE_PATH_STORAGE);
            for (void *d = nullptr; StorageDeviceGetNext(&d) == STORAGE_SUCCESS;) {
                char *name = nullptr, *id = nullptr;
                ASSERT_EQ(StorageDeviceGetName(d, &name), STORAGE_SUCCESS);
                ASSERT_EQ(StorageDeviceGetId(d, &id), STORAGE_SUCCESS);
                for (Folder &f : folders)
                    if (f.path == name) {
                        f.id = id;
                        // With an information block: a listing opens it.
                        SecContainer key = keytest::sec(f.key);
                        const std::string info =
                            vrt::test::containerInfo("kept", vrt::test::randomBytes(64, 14), 2, 0x20002, 15);
                        ASSERT_FALSE(info.empty());
                        ASSERT_EQ(maker.Add(key, info, d, "kept", f.fqcn), 0) << f.path;
                    }
                StorageFunctionFreeMemory(name);
                StorageFunctionFreeMemory(id);
            }
            for (Folder &f : folders) {
                ASSERT_FALSE(f.fqcn.empty()) << f.path;
                for (const auto &entry : std::filesystem::recursive_directory_iterator(f.path))
                    ASSERT_EQ(::lchown(entry.path().c_str(), f.uid, f.uid), 0);
                ASSERT_EQ(::chown(f.path.c_str(), f.uid, f.uid), 0);
            }
            vrt::test::setFrontendUserName(owner.name);

            const struct {
                const char *what;
                const Folder &device; // the record's device
                const Folder &named;  // where its full name leads
                bool found;
            } cases[] = {
                {"the service's key folder", service, service, false},
                {"another account's folder", other, other, false},
                {"the user's device, a name into the service's folder", own, service, false},
                {"the user's device, a name into another account's folder", own, other, false},
                {"the user's own folder", own, own, true},
            };
            for (const int type : {DEVICE_PKCS11, DEVICE_SCARD, DEVICE_REG_PATH, DEVICE_PATH_STORAGE})
                for (const bool listedByTheService : {false, true})
                    for (const auto &c : cases) {
                        SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type) +
                                     (listedByTheService ? ", listed by the service before" : ""));
                        // Fresh devices, none of them listed yet; or each
                        // listed with the service's rights, as its own
                        // searches would.
                        ASSERT_EQ(StorageDevicesRefreshList(&count), STORAGE_SUCCESS);
                        if (listedByTheService)
                            for (const Folder &f : folders) {
                                void *device = nullptr;
                                ASSERT_EQ(StorageDeviceFindById(f.id.c_str(), &device), STORAGE_SUCCESS);
                                ASSERT_EQ(StorageContainerRefreshList(device, &count), STORAGE_SUCCESS);
                                ASSERT_EQ(count, 1u);
                            }
                        vrt::test::OpenWatch watch({service.path, other.path});
                        ASSERT_TRUE(watch.ok());
                        KeyStorage::key_param record;
                        record.storage_path = c.device.id;
                        SecContainer out;
                        const int result = crypto_utils::loadKeyContainer(record, type, "", c.named.fqcn, out);
                        if (c.found) {
                            EXPECT_GE(result, 0);
                            EXPECT_EQ(bytesOf(out), c.named.key);
                        } else {
                            EXPECT_LT(result, 0);
                            EXPECT_TRUE(out.empty());
                        }
                        const std::vector<std::string> opened = watch.opened();
                        EXPECT_TRUE(opened.empty()) << "opened " << opened.front();
                    }
        },
        0755, false);
    EXPECT_EQ(status, 0);
}

} // namespace

} // namespace key_container_test
