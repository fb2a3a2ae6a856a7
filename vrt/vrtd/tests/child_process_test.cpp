// The short-lived child of the root service: what it inherits and how long
// it may live, also when the service is killed while the child runs.
#include "ChildProcess.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace child_process_test {

namespace {

using namespace std::chrono_literals;

// Whether `fd` is open in the calling process.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(ChildProcess, TheChildHoldsNothingOfTheService)
{
    // A descriptor the service holds, as its sockets are held, even one
    // without close-on-exec.
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const vrtd::ChildResult child = vrtd::runChild(
        [&] {
            const char *answer = isOpen(held[0]) || isOpen(held[1]) ? "open" : "closed";
            return write(STDOUT_FILENO, answer, 6) == 6 ? 0 : 1;
        },
        64, 10s);
    EXPECT_TRUE(child.finished);
    EXPECT_EQ(child.output.substr(0, 6), std::string("closed", 6));
    close(held[0]);
    close(held[1]);
}

TEST(ChildProcess, OutputAndTimeAreBounded)
{
    const vrtd::ChildResult endless = vrtd::runChild(
        [] {
            char block[4096] = {};
            for (;;)
                if (write(STDOUT_FILENO, block, sizeof block) < 0)
                    return 1;
        },
        100000, 30s);
    EXPECT_FALSE(endless.finished);
    EXPECT_LE(endless.output.size(), 100000u);

    const vrtd::ChildResult stalled = vrtd::runChild(
        [] {
            pause();
            return 0;
        },
        64, 200ms);
    EXPECT_FALSE(stalled.finished);
}

// The service killed while its child runs: the child dies with it instead
// of living on with the service's names. Stuck (on a read that never
// ends), only the parent-death signal can end it; writing more than the
// pipe holds, it may also meet the pipe's closed end first.
TEST(ChildProcess, TheChildDiesWithTheService)
{
    // The grandchild comes back to this process to be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const struct {
        const char *what;
        bool writes;
    } cases[] = {{"stuck", false}, {"writing", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vrt::test::TempDir dir;
        const std::string pidFile = dir.file("child.pid");
        const pid_t service = fork();
        ASSERT_GE(service, 0);
        if (service == 0) {
            const char *path = pidFile.c_str();
            const bool writes = c.writes;
            vrtd::runChild(
                [path, writes] {
                    char text[32];
                    const int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
                    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    if (fd < 0 || write(fd, text, static_cast<size_t>(n)) != n)
                        return 1;
                    close(fd);
                    char block[4096] = {};
                    for (;;) {
                        if (!writes)
                            pause();
                        else if (write(STDOUT_FILENO, block, sizeof block) < 0)
                            return 1;
                    }
                },
                1 << 30, 600s);
            _exit(0);
        }
        std::string text;
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                text = vrt::test::readText(pidFile);
                return !text.empty() && text.back() == '\n';
            },
            60));
        const pid_t grandchild = std::atoi(text.c_str());
        ASSERT_GT(grandchild, 1);
        ASSERT_EQ(kill(service, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(service, &status, 0), service);
        // Reaped here (the subreaper) once it died; a child that lived on
        // would hold this wait until the generous bound.
        int childStatus = 0;
        ASSERT_TRUE(
            vrt::test::waitUntil([&] { return waitpid(grandchild, &childStatus, WNOHANG) == grandchild; }, 60));
        ASSERT_TRUE(WIFSIGNALED(childStatus));
        if (c.writes)
            EXPECT_TRUE(WTERMSIG(childStatus) == SIGKILL || WTERMSIG(childStatus) == SIGPIPE);
        else
            EXPECT_EQ(WTERMSIG(childStatus), SIGKILL);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace

} // namespace child_process_test
