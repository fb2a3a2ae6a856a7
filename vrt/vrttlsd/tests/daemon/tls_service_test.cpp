// The TLS service's process as users and init scripts meet it, in the
// daemons' sandbox as root: the command line, the pid file, daemonising,
// the signals, the integrity gate and the shut-down, around
// a fake engine (the program fake_tls_service).
#include "fake_engine.h"

#include "ipc/unix_socket.h"
#include "datagram_peer.h"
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tls_service_test {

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

// How many of `pid`'s threads do not block SIGTERM, as the kernel says.
int threadsTakingSigterm(pid_t pid)
{
    int taking = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 && !((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1))
                ++taking;
    }
    return taking;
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
                  // The daemon, a forked child, holds the stop signals for
                  // its signal thread alone.
                  EXPECT_EQ(threadsTakingSigterm(daemon), 1);

                  EXPECT_EQ(runService({}, "/tmp/second"), 255);
                  const std::string second = readText("/tmp/second");
                  EXPECT_NE(second.find("Detected lock file /var/run/vrttlsd.pid owned by the process " +
                                        std::to_string(daemon)),
                            std::string::npos)
                      << second;
                  EXPECT_NE(second.find("Failed to become daemon process\n"), std::string::npos) << second;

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

// A pid file that no running service holds (a killed service's, or one
// with any text at all) names nobody: "stop" signals no one, whatever
// process the file names now, and a start takes the file over and logs it.
TEST_F(TlsService, StalePidFilesSignalNobodyAndAreReplaced)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  // A live process that is no service: its pid in the file.
                  const pid_t bystander = fork();
                  if (bystander == 0) {
                      pause();
                      _exit(0);
                  }
                  const std::string named = std::to_string(bystander) + "\n";
                  for (const std::string &text : {std::string(), std::string("abc"), std::string("1\n"), named}) {
                      std::ofstream(kPidFile) << text;
                      unlink("/tmp/out");
                      EXPECT_EQ(runService({"stop"}), 255) << text;
                      EXPECT_EQ(readText("/tmp/out"),
                                std::string("The lock file ") + kPidFile + " is stale: the service is not running\n")
                          << text;
                  }
                  EXPECT_EQ(waitpid(bystander, nullptr, WNOHANG), 0) << "the stop signalled a bystander";

                  // The start replaces the file and logs it.
                  ASSERT_EQ(runService({}), 0) << readText("/tmp/out");
                  pid_t daemon = daemonPid();
                  ASSERT_GT(daemon, 1);
                  EXPECT_EQ(readText(kPidFile), std::to_string(daemon) + "\n");
                  EXPECT_TRUE(vrt::test::waitForFileText(
                      kLogFile, "Replaced the stale lock file /var/run/vrttlsd.pid of process " +
                                    std::to_string(bystander) + ", which no longer runs"));

                  // Killed without a stop: its file stays, unlocked, and the
                  // next start takes it over.
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                  kill(daemon, SIGKILL);
                  EXPECT_EQ(exitStatus(daemon), 128 + SIGKILL);
                  ASSERT_TRUE(exists(kPidFile));
                  unlink("/tmp/out");
                  EXPECT_EQ(runService({"stop"}), 255);
                  ASSERT_EQ(runService({}), 0) << readText("/tmp/out");
                  const pid_t next = daemonPid();
                  ASSERT_TRUE(next != daemon && next > 1);
                  EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "of process " + std::to_string(daemon) +
                                                                       ", which no longer runs"));
                  EXPECT_EQ(runService({"stop"}), 0);
                  EXPECT_EQ(exitStatus(next), 0);
                  EXPECT_FALSE(exists(kPidFile));

                  kill(bystander, SIGKILL);
                  exitStatus(bystander);
              }),
              0);
}

// The pid file is no regular file of root's: the start refuses it.
TEST_F(TlsService, APidFileThatIsALinkOrAFifoIsRefused)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  std::ofstream("/tmp/victim") << "keep";
                  for (int kind = 0; kind < 2; ++kind) {
                      unlink(kPidFile);
                      if (kind == 0)
                          ASSERT_EQ(symlink("/tmp/victim", kPidFile), 0);
                      else
                          ASSERT_EQ(mkfifo(kPidFile, 0644), 0);
                      unlink("/tmp/out");
                      EXPECT_EQ(runService({}), 255) << kind;
                      EXPECT_NE(readText("/tmp/out").find("Failed to open lockfile"), std::string::npos) << kind;
                      EXPECT_FALSE(exists(kStarted));
                  }
                  EXPECT_EQ(readText("/tmp/victim"), "keep");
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

// A system log that does not read (its reader stopped, its queue full)
// holds no stop: SIGTERM sets the stop before anything is logged, and no
// line waits on the log. Every thread of the service has its priority,
// raised before the first thread started.
TEST_F(TlsService, ASigtermStopsWhileTheSystemLogDoesNotRead)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &sandbox) {
                  prepare();
                  ASSERT_EQ(runService({}), 0);
                  pid_t daemon = daemonPid();
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                  // A sanitizer's own thread is made before the program runs.
                  if (!vrt::test::underThreadSanitizer()) {
                      for (int nice : vrt::test::threadNiceValues(daemon))
                          EXPECT_EQ(nice, -8);
                  }
                  ASSERT_NO_FATAL_FAILURE(sandbox.pauseSyslog());
                  kill(daemon, SIGTERM);
                  EXPECT_EQ(exitStatus(daemon), 0) << readText(kLogFile);
                  sandbox.resumeSyslog();
                  EXPECT_FALSE(exists(kPidFile));
                  EXPECT_TRUE(exists(kStopped));
                  EXPECT_NE(readText(kLogFile).find("Signal 15 received, terminating"), std::string::npos)
                      << readText(kLogFile);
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

// A start that fails after daemonising: the starter waits for the daemon's
// word and ends with its reason and status 1; no pid file stays behind.
TEST_F(TlsService, TheStarterReportsAFailedStart)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  const pid_t starter = startService({}, "/tmp/out", 1902);
                  EXPECT_EQ(exitStatus(starter), 1);
                  EXPECT_NE(readText("/tmp/out").find(
                                "The service failed to start: Failed to start tls daemon, integrity check failed."),
                            std::string::npos)
                      << readText("/tmp/out");
                  // The daemon, orphaned to the test, ends too.
                  EXPECT_EQ(exitStatus(-1), 0);
                  EXPECT_FALSE(exists(kPidFile));
              }),
              0);
}

// Another user who holds the log server's name keeps no service from
// starting: the starter and the log say that the service waits for the
// name and whose socket holds it, and the server takes the name once it is
// free.
TEST_F(TlsService, ATakenLogNameIsAwaited)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  auto squatter = std::make_unique<vrt::test::UserPeer>(65534, 65534, "/tmp/vrttlslogm.soc");
                  squatter->frames(); // binds the name
                  ASSERT_TRUE(squatter->running());
                  ASSERT_EQ(runService({}), 0) << readText("/tmp/out");
                  EXPECT_NE(readText("/tmp/out").find("The service waits for its socket name /tmp/vrttlslogm.soc, "
                                                      "which the socket of uid 65534"),
                            std::string::npos)
                      << readText("/tmp/out");
                  pid_t daemon = daemonPid();
                  ASSERT_TRUE(waitUntil([] { return exists(kStarted); }));
                  EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "The socket name /tmp/vrttlslogm.soc is held by "
                                                                   "the socket of uid 65534"));
                  squatter.reset();
                  EXPECT_TRUE(
                      vrt::test::waitForFileText(kLogFile, "The socket name /tmp/vrttlslogm.soc is free again"));
                  EXPECT_EQ(runService({"stop"}), 0);
                  EXPECT_EQ(exitStatus(daemon), 0);
                  EXPECT_FALSE(exists(kPidFile));
              }),
              0);
}

} // namespace

} // namespace tls_service_test
