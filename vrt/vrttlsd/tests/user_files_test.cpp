// Root acting for a user: a UserFiles scope gives the calling thread the
// account's file-system rights, the kernel judges each access by them, and
// no coroutine switch happens while they are held, so no other coroutine of
// the thread ever runs with them.
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Utils/UserFiles.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <string>
#include <vector>

namespace user_files_test {

namespace {

constexpr uid_t kNobody = 65534;

bool canOpen(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

TEST(UserFiles, TheKernelJudgesByTheAccountsRightsForTheScope)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only root takes another account's rights";
    vrt::test::TempDir dir;
    const std::string secret = dir.file("root-only");
    vrt::test::writeFile(secret, vrt::test::Bytes{'r'});
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    {
        const utils::UserFiles files(kNobody);
        ASSERT_TRUE(files.ok());
        EXPECT_EQ(vrt::UserRights::current(), kNobody);
        EXPECT_FALSE(canOpen(secret));
        EXPECT_EQ(errno, EACCES);
        // Nested scopes of the same account change nothing.
        {
            const utils::UserFiles again("nobody");
            EXPECT_TRUE(again.ok());
        }
        EXPECT_EQ(vrt::UserRights::current(), kNobody);
        EXPECT_FALSE(canOpen(secret));
    }
    EXPECT_EQ(vrt::UserRights::current(), 0u);
    EXPECT_TRUE(canOpen(secret));
}

TEST(UserFiles, NoAccountNoRights)
{
    for (const char *name : {"", "no-such-account-here", "nobody\n"}) {
        const utils::UserFiles files{std::string(name)};
        EXPECT_FALSE(files.ok()) << name;
        EXPECT_EQ(vrt::UserRights::current(), ::geteuid()) << name;
    }
}

// Scopes around the synchronous work of coroutines that wait between them:
// each coroutine acts with the user's rights inside its scopes only, and
// the others of the thread, which run while it waits, never see them.
TEST(UserFiles, CoroutinesThatWaitBetweenScopesNeverHandTheRightsOn)
{
    testing_coro::runMain([] {
        std::vector<uid_t> insideScopes, outsideScopes;
        coro::CoroPool pool;
        for (int i = 0; i < 3; ++i)
            pool.exec([&] {
                for (int round = 0; round < 3; ++round) {
                    {
                        const utils::UserFiles files(kNobody);
                        EXPECT_TRUE(files.ok());
                        insideScopes.push_back(vrt::UserRights::current());
                    }
                    outsideScopes.push_back(vrt::UserRights::current());
                    coro::Timer timer;
                    timer.expires_after(std::chrono::milliseconds(0));
                    coro::AsioTask::wait(timer);
                    outsideScopes.push_back(vrt::UserRights::current());
                }
            });
        pool.waitAll();
        const uid_t own = ::geteuid();
        EXPECT_EQ(insideScopes, std::vector<uid_t>(9, own == 0 ? kNobody : own));
        EXPECT_EQ(outsideScopes, std::vector<uid_t>(18, own));
    });
}

// A coroutine that waits while it holds them stops the process before the
// wait switches: no other coroutine runs with a user's rights, and none is
// left holding them when the thread goes on.
TEST(UserFiles, AWaitInsideTheScopeStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(testing_coro::runMain([] {
                    const utils::UserFiles files(kNobody);
                    coro::Timer timer;
                    timer.expires_after(std::chrono::milliseconds(0));
                    coro::AsioTask::wait(timer);
                }),
                testing::KilledBySignal(SIGABRT), "");
}

} // namespace

} // namespace user_files_test
