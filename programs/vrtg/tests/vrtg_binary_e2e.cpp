// The client program as it is installed, at work: the build's vrtg (its
// own windows, "qrc:/main.qml") started as the sandbox's user against the
// real VPN service with the access-server stand-in behind it and the real
// TLS service, in the daemons' sandbox (root, own mount and network
// namespaces) with an X server of its own. Its main window must come up;
// SIGTERM ends it with status 15, its termination line and the lock gone.
// A client that ends without its ordinary end (a crash, SIGKILL) is seen
// gone by the TLS service, which then serves a second account's client.
// The time from the start to the window is printed beside the time a bare
// QML engine takes for an empty window on the same display: figures to
// read, not to judge (a wall-clock bound is no test's business).
#include "InstanceLock.h"
#include "client_sandbox.h"

#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// `program` with `args`, as the account `user` (`uid`) in a desktop session
// of its own (setpriv keeps the process: the pid is the program's).
UserProgram startAs(const std::string &user, uid_t uid, const std::string &program,
                    const std::vector<std::string> &args, const std::string &out)
{
    const std::string id = std::to_string(uid);
    std::vector<std::string> argv{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    argv.insert(argv.end(), args.begin(), args.end());
    UserProgram started;
    started.out = out;
    started.pid = vrt::test::spawnProgram("/usr/bin/setpriv", argv, ClientSandbox::userEnvironment(user, uid), out);
    return started;
}

// As the sandbox's user.
UserProgram startAsUser(const std::string &program, const std::vector<std::string> &args, const std::string &out)
{
    return startAs(VrtdSandbox::kUser, VrtdSandbox::kUid, program, args, out);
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

// The second account of the test below: a user of the machine with a home
// of its own, who starts the client once the first account's has gone.
constexpr char kSecond[] = "second";
constexpr uid_t kSecondUid = 1001;
constexpr char kOffline[] = "Frontend is offline";

std::string onlineLine(const std::string &user)
{
    return "Frontend is online (username: \"" + user + "\")";
}

// Waits until the TLS service's log holds `line` more often than `before`.
bool logGrows(vrt::test::VrttlsdSandbox &tls, const std::string &line, std::size_t before, int seconds)
{
    return vrt::test::waitUntil([&] { return vrt::test::occurrences(tls.log(), line) > before; }, seconds);
}

// The lock the running client of `user` (`uid`) holds of its own: in the
// user's runtime folder, else in the home under this host's name; "" when
// neither is there.
std::string ownLockOf(const std::string &user, uid_t uid)
{
    for (const std::string &path :
         {"/run/user/" + std::to_string(uid) + "/" + vrtg::kUserLockName,
          "/home/" + user + "/" + vrtg::kHomeLockPrefix + vrtg::InstanceLock::hostNameForFile() + vrtg::kHomeLockSuffix})
        if (exists(path))
            return path;
    return {};
}

// The sandbox's user's client ends by a crash (its handler removes both of
// its locks) or by SIGKILL (nothing of it runs: its marker stays). Either
// way the TLS service says the frontend is offline within seconds, and a
// second account's client that starts next is served.
TEST(VrtgBinary, AClientEndedWithoutItsCleanUpIsSeenGone)
{
    if (const std::string why = ClientSandbox::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        ClientSandbox sandbox;
        ASSERT_NO_FATAL_FAILURE(sandbox.open());
        VrtdSandbox &vpn = sandbox.vrtd();
        const std::string id = std::to_string(kSecondUid);
        vpn.writeAccounts(std::string(kSecond) + ":x:" + id + ":" + id + "::/home/" + kSecond + ":/bin/sh\n");
        ASSERT_TRUE(vpn.makeAccount(kSecond, kSecondUid)) << vrt::test::readText("/tmp/make_fixture.out");
        vrt::test::VrttlsdSandbox &tls = sandbox.tls();

        const struct {
            int signal;
            int status;
            // The client's crash path runs.
            bool crashPath;
        } rows[] = {
            {SIGSEGV, SIGSEGV, true},
            {SIGABRT, SIGABRT, true},
            {SIGKILL, 128 + SIGKILL, false},
        };
        for (const auto &row : rows) {
            const std::string name = std::string("SIG") + sigabbrev_np(row.signal);
            SCOPED_TRACE(name);
            std::size_t online = vrt::test::occurrences(tls.log(), onlineLine(VrtdSandbox::kUser));
            UserProgram client = startAsUser(VRTG_PROGRAM, {}, "/tmp/vrtg-" + name + ".out");
            ASSERT_TRUE(logGrows(tls, onlineLine(VrtdSandbox::kUser), online, 180))
                << client.output() << "\nthe TLS service's log:\n"
                << tls.log();
            const std::string ownLock = ownLockOf(VrtdSandbox::kUser, VrtdSandbox::kUid);
            ASSERT_FALSE(ownLock.empty());
            ASSERT_TRUE(exists(vrtg::kLockFile));

            std::size_t offline = vrt::test::occurrences(tls.log(), kOffline);
            // Whoever reads the run is told that the backtrace to come is wanted.
            if (row.crashPath) {
                std::printf("vrtg: a crash made on purpose (%s): the client's backtrace and its line \"Varmonde VQR GUI "
                            "Client terminated on signal %d\" on standard error are its crash path at work\n",
                            name.c_str(), row.signal);
                std::fflush(stdout);
            }
            ASSERT_EQ(syscall(SYS_tgkill, client.pid, client.pid, row.signal), 0);
            EXPECT_EQ(client.finish(), row.status) << client.output();
            EXPECT_TRUE(logGrows(tls, kOffline, offline, 10)) << tls.log();
            if (row.crashPath) {
                EXPECT_FALSE(exists(vrtg::kLockFile));
                EXPECT_FALSE(exists(ownLock));
            }

            online = vrt::test::occurrences(tls.log(), onlineLine(kSecond));
            UserProgram second = startAs(kSecond, kSecondUid, VRTG_PROGRAM, {}, "/tmp/vrtg-second-" + name + ".out");
            EXPECT_TRUE(logGrows(tls, onlineLine(kSecond), online, 180))
                << second.output() << "\nthe TLS service's log:\n"
                << tls.log();
            offline = vrt::test::occurrences(tls.log(), kOffline);
            ASSERT_EQ(kill(second.pid, SIGTERM), 0);
            EXPECT_EQ(second.finish(), 15) << second.output();
            EXPECT_TRUE(logGrows(tls, kOffline, offline, 10)) << tls.log();
        }

        sandbox.close();
    });
    EXPECT_EQ(status, 0);
}

} // namespace
