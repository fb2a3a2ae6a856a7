// The TLS service's process as users and init scripts meet it, in the
// daemons' sandbox as root: the command line, the pid file, daemonising,
// the signals, the integrity gate and the shut-down, around
// a fake engine (the program fake_tls_service).
#include "fake_engine.h"

#include "ipc/unix_socket.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kPidFile[] = "/var/run/vrttlsd.pid";
constexpr char kLogFile[] = "/var/log/vrttls.log";
using fake_engine::kStarted;
using fake_engine::kStopped;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool waitUntil(const std::function<bool()> &done, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The service in a child of the test, its standard output in `outFile`.
// The test is the subreaper, so the daemon that the child forks off is
// reaped here too.
pid_t startService(const std::vector<std::string> &args, const std::string &outFile, int integrity = 0)
{
    std::vector<std::string> argv = {"vrttlsd"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vrt::test::spawnProgram(FAKE_TLS_SERVICE, argv,
                                   {std::string(fake_engine::kIntegrityVariable) + "=" + std::to_string(integrity)},
                                   outFile);
}

using vrt::test::readText;

// A service that hangs is killed after a generous wait and gives -1.
int exitStatus(pid_t pid)
{
    return vrt::test::childExitStatus(pid);
}

// Runs the service to its end and gives its exit status.
int runService(const std::vector<std::string> &args, const std::string &outFile = "/tmp/out")
{
    return exitStatus(startService(args, outFile));
}

pid_t daemonPid()
{
    pid_t pid = 0;
    waitUntil([&] {
        std::string text = readText(kPidFile);
        pid = text.empty() || text.back() != '\n' ? 0 : std::stoi(text);
        return pid > 0;
    });
    return pid;
}

// What every sandboxed case starts from: the key folder, and the test as
// subreaper of the daemons.
void prepare()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    mkdir("/etc/vrt/key", 0755);
}

class TlsService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_F(TlsService, AnUnknownArgumentPrintsTheUsage)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  EXPECT_EQ(runService({"debug", "foo"}), 1);
                  EXPECT_EQ(readText("/tmp/out"), "Usage: vrttlsd [stop|debug]\n");
                  EXPECT_FALSE(exists(kStarted));
              }),
              0);
}

TEST_F(TlsService, DaemonStartsOnceAndStopsOnTheStopCommand)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  EXPECT_EQ(runService({"stop"}), 255);
                  EXPECT_EQ(readText("/tmp/out"), "Lock file not found. May be the service is not running?\n");

                  EXPECT_EQ(runService({}), 0); // the parent of the daemon
                  pid_t daemon = daemonPid();
                  ASSERT_GT(daemon, 1);
                  EXPECT_EQ(readText(kPidFile), std::to_string(daemon) + "\n");
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));

                  EXPECT_EQ(runService({}, "/tmp/second"), 255);
                  EXPECT_EQ(readText("/tmp/second"), "Failed to become daemon process\n");

                  // "stop" runs as soon as it is reached, before "foo" is judged.
                  EXPECT_EQ(runService({"debug", "stop", "foo"}), 0);
                  EXPECT_TRUE(waitUntil([] { return !exists(kPidFile); }));
                  EXPECT_EQ(exitStatus(daemon), 0);
                  EXPECT_TRUE(exists(kStopped));
                  std::string log = readText(kLogFile);
                  EXPECT_NE(log.find("VQR Client TLS Service is starting, version: "), std::string::npos) << log;
                  EXPECT_NE(log.find("Signal 10 received, terminating"), std::string::npos) << log;
                  EXPECT_NE(log.find("Current locale: "), std::string::npos) << log;
                  EXPECT_NE(log.find("VQR Client TLS Service stopped"), std::string::npos) << log;
                  // Normal mode: no debug record of either kind.
                  EXPECT_EQ(log.find("engine library debug"), std::string::npos) << log;
                  EXPECT_EQ(log.find("engine own debug"), std::string::npos) << log;
              }),
              0);
}

TEST_F(TlsService, DebugModeStaysInTheForegroundAndLogsDebug)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  pid_t service = startService({"debug", "debug"}, "/tmp/out");
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                  EXPECT_FALSE(exists(kPidFile));
                  kill(service, SIGINT);
                  EXPECT_EQ(exitStatus(service), 0);
                  std::string log = readText(kLogFile);
                  EXPECT_NE(log.find("engine library debug"), std::string::npos) << log;
                  EXPECT_NE(log.find("engine own debug"), std::string::npos) << log;
              }),
              0);
}

// The pid file texts that name no process: the start fails, the file stays
// (it is not this process's), and "stop" signals nobody.
TEST_F(TlsService, BadPidFilesBlockAndSignalNobody)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  for (const char *text : {"", "0", "-1", "abc", "1\n", "99999999999"}) {
                      std::ofstream(kPidFile) << text;
                      unlink("/tmp/out");
                      EXPECT_EQ(runService({"stop"}), 255) << text;
                      EXPECT_EQ(readText("/tmp/out"), "Failed to read lock file\n") << text;
                      unlink("/tmp/out");
                      EXPECT_EQ(runService({}), 255) << text;
                      EXPECT_EQ(readText("/tmp/out"), "Failed to become daemon process\n") << text;
                      EXPECT_EQ(readText(kPidFile), text);
                  }
                  // A crashed instance's file names a dead process: still blocks.
                  pid_t dead = fork();
                  if (dead == 0)
                      _exit(0);
                  exitStatus(dead);
                  std::ofstream(kPidFile) << dead << "\n";
                  EXPECT_EQ(runService({}), 255);
                  EXPECT_TRUE(exists(kPidFile));
                  EXPECT_FALSE(exists(kStarted));
              }),
              0);
}

// SIGTERM (init's stop, a shut-down of the machine) stops the service as
// the stop command does: the engine is stopped on the main thread, the pid
// file goes, the exit is clean.
TEST_F(TlsService, SigtermStopsInOrderAsTheStopCommand)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  ASSERT_EQ(runService({}), 0);
                  pid_t daemon = daemonPid();
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                  kill(daemon, SIGTERM);
                  EXPECT_EQ(exitStatus(daemon), 0) << readText(kLogFile);
                  EXPECT_FALSE(exists(kPidFile));
                  EXPECT_TRUE(exists(kStopped));
                  const std::string log = readText(kLogFile);
                  const size_t signal = log.find("Signal 15 received, terminating");
                  ASSERT_NE(signal, std::string::npos) << log;
                  EXPECT_NE(log.find("VQR Client TLS Service stopped", signal), std::string::npos) << log;
              }),
              0);
}

TEST_F(TlsService, Sigusr2DumpsTheRulesAndOtherStopsEndInOrder)
{
    for (int stop : {SIGINT, SIGHUP}) {
        ASSERT_EQ(vrt::test::runSandboxed([stop](vrt::test::Sandbox &) {
                      prepare();
                      ASSERT_EQ(runService({}), 0);
                      pid_t daemon = daemonPid();
                      ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                      kill(daemon, SIGUSR2);
                      EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "netfilter rules: *filter"));
                      EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "Signal 12 received"));
                      EXPECT_TRUE(exists(kPidFile));
                      kill(daemon, stop);
                      EXPECT_EQ(exitStatus(daemon), 0);
                      EXPECT_FALSE(exists(kPidFile));
                      EXPECT_TRUE(exists(kStopped));
                      EXPECT_TRUE(vrt::test::waitForFileText(
                          kLogFile, "Signal " + std::to_string(stop) + " received, terminating", 0));
                  }),
                  0)
            << stop;
    }
}

// The service opens no named semaphore: another account could open and
// hold one. A name another account made before the start is left alone and
// keeps nothing from starting.
TEST_F(TlsService, StartsWithoutANamedSemaphore)
{
    for (const bool madeByAnother : {false, true}) {
        ASSERT_EQ(vrt::test::runSandboxed([madeByAnother](vrt::test::Sandbox &) {
                      prepare();
                      if (madeByAnother) {
                          sem_t *sem = sem_open("vrt_tls_sem", O_CREAT, 0666, 0);
                          ASSERT_NE(sem, SEM_FAILED);
                          sem_close(sem);
                      }
                      pid_t service = startService({"debug"}, "/tmp/out");
                      ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                      EXPECT_EQ(exists("/dev/shm/sem.vrt_tls_sem"), madeByAnother);
                      kill(service, SIGINT);
                      EXPECT_EQ(exitStatus(service), 0);
                  }),
                  0)
            << madeByAnother;
    }
}

TEST_F(TlsService, AFailedIntegrityCheckStopsAfterTheEngineStarted)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &sandbox) {
                  prepare();
                  pid_t service = startService({"debug"}, "/tmp/out", 1902);
                  EXPECT_EQ(exitStatus(service), 0);
                  EXPECT_TRUE(exists(kStarted));
                  EXPECT_TRUE(exists(kStopped));
                  EXPECT_TRUE(sandbox.waitForSyslog("Failed to start tls daemon, integrity check failed."));
              }),
              0);
}

// A start that fails after daemonising leaves no pid file of its own and
// says so in its exit status: here the log server's name is taken.
TEST_F(TlsService, AFailedStartRemovesItsPidFile)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &sandbox) {
                  prepare();
                  UnixSocket squatter("/tmp/vrttlslogm.soc");
                  ASSERT_EQ(runService({}), 0);
                  // The daemon, orphaned to the test, ends at once.
                  EXPECT_EQ(exitStatus(-1), 1);
                  EXPECT_FALSE(exists(kPidFile));
                  EXPECT_FALSE(exists(kStarted));
                  EXPECT_TRUE(sandbox.waitForSyslog("failed to bind socket to /tmp/vrttlslogm.soc"));
                  // The next start is not blocked.
                  squatter.shutdown();
                  ASSERT_EQ(runService({}), 0);
                  pid_t daemon = daemonPid();
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                  kill(daemon, SIGINT);
                  EXPECT_EQ(exitStatus(daemon), 0);
              }),
              0);
}

} // namespace
