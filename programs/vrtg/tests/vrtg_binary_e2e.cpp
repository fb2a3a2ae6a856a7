// The client program as it is installed, at work: the build's vrtg (its
// own windows, "qrc:/main.qml") started as the sandbox's user against the
// real VPN service with the access-server stand-in behind it and the real
// TLS service, in the daemons' sandbox (root, own mount and network
// namespaces) with an X server of its own. Its main window must come up;
// SIGTERM ends it with status 15, its termination line and the lock gone.
// The time from the start to the window is printed beside the time a bare
// QML engine takes for an empty window on the same display: figures to
// read, not to judge (a wall-clock bound is no test's business).
#include "InstanceLock.h"
#include "client_sandbox.h"

#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vrt::test::VrtdSandbox;
using vrtg::test::ClientSandbox;

// The client's window title for a user who is not root.
constexpr char kClientTitle[] = "Varmonde VQR Client";
constexpr char kProbeTitle[] = "Bare QML engine window";
// Generous: a client that never shows a window fails the test instead of
// holding it, whatever the machine's load.
constexpr int kWindowWaitSeconds = 180;

// A program started as the sandbox's user, standard output and error into
// a file of the sandbox's /tmp.
struct UserProgram {
    pid_t pid = -1;
    std::string out;
    int status = -1;

    std::string output() const { return vrt::test::readText(out); }
    // False once the program has ended (`status` is then its exit status,
    // 128 + the signal that ended it).
    bool running()
    {
        if (pid <= 0)
            return false;
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid)
            return true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid = -1;
        return false;
    }
    int finish()
    {
        if (pid > 0) {
            status = vrt::test::childExitStatus(pid, 120);
            pid = -1;
        }
        return status;
    }
    ~UserProgram()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            finish();
        }
    }
};

// `program` with `args`, as the user (setpriv keeps the process: the pid is
// the program's).
UserProgram startAsUser(const std::string &program, const std::vector<std::string> &args, const std::string &out)
{
    const std::string id = std::to_string(VrtdSandbox::kUid);
    std::vector<std::string> argv{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    argv.insert(argv.end(), args.begin(), args.end());
    UserProgram started;
    started.out = out;
    started.pid = vrt::test::spawnProgram("/usr/bin/setpriv", argv, ClientSandbox::userEnvironment(), out);
    return started;
}

bool windowShown(const std::string &title)
{
    // Exactly the title: the client's administrator title and its pop-ups
    // have longer names.
    return vrt::test::runCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).status ==
           0;
}

// Seconds from `started` until a visible window named `title` is found on
// the display, or -1 when `program` ended first or the wait ran out. One
// look every few milliseconds: `xdotool search --sync` waits half a second
// between its looks, too coarse for the time measured here.
double secondsToWindow(Clock::time_point started, const std::string &title, UserProgram &program)
{
    const Clock::time_point end = started + std::chrono::seconds(kWindowWaitSeconds);
    while (Clock::now() < end) {
        if (windowShown(title))
            return std::chrono::duration<double>(Clock::now() - started).count();
        if (!program.running())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(VrtgBinary, MainWindowComesUpAndSigtermEndsTheClient)
{
    if (const std::string why = ClientSandbox::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool (package xdotool)";
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        ClientSandbox sandbox;
        ASSERT_NO_FATAL_FAILURE(sandbox.open());

        // The engine alone first, on the same display and as the same user.
        Clock::time_point started = Clock::now();
        UserProgram probe = startAsUser(VRTG_WINDOW_PROBE, {kProbeTitle}, "/tmp/probe.out");
        const double bare = secondsToWindow(started, kProbeTitle, probe);
        ASSERT_GE(bare, 0) << "the bare engine's window did not come up: " << probe.output();
        kill(probe.pid, SIGTERM);
        probe.finish();

        started = Clock::now();
        UserProgram client = startAsUser(VRTG_PROGRAM, {}, "/tmp/vrtg.out");
        const double first = secondsToWindow(started, kClientTitle, client);
        ASSERT_GE(first, 0) << "no main window; the client's output:\n"
                            << client.output() << "\nthe service's log:\n"
                            << sandbox.vrtd().log();
        std::printf("vrtg: time to first frame %.2f s; a bare QQmlApplicationEngine with an empty Window: %.2f s\n",
                    first, bare);
        std::fflush(stdout);

        // The lock is the user's while the client runs; SIGTERM ends the
        // client through its ordinary end.
        struct stat lock;
        ASSERT_EQ(lstat(vrtg::kLockFile, &lock), 0);
        EXPECT_EQ(lock.st_uid, VrtdSandbox::kUid);
        EXPECT_TRUE(S_ISREG(lock.st_mode));
        ASSERT_EQ(kill(client.pid, SIGTERM), 0);
        EXPECT_EQ(client.finish(), 15) << client.output();
        // Its log reaches the service's log server, which keeps the user's
        // records apart.
        EXPECT_TRUE(
            sandbox.vrtd().waitForUserLog(VrtdSandbox::kUid, "Varmonde VQR GUI Client terminated on signal 15"))
            << sandbox.vrtd().userLog(VrtdSandbox::kUid);
        EXPECT_FALSE(exists(vrtg::kLockFile));

        sandbox.close();
    });
    EXPECT_EQ(status, 0);
}

} // namespace
