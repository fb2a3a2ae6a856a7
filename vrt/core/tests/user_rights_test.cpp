// Root acting with a user's rights for one scope of one thread, run as root
// inside a mount namespace of the test's own with its own accounts.
#include "utils/user_rights.h"
#include "log/targets.h"
#include "settings_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

namespace user_rights_test {

namespace {

constexpr uid_t kUser = 4321;
constexpr gid_t kUserGroup = 4322;
constexpr gid_t kSharedGroup = 5000; // kUser is a member
constexpr gid_t kOtherGroup = 5001;  // kUser is not
constexpr uid_t kNoAccount = 4999;

void isolated(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    ASSERT_EQ(0, vrt::test::runIsolated({"/tmp", "/home"}, [&] {
        vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
        vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                              "vrtuser:x:4321:4322::/home/vrtuser:/bin/sh\n");
        vrt::test::overlayFile("/etc/group", "root:x:0:\nvrtuser:x:4322:\nshared:x:5000:vrtuser\nother:x:5001:\n");
        body();
    }, 0755));
}

void makeFile(const std::string &path, uid_t uid, gid_t gid, mode_t mode)
{
    vrt::test::writeText(path, "secret");
    ASSERT_EQ(0, chown(path.c_str(), uid, gid));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

int openErrno(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

} // namespace

// What the kernel lets the thread do inside the scope is what it lets the
// user do: modes, groups and owners decide, and root's overrides are gone.
TEST(UserRights, TheKernelJudgesTheThreadAsTheUser)
{
    isolated([] {
        makeFile("/tmp/root-only", 0, 0, 0600);
        makeFile("/tmp/shared-group", 0, kSharedGroup, 0640);
        makeFile("/tmp/other-group", 0, kOtherGroup, 0640);
        ASSERT_EQ(0, mkdir("/home/vrtuser", 0700));
        ASSERT_EQ(0, chown("/home/vrtuser", kUser, kUserGroup));
        ASSERT_EQ(0, mkdir("/tmp/roots", 0755));
        {
            vrt::UserRights rights(kUser);
            ASSERT_TRUE(rights.ok());
            EXPECT_TRUE(rights.switched());
            EXPECT_EQ(kUser, vrt::UserRights::current());
            EXPECT_EQ(EACCES, openErrno("/tmp/root-only", O_RDONLY));
            EXPECT_EQ(0, openErrno("/tmp/shared-group", O_RDONLY));
            EXPECT_EQ(EACCES, openErrno("/tmp/other-group", O_RDONLY));
            EXPECT_EQ(EACCES, openErrno("/tmp/roots/made", O_WRONLY | O_CREAT));
            EXPECT_EQ(-1, chown("/tmp/shared-group", kUser, kUserGroup));
            // What the thread makes is the user's without a chown.
            ASSERT_EQ(0, openErrno("/home/vrtuser/made", O_WRONLY | O_CREAT));
            struct stat st {};
            ASSERT_EQ(0, stat("/home/vrtuser/made", &st));
            EXPECT_EQ(kUser, st.st_uid);
            EXPECT_EQ(kUserGroup, st.st_gid);
        }
        EXPECT_EQ(0u, vrt::UserRights::current());
        EXPECT_EQ(0, openErrno("/tmp/root-only", O_RDONLY));
        EXPECT_EQ(0, openErrno("/tmp/other-group", O_RDONLY));
    });
}

// Only the scope's own thread changes: another thread keeps root's rights
// while it lasts, and a thread that takes the user's rights leaves them
// behind when it ends its scope.
TEST(UserRights, OtherThreadsKeepRootsRights)
{
    isolated([] {
        makeFile("/tmp/root-only", 0, 0, 0600);
        vrt::UserRights rights(kUser);
        ASSERT_TRUE(rights.ok());
        int elsewhere = -1;
        uid_t elsewhereUid = 1;
        std::thread([&] {
            elsewhereUid = vrt::UserRights::current();
            elsewhere = openErrno("/tmp/root-only", O_RDONLY);
        }).join();
        // A thread started inside the scope inherits the user's ids.
        EXPECT_EQ(kUser, elsewhereUid);
        EXPECT_EQ(EACCES, elsewhere);
    });
    isolated([] {
        makeFile("/tmp/root-only", 0, 0, 0600);
        std::atomic<int> stage{0};
        int inScope = -1;
        std::thread user([&] {
            vrt::UserRights rights(kUser);
            inScope = openErrno("/tmp/root-only", O_RDONLY);
            stage = 1;
            while (stage != 2)
                std::this_thread::yield();
        });
        while (stage != 1)
            std::this_thread::yield();
        EXPECT_EQ(0u, vrt::UserRights::current());
        EXPECT_EQ(0, openErrno("/tmp/root-only", O_RDONLY));
        stage = 2;
        user.join();
        EXPECT_EQ(EACCES, inScope);
    });
}

// The service's own stores inside a user's scope are written as the service.
// OwnRights is the service's own wherever a thread acts for a user: in the
// thread's scope, also after the thread acted as itself before that scope,
// and on a thread started inside the scope, which inherits the user's ids.
TEST(UserRights, OwnRightsInsideAUsersScope)
{
    isolated([] {
        makeFile("/tmp/root-only", 0, 0, 0600);
        {
            vrt::OwnRights outside;
            EXPECT_EQ(0u, vrt::UserRights::current());
        }
        vrt::UserRights rights(kUser);
        ASSERT_TRUE(rights.ok());
        const auto ownInsideTheUsers = [] {
            EXPECT_EQ(kUser, vrt::UserRights::current());
            {
                vrt::OwnRights own;
                EXPECT_EQ(0u, vrt::UserRights::current());
                EXPECT_EQ(0, openErrno("/tmp/root-only", O_RDWR));
            }
            EXPECT_EQ(kUser, vrt::UserRights::current());
            EXPECT_EQ(EACCES, openErrno("/tmp/root-only", O_RDONLY));
        };
        ownInsideTheUsers();
        std::thread(ownInsideTheUsers).join();
        ownInsideTheUsers();
    });
}

// The service's log stays its own while a thread works on a user's files:
// records are written and the file rotates in root's folder.
TEST(UserRights, TheLogIsWrittenAsTheServiceInsideAUsersScope)
{
    isolated([] {
        ASSERT_EQ(0, mkdir("/tmp/log", 0755));
        vrt::log::targets::File log("/tmp/log/service.log");
        log.maxBytes = 64;
        {
            vrt::UserRights rights(kUser);
            ASSERT_TRUE(rights.ok());
            for (int i = 0; i < 6; ++i)
                log.write(6, "record " + std::to_string(i) + " of the user's request", {});
            EXPECT_EQ(kUser, vrt::UserRights::current());
        }
        const std::string current = vrt::test::readText("/tmp/log/service.log");
        const std::string older = vrt::test::readText("/tmp/log/service.log.1");
        EXPECT_NE(std::string::npos, current.find("record 5")) << current;
        EXPECT_FALSE(older.empty());
        struct stat st {};
        ASSERT_EQ(0, stat("/tmp/log/service.log", &st));
        EXPECT_EQ(0u, st.st_uid);
    });
}

// A uid without an account gives no rights at all: the thread stays as it
// was and the caller is told.
TEST(UserRights, AnUnknownAccountIsRefused)
{
    isolated([] {
        vrt::UserRights rights(kNoAccount);
        EXPECT_FALSE(rights.ok());
        EXPECT_FALSE(rights.switched());
        EXPECT_EQ(0u, vrt::UserRights::current());
        vrt::UserRights root(0);
        EXPECT_TRUE(root.ok());
        EXPECT_FALSE(root.switched());
    });
}

// The rights an object keeps for its accesses: an account's (looked up
// once, by uid or name), the process's own for uid 0 and for no name, none
// for a name no account has.
TEST(UserRights, ActingRightsOfAnAccountOrOfTheProcess)
{
    isolated([] {
        makeFile("/tmp/root-only", 0, 0, 0600);
        makeFile("/tmp/shared-group", 0, kSharedGroup, 0640);
        const struct {
            const char *what;
            vrt::AccountRights rights;
            bool ok;
            uid_t actsAs;
        } cases[] = {
            {"the account by uid", vrt::AccountRights::ofUid(kUser), true, kUser},
            {"the account by name", vrt::AccountRights::ofName("vrtuser"), true, kUser},
            {"uid 0", vrt::AccountRights::ofUid(0), true, 0},
            {"root by name", vrt::AccountRights::ofName("root"), true, 0},
            {"no name", vrt::AccountRights::ofName(""), true, 0},
            {"the process's own", vrt::AccountRights(), true, 0},
            {"a name no account has", vrt::AccountRights::ofName("no-such-account"), false, 0},
            {"a uid no account has", vrt::AccountRights::ofUid(kNoAccount), false, 0},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            const vrt::ActingRights acting(c.rights);
            EXPECT_EQ(acting.ok(), c.ok);
            EXPECT_EQ(vrt::UserRights::current(), c.actsAs);
            if (c.ok) {
                EXPECT_EQ(openErrno("/tmp/root-only", O_RDONLY), c.actsAs == 0 ? 0 : EACCES);
                EXPECT_EQ(openErrno("/tmp/shared-group", O_RDONLY), 0);
            }
        }
        EXPECT_EQ(vrt::UserRights::current(), 0u);
        // The process's own rights inside an account's: the service's stores.
        const vrt::ActingRights user(vrt::AccountRights::ofUid(kUser));
        {
            const vrt::ActingRights own{vrt::AccountRights()};
            EXPECT_EQ(openErrno("/tmp/root-only", O_RDONLY), 0);
        }
        EXPECT_EQ(openErrno("/tmp/root-only", O_RDONLY), EACCES);
    });
}

// A child forked inside a scope takes its ids for good, so the program it
// runs next is the user's and not root's; outside a scope it stays root.
TEST(UserRights, AChildKeepsTheScopesIdsForGood)
{
    isolated([] {
        const auto child = [] {
            const pid_t pid = fork();
            if (pid == 0) {
                const bool kept = vrt::keepThreadRightsForGood();
                _exit(kept ? static_cast<int>(geteuid() == 0 ? 100 : geteuid() - kUser + 1) : 99);
            }
            int status = -1;
            waitpid(pid, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        EXPECT_EQ(child(), 100);
        vrt::UserRights rights(kUser);
        ASSERT_TRUE(rights.ok());
        EXPECT_EQ(child(), 1);
    });
}

} // namespace user_rights_test
