// A top-secret key file imported with its certificate onto the user's own
// device of the storage library ("/home/<user>/.vqr", a folder device of
// the build's library): the container written and bound, a container of the
// same name reused only when it holds the same key, another key given the
// next free name, and a container that cannot be checked left alone.
#include "cert_fixtures.h"
#include "cert_stores.h"
#include "certs/cert_storage.h"
#include "hui/hui.h"
#include "hui_home.h"
#include "key_records.h"
#include "keystorage/key_storage.h"
#include "profile_writers.h"
#include "scripted_front_end.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hui_key_pairs_device {

using namespace UserInterface;
using vrt::test::Answer;
using vrt::test::ScriptedFrontEnd;

namespace {

constexpr char kDevice[] = "/home/root/.vqr";
constexpr char kPassword[] = "Key-pass1!";

std::string deviceId()
{
    unsigned count = 0;
    StorageDevicesRefreshList(&count);
    for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
        char *name = nullptr, *id = nullptr;
        std::string found;
        if (StorageDeviceGetName(d, &name) == 1 && name == std::string(kDevice) && StorageDeviceGetId(d, &id) == 1)
            found = id;
        StorageFunctionFreeMemory(name);
        StorageFunctionFreeMemory(id);
        if (!found.empty())
            return found;
    }
    return {};
}

// Container name → full name, of the device.
std::map<std::string, std::string> containers(const std::string &id)
{
    std::vector<KeyStorage::key_param> list;
    KeyStorage::keyContainerListSt(nullptr, id, DEVICE_PATH_STORAGE, "", list);
    std::map<std::string, std::string> out;
    for (const auto &e : list)
        out[e.name] = e.fqcn;
    return out;
}

std::vector<char> containerBytes(const std::string &fqcn)
{
    KeyStorage storage("", "", DEVICE_PATH_STORAGE);
    SecContainer key;
    EXPECT_GE(storage.Get(key, fqcn, -1), 0);
    return std::vector<char>(key.begin(), key.end());
}

std::list<int> userSlots(ScriptedFrontEnd &engine)
{
    PContext ctx(engine);
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                CertStorage::Close);
    std::list<int> out;
    store->List(out);
    out.sort();
    return out;
}

void dropCertificate(ScriptedFrontEnd &engine, int slot)
{
    PContext ctx(engine);
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                CertStorage::Close);
    ASSERT_EQ(store->Del(slot), 0);
}

} // namespace

TEST(HuiKeyPairsDevice, ContainersOfTheSameNameAreReusedOnlyForTheSameKey)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fx = certfx::dir();
    if (fx.empty() || vrt::test::privateKeyOf(fx + "/xaUser.key").size() != 32)
        GTEST_SKIP() << "no GOST fixtures";
    huihome::inFreshHome(
        [&](ScriptedFrontEnd &engine) {
            // The engine's user is the GUI user: root, whatever the test's
            // environment says.
            setenv("USER", "root", 1);
            for (const char *v : {"SUDO_USER", "PKEXEC_UID", "USERHELPER_UID"})
                unsetenv(v);
            ASSERT_EQ(vrt::mkdir_p(kDevice, 0700), 0);
            LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
            ASSERT_TRUE(isStorageLoaded());
            const auto keyFile = [&](const std::string &key, const std::string &password) {
                const vrt::test::Bytes file = v4test::topSecretFile(
                    vrt::test::privateKeyOf(fx + "/" + key + ".key"), password, 1650000000, 0, "work");
                const std::string path = "/root/" + key + ".key";
                certfx::writeText(path, std::string(file.begin(), file.end()));
                return path;
            };
            const auto import = [&](const std::string &cert, const std::string &key, const std::string &password) {
                HUI::ParameterBag bag;
                bag.strings.emplace_back(PT_CERT_PATH, cert);
                bag.strings.emplace_back(PT_KEY_DEVICE, keyFile(key, password));
                bag.strings.emplace_back(PT_KEY_PASSWORD, password);
                bag.numbers.push_back({PT_RAS_VERSION, 5});
                engine.entropies.push_back({0, std::string(40, 'e')});
                return engine.SendCommand(33, bag);
            };

            // Not yet known to the library: the key is converted, nothing
            // is written.
            EXPECT_EQ(import(fx + "/xaUser.pem", "xaUser", kPassword), -1753);
            EXPECT_TRUE(userSlots(engine).empty());
            ASSERT_EQ(StorageDeviceAddPath(kDevice), 1);
            const std::string id = deviceId();
            ASSERT_FALSE(id.empty());

            // First import: the container "work" and the certificate bound to it.
            const int first = import(fx + "/xaUser.pem", "xaUser", kPassword);
            ASSERT_GE(first, 0);
            auto onDevice = containers(id);
            ASSERT_EQ(onDevice.size(), 1u);
            ASSERT_EQ(onDevice.count("work"), 1u);
            const std::string workFqcn = onDevice["work"];
            EXPECT_TRUE(huihome::opens(containerBytes(workFqcn), kPassword));
            EXPECT_EQ(vrt::test::userMetaRecord(engine, first, 3), "work");
            EXPECT_EQ(vrt::test::userMetaRecord(engine, first, 4), workFqcn);
            EXPECT_EQ(vrt::test::userMetaRecord(engine, first, 1), id);
            EXPECT_EQ(vrt::test::userMetaRecord(engine, first, 2), huihome::le32(DEVICE_PATH_STORAGE));

            // The same key again: its container serves, no second one.
            dropCertificate(engine, first);
            const std::vector<char> before = containerBytes(workFqcn);
            const int again = import(fx + "/xaUser.pem", "xaUser", kPassword);
            ASSERT_GE(again, 0);
            EXPECT_EQ(containers(id).size(), 1u);
            EXPECT_EQ(containerBytes(workFqcn), before);
            EXPECT_EQ(vrt::test::userMetaRecord(engine, again, 4), workFqcn);

            // Another key of the same name takes the next free name and
            // leaves "work" as it was.
            const int other = import(fx + "/xaOther.pem", "xaOther", kPassword);
            ASSERT_GE(other, 0);
            onDevice = containers(id);
            ASSERT_EQ(onDevice.size(), 2u);
            ASSERT_EQ(onDevice.count("work1"), 1u);
            EXPECT_EQ(vrt::test::userMetaRecord(engine, other, 3), "work1");
            EXPECT_EQ(vrt::test::userMetaRecord(engine, other, 4), onDevice["work1"]);
            EXPECT_EQ(containerBytes(workFqcn), before);

            // A container of the name that the password does not open cannot
            // be told apart: nothing is written, nothing stored.
            const std::list<int> slots = userSlots(engine);
            EXPECT_EQ(import(fx + "/xaOther.pem", "xaOther", "Other-pass3!"), -1110);
            EXPECT_EQ(containers(id).size(), 2u);
            EXPECT_EQ(userSlots(engine), slots);
            UnloadStorageLibrary();
        },
        {"/home"});
}

} // namespace hui_key_pairs_device
