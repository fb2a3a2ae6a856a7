// A test process forks (runIsolated, runAs) while its scripted peers are at
// work: the child must still allocate and start threads of its own. A
// peer's thread caught by the fork inside the allocator, or while it starts,
// would leave a lock taken in the child for ever (AddressSanitizer's
// allocator takes no locks around a fork, unlike glibc's malloc).
// ThreadSanitizer forbids a thread in such a child at all: there each child
// allocates, then starts its thread in this test's program run afresh.
#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fork_with_peers_test {

namespace {

// A process of its own that floods `name` with frames until it is killed.
struct Flooder {
    explicit Flooder(const std::string &name)
    {
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            vrt::test::DatagramPeer sender;
            for (;;)
                sender.send(name, 7, std::string(100, 'x'));
        }
    }
    ~Flooder()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

// Set in the environment of this test's program started afresh by a child.
constexpr char kStartedAfresh[] = "VRT_TEST_FORK_CHILD_AFRESH";

TEST(ForkWithPeers, ChildrenAllocateAndStartThreadsWhilePeersAnswerAFlood)
{
    if (std::getenv(kStartedAfresh)) {
        // A peer of its own: a thread started, then stopped. The program
        // ends as a test does, so a sanitizer's report fails the child.
        vrt::test::DatagramPeer own;
        return;
    }
    // The words of this test's program run afresh, made before the forks,
    // as spawnProgram makes them.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char *const args[] = {self, filter.data(), nullptr};
    std::string marker = std::string(kStartedAfresh) + "=1";
    std::vector<char *> environment;
    for (char **v = environ; *v; ++v)
        environment.push_back(*v);
    environment.push_back(marker.data());
    environment.push_back(nullptr);

    const std::string name = "/tmp/vrt_fork_peer_" + std::to_string(getpid());
    // Forked while this process has no thread yet: a flood from a thread of
    // the test's own would be caught by the forks itself.
    Flooder flood(name);
    ASSERT_GT(flood.pid, 0);
    vrt::test::DatagramPeer peer(name);
    peer.script(7, {{8, "answer"}});
    ASSERT_TRUE(peer.waitForFrames(50));
    for (int i = 0; i < 100; ++i) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<std::string> kept;
            for (size_t size = 1; size < (1u << 16); size *= 2)
                kept.emplace_back(size, 'c');
            if (kept.back().size() != (1u << 15))
                _exit(1);
            if (vrt::test::underThreadSanitizer()) {
                // It stops a child forked from a process with threads once
                // the child starts a thread; the exec'd program starts with
                // none. Its report of the one test would fill the log.
                const int null = open("/dev/null", O_WRONLY);
                if (null >= 0)
                    dup2(null, STDOUT_FILENO);
                execve(self, args, environment.data());
                _exit(127);
            }
            // A peer of its own: a thread started, then stopped.
            {
                vrt::test::DatagramPeer own;
            }
            _exit(0);
        }
        // Generous: a child that hangs is killed and fails the test.
        ASSERT_EQ(vrt::test::childExitStatus(child, 120), 0) << "fork " << i;
    }
}

} // namespace

} // namespace fork_with_peers_test
