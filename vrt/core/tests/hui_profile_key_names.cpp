// The key container name of a certificate profile whose certificate names
// its key only by the container's full name: the engine finds the name in
// the key storage, on a SoftHSM2 token (a container named by its
// information block, and a legacy record with the name after it; the PIN
// from the profile or asked) and on a folder device of the storage library.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "hui_home.h"
#include "key_records.h"
#include "keystorage/key_storage.h"
#include "scripted_front_end.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "token_keys.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace hui_profile_key_names {

using namespace UserInterface;
using vrt::test::ScriptedFrontEnd;
using vrt::test::TempDir;
using namespace huihome;

namespace {

constexpr char kUserPin[] = "40917253";
constexpr char kFolderDevice[] = "/home/root/.vqr";

// A user certificate whose metadata names its key by storage type, device
// and full container name, and no container name; its slot.
int certificateNaming(ScriptedFrontEnd &engine, const char *der, int type, const std::string &device,
                      const std::string &fqcn)
{
    PContext ctx(engine);
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> certs(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                CertStorage::Close);
    EXPECT_TRUE(certs);
    if (!certs)
        return -1;
    const std::vector<char> bytes = certfx::bytes(der);
    const int slot = certs->Add(secOf(std::string(bytes.begin(), bytes.end())), &ctx);
    EXPECT_GE(slot, 0);
    CertMetadata meta(std::vector<CertMetadata::Record>{rec(2, le32(type)), rec(1, device), rec(4, fqcn)});
    EXPECT_EQ(certs->SetMeta(meta, slot, &ctx), 0);
    return slot;
}

_Account certificateProfile(int slot, const std::string &pin = "")
{
    _Account account("p");
    account.authType = 0;
    account.cert = vrt::indexToString(slot);
    if (!pin.empty())
        account.pin.assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
    return account;
}

bool haveFixtures(const std::string &fixtures)
{
    return !fixtures.empty() && !vrt::test::privateKeyOf(fixtures + "/user.key").empty();
}

} // namespace

TEST(HuiProfileKeyNames, TokenContainersAreNamedByTheToken)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fixtures = certfx::dir();
    if (!haveFixtures(fixtures))
        GTEST_SKIP() << "no GOST fixtures";
    if (vrt::test::softHsmModule().empty())
        GTEST_SKIP() << "softhsm2 is not installed";
    TempDir tokens;
    huihome::inFreshHome([&](ScriptedFrontEnd &engine) {
        vrt::test::SoftHsmToken hsm(tokens.path(), STORAGE_LIBRARY_FILE, "keys", kUserPin);
        ASSERT_TRUE(hsm.ready()) << hsm.skipped;
        const std::vector<char> container = vrt::test::pkcs15ContainerOf(fixtures + "/user.key", "Key-pass1!");
        ASSERT_EQ(container.size(), 905u);
        const std::string info =
            vrt::test::containerInfo("current key", vrt::test::randomBytes(64, 9), 2, 0x20002, 15);
        ASSERT_FALSE(info.empty());
        const std::string current = hsm.addContainer(container, info, "cur");
        std::vector<char> legacyRecord = container;
        const std::string legacyName = "legacy key";
        legacyRecord.insert(legacyRecord.end(), legacyName.begin(), legacyName.end());
        const std::string legacy = hsm.addContainer(legacyRecord, "", "leg");
        ASSERT_FALSE(current.empty());
        ASSERT_FALSE(legacy.empty());
        const int currentSlot = certificateNaming(engine, "user.der", DEVICE_PKCS11, hsm.info.id, current);
        const int legacySlot = certificateNaming(engine, "server.der", DEVICE_PKCS11, hsm.info.id, legacy);

        // The profile keeps the PIN: nobody is asked.
        EXPECT_EQ(engine.getKeyContNameForProfile(certificateProfile(currentSlot, kUserPin)), "current key");
        EXPECT_EQ(engine.getKeyContNameForProfile(certificateProfile(legacySlot, kUserPin)), legacyName);
        EXPECT_TRUE(engine.asked.empty());

        // No PIN anywhere: the user is asked for it; a cancel gives no name.
        engine.passwords.assign({vrt::test::Answer{0, kUserPin}});
        EXPECT_EQ(engine.getKeyContNameForProfile(certificateProfile(currentSlot)), "current key");
        ASSERT_EQ(engine.asked.size(), 1u);
        EXPECT_EQ(engine.asked[0].rfind("password:", 0), 0u);
        engine.passwords.clear();
        EXPECT_EQ(engine.getKeyContNameForProfile(certificateProfile(currentSlot)), "");

        // A full name the token does not hold.
        const int goneSlot = certificateNaming(engine, "xaUser.der", DEVICE_PKCS11, hsm.info.id, current + "-gone");
        EXPECT_EQ(engine.getKeyContNameForProfile(certificateProfile(goneSlot, kUserPin)), "");
    });
}

TEST(HuiProfileKeyNames, FolderDeviceContainersAreNamedByTheDevice)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fixtures = certfx::dir();
    if (!haveFixtures(fixtures))
        GTEST_SKIP() << "no GOST fixtures";
    huihome::inFreshHome(
        [&](ScriptedFrontEnd &engine) {
            ASSERT_EQ(vrt::mkdir_p(kFolderDevice, 0700), 0);
            LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
            ASSERT_TRUE(isStorageLoaded());
            ASSERT_EQ(StorageDeviceAddPath(kFolderDevice), 1);
            std::string id;
            void *device = nullptr;
            {
                StoragesManager manager;
                std::vector<StoragesManager::StorageInfo> storages;
                manager.getStoragesList(storages, true);
                for (const auto &s : storages)
                    if (s.type == DEVICE_PATH_STORAGE) {
                        id = s.id;
                        device = s.device;
                    }
            }
            ASSERT_FALSE(id.empty()) << "the library lists no folder device";
            const std::vector<char> container = vrt::test::pkcs15ContainerOf(fixtures + "/user.key", "Key-pass1!");
            const std::string info =
                vrt::test::containerInfo("folder key", vrt::test::randomBytes(64, 5), 2, 0x20002, 15);
            ASSERT_FALSE(info.empty());
            KeyStorage folder("", "", DEVICE_PATH_STORAGE);
            SecContainer bytes = secOf(std::string(container.begin(), container.end()));
            std::string fqcn;
            ASSERT_EQ(folder.Add(bytes, info, device, "work", fqcn), 0);
            ASSERT_FALSE(fqcn.empty());

            const int slot = certificateNaming(engine, "user.der", DEVICE_PATH_STORAGE, id, fqcn);
            EXPECT_EQ(engine.getKeyContNameForProfile(certificateProfile(slot)), "folder key");
            // No PIN for a folder: nobody was asked.
            EXPECT_TRUE(engine.asked.empty());
            // A login-and-password profile has no key to name.
            _Account login = certificateProfile(slot);
            login.authType = 1;
            EXPECT_EQ(engine.getKeyContNameForProfile(login), "");
            UnloadStorageLibrary();
        },
        {"/home"});
}

} // namespace hui_profile_key_names
