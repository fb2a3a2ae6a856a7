// The VPN service's process as init scripts and the other daemons meet it,
// in the daemons' sandbox as root with an account database of the test's
// own: key folders, the start order, the signals, the command socket and
// the integrity answer, around a fake connection control and integrity
// check (the program fake_vpn_service).
#include "datagram_peer.h"
#include "fake_vpn.h"
#include "hui/codes.h"
#include "sandbox.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vpn_service_test {

namespace {

using vrt::test::waitUntil;
using vrt::test::DatagramPeer;

constexpr char kPidFile[] = "/var/run/vrtd.pid";
constexpr char kLogFile[] = "/var/log/vrt.log";
using fake_vpn::kIntegrityResult;
using fake_vpn::kReleased;
constexpr char kStartLine[] = "Varmonde Terminal Service is starting";
constexpr char kStopLine[] = "Varmonde Terminal Service is stopping";

const char kAccounts[] = "root:x:0:0:root:/root:/bin/sh\n"
                         "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
                         "a:x:1000:1000::/home/a:/bin/sh\n"
                         "b:x:1001:1001::/home/b:/bin/sh\n";

using vrt::test::readText;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// What the service programs run with: the real service's environment.
std::vector<std::string> serviceEnvironment()
{
    return vrt::test::VrtdSandbox::serviceEnvironment();
}

// The service in a child of the test, its standard output in `outFile`.
// The test is the subreaper, so a daemon forked off is reaped here too.
// `failFolder` is a key folder whose registration fails.
pid_t startService(const std::vector<std::string> &args, const std::string &outFile,
                   const std::string &failFolder = {})
{
    std::vector<std::string> argv = {"vrtd"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = serviceEnvironment();
    if (!failFolder.empty())
        environment.push_back(std::string(fake_vpn::kFailFolderVariable) + "=" + failFolder);
    return vrt::test::spawnProgram(FAKE_VPN_SERVICE, argv, environment, outFile);
}

// A service that hangs is killed after a generous wait and gives -1.
int exitStatus(pid_t pid)
{
    return vrt::test::childExitStatus(pid);
}

void prepare()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    vrt::test::overlayFile("/etc/passwd", kAccounts);
}

bool started()
{
    return readText(kLogFile).find(kStartLine) != std::string::npos;
}

class VpnService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_F(VpnService, StartsAfterTheCheckAndTheKeyFoldersAndAnswersItsSocket)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  pid_t service = startService({"debug"}, "/tmp/out");
                  ASSERT_TRUE(waitUntil(started, 60)) << readText("/tmp/out") << readText(kLogFile);
                  std::string log = readText(kLogFile);
                  const size_t check = log.find("test integrity check");
                  const size_t a = log.find("key folder /home/a/.vqr");
                  const size_t b = log.find("key folder /home/b/.vqr");
                  const size_t start = log.find(kStartLine);
                  EXPECT_LT(check, a) << log;
                  EXPECT_LT(a, start) << log;
                  EXPECT_LT(b, start) << log;
                  EXPECT_EQ(count(log, "key folder "), 2u) << "root's and daemon's homes get none: " << log;
                  EXPECT_EQ(log.find("/root/.vqr"), std::string::npos);

                  // The command socket answers once the start line is out.
                  DatagramPeer gui;
                  ASSERT_TRUE(gui.send("/tmp/vrtcmdm.soc", COMMAND_STATS_TYPE));
                  ASSERT_TRUE(gui.waitForFrames(1));
                  EXPECT_EQ(gui.frames()[0].code, REPLY_FINISH_TYPE);
                  EXPECT_EQ(gui.frames()[0].payload, std::string(4, '\0'));

                  // SIGUSR2 checks again; a broken installation blocks the
                  // service, and the TLS service learns it.
                  std::ofstream(kIntegrityResult) << 1032;
                  kill(service, SIGUSR2);
                  ASSERT_TRUE(vrt::test::waitForFileText(kLogFile, "Signal 12 received", 60));
                  ASSERT_TRUE(waitUntil([] { return count(readText(kLogFile), "test integrity check") == 2; }, 60));
                  DatagramPeer tls("/tmp/vrttlscmdm.soc");
                  ASSERT_TRUE(tls.send("/tmp/vrtcmdm.soc", REPLY_NEED_INTEGRITY_STATUS));
                  // The check's own broadcast (its result, 1032) may reach
                  // the new client first; the answer carries the block error.
                  EXPECT_TRUE(waitUntil([&] {
                      for (const vrt::test::PeerFrame &f : tls.frames())
                          if (f.code == REPLY_FINISH_CHECK_CHECKSUMS && f.payload == "-1032")
                              return true;
                      return false;
                  }));

                  kill(service, SIGTERM);
                  EXPECT_EQ(exitStatus(service), 0);
                  log = readText(kLogFile);
                  EXPECT_NE(log.find("Signal 15 received"), std::string::npos) << log;
                  EXPECT_EQ(count(log, kStopLine), 1u) << log;
              }),
              0);
}

TEST_F(VpnService, DaemonStopsInOrderOnTheStopCommand)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  EXPECT_EQ(exitStatus(startService({"debug", "foo"}, "/tmp/usage")), 1);
                  EXPECT_EQ(readText("/tmp/usage"), "Usage: vrtd [stop|debug]\n");

                  EXPECT_EQ(exitStatus(startService({}, "/tmp/out")), 0); // the parent of the daemon
                  ASSERT_TRUE(waitUntil(started, 60)) << readText(kLogFile);
                  std::string text = readText(kPidFile);
                  ASSERT_FALSE(text.empty());
                  pid_t daemon = std::stoi(text);
                  EXPECT_EQ(exitStatus(startService({"stop"}, "/tmp/stop")), 0);
                  EXPECT_EQ(exitStatus(daemon), 0);
                  EXPECT_FALSE(exists(kPidFile));
                  EXPECT_TRUE(exists(kReleased)) << "the connection control is released by the stop";
                  std::string log = readText(kLogFile);
                  EXPECT_NE(log.find("Signal 10 received"), std::string::npos) << log;
                  EXPECT_EQ(count(log, kStopLine), 1u) << log;
              }),
              0);
}

// Every stop signal stops the service in order on its main thread, once;
// each start first undoes what a killed predecessor's tunnel left. SIGQUIT
// and SIGPWR are stops too, not crashes.
TEST_F(VpnService, EachStopSignalStopsInOrder)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  for (int signal : {SIGTERM, SIGQUIT, SIGPWR, SIGINT, SIGHUP, SIGUSR1}) {
                      SCOPED_TRACE(signal);
                      std::remove(kLogFile);
                      std::remove(kReleased);
                      std::remove(fake_vpn::kLeftovers);
                      EXPECT_EQ(exitStatus(startService({}, "/tmp/out")), 0);
                      ASSERT_TRUE(waitUntil(started, 60)) << readText(kLogFile);
                      EXPECT_EQ(readText(fake_vpn::kLeftovers), "0\n") << "undone once, before the start line";
                      const pid_t daemon = std::stoi(readText(kPidFile));
                      kill(daemon, signal);
                      EXPECT_EQ(exitStatus(daemon), 0);
                      EXPECT_FALSE(exists(kPidFile));
                      EXPECT_TRUE(exists(kReleased));
                      const std::string log = readText(kLogFile);
                      EXPECT_NE(log.find("Signal " + std::to_string(signal) + " received"), std::string::npos) << log;
                      EXPECT_EQ(count(log, kStopLine), 1u) << log;
                      EXPECT_EQ(readText(fake_vpn::kLeftovers), "0\n") << "an orderly stop leaves nothing to undo";
                  }
              }),
              0);
}

// A stop that cannot end (here the supervision step never returns) still
// undoes the tunnels' leftovers, releases the pid file and ends, with 1;
// also while an integrity check that SIGUSR2 asked for goes on (held here
// for longer than the test waits): the stop's time starts when it comes.
TEST_F(VpnService, AStopThatOverrunsStillRestoresTheNetwork)
{
    for (const bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "during a requested check" : "alone");
        ASSERT_EQ(vrt::test::runSandboxed([checking](vrt::test::Sandbox &) {
                  prepare();
                  std::vector<std::string> environment = serviceEnvironment();
                  environment.push_back(std::string(fake_vpn::kHangVariable) + "=1");
                  EXPECT_EQ(exitStatus(vrt::test::spawnProgram(FAKE_VPN_SERVICE, {"vrtd"}, environment, "/tmp/out")), 0);
                  ASSERT_TRUE(waitUntil(started, 60)) << readText(kLogFile);
                  const pid_t daemon = std::stoi(readText(kPidFile));
                  if (checking) {
                      std::ofstream(fake_vpn::kHoldCheck) << "held";
                      kill(daemon, SIGUSR2);
                      ASSERT_TRUE(waitUntil([] { return count(readText(kLogFile), "test integrity check") == 2; }, 60));
                  }
                  kill(daemon, SIGTERM);
                  EXPECT_EQ(exitStatus(daemon), 1);
                  EXPECT_FALSE(exists(kPidFile));
                  EXPECT_EQ(readText(fake_vpn::kLeftovers), "0\n1000\n");
                  const std::string log = readText(kLogFile);
                  EXPECT_NE(log.find("The stop did not end within 1 s: restoring the network and ending"),
                            std::string::npos)
                      << log;
                  EXPECT_EQ(count(log, kStopLine), 1u) << log;
              }),
              0);
    }
}

// A second start while the service runs: refused, and the terminal says
// by whom.
TEST_F(VpnService, ASecondStartNamesTheRunningService)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  EXPECT_EQ(exitStatus(startService({}, "/tmp/out")), 0);
                  ASSERT_TRUE(waitUntil(started, 60)) << readText(kLogFile);
                  const std::string pid = std::to_string(std::stoi(readText(kPidFile)));
                  EXPECT_EQ(exitStatus(startService({}, "/tmp/second")), 255);
                  const std::string said = readText("/tmp/second");
                  EXPECT_NE(said.find("\n\nError\n\nDetected lock file /var/run/vrtd.pid owned by the process " + pid +
                                      "\n\n"),
                            std::string::npos)
                      << said;
                  EXPECT_EQ(exitStatus(startService({"stop"}, "/tmp/stop")), 0);
                  EXPECT_EQ(exitStatus(std::stoi(pid)), 0);
              }),
              0);
}

// A line written by the sandbox to the test outside it, read there: "" when
// the writer ended without one.
std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

// A daemon whose start never finished (so the test never learnt its pid)
// and the program it ran end with the sandbox, and do not outlive the test.
TEST(VpnSandbox, ADaemonTheTestLeftEndsWithTheSandbox)
{
    // Close-on-exec: the programs started inside hold no write end, so once
    // the sandbox ended, a body that never wrote gives an end of file, not
    // a read that waits for ever.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                  int told[2];
                  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
                  const pid_t starter = fork();
                  if (starter == 0) {
                      // Detached as a daemon is: its parent ends at once.
                      setsid();
                      const pid_t daemon = fork();
                      if (daemon == 0) {
                          execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
                          _exit(127);
                      }
                      (void)!write(told[1], &daemon, sizeof daemon);
                      _exit(0);
                  }
                  ASSERT_GT(starter, 0);
                  close(told[1]);
                  pid_t daemon = 0;
                  const ssize_t got = read(told[0], &daemon, sizeof daemon);
                  close(told[0]);
                  waitpid(starter, nullptr, 0);
                  ASSERT_EQ(got, static_cast<ssize_t>(sizeof daemon)) << "the starter never told the daemon's pid";
                  ASSERT_GT(daemon, 0) << "the starter could not start the daemon";
                  EXPECT_EQ(kill(daemon, 0), 0) << "the daemon never ran";
                  const std::string line = vrt::test::ownPidNamespace() + "\n";
                  ASSERT_EQ(write(pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
              }),
              0);
    close(pipe[1]);
    const std::string sandbox = readLine(pipe[0]);
    close(pipe[0]);
    ASSERT_FALSE(sandbox.empty()) << "the sandbox never named its processes";
    ASSERT_NE(sandbox, vrt::test::ownPidNamespace()) << "the sandbox shares the test's processes";
    // Gone by the time the sandbox's run returns.
    EXPECT_EQ(vrt::test::processesInPidNamespace(sandbox), std::vector<pid_t>{});
}

// A test killed while its service runs (SIGKILL, as a time-out of CTest or
// `timeout` ends it) leaves nothing of the sandbox running: the real
// service and whatever else the sandbox started end with it.
TEST(VpnSandbox, AServiceEndsWithATestKilledWhileItRuns)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    std::fflush(nullptr);
    // The test process that is killed.
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(pipe[0]);
        vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
            vrt::test::VrtdSandbox vrtd;
            ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
            ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
            const std::string line = vrt::test::ownPidNamespace() + "\n";
            ASSERT_EQ(write(pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
            // Runs until it is killed.
            for (;;)
                pause();
        });
        _exit(1);
    }
    close(pipe[1]);
    const std::string sandbox = readLine(pipe[0]);
    close(pipe[0]);
    if (sandbox.empty() || sandbox == vrt::test::ownPidNamespace()) {
        kill(test, SIGKILL);
        waitpid(test, nullptr, 0);
        FAIL() << (sandbox.empty() ? "the service did not start (its messages are above)"
                                   : "the sandbox shares the test's processes");
    }
    const auto running = [&sandbox] {
        std::vector<std::string> commands;
        for (const pid_t pid : vrt::test::processesInPidNamespace(sandbox)) {
            std::string command = readText("/proc/" + std::to_string(pid) + "/comm");
            if (!command.empty() && command.back() == '\n')
                command.pop_back();
            commands.push_back(std::to_string(pid) + " " + command);
        }
        return commands;
    };
    const std::vector<std::string> before = running();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const std::string &p) { return p.size() > 5 && p.substr(p.size() - 5) == " vrtd"; }))
        << "the service does not run: " << ::testing::PrintToString(before);

    ASSERT_EQ(kill(test, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The kernel ends them once the test is gone; nobody else does.
    EXPECT_TRUE(waitUntil([&] { return running().empty(); }, 60)) << ::testing::PrintToString(running());
    for (const std::string &left : running())
        kill(static_cast<pid_t>(std::stol(left)), SIGKILL);
}

TEST_F(VpnService, AKeyFolderThatCannotBeRegisteredFailsTheStart)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  // The starter waits for the daemon's word and says why.
                  EXPECT_EQ(exitStatus(startService({}, "/tmp/out", "/home/b/.vqr")), 1);
                  EXPECT_NE(readText("/tmp/out").find("The service failed to start: "), std::string::npos)
                      << readText("/tmp/out");
                  ASSERT_TRUE(waitUntil([] { return !exists(kPidFile); }, 60)) << readText(kLogFile);
                  EXPECT_TRUE(waitUntil([] { return exists(kReleased); }, 60));
                  std::string log = readText(kLogFile);
                  EXPECT_EQ(log.find(kStartLine), std::string::npos) << log;
                  EXPECT_EQ(count(log, kStopLine), 1u) << log;
              }),
              0);
}

// The real programs in one sandbox: the VPN service with its own integrity
// check over an installation of the test's own, and the TLS service asking
// it for the integrity status as it starts.
constexpr char kTlsLogFile[] = "/var/log/vrttls.log";
constexpr char kTlsRefused[] = "Failed to start tls daemon, integrity check failed.";
constexpr char kStatusAsked[] = "received message {type 72, size 8}";

// A program the test started, killed and reaped when the test leaves early.
struct Started {
    explicit Started(pid_t pid) : pid(pid) {}
    ~Started()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int exitStatus()
    {
        const int status = vrt::test::childExitStatus(pid);
        pid = -1;
        return status;
    }
    pid_t pid;
};

// The TLS service in the foreground until it ends by itself or SIGUSR1.
pid_t startTlsService()
{
    return vrt::test::spawnProgram(VRTTLSD_PROGRAM, {"vrttlsd", "debug"}, {}, "/tmp/tls-out");
}

TEST_F(VpnService, TheTlsServiceLearnsTheIntegrityStatusFromTheRealService)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &sandbox) {
                  vrt::test::VrtdSandbox vpn;
                  ASSERT_NO_FATAL_FAILURE(vpn.installClient());
                  ASSERT_TRUE(vpn.startVrtd({"debug"})) << vpn.vrtdOutput() << vpn.log();

                  // An intact installation: the answer is 0, the TLS service
                  // gets past its integrity gate to the engine, and runs
                  // until it is stopped.
                  {
                      Started tls(startTlsService());
                      ASSERT_TRUE(vrt::test::waitForFileText(kTlsLogFile, "Waiting for frontend to start", 60))
                          << readText(kTlsLogFile);
                      EXPECT_EQ(count(readText(kLogFile), kStatusAsked), 1u) << readText(kLogFile);
                      kill(tls.pid, SIGUSR1);
                      EXPECT_EQ(tls.exitStatus(), 0) << readText(kTlsLogFile);
                      EXPECT_FALSE(sandbox.waitForSyslog(kTlsRefused, 0));
                  }

                  // A client file changed, checked again on SIGUSR2: the
                  // service is blocked (-1032), and the TLS service that
                  // starts next learns it and stops at once.
                  std::ofstream(vrt::test::VrtdSandbox::kInstalledProgram) << std::string(4999, 'd') + "x";
                  kill(vpn.vrtdPid(), SIGUSR2);
                  ASSERT_TRUE(waitUntil([] { return count(readText(kLogFile), "Start integrity check") == 2; }, 60))
                      << readText(kLogFile);
                  Started tls(startTlsService());
                  EXPECT_TRUE(sandbox.waitForSyslog(kTlsRefused, 60)) << readText(kTlsLogFile);
                  EXPECT_EQ(tls.exitStatus(), 0) << readText(kTlsLogFile);
                  EXPECT_EQ(count(readText(kLogFile), kStatusAsked), 2u) << readText(kLogFile);
                  EXPECT_EQ(count(readText(kTlsLogFile), "VQR Client TLS Service stopped"), 2u);

                  EXPECT_EQ(vpn.terminateVrtd(), 0);
              }),
              0);
}

} // namespace

} // namespace vpn_service_test
