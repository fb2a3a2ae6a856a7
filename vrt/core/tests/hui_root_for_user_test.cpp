// A root command engine acting for its user (the GUI run elevated, a
// console tool under sudo) works with that user's rights: the files the
// user names are read as the user reads them, the user's stores are
// changed as the user changes them, and another account's and root's files
// stay as they were, unopened. Run as root in namespaces of the test's own
// with its own accounts, homes and system stores.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "keystorage/key_storage.h"
#include "log_capture.h"
#include "scripted_front_end.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hui_root_for_user_test {

using namespace UserInterface;
using vrt::test::bagOf;
using vrt::test::ScriptedFrontEnd;

namespace {

constexpr uid_t kUser = 4321, kErin = 1003;
constexpr char kUserHome[] = "/home/vrtuser";
constexpr char kErinHome[] = "/home/erin";

void owned(const std::string &path, uid_t uid, mode_t mode)
{
    ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void copyFixture(const std::string &name, const std::string &to, uid_t uid, mode_t mode)
{
    vrt::test::writeFile(to, vrt::test::readFile(certfx::dir() + "/" + name));
    owned(to, uid, mode);
}

// vrtuser and erin with homes of their own (closed to others), each with a
// user certificate in slot 0; root with one in its home; the engine works
// for vrtuser.
void withAccounts(const std::function<void(ScriptedFrontEnd &)> &body)
{
    static int counter = 0;
    const std::string sem = "/vrt_sem_rfu_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    EXPECT_EQ(vrt::test::runIsolated(
                  {"/root", "/home", "/etc/vrt", "/opt"},
                  [&] {
                      vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
                      vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                            "vrtuser:x:4321:4321::/home/vrtuser:/bin/sh\n"
                                                            "erin:x:1003:1003::/home/erin:/bin/sh\n");
                      vrt::test::overlayFile("/etc/group", "root:x:0:\nvrtuser:x:4321:\nerin:x:1003:\n");
                      ASSERT_EQ(chmod("/root", 0700), 0);
                      for (const auto &[home, uid] : {std::pair<std::string, uid_t>{kUserHome, kUser}, {kErinHome, kErin}}) {
                          ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
                          owned(home, uid, 0700);
                      }
                      // Each account's stores, made as its own.
                      for (const char *name : {"vrtuser", "erin", "root"}) {
                          std::unique_ptr<CertStorage> store(CertStorage::Open(name, CertStorage::CT_USER));
                          ASSERT_NE(store, nullptr);
                      }
                      for (const char *name : {"erin", "root"}) {
                          Context owner(name);
                          PContext ctx(owner);
                          std::unique_ptr<CertStorage> store(CertStorage::Open(name, CertStorage::CT_USER));
                          const std::vector<char> der = certfx::bytes("user.der");
                          const auto *p = reinterpret_cast<const uint8_t *>(der.data());
                          ASSERT_EQ(store->Add(SecContainer(p, p + der.size()), &ctx), 0);
                      }
                      copyFixture("user.der", std::string(kErinHome) + "/mine.der", kErin, 0600);
                      copyFixture("user.der", "/root/mine.der", 0, 0600);
                      copyFixture("user.der", std::string(kUserHome) + "/mine.der", kUser, 0600);
                      HUI::Options o;
                      o.semaphore = sem;
                      o.semaphoreAttempts = 1;
                      o.semaphorePause = std::chrono::milliseconds(1);
                      ScriptedFrontEnd engine(o);
                      engine.username = "vrtuser";
                      body(engine);
                  },
                  0755),
              0);
    sem_unlink(sem.c_str());
}

// erin's and root's files as they stand, then every open of one of them.
class Bystanders {
public:
    Bystanders() : erin(vrt::test::treeState(kErinHome)), root(vrt::test::treeState("/root")), watch({kErinHome, "/root"})
    {
    }
    void expectUntouched()
    {
        ASSERT_TRUE(watch.ok());
        const std::vector<std::string> opened = watch.opened();
        EXPECT_TRUE(opened.empty()) << "opened: " << opened.front();
        EXPECT_EQ(vrt::test::treeState(kErinHome), erin);
        EXPECT_EQ(vrt::test::treeState("/root"), root);
    }

private:
    std::map<std::string, std::string> erin, root;
    vrt::test::OpenWatch watch;
};

std::list<int> userSlots()
{
    std::list<int> out;
    std::unique_ptr<CertStorage> store(CertStorage::Open("vrtuser", CertStorage::CT_USER));
    if (store)
        store->List(out);
    return out;
}

} // namespace

// Each command names a file or reaches a store of erin's or root's: the
// command fails as it would for vrtuser's own engine and the others' files
// stay as they were; the same command on vrtuser's own files works, and
// what it makes is vrtuser's.
TEST(HuiRootForUser, CommandsWorkWithTheUsersRights)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    if (certfx::dir().empty())
        GTEST_SKIP() << "no GOST fixtures";
    const std::string storeLink = std::string(kUserHome) + "/.vrt/cert/user";
    const auto linkStore = [storeLink](const std::string &to) {
        std::filesystem::remove_all(storeLink);
        ASSERT_EQ(symlink(to.c_str(), storeLink.c_str()), 0);
    };
    const struct {
        const char *what;
        std::function<void()> plant;
        int command;
        HUI::ParameterBag bag;
        bool works;
    } cases[] = {
        {"import of erin's certificate file", [] {}, 9,
         bagOf({{PT_STORE_KIND, "user"}, {PT_CERT_PATH, std::string(kErinHome) + "/mine.der"}}), false},
        {"import of root's certificate file", [] {}, 9,
         bagOf({{PT_STORE_KIND, "user"}, {PT_CERT_PATH, "/root/mine.der"}}), false},
        {"import of the user's own file", [] {}, 9,
         bagOf({{PT_STORE_KIND, "user"}, {PT_CERT_PATH, std::string(kUserHome) + "/mine.der"}}), true},
        {"import into ~/.vrt/cert/user linked to erin's store", [&] { linkStore(std::string(kErinHome) + "/.vrt/cert/user"); },
         9, bagOf({{PT_STORE_KIND, "user"}, {PT_CERT_PATH, std::string(kUserHome) + "/mine.der"}}), false},
        {"deletion in ~/.vrt/cert/user linked to erin's store", [&] { linkStore(std::string(kErinHome) + "/.vrt/cert/user"); },
         10, bagOf({{PT_STORE_KIND, "user"}}, {{PT_CERT_INDEX, 0}}), false},
        {"deletion in ~/.vrt/cert/user linked to root's store", [&] { linkStore("/root/.vrt/cert/user"); }, 10,
         bagOf({{PT_STORE_KIND, "user"}}, {{PT_CERT_INDEX, 0}}), false},
        {"profile import of erin's file", [] {}, 17, bagOf({{PT_PROFILE_PATH, std::string(kErinHome) + "/mine.der"}}),
         false},
        {"profile import of root's file", [] {}, 17, bagOf({{PT_PROFILE_PATH, "/root/mine.der"}}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        withAccounts([&](ScriptedFrontEnd &engine) {
            ASSERT_NO_FATAL_FAILURE(c.plant());
            Bystanders bystanders;
            HUI::ParameterBag bag = c.bag;
            const int result = engine.SendCommand(c.command, bag);
            bystanders.expectUntouched();
            if (c.works) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(userSlots(), std::list<int>{0});
                struct stat st {};
                ASSERT_EQ(lstat((storeLink + "/0000/cert").c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, kUser);
                ASSERT_EQ(lstat((storeLink + "/0000").c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, kUser);
            } else {
                EXPECT_NE(result, 0);
            }
        });
    }
}

// A key storage opened for the user at a key base (the key record of a
// certificate names it) makes its key where the user may and as the
// user's: in the home and on a drive the user owns; at another account's
// home, root's or a folder of root's nothing is made and nothing changes.
TEST(HuiRootForUser, AKeyStorageOfTheUserWritesWhereTheUserMay)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    const struct {
        const char *what;
        std::string base;
        bool works;
    } cases[] = {
        {"the home", "", true},
        {"a drive of the user's", "/opt/drive", true},
        {"erin's home", kErinHome, false},
        {"root's home", "/root", false},
        {"a folder of root's", "/opt/roots", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        withAccounts([&](ScriptedFrontEnd &) {
            for (const char *folder : {"/opt/drive/.vrt", "/opt/roots/.vrt"})
                std::filesystem::create_directories(folder);
            owned("/opt/drive", kUser, 0700);
            owned("/opt/drive/.vrt", kUser, 0700);
            Bystanders bystanders;
            const auto rootsFolder = vrt::test::treeState("/opt/roots");
            Context user("vrtuser");
            PContext ctx(user);
            std::unique_ptr<KeyStorage> storage(KeyStorage::Open(ctx, c.base, "", DEVICE_PATH));
            ASSERT_NE(storage, nullptr);
            const std::vector<unsigned char> blob(925, 0x42);
            SecContainer key(blob.data(), blob.data() + blob.size());
            const int slot = storage->Add(key);
            bystanders.expectUntouched();
            EXPECT_EQ(vrt::test::treeState("/opt/roots"), rootsFolder);
            EXPECT_EQ(slot >= 0, c.works) << slot;
            if (slot < 0)
                return;
            const std::string keyFile = (c.base.empty() ? std::string(kUserHome) : c.base) + "/.vrt/key/0000/key";
            struct stat st {};
            ASSERT_EQ(lstat(keyFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kUser);
            SecContainer back;
            EXPECT_EQ(storage->Get(back, slot, -1), 925);
        });
    }
}

// vrtuser's certificate names, in its key record, a storage of the
// service's: the service's key folder (root's, holding a key of root's),
// with or without a key base, or a key base in the service's folders. The
// commands that read the certificate's key (its password's and its
// entropy's renewal) fail without asking anything, the service's key is
// not opened, and a line says for whom it was refused.
TEST(HuiRootForUser, AKeyRecordNamingTheServicesStorageIsRefused)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    if (certfx::dir().empty())
        GTEST_SKIP() << "no GOST fixtures";
    const auto int32 = [](int32_t value) {
        return SecContainer(reinterpret_cast<const uint8_t *>(&value),
                            reinterpret_cast<const uint8_t *>(&value) + sizeof value);
    };
    const std::string refused = "is not used for uid " + std::to_string(kUser);
    const struct {
        const char *what;
        int32_t type;
        std::string base;
    } records[] = {
        {"the service's key folder", TLS_CA, ""},
        {"the service's key folder under a key base", TLS_CA, "/etc/vrt"},
        {"a key base in the service's folders", DEVICE_PATH, "/etc/vrt"},
    };
    for (const auto &r : records) {
        for (int command : {21, 39}) {
            SCOPED_TRACE(std::string(r.what) + ", command " + std::to_string(command));
            withAccounts([&](ScriptedFrontEnd &engine) {
                for (const char *slot : {"/etc/vrt/key/0000", "/etc/vrt/.vrt/key/0000"}) {
                    std::filesystem::create_directories(slot);
                    copyFixture("user.der", std::string(slot) + "/key", 0, 0600);
                }
                ASSERT_EQ(chmod("/etc/vrt/key", 0700), 0);
                ASSERT_EQ(chmod("/etc/vrt/.vrt", 0700), 0);
                {
                    Context owner("vrtuser");
                    PContext ctx(owner);
                    std::vector<CertMetadata::Record> meta{{2, int32(r.type)}, {0, int32(0)}};
                    if (!r.base.empty())
                        meta.push_back({1, SecContainer(reinterpret_cast<const uint8_t *>(r.base.data()),
                                                        reinterpret_cast<const uint8_t *>(r.base.data()) +
                                                            r.base.size())});
                    CertMetadata records(meta);
                    std::unique_ptr<CertStorage> store(CertStorage::Open("vrtuser", CertStorage::CT_USER));
                    const std::vector<char> der = certfx::bytes("user.der");
                    const auto *p = reinterpret_cast<const uint8_t *>(der.data());
                    ASSERT_EQ(store->Add(SecContainer(p, p + der.size()), &ctx), 0);
                    ASSERT_EQ(store->SetMeta(records, 0, &ctx), 0);
                }
                auto *capture = new vrt::test::CaptureTarget("refusal");
                std::shared_ptr<vrt::log::Target> target(capture);
                vrt::log::add_target(target);
                const auto service = vrt::test::treeState("/etc/vrt");
                vrt::test::OpenWatch watch({"/etc/vrt/key", "/etc/vrt/.vrt"});
                ASSERT_TRUE(watch.ok());
                HUI::ParameterBag bag = bagOf({{PT_ACCOUNT_NAME, "any"}}, {{PT_CERT_INDEX, 0}});
                EXPECT_NE(engine.SendCommand(command, bag), 0);
                vrt::log::drop_targets();
                EXPECT_TRUE(engine.asked.empty()) << engine.asked.front();
                const std::vector<std::string> opened = watch.opened();
                EXPECT_TRUE(opened.empty()) << "opened: " << opened.front();
                EXPECT_EQ(vrt::test::treeState("/etc/vrt"), service);
                bool told = false;
                for (const auto &record : capture->records())
                    told |= record.text.find(refused) != std::string::npos;
                EXPECT_TRUE(told);
            });
        }
    }
}

} // namespace hui_root_for_user_test
