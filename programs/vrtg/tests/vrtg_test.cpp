// The client's start-up, lock, signals and logging, with the program built
// with stand-in windows (stand_in_main.cpp): as root inside mount and network
// namespaces of the test's own, with fresh /tmp, /dev/shm, settings and log
// folders, an X server started there and a scripted VPN service on the
// command socket that answers the integrity check.
#include "GuiClient.h"
#include "InstanceLock.h"
#include "client_runner.h"

#include "cert_model_pki.h"
#include "datagram_peer.h"
#include "hui/codes.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtcore_settings.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <grp.h>
#include <sched.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using vrtg::test::Client;
using vrtg::test::rootHome;
using vrtg::test::start;

constexpr uid_t kOtherUid = 4711;
// An account of the machine's own database, with no home of its own.
constexpr uid_t kNobody = 65534;
// Accounts with no entry in the database (so no home), one for each test
// whose clients must not meet another test's: clients of one account find
// each other in /proc, which tests run side by side share.
constexpr uid_t kLockHolder = 4713;
constexpr uid_t kNameless = 4714;

// Where the client of `uid` keeps its own lock in these tests: root's in the
// test's /tmp, nobody's where it has no home nor runtime folder.
std::string ownLockPath(uid_t uid)
{
    return uid == 0 ? "/tmp/vrtg-user.pid" : "/tmp/vrtg-" + std::to_string(uid) + ".pid";
}
std::string ownLock(uid_t uid)
{
    return "VRTG_TEST_USER_LOCK=" + ownLockPath(uid);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The client in the test's namespaces, against a VPN service scripted by
// `script`.
void withScriptedService(const std::function<void(vrt::test::DatagramPeer &)> &script,
                         const std::function<void(vrt::test::DatagramPeer &)> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and network namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/dev/shm", "/etc/vrt", "/var/log", rootHome()}, [&] {
        vrt::test::XvfbServer x;
        ASSERT_TRUE(x.ready()) << x.output();
        vrt::test::DatagramPeer service("/tmp/vrtcmdm.soc");
        script(service);
        body(service);
    });
    EXPECT_EQ(status, 0);
}

// A VPN service whose integrity check answers `integrity`.
void withService(const std::string &integrity, const std::function<void()> &body)
{
    withScriptedService(
        [&](vrt::test::DatagramPeer &service) {
            service.script(23, {{0, ""}, {66, integrity}});
            // The controller's worker asks for statistics all along: no tunnel.
            service.script(3, {{0, ""}});
        },
        [&](vrt::test::DatagramPeer &) { body(); });
}

// The stand-in's event loop runs: the client's start is over.
constexpr char kRunning[] = "stand-in: event loop running";
constexpr char kStarting[] = "Varmonde VQR GUI Client is starting, version: ";

TEST(Vrtg, MainModeAndASecondStart)
{
    withService("0", [] {
        Client first = start({"debug"});
        // Past its start: the tray answers a second start from here on.
        ASSERT_TRUE(first.waitFor(kRunning)) << first.output();
        EXPECT_NE(first.output().find(std::string(kStarting)), std::string::npos) << first.output();
        EXPECT_NE(first.output().find("mode: administrator"), std::string::npos);
        EXPECT_TRUE(exists(vrtg::kLockFile));

        // Neither ends the client.
        kill(first.pid, SIGUSR1);
        kill(first.pid, SIGHUP);
        usleep(300 * 1000);
        EXPECT_TRUE(first.running());

        // The second start says so, asks the first to show its window (the
        // stand-in then quits) and leaves the lock to it.
        Client second = start({});
        EXPECT_EQ(second.finish(), 255);
        EXPECT_EQ(second.output(), std::string(vrtg::kAlreadyRunning) + "\n");
        EXPECT_TRUE(first.waitFor("stand-in: asked to show")) << first.output();
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_NE(first.output().find("Varmonde VQR GUI Client terminated"), std::string::npos);
        EXPECT_FALSE(exists(vrtg::kLockFile));
    });
}

TEST(Vrtg, TerminationSignalEndsWithItsNumber)
{
    withService("0", [] {
        // The command lock, taken by another front end of the account: not
        // this one's to give back.
        std::filesystem::create_directories(rootHome() + "/.vrt");
        const std::string lockPath = rootHome() + "/.vrt/vrt_sem.lock";
        const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

        Client client = start({"--debug"});
        ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
        kill(client.pid, SIGTERM);
        EXPECT_EQ(client.finish(), 15) << client.output();
        EXPECT_NE(client.output().find("Varmonde VQR GUI Client terminated on signal 15"), std::string::npos)
            << client.output();
        EXPECT_FALSE(exists(vrtg::kLockFile));
        const int other = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the other front end's lock was taken from it";
        ::close(other);
        ::close(lock);
    });
}

// A crash of the running client's main thread (SIGSEGV, SIGABRT), wherever
// it finds the thread: the back-trace and the termination line on standard
// error, and the signal's number as the exit status, every time; both locks
// gone, and the next start runs. A handler that allocated or took a lock
// would now and then hang or die of a second fault, so each signal meets
// many starts. The client's standard error joins its output here (a shell
// hands both to the client it becomes).
TEST(Vrtg, ACrashEndsWithItsNumberEachTime)
{
    withService("0", [] {
        for (const int signal : {SIGSEGV, SIGABRT}) {
            const std::string line = "Varmonde VQR GUI Client terminated on signal " + std::to_string(signal) + "\n";
            for (int round = 1; round <= 20; ++round) {
                SCOPED_TRACE(std::string("SIG") + sigabbrev_np(signal) + ", start " + std::to_string(round));
                Client client = start({"-c", "exec \"$0\" debug 2>&1", VRTG_STAND_IN}, {}, "/bin/sh");
                ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
                ASSERT_TRUE(exists(vrtg::kLockFile));
                ASSERT_TRUE(exists(ownLockPath(0)));
                ASSERT_EQ(syscall(SYS_tgkill, client.pid, client.pid, signal), 0);
                ASSERT_EQ(client.finish(), signal) << client.output();
                const std::string output = client.output();
                EXPECT_LT(output.find("/vrtg(+0x"), output.find(line)) << output;
                EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
                EXPECT_FALSE(exists(vrtg::kLockFile));
                EXPECT_FALSE(exists(ownLockPath(0)));
            }
        }
    });
}

// A crash removes only the files the client made and still holds: a file
// put at one lock's name after the client took it (its own was removed,
// another account's came) stays as it is; the other lock goes.
TEST(Vrtg, ACrashLeavesAFileThatTookALocksName)
{
    withService("0", [] {
        const struct {
            const char *what;
            std::string replaced, other;
        } cases[] = {
            {"the shared marker", vrtg::kLockFile, ownLockPath(0)},
            {"the user's own lock", ownLockPath(0), vrtg::kLockFile},
        };
        for (const int signal : {SIGSEGV, SIGABRT}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string("SIG") + sigabbrev_np(signal) + ", " + c.what);
                Client client = start({"debug"});
                ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
                ASSERT_EQ(unlink(c.replaced.c_str()), 0);
                const std::string content = "another's\n";
                std::ofstream(c.replaced) << content;
                ASSERT_EQ(chown(c.replaced.c_str(), kOtherUid, kOtherUid), 0);
                ASSERT_EQ(syscall(SYS_tgkill, client.pid, client.pid, signal), 0);
                ASSERT_EQ(client.finish(), signal) << client.output();
                EXPECT_EQ(vrt::test::readText(c.replaced), content);
                EXPECT_FALSE(exists(c.other));
                unlink(c.replaced.c_str());
            }
        }
    });
}

TEST(Vrtg, FailedIntegrityShowsTheAttentionWindowOnly)
{
    withService("1032", [] {
        Client client = start({"-debug"});
        ASSERT_TRUE(client.waitFor("stand-in: attention view up, tray undefined")) << client.output();
        // A second start is refused and leaves this window alone.
        Client second = start({});
        EXPECT_EQ(second.finish(), 255);
        EXPECT_EQ(second.output(), std::string(vrtg::kAlreadyRunning) + "\n");
        // The window closes itself as the user would: the normal end.
        EXPECT_EQ(client.finish(), 0) << client.output();
        EXPECT_NE(client.output().find("Varmonde VQR GUI Client terminated\n"), std::string::npos) << client.output();
        EXPECT_FALSE(exists(vrtg::kLockFile));
    });
}

TEST(Vrtg, OnlyTheWordDebugSwitchesTheConsoleOn)
{
    const struct {
        std::vector<std::string> words;
        bool debug;
    } cases[] = {
        {{"vrtg", "--debug"}, true}, {{"---debug"}, true}, {{"vrtg", "debug"}, true},
        {{"vrtg", "Debug"}, false},  {{"vrtg", "debugging"}, false}, {{"vrtg", "-d"}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        EXPECT_EQ(vrtg::debugRequested(static_cast<int>(words.size()), argv.data()), c.debug) << words.back();
    }
    withService("0", [] {
        Client client = start({"Debug"});
        ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
        kill(client.pid, SIGINT);
        EXPECT_EQ(client.finish(), 2);
        EXPECT_EQ(client.output().find(kStarting), std::string::npos) << client.output();
        EXPECT_EQ(client.output().find("terminated on signal"), std::string::npos) << client.output();
    });
}

// A client that starts, runs with `line` in its log, and ends on SIGTERM.
void runsSaying(const std::string &line)
{
    Client client = start({"debug"});
    ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
    EXPECT_NE(client.output().find(line), std::string::npos) << client.output();
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.finish(), 15) << client.output();
}

// While "/tmp/vrtg.pid" is another's with no running client of its owner
// behind it: the client runs and says that the TLS service is not told of it.
void runsBesideTheSharedLock()
{
    runsSaying("\"/tmp/vrtg.pid\" belongs to another client");
}

TEST(Vrtg, LocksLeftOrPlantedInTheSharedFolder)
{
    withService("0", [] {
        // A lock whose client no longer runs does not block.
        std::ofstream(vrtg::kLockFile) << "999999\nvrtg\n" << [] {
            char name[256] = {};
            gethostname(name, sizeof name - 1);
            return std::string(name);
        }() << "\n";
        Client client = start({"debug"});
        ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
        kill(client.pid, SIGTERM);
        EXPECT_EQ(client.finish(), 15) << client.output();

        // Another user's lock there (empty, or naming that user's process)
        // keeps only the TLS service's notice from this client: the client
        // runs, says so, sends nothing and removes nothing.
        Client sleeper;
        sleeper.out = "/tmp/sleeper";
        sleeper.pid = vrt::test::spawnProgram(
            "/usr/bin/setpriv",
            {"setpriv", "--reuid=" + std::to_string(kOtherUid), "--regid=" + std::to_string(kOtherUid), "--clear-groups",
             "--", "/bin/sleep", "120"},
            {}, sleeper.out);
        ASSERT_TRUE(vrt::test::waitUntil([&] {
            struct stat st;
            return stat(("/proc/" + std::to_string(sleeper.pid)).c_str(), &st) == 0 && st.st_uid == kOtherUid;
        }));
        for (const std::string &content : {std::string(), std::to_string(sleeper.pid) + "\nvrtg\nvm\n"}) {
            SCOPED_TRACE(content);
            std::ofstream(vrtg::kLockFile, std::ios::trunc) << content;
            ASSERT_EQ(chown(vrtg::kLockFile, kOtherUid, kOtherUid), 0);
            runsBesideTheSharedLock();
            EXPECT_EQ(vrt::test::readText(vrtg::kLockFile), content);
            EXPECT_TRUE(sleeper.running());
        }

        // A link planted in its place is never followed nor removed.
        unlink(vrtg::kLockFile);
        ASSERT_EQ(symlink("/etc/vrt/target", vrtg::kLockFile), 0);
        Client linked = start({});
        ASSERT_TRUE(linked.waitFor(kRunning)) << linked.output();
        kill(linked.pid, SIGTERM);
        EXPECT_EQ(linked.finish(), 15);
        EXPECT_FALSE(exists("/etc/vrt/target"));
        EXPECT_TRUE(exists(vrtg::kLockFile));
        unlink(vrtg::kLockFile);

        // SIGUSR2 goes only to this user's client program.
        EXPECT_FALSE(vrtg::InstanceLock::askToShow(sleeper.pid));
        EXPECT_TRUE(sleeper.running());
        kill(sleeper.pid, SIGKILL);
        sleeper.finish();
    });
}

// One client runs on the machine, whichever account starts it: while one
// account's client runs, another account's start says so and ends with
// -1, and leaves the running client and its lock alone; once that client
// has ended, the other account's client starts. Root sees the running
// client's program file; another account goes by the process's name.
TEST(Vrtg, AnotherAccountsRunningClientKeepsASecondFromStarting)
{
    withService("0", [] {
        const struct {
            const char *what;
            uid_t first, second;
        } cases[] = {
            {"nobody's client runs, root starts one", kNobody, 0},
            {"root's client runs, nobody starts one", 0, kNobody},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Client first = start({"debug"}, {ownLock(c.first)}, VRTG_STAND_IN, c.first);
            ASSERT_TRUE(first.waitFor(kRunning)) << first.output();
            struct stat marker {};
            ASSERT_EQ(lstat(vrtg::kLockFile, &marker), 0);
            EXPECT_EQ(marker.st_uid, c.first);
            const std::string held = vrt::test::readText(vrtg::kLockFile);

            Client second = start({"debug"}, {ownLock(c.second)}, VRTG_STAND_IN, c.second);
            EXPECT_EQ(second.finish(), 255) << second.output();
            EXPECT_EQ(second.output(), std::string(vrtg::kAlreadyRunning) + "\n");
            EXPECT_FALSE(exists(ownLockPath(c.second))) << "the refused client kept its own lock";
            EXPECT_TRUE(first.running());
            EXPECT_EQ(vrt::test::readText(vrtg::kLockFile), held);

            kill(first.pid, SIGTERM);
            EXPECT_EQ(first.finish(), 15) << first.output();
            Client after = start({"debug"}, {ownLock(c.second)}, VRTG_STAND_IN, c.second);
            ASSERT_TRUE(after.waitFor(kRunning)) << after.output();
            kill(after.pid, SIGTERM);
            EXPECT_EQ(after.finish(), 15) << after.output();
            EXPECT_FALSE(exists(vrtg::kLockFile));
        }
    });
}

// Another account's lock in the shared folder stops a client only when that
// account's client holds it and runs: not when its pid is a later process
// (the file is older than the process), nor when the file's owner is not
// the running client's account.
TEST(Vrtg, ALockNamingAClientItDoesNotBelongToStopsNobody)
{
    withService("0", [] {
        Client holders = start({"debug"}, {ownLock(kLockHolder)}, VRTG_STAND_IN, kLockHolder);
        ASSERT_TRUE(holders.waitFor(kRunning)) << holders.output();
        // As it is, the lock stops the start.
        Client refused = start({"debug"});
        EXPECT_EQ(refused.finish(), 255) << refused.output();
        const struct {
            const char *what;
            std::function<void()> change, undo;
        } cases[] = {
            {"the file is older than the process its pid names",
             [] {
                 const struct timeval earlier[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
                 ASSERT_EQ(utimes(vrtg::kLockFile, earlier), 0);
             },
             [] { ASSERT_EQ(utimes(vrtg::kLockFile, nullptr), 0); }},
            {"the file is a third account's", [] { ASSERT_EQ(chown(vrtg::kLockFile, kOtherUid, kOtherUid), 0); },
             [] { ASSERT_EQ(chown(vrtg::kLockFile, kLockHolder, kLockHolder), 0); }},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            c.change();
            runsBesideTheSharedLock();
            c.undo();
        }
        EXPECT_TRUE(holders.running());
        kill(holders.pid, SIGTERM);
        EXPECT_EQ(holders.finish(), 15) << holders.output();
    });
}

// An account with neither a home of its own nor a runtime folder keeps its
// lock under /tmp, where another account may put a file at the name first:
// that file stops none of the account's clients, and still only one of
// them runs (the second finds the first in /proc, asks it to show its
// window and ends with -1).
TEST(Vrtg, OneClientOfAnAccountWhoseLockNameWasTakenFirst)
{
    withService("0", [] {
        const std::string shared = ownLockPath(kNameless);
        std::ofstream(shared) << "1\nvrtg\nvm\n";
        ASSERT_EQ(chown(shared.c_str(), kOtherUid, kOtherUid), 0);
        Client first = start({"debug"}, {ownLock(kNameless)}, VRTG_STAND_IN, kNameless);
        ASSERT_TRUE(first.waitFor(kRunning)) << first.output();
        Client second = start({"debug"}, {ownLock(kNameless)}, VRTG_STAND_IN, kNameless);
        EXPECT_EQ(second.finish(), 255) << second.output();
        EXPECT_EQ(second.output(), std::string(vrtg::kAlreadyRunning) + "\n");
        EXPECT_TRUE(first.waitFor("stand-in: asked to show")) << first.output();
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_EQ(vrt::test::readText(shared), "1\nvrtg\nvm\n");
    });
}

// The lock of an account without a usable home: in the account's own
// runtime folder when it has one (closed to others); otherwise under /tmp,
// where a file another account put at the name first is not taken.
TEST(Vrtg, ALockWithoutAHomeAnotherAccountCannotTakeFirst)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/run"}, [] {
        constexpr uid_t kHomeless = 4712; // no account entry, so no home
        const std::string shared = "/tmp/vrtg-" + std::to_string(kHomeless) + ".pid";
        const std::string runtime = "/run/user/" + std::to_string(kHomeless);
        std::ofstream(shared) << "1\nvrtg\nvm\n";
        ASSERT_EQ(chown(shared.c_str(), kOtherUid, kOtherUid), 0);
        // The lock the account's client takes, and whether a second one of
        // the account's then runs (it must not; where another account's
        // file holds the name, the clients find each other in /proc, as
        // OneClientOfAnAccountWhoseLockNameWasTakenFirst shows).
        const auto locks = [&](const std::string &expected) {
            return vrt::test::runAs(kHomeless, kHomeless, [&] {
                const std::string path = vrtg::InstanceLock::userLockPath();
                if (path != expected)
                    return 1;
                vrtg::InstanceLock first(path);
                if (!first.acquire())
                    return 2;
                if (first.foreign())
                    return path == shared && !first.held() ? 0 : 4;
                vrtg::InstanceLock second(path);
                return second.acquire() ? 3 : 0;
            });
        };
        EXPECT_EQ(locks(shared), 0) << "another account's file at the shared name stopped the client or was taken";
        EXPECT_EQ(vrt::test::readText(shared), "1\nvrtg\nvm\n");

        ASSERT_EQ(mkdir("/run/user", 0755), 0);
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(chown(runtime.c_str(), kHomeless, kHomeless), 0);
        EXPECT_EQ(locks(runtime + "/.vrtg.pid"), 0);
        // Not the account's own folder, or open to others' writes: not used.
        ASSERT_EQ(chmod(runtime.c_str(), 0757), 0);
        EXPECT_EQ(locks(shared), 0);
        ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
        ASSERT_EQ(chown(runtime.c_str(), kOtherUid, kOtherUid), 0);
        EXPECT_EQ(locks(shared), 0);
    });
    EXPECT_EQ(status, 0);
}

// An account with a home, in a test's namespaces: "/home/sharer", its
// own, named in the account database seen there.
constexpr uid_t kSharer = 4715;
const std::string kSharersHome = "/home/sharer";

void makeSharer()
{
    vrt::test::overlayFile("/etc/passwd", vrt::test::readText("/etc/passwd") + "sharer:x:" + std::to_string(kSharer) +
                                              ":" + std::to_string(kSharer) + "::" + kSharersHome + ":/bin/sh\n");
    ASSERT_EQ(mkdir(kSharersHome.c_str(), 0700), 0);
    ASSERT_EQ(chown(kSharersHome.c_str(), kSharer, kSharer), 0);
}

std::string homeLockOn(const std::string &hostInName)
{
    return kSharersHome + "/.vrtg-" + hostInName + ".pid";
}

// The sharer's client on the host `host` (a uts namespace of its own) as far
// as its lock goes: the lock it takes must be at `expected`. Results of the
// child: 0 took it, 1 refused (another client of the user holds it), 2 ran
// beside a file that is not the user's (nothing held), 3 another path, 4
// the host could not be named.
enum LockResult { kTook = 0, kRefused = 1, kBeside = 2, kElsewhere = 3, kNoHost = 4 };

int lockResult(const std::string &expected, const std::function<void(int)> &whileHeld = {})
{
    const std::string path = vrtg::InstanceLock::userLockPath();
    if (path != expected) {
        std::fprintf(stderr, "lock at %s, not %s\n", path.c_str(), expected.c_str());
        return kElsewhere;
    }
    vrtg::InstanceLock lock(path);
    const int result = !lock.acquire() ? kRefused : lock.held() ? kTook : lock.foreign() ? kBeside : 5;
    if (whileHeld)
        whileHeld(result);
    return result;
}

pid_t startOnHost(const std::string &host, const std::function<int()> &body)
{
    return vrt::test::startAs(0, 0, [&] {
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(host.data(), host.size()) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(kSharer) != 0 || setuid(kSharer) != 0)
            return static_cast<int>(kNoHost);
        return body();
    });
}

// One start that ends at once, cleanly (a lock it took is given back).
int startOnce(const std::string &host, const std::string &expected)
{
    return vrt::test::finishAs(startOnHost(host, [&] { return lockResult(expected); }));
}

// A client that took its lock and runs until it is killed, with no
// clean-up.
struct RunningClient {
    RunningClient(const std::string &host, const std::string &expected)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid = startOnHost(host, [&] {
            close(ready[0]);
            return lockResult(expected, [&](int result) {
                const char told = static_cast<char>(result);
                if (write(ready[1], &told, 1) == 1 && result == kTook)
                    for (;;)
                        pause();
            });
        });
        close(ready[1]);
        char result = 1;
        took = read(ready[0], &result, 1) == 1 && result == kTook;
        close(ready[0]);
    }
    ~RunningClient() { killWithoutCleanUp(); }
    void killWithoutCleanUp()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;
    bool took = false;
};

// Where the lock of an account with a home goes, by the state of its
// runtime folder, and the lock's life there: while a client holds it a
// second start is refused; once that client died without its clean-up, the
// next start takes it.
TEST(Vrtg, TheUsersLockIsInItsRuntimeFolderElseInTheHomeByHost)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and uts namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/run", "/home"}, [] {
        ASSERT_NO_FATAL_FAILURE(makeSharer());
        const std::string runtime = "/run/user/" + std::to_string(kSharer);
        ASSERT_EQ(mkdir("/run/user", 0755), 0);
        const std::string inRuntime = runtime + "/.vrtg.pid";
        constexpr int kAbsent = -1, kLink = -2;
        const struct {
            const char *what;
            int mode;
            uid_t owner;
            std::string host, expected;
        } cases[] = {
            {"no runtime folder", kAbsent, kSharer, "alpha", homeLockOn("alpha")},
            {"no runtime folder, a host name with a space and a slash", kAbsent, kSharer, "a b/c",
             homeLockOn("a%20b%2Fc")},
            {"the user's runtime folder", 0700, kSharer, "alpha", inRuntime},
            {"the user's runtime folder, readable by all", 0755, kSharer, "beta", inRuntime},
            {"a runtime folder its group can write", 0770, kSharer, "alpha", homeLockOn("alpha")},
            {"a runtime folder all can write", 01777, kSharer, "alpha", homeLockOn("alpha")},
            {"another account's runtime folder", 0700, kOtherUid, "alpha", homeLockOn("alpha")},
            {"a link to a folder of the user's", kLink, kSharer, "alpha", homeLockOn("alpha")},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            std::filesystem::remove_all(runtime);
            std::filesystem::remove_all("/run/elsewhere");
            if (c.mode != kAbsent) {
                const std::string folder = c.mode == kLink ? "/run/elsewhere" : runtime;
                ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                ASSERT_EQ(chmod(folder.c_str(), c.mode == kLink ? 0700 : static_cast<mode_t>(c.mode)), 0);
                ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
                if (c.mode == kLink) {
                    ASSERT_EQ(symlink(folder.c_str(), runtime.c_str()), 0);
                }
            }

            RunningClient first(c.host, c.expected);
            ASSERT_TRUE(first.took);
            EXPECT_EQ(startOnce(c.host, c.expected), kRefused);
            EXPECT_TRUE(exists(c.expected));
            first.killWithoutCleanUp();
            ASSERT_TRUE(exists(c.expected)) << "the dead client's lock is gone";
            EXPECT_EQ(startOnce(c.host, c.expected), kTook);
            EXPECT_FALSE(exists(c.expected)) << "the clean end left its lock";
        }
    });
    EXPECT_EQ(status, 0);
}

// A home shared between machines (two host names on one kernel here: each
// client in a uts namespace of its own, with no runtime folder). Each host
// keeps its own lock there: a client on one host neither stops nor is
// stopped by the other's, live or dead; a dead client's lock is taken by
// the next start on its host; another account's file at a lock's name
// stops nobody and is left as it is.
TEST(Vrtg, AHomeSharedBetweenTwoHostNames)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and uts namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/run", "/home"}, [] {
        ASSERT_NO_FATAL_FAILURE(makeSharer());
        const std::string alpha = homeLockOn("alpha"), beta = homeLockOn("beta");

        RunningClient onAlpha("alpha", alpha);
        ASSERT_TRUE(onAlpha.took);
        const std::string alphasLock = vrt::test::readText(alpha);
        EXPECT_EQ(alphasLock.substr(0, alphasLock.find('\n')), std::to_string(onAlpha.pid));
        // Beside a client on the other host, each host has one.
        {
            RunningClient onBeta("beta", beta);
            EXPECT_TRUE(onBeta.took);
            EXPECT_EQ(startOnce("alpha", alpha), kRefused);
            EXPECT_EQ(startOnce("beta", beta), kRefused);
            // Ended there without its clean-up: its lock is left, and
            // stops no one here.
        }
        ASSERT_TRUE(exists(beta));
        EXPECT_EQ(startOnce("alpha", alpha), kRefused);
        EXPECT_EQ(vrt::test::readText(alpha), alphasLock);

        // Ended here without its clean-up: the next start on each host
        // takes the lock its dead client left.
        onAlpha.killWithoutCleanUp();
        ASSERT_TRUE(exists(alpha));
        EXPECT_EQ(startOnce("alpha", alpha), kTook);
        EXPECT_EQ(startOnce("beta", beta), kTook);
        EXPECT_FALSE(exists(alpha));
        EXPECT_FALSE(exists(beta));

        // Another account's file at a host's name: neither taken nor
        // removed, and no client kept from starting.
        const std::string planted = "1\nvrtg\nalpha\n";
        std::ofstream(alpha) << planted;
        ASSERT_EQ(chown(alpha.c_str(), kOtherUid, kOtherUid), 0);
        EXPECT_EQ(startOnce("alpha", alpha), kBeside);
        EXPECT_EQ(startOnce("beta", beta), kTook);
        EXPECT_EQ(vrt::test::readText(alpha), planted);
    });
    EXPECT_EQ(status, 0);
}

// A client of the user that runs on this machine with its own lock where a
// later start does not look (it started before the runtime folder came, or
// under another host name): the machine's shared lock, which it holds,
// keeps the second from starting and asks it to show its window.
TEST(Vrtg, AClientOfTheUserWithItsLockElsewhereKeepsASecondFromStarting)
{
    withService("0", [] {
        Client first = start({"debug"}, {"VRTG_TEST_USER_LOCK=/tmp/vrtg-user-before.pid"});
        ASSERT_TRUE(first.waitFor(kRunning)) << first.output();
        Client second = start({"debug"});
        EXPECT_EQ(second.finish(), 255) << second.output();
        EXPECT_EQ(second.output(), std::string(vrtg::kAlreadyRunning) + "\n");
        EXPECT_FALSE(exists("/tmp/vrtg-user.pid")) << "the refused client kept its own lock";
        EXPECT_TRUE(first.waitFor("stand-in: asked to show")) << first.output();
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_FALSE(exists(vrtg::kLockFile));
    });
}

// The name the TLS service reaches the client by, taken first (by another
// user's client, or any process): the client runs without the TLS
// service's questions and says so.
TEST(Vrtg, TheTlsServicesNameTakenFirstIsNotFatal)
{
    withService("0", [] {
        vrt::test::DatagramPeer squatter("/tmp/vrtguicmdm.soc");
        runsSaying("The TLS service cannot reach this client");
    });
}

// A VPN service that takes the integrity check and the statistics requests
// and never answers: the window comes up all the same (the check's answer
// would come later), and SIGTERM ends the client through its ordinary end
// far within the service's time-outs (9 tries of 10 s, then 300 s).
TEST(Vrtg, AStalledServiceHoldsNeitherTheWindowNorTheEnd)
{
    withScriptedService(
        [](vrt::test::DatagramPeer &service) {
            service.script(23, {});
            service.script(3, {});
        },
        [](vrt::test::DatagramPeer &) {
            Client client = start({"debug"});
            ASSERT_TRUE(client.waitFor(kRunning, 60)) << client.output();
            EXPECT_NE(client.output().find("stand-in: main view up"), std::string::npos) << client.output();
            kill(client.pid, SIGTERM);
            EXPECT_EQ(client.finish(), 15) << client.output();
            EXPECT_NE(client.output().find("Varmonde VQR GUI Client terminated on signal 15"), std::string::npos)
                << client.output();
            EXPECT_FALSE(exists(vrtg::kLockFile));
        });
}

#ifdef VRTG_WINDOW_SHOTS
// The client's own window (the clicking client) while the VPN service takes
// the integrity check and the statistics requests and never answers: the
// window is up, and each click on a page shows that page in a fresh frame
// (click to repaint), within bounds far under the service's time-outs.
TEST(Vrtg, TheWindowAnswersClicksWhileTheServiceStalls)
{
    withScriptedService(
        [](vrt::test::DatagramPeer &service) {
            service.script(23, {});
            service.script(3, {});
        },
        [](vrt::test::DatagramPeer &service) {
            std::filesystem::create_directories(VRTG_SCREENSHOT_DIR);
            Client client = start({VRTG_SCREENSHOT_DIR, "responsive"}, {}, VRTG_WINDOW_SHOTS);
            EXPECT_EQ(client.finish(), 0) << client.output();
            EXPECT_NE(client.output().find("pages follow the clicks"), std::string::npos) << client.output();
            bool statistics = false;
            for (const auto &f : service.frames())
                statistics = statistics || f.code == 3;
            EXPECT_TRUE(statistics);
        });
}

// A root certificate import from the client's own window while the
// configuration service takes the command and never answers: the window
// shows the wait and answers clicks on the certificate tabs in fresh frames,
// and the window gives up with the time-out's text (the program's bound is
// shortened to 10 s; the service's own is 300 s).
TEST(Vrtg, ARootImportTheServiceNeverAnswersLeavesTheWindowAlive)
{
    const std::string pki = vrt::test::certModelPki();
    if (pki.empty())
        GTEST_SKIP() << "openssl without GOST";
    const vrt::test::Bytes root = vrt::test::readFile(pki + "/root.pem");
    ASSERT_FALSE(root.empty());
    withScriptedService(
        [](vrt::test::DatagramPeer &service) {
            service.script(23, {{0, ""}, {66, "0"}});
            service.script(3, {{0, ""}});
        },
        [&](vrt::test::DatagramPeer &) {
            vrt::test::DatagramPeer config(vrt::settings::kVpnConfigSocket);
            config.script(CFG_ADD_ROOT_CERT, {});
            const std::string file = rootHome() + "/root.cer";
            vrt::test::writeFile(file, root);
            std::filesystem::create_directories(VRTG_SCREENSHOT_DIR);
            Client client = start({VRTG_SCREENSHOT_DIR, "stalled-import", file}, {}, VRTG_WINDOW_SHOTS);
            EXPECT_EQ(client.finish(), 0) << client.output();
            EXPECT_NE(client.output().find("the tabs follow the clicks while the import waits"), std::string::npos)
                << client.output();
            ASSERT_TRUE(config.waitForFrames(1));
            EXPECT_EQ(config.frames()[0].code, CFG_ADD_ROOT_CERT);
        });
}
#endif

// The check's answer comes after the window: a failure puts the attention
// window in the main window's place, without the tray.
TEST(Vrtg, AFailureAnsweredLateReplacesTheWindow)
{
    withScriptedService(
        [](vrt::test::DatagramPeer &service) {
            service.script(23, {});
            service.script(3, {{0, ""}});
        },
        [](vrt::test::DatagramPeer &service) {
            Client client = start({"debug"});
            ASSERT_TRUE(client.waitFor(kRunning, 60)) << client.output();
            EXPECT_EQ(client.output().find("attention view up"), std::string::npos);
            // The next try (every 10 s) is answered.
            service.script(23, {{0, ""}, {66, "1032"}});
            ASSERT_TRUE(client.waitFor("stand-in: attention view up, tray undefined", 60)) << client.output();
            EXPECT_EQ(client.finish(), 0) << client.output();
            EXPECT_FALSE(exists(vrtg::kLockFile));
        });
}

TEST(Vrtg, MissingMainViewEndsTheStart)
{
    withService("0", [] {
        Client client = start({"debug"}, {"VRTG_TEST_MAIN_VIEW=file:///nonexistent/main.qml"});
        EXPECT_EQ(client.finish(), 255) << client.output();
        EXPECT_NE(client.output().find("Cannot load application main view"), std::string::npos) << client.output();
        EXPECT_EQ(client.output().find("Varmonde VQR GUI Client terminated"), std::string::npos);
    });
}

} // namespace
