// Per-user paths and folders, the ordinary user-id range and the list of
// local accounts, run as root inside a mount namespace of the test's own
// with its own password database, /etc/vrt, /home and /opt.
#include "settings/personals.h"
#include "utils/utils.h"
#include "settings_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace personals_test {

using vrt::test::readText;
using vrt::test::writeText;

namespace {

constexpr uid_t kUserId = 4321;

const char kAccounts[] = "root:x:0:0:root:/root:/bin/sh\n"
                         "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
                         "alice:x:1000:1000::/home/alice:/bin/sh\n"
                         "bob:x:1001:1001::/home/missing:/bin/sh\n"
                         "carol:x:1002:1002:::/bin/sh\n"
                         "dave:x:70000:70000::/home/dave:/bin/sh\n"
                         "erin:x:1003:1003::/home/erin:/bin/sh\n"
                         "vrtuser:x:4321:4322::/home/vrtuser:/bin/sh\n";

const char kDefconfig[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VRT><ACCOUNTS/></VRT>\n";

// The namespace's own accounts, read from files only (no synthesised ones).
void useAccounts(const std::string &accounts)
{
    vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    vrt::test::overlayFile("/etc/passwd", accounts);
}

void isolated(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated({"/tmp", "/etc/vrt", "/home", "/opt"}, body, 0755));
}

void makeHome(const std::string &home, uid_t owner)
{
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, chown(home.c_str(), owner, owner + 1));
}

struct Node {
    bool exists = false;
    bool directory = false, regular = false, link = false;
    uid_t uid = 0;
    mode_t mode = 0;
};

Node node(const std::string &path)
{
    Node n;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return n;
    n.exists = true;
    n.directory = S_ISDIR(st.st_mode);
    n.regular = S_ISREG(st.st_mode);
    n.link = S_ISLNK(st.st_mode);
    n.uid = st.st_uid;
    n.mode = st.st_mode & 07777;
    return n;
}

const std::vector<std::string> kFolders{".vqr",          ".vrt",         ".vrt/cert",    ".vrt/cert/user",
                                        ".vrt/cert/as",  ".vrt/cert/crl", ".vrt/cert/res", ".vrt/key",
                                        ".vrt/key/res", ".vrt/seed"};

TEST(Personals, UnknownAccountIsEmpty)
{
    for (const Personals &p : {Personals("no-such-account-x", ""), Personals(nullptr, "/tmp")}) {
        EXPECT_EQ(p.uid, -1);
        for (const std::string *text :
             {&p.name, &p.login, &p.home, &p.keyDir, &p.keyResDir, &p.seedDir, &p.cfgPath, &p.dp64Path, &p.logPath,
              &p.guiSettingsPath, &p.tlsPublicPath, &p.tlsUserPath, &p.tlsGlobalPath, &p.entropySeedPath})
            EXPECT_TRUE(text->empty()) << *text;
    }
    EXPECT_TRUE(Personals::IsModifyMode());
}

TEST(Personals, SetupMakesTheAccountsFolders)
{
    isolated([] {
        umask(022);
        useAccounts(kAccounts);
        // The template is the system's: copied even where only root reads it.
        writeText("/etc/vrt/defconfig", kDefconfig);
        ASSERT_EQ(0, chmod("/etc/vrt/defconfig", 0600));
        makeHome("/home/vrtuser", kUserId);

        const Personals p("vrtuser", "");
        EXPECT_EQ(p.name, "vrtuser");
        EXPECT_EQ(p.login, "vrtuser");
        EXPECT_EQ(p.uid, static_cast<int>(kUserId));
        EXPECT_EQ(p.home, "/home/vrtuser");
        EXPECT_EQ(p.keyDir, "/home/vrtuser/.vrt/key");
        EXPECT_EQ(p.keyResDir, "/home/vrtuser/.vrt/key/res");
        EXPECT_EQ(p.seedDir, "/home/vrtuser/.vrt/seed");
        EXPECT_EQ(p.cfgPath, "/home/vrtuser/.vrt/cfg");
        EXPECT_EQ(p.dp64Path, "/home/vrtuser/.vrt/dp64");
        EXPECT_EQ(p.logPath, "/home/vrtuser/.vrt/vrt.log");
        EXPECT_EQ(p.guiSettingsPath, "/home/vrtuser/.vrt/settings.conf");
        EXPECT_EQ(p.tlsPublicPath, "/home/vrtuser/.vrt/settings-tlsPublic.json");
        EXPECT_EQ(p.tlsUserPath, "/home/vrtuser/.vrt/settings-tlsUser.json");
        EXPECT_EQ(p.tlsGlobalPath, "/etc/vrt/settings-tlsGlobal.json");
        EXPECT_EQ(p.entropySeedPath, "/home/vrtuser/.vrt/entropySeedConfig.json");
        for (const std::string &folder : kFolders) {
            const Node n = node("/home/vrtuser/" + folder);
            EXPECT_TRUE(n.directory) << folder;
            EXPECT_EQ(n.uid, kUserId) << folder;
            EXPECT_EQ(n.mode, 0755u) << folder;
        }
        Node cfg = node(p.cfgPath);
        EXPECT_TRUE(cfg.regular);
        EXPECT_EQ(cfg.uid, kUserId);
        EXPECT_EQ(cfg.mode, 0600u);
        EXPECT_EQ(readText(p.cfgPath), kDefconfig);

        // They are made as the account makes them: its group, no change of
        // owner afterwards.
        struct stat st {};
        ASSERT_EQ(0, lstat("/home/vrtuser/.vrt/key", &st));
        EXPECT_EQ(st.st_gid, kUserId + 1);

        // An existing configuration is never overwritten, and nothing that
        // is already there changes its owner: root's file or folder in the
        // account's folder stays root's.
        writeText(p.cfgPath, "<VRT>mine</VRT>");
        ASSERT_EQ(0, chown(p.cfgPath.c_str(), 0, 0));
        ASSERT_EQ(0, chown("/home/vrtuser/.vrt/cert", 0, 0));
        const Personals again("vrtuser", "");
        EXPECT_EQ(readText(p.cfgPath), "<VRT>mine</VRT>");
        EXPECT_EQ(node(p.cfgPath).uid, 0u);
        EXPECT_EQ(node("/home/vrtuser/.vrt/cert").uid, 0u);
        ASSERT_EQ(0, chown(p.cfgPath.c_str(), kUserId, kUserId + 1));
        ASSERT_EQ(0, chown("/home/vrtuser/.vrt/cert", kUserId, kUserId + 1));

        // Folders the account owns already are left as they are, not given
        // to it once more: whoever watches them sees no change.
        const auto changedAt = [](const std::string &path) {
            struct stat st {};
            EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
            return std::make_pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        };
        std::vector<std::pair<time_t, long>> before;
        for (const std::string &folder : kFolders)
            before.push_back(changedAt("/home/vrtuser/" + folder));
        usleep(20000);
        const Personals third("vrtuser", "");
        for (size_t i = 0; i < kFolders.size(); ++i)
            EXPECT_EQ(changedAt("/home/vrtuser/" + kFolders[i]), before[i]) << kFolders[i];

        // Without a template the new configuration is empty.
        makeHome("/home/alice", 1000);
        ASSERT_EQ(0, unlink("/etc/vrt/defconfig"));
        const Personals alice("alice", "");
        EXPECT_TRUE(node(alice.cfgPath).regular);
        EXPECT_EQ(readText(alice.cfgPath), "");
    });
}

TEST(Personals, KeyBaseWithoutItsFolderIsNotMade)
{
    isolated([] {
        useAccounts(kAccounts);
        makeHome("/home/vrtuser", kUserId);
        ASSERT_EQ(0, mkdir("/opt/keys", 0755));
        const Personals p("vrtuser", "/opt/keys");
        EXPECT_EQ(p.keyDir, "/opt/keys/.vrt/key");
        EXPECT_EQ(p.keyResDir, "/opt/keys/.vrt/key/res");
        EXPECT_FALSE(node("/opt/keys/.vrt").exists);
        EXPECT_FALSE(node("/home/vrtuser/.vrt/key").exists);
        for (const std::string &folder : kFolders) {
            if (folder.rfind(".vrt/key", 0) != 0) {
                EXPECT_TRUE(node("/home/vrtuser/" + folder).directory) << folder;
            }
        }

        // With the key base's ".vrt" in place the key folders go there when
        // the account may make them: in its own folder, as its own; in
        // root's, nothing.
        ASSERT_EQ(0, mkdir("/opt/keys/.vrt", 0755));
        const Personals q("vrtuser", "/opt/keys");
        EXPECT_FALSE(node("/opt/keys/.vrt/key").exists);
        ASSERT_EQ(0, chown("/opt/keys/.vrt", kUserId, kUserId + 1));
        const Personals r("vrtuser", "/opt/keys");
        EXPECT_EQ(node("/opt/keys/.vrt/key/res").uid, kUserId);
        EXPECT_EQ(node("/opt/keys/.vrt/key").uid, kUserId);
    });
}

// A key base that names another account's folder or root's, or a link in
// the account's home that leads there, makes and changes nothing there:
// no folder, no owner, no mode.
TEST(Personals, KeyBaseOfAnotherAccountChangesNothingThere)
{
    const struct {
        const char *name;
        const char *keyBase;
        std::function<void()> plant;
    } cases[] = {
        {"another account's home", "/home/erin", [] {}},
        {"root's home", "/root", [] {}},
        {"another account's .vrt through a link at the home's .vrt", "",
         [] { ASSERT_EQ(0, symlink("/home/erin/.vrt", "/home/vrtuser/.vrt")); }},
        {"root's .vrt through a link at the home's .vrt", "",
         [] { ASSERT_EQ(0, symlink("/root/.vrt", "/home/vrtuser/.vrt")); }},
        {"another account's key folder through a link at the home's .vrt/key", "",
         [] {
             ASSERT_EQ(0, mkdir("/home/vrtuser/.vrt", 0755));
             ASSERT_EQ(0, chown("/home/vrtuser/.vrt", kUserId, kUserId + 1));
             ASSERT_EQ(0, symlink("/home/erin/.vrt/key", "/home/vrtuser/.vrt/key"));
         }},
    };
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, vrt::test::runIsolated({"/tmp", "/etc/vrt", "/home", "/opt", "/root"}, [&] {
            useAccounts(kAccounts);
            writeText("/etc/vrt/defconfig", kDefconfig);
            makeHome("/home/vrtuser", kUserId);
            // erin's and root's own folders, as a home of theirs has them:
            // their ".vrt" open to reading, the key folder theirs alone.
            for (const auto &[home, uid] : {std::pair<std::string, uid_t>{"/home/erin", 1003}, {"/root", 0}}) {
                vrt::mkdir_p(home + "/.vrt/key/0000", 0700);
                writeText(home + "/.vrt/key/0000/key", "secret key");
                ASSERT_EQ(0, chmod(home.c_str(), 0755));
                ASSERT_EQ(0, chmod((home + "/.vrt").c_str(), 0755));
                for (const char *part : {"", "/.vrt", "/.vrt/key", "/.vrt/key/0000", "/.vrt/key/0000/key"})
                    ASSERT_EQ(0, chown((home + part).c_str(), uid, uid));
                ASSERT_EQ(0, chmod((home + "/.vrt/key/0000/key").c_str(), 0600));
            }
            c.plant();
            const auto erin = vrt::test::treeState("/home/erin");
            const auto root = vrt::test::treeState("/root");
            const Personals p("vrtuser", c.keyBase);
            EXPECT_EQ(vrt::test::treeState("/home/erin"), erin);
            EXPECT_EQ(vrt::test::treeState("/root"), root);
        }, 0755));
    }
}

// What a user plants in the home folder must not turn a root process's
// Setup or save into a write or an owner change elsewhere.
TEST(Personals, PlantedLinksAreNotFollowed)
{
    isolated([] {
        useAccounts(kAccounts);
        writeText("/etc/vrt/defconfig", kDefconfig);
        writeText("/etc/vrt/victim", "victim");
        ASSERT_EQ(0, chmod("/etc/vrt/victim", 0600));
        ASSERT_EQ(0, mkdir("/etc/vrt/elsewhere", 0700));
        makeHome("/home/vrtuser", kUserId);
        ASSERT_EQ(0, mkdir("/home/vrtuser/.vrt", 0755));
        ASSERT_EQ(0, symlink("/etc/vrt/victim", "/home/vrtuser/.vrt/cfg"));
        ASSERT_EQ(0, symlink("/etc/vrt/elsewhere", "/home/vrtuser/.vqr"));
        ASSERT_EQ(0, symlink("/etc/vrt/victim", "/home/vrtuser/.vrt/settings-tlsUser.json"));

        const Personals p("vrtuser", "");
        EXPECT_TRUE(node(p.cfgPath).link);
        EXPECT_EQ(node("/etc/vrt/victim").uid, 0u);
        EXPECT_EQ(node("/etc/vrt/victim").mode, 0600u);
        EXPECT_EQ(readText("/etc/vrt/victim"), "victim");
        EXPECT_EQ(node("/etc/vrt/elsewhere").uid, 0u);

        vrt::test::ProbeSettings settings(p.tlsUserPath, "vrtuser");
        EXPECT_TRUE(settings.saveConfig());
        EXPECT_EQ(readText("/etc/vrt/victim"), "victim");
        const Node saved = node(p.tlsUserPath);
        EXPECT_TRUE(saved.regular);
        EXPECT_EQ(saved.uid, kUserId);
        EXPECT_EQ(saved.mode, 0644u);

        // A ".vrt" that is a link: nothing is made or handed over through it.
        makeHome("/home/alice", 1000);
        ASSERT_EQ(0, symlink("/etc/vrt/elsewhere", "/home/alice/.vrt"));
        const Personals alice("alice", "");
        EXPECT_EQ(node("/etc/vrt/elsewhere").uid, 0u);
        EXPECT_FALSE(node("/etc/vrt/elsewhere/cert").exists);
        EXPECT_FALSE(node("/etc/vrt/elsewhere/cfg").exists);
        EXPECT_FALSE(vrt::test::ProbeSettings(alice.tlsUserPath, "alice").saveConfig());
        EXPECT_FALSE(node("/etc/vrt/elsewhere/settings-tlsUser.json").exists);
    });
}

// An existing "cfg" that is not the user's is no one's to hand over: it
// keeps its owner, its mode and its content, whatever it is.
TEST(Personals, AnExistingCfgKeepsItsOwner)
{
    const struct {
        const char *name;
        std::function<void(const std::string &cfg)> make;
    } cases[] = {
        {"a regular file of root's", [](const std::string &cfg) { writeText(cfg, "old"); }},
        {"a hard link to a root-only file",
         [](const std::string &cfg) {
             writeText("/home/secret", "root only");
             ASSERT_EQ(0, chmod("/home/secret", 0600));
             ASSERT_EQ(0, link("/home/secret", cfg.c_str()));
         }},
        {"a fifo", [](const std::string &cfg) { ASSERT_EQ(0, mkfifo(cfg.c_str(), 0600)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        isolated([&] {
            useAccounts(kAccounts);
            writeText("/etc/vrt/defconfig", kDefconfig);
            makeHome("/home/vrtuser", kUserId);
            ASSERT_EQ(0, mkdir("/home/vrtuser/.vrt", 0755));
            const std::string cfg = "/home/vrtuser/.vrt/cfg";
            c.make(cfg);
            const Personals p("vrtuser", "");
            EXPECT_EQ(node(cfg).uid, 0u);
            if (node("/home/secret").exists) {
                EXPECT_EQ(node("/home/secret").uid, 0u);
                EXPECT_EQ(node("/home/secret").mode, 0600u);
                EXPECT_EQ(readText("/home/secret"), "root only");
            }
        });
    }
}

TEST(Personals, UidLimitsJoinTheTwoFiles)
{
    int error = -1;
    EXPECT_EQ(Personals::getUidLimitsCompat(error, 2), std::make_pair(500u, 60000u));
    EXPECT_EQ(error, 0);
    isolated([] {
        vrt::test::overlayFile("/etc/login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
        int error = -1;
        EXPECT_EQ(Personals::getUidLimitsCompat(error, 1), std::make_pair(500u, 60000u));
        EXPECT_EQ(error, 2);
        EXPECT_EQ(Personals::getUidLimits(2), std::make_pair(1000u, 60000u));

        ASSERT_EQ(0, vrt::mkdir_p("/opt/duskhold/var/install/save-config/etc", 0755));
        writeText(Personals::kForeignLoginDefsPath, "UID_MIN 500\nUID_MAX 65000\n");
        struct Case {
            int mode;
            unsigned min, max;
        };
        for (const Case &c : {Case{0, 1000, 60000}, Case{3, 1000, 60000}, Case{1, 500, 65000}, Case{2, 500, 65000}})
            EXPECT_EQ(Personals::getUidLimits(c.mode), std::make_pair(c.min, c.max)) << c.mode;
        // Each bound is only ever widened.
        writeText(Personals::kForeignLoginDefsPath, "UID_MIN 2000\nUID_MAX 5000\n");
        EXPECT_EQ(Personals::getUidLimits(2), std::make_pair(1000u, 60000u));
        EXPECT_EQ(Personals::getUidLimitsCompat(error, 1), std::make_pair(2000u, 5000u));
        EXPECT_EQ(error, 0);
    });
}

TEST(Personals, UsersAndRoot)
{
    isolated([] {
        vrt::test::overlayFile("/etc/login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
        useAccounts(kAccounts);
        for (const char *home : {"/home/alice", "/home/dave", "/home/erin", "/home/vrtuser"})
            ASSERT_EQ(0, mkdir(home, 0755));
        // The id-0 account first although below the range; out of range, no
        // home folder, or no home at all: left out.
        EXPECT_EQ(Personals::Users(), (std::vector<std::string>{"root", "alice", "erin", "vrtuser"}));
        EXPECT_TRUE(Personals::IsRoot());

        useAccounts("toor:x:0:0::/root:/bin/sh\nerin:x:1003:1003::/home/erin:/bin/sh\n");
        EXPECT_EQ(Personals::Users(), (std::vector<std::string>{"toor", "erin"}));
        EXPECT_FALSE(Personals::IsRoot());

        useAccounts("erin:x:1003:1003::/home/erin:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
        EXPECT_EQ(Personals::Users(), (std::vector<std::string>{"erin", "alice"}));
        EXPECT_TRUE(Personals::IsRoot());
    });
}

// What the list of accounts could not look at: a home in the ordinary range
// that could not be examined is named with its error (it may hold what a
// caller must not miss); a missing home, or one below a file, is no account
// home at all. The plain list stays as it was.
TEST(Personals, SurveyNamesTheHomesItCouldNotExamine)
{
    isolated([] {
        vrt::test::overlayFile("/etc/login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
        const std::string longHome = "/home/" + std::string(5000, 'x');
        useAccounts("root:x:0:0:root:/root:/bin/sh\n"
                    "daemon:x:1:1::/home/loop:/usr/sbin/nologin\n"
                    "alice:x:1000:1000::/home/alice:/bin/sh\n"
                    "loop:x:1001:1001::/home/loop:/bin/sh\n"
                    "long:x:1002:1002::" +
                    longHome +
                    ":/bin/sh\n"
                    "gone:x:1003:1003::/home/gone:/bin/sh\n"
                    "under:x:1004:1004::/home/file/under:/bin/sh\n"
                    "erin:x:1005:1005::/home/erin:/bin/sh\n");
        for (const char *home : {"/home/alice", "/home/erin"})
            ASSERT_EQ(0, mkdir(home, 0755));
        ASSERT_EQ(0, symlink("/home/loop", "/home/loop"));
        writeText("/home/file", "");

        const Personals::UserSurvey survey = Personals::SurveyUsers();
        EXPECT_EQ(survey.users, (std::vector<std::string>{"root", "alice", "erin"}));
        EXPECT_EQ(survey.unexamined,
                  (std::vector<std::pair<std::string, int>>{{"loop", ELOOP}, {"long", ENAMETOOLONG}}));
        EXPECT_EQ(survey.databaseError, 0);
        EXPECT_EQ(Personals::Users(), survey.users);
    });
}

} // namespace

} // namespace personals_test
