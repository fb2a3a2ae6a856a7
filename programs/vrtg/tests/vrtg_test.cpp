// The client's start-up, lock, signals and logging, with the program built
// with stand-in windows (stand_in_main.cpp): as root inside mount and network
// namespaces of the test's own, with fresh /tmp, /dev/shm, settings and log
// folders, an X server started there and a scripted VPN service on the
// command socket that answers the integrity check.
#include "GuiClient.h"
#include "InstanceLock.h"
#include "client_runner.h"

#include "datagram_peer.h"
#include "sandbox.h"
#include "test_util.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

using vrtg::test::Client;
using vrtg::test::rootHome;
using vrtg::test::start;

constexpr uid_t kOtherUid = 4711;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The client in the test's namespaces, against a VPN service whose
// integrity check answers `integrity`.
void withService(const std::string &integrity, const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and network namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/dev/shm", "/etc/vrt", "/var/log", rootHome()}, [&] {
        vrt::test::XvfbServer x;
        ASSERT_TRUE(x.ready()) << x.output();
        vrt::test::DatagramPeer service("/tmp/vrtcmdm.soc");
        service.script(23, {{0, ""}, {66, integrity}});
        // The controller's worker asks for statistics all along: no tunnel.
        service.script(3, {{0, ""}});
        body();
    });
    EXPECT_EQ(status, 0);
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
        // The command semaphore, taken by another client: not this one's to give back.
        sem_t *semaphore = sem_open("vrt_sem", O_CREAT, 0666, 1);
        ASSERT_NE(semaphore, SEM_FAILED);
        ASSERT_EQ(sem_wait(semaphore), 0);

        Client client = start({"--debug"});
        ASSERT_TRUE(client.waitFor(kRunning)) << client.output();
        kill(client.pid, SIGTERM);
        EXPECT_EQ(client.finish(), 15) << client.output();
        EXPECT_NE(client.output().find("Varmonde VQR GUI Client terminated on signal 15"), std::string::npos)
            << client.output();
        EXPECT_FALSE(exists(vrtg::kLockFile));
        int value = -1;
        sem_getvalue(semaphore, &value);
        EXPECT_EQ(value, 0);
        sem_close(semaphore);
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

        // Another user's lock naming that user's process: nothing is sent
        // and nothing removed.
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
        std::ofstream(vrtg::kLockFile) << sleeper.pid << "\nvrtg\nvm\n";
        ASSERT_EQ(chown(vrtg::kLockFile, kOtherUid, kOtherUid), 0);
        Client refused = start({});
        EXPECT_EQ(refused.finish(), 255);
        EXPECT_EQ(refused.output(), std::string(vrtg::kAlreadyRunning) + "\n");
        EXPECT_TRUE(exists(vrtg::kLockFile));
        EXPECT_TRUE(sleeper.running());

        // A link planted in its place is never followed nor removed.
        unlink(vrtg::kLockFile);
        ASSERT_EQ(symlink("/etc/vrt/target", vrtg::kLockFile), 0);
        refused = start({});
        EXPECT_EQ(refused.finish(), 255);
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
