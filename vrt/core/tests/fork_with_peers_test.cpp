// A test process forks (runIsolated, runAs) while its scripted peers are at
// work: the child must still allocate and start threads of its own. A
// peer's thread caught by the fork inside the allocator, or while it starts,
// would leave a lock taken in the child for ever (AddressSanitizer's
// allocator takes no locks around a fork, unlike glibc's malloc).
#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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

TEST(ForkWithPeers, ChildrenAllocateAndStartThreadsWhilePeersAnswerAFlood)
{
    if (vrt::test::underThreadSanitizer())
        GTEST_SKIP() << vrt::test::kThreadedForkUnderTsan;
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
            // A peer of its own: a thread started, then stopped.
            {
                vrt::test::DatagramPeer own;
            }
            _exit(kept.back().size() == (1u << 15) ? 0 : 1);
        }
        // Generous: a child that hangs is killed and fails the test.
        ASSERT_EQ(vrt::test::childExitStatus(child, 120), 0) << "fork " << i;
    }
}

} // namespace
