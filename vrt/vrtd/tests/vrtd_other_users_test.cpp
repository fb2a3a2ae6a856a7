// The real VPN service against another local user, as root in the daemons'
// sandbox: a header without its payload on either socket holds no one's
// command; a name the other user took first fails the start with its
// reason (the log name only costs the log server); a pid file that no
// running service holds makes "stop" signal nobody and is taken over by
// the next start.
#include "datagram_peer.h"
#include "hui/codes.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace vrtd_other_users_test {

namespace {

using vrt::test::DatagramPeer;
using vrt::test::readText;
using vrt::test::VrtdSandbox;

constexpr uid_t kNobody = 65534;
constexpr char kConfigSocket[] = "/tmp/vrtcfgs.soc";
constexpr char kPidFile[] = "/var/run/vrtd.pid";

std::string header(int32_t code, int32_t length)
{
    const int32_t h[2] = {code, length};
    return std::string(reinterpret_cast<const char *>(h), sizeof h);
}

bool hasFrame(const DatagramPeer &peer, int32_t code)
{
    for (const vrt::test::PeerFrame &f : peer.frames())
        if (f.code == code)
            return true;
    return false;
}

class VrtdOtherUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_F(VrtdOtherUsers, AHeaderWithoutPayloadHoldsNeitherSocket)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer other(kNobody, kNobody);
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  // The TLS service's integrity question on the command
                  // socket (answered to the TLS service's name); a malformed
                  // command on the configuration socket, which still ends
                  // with its finishing reply.
                  DatagramPeer tls("/tmp/vrttlscmdm.soc"), root;
                  ASSERT_TRUE(other.sendDatagram(VrtdSandbox::kCommandSocket, header(REPLY_NEED_INTEGRITY_STATUS, 1000)));
                  ASSERT_TRUE(tls.send(VrtdSandbox::kCommandSocket, REPLY_NEED_INTEGRITY_STATUS));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return hasFrame(tls, REPLY_FINISH_CHECK_CHECKSUMS); }, 20))
                      << vrtd.log();
                  ASSERT_TRUE(other.sendDatagram(kConfigSocket, header(CFG_SET_GENERAL_SETTINGS, 1000)));
                  ASSERT_TRUE(root.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS, "{}"));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return hasFrame(root, REPLY_FINISH_TYPE); }, 20))
                      << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// Any account may open the service's log to read it and hold its lock:
// the service neither waits for that lock (with every thread that logs) nor
// stops logging.
TEST_F(VrtdOtherUsers, ALockOnTheLogHoldsNoCommand)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  close(open(VrtdSandbox::kLogFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
                  vrt::test::OtherAccountLock other(kNobody, kNobody, VrtdSandbox::kLogFile);
                  ASSERT_TRUE(other.held());
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  DatagramPeer root;
                  ASSERT_TRUE(root.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS, "{}"));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return hasFrame(root, REPLY_FINISH_TYPE); }, 20))
                      << vrtd.log();
                  EXPECT_FALSE(vrtd.log().empty());
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// The five datagrams of a log record, as a Daemon target sends them.
std::vector<std::string> logRecord(int32_t priority, const std::string &text, const std::string &header)
{
    auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
    return {int32(priority), int32(static_cast<int32_t>(text.size())), text,
            int32(static_cast<int32_t>(header.size())), header};
}

// Another account's records, through the log server and through the
// append-log command: none in the service's log, each in that account's
// own file beside it, marked with its uid, and none the reader would take
// for the service's or for another user's.
TEST_F(VrtdOtherUsers, AnotherAccountsRecordsAreMarkedAndKeptApart)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer other(kNobody, kNobody);
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const std::string header = "2026-01-01 00:00:00.1      | " + std::to_string(vrtd.vrtdPid()) +
                                             " | ERROR     | ";
                  for (const std::string &datagram :
                       logRecord(3 | 128, "Integrity check of the client failed: forged-1", header))
                      ASSERT_TRUE(other.sendDatagram("/tmp/vrtlogm.soc", datagram));
                  const int32_t level = 6;
                  ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_APPEND_LOG_TYPE,
                                         std::string(reinterpret_cast<const char *>(&level), sizeof level) +
                                             std::string(65, '\0') +
                                             "<worker> Connect work to access server (connection index: 0)" + '\0'));
                  const std::string own = std::string(VrtdSandbox::kLogFile) + ".uid65534";
                  EXPECT_TRUE(vrt::test::waitForFileText(own, "(uid 65534) Integrity check of the client failed"))
                      << readText(own);
                  EXPECT_TRUE(vrt::test::waitForFileText(own, "(uid 65534) <worker> Connect work")) << readText(own);
                  EXPECT_TRUE(other.waitForFrames(1));
                  for (const vrt::test::PeerFrame &f : other.frames()) {
                      if (f.code == REPLY_FINISH_TYPE) {
                          EXPECT_EQ(f.payload, vrt::test::int32Payload(0));
                      }
                  }
                  EXPECT_EQ(vrtd.log().find("forged-1"), std::string::npos) << vrtd.log();
                  EXPECT_EQ(vrtd.log().find("Connect work"), std::string::npos) << vrtd.log();
                  // The command's record has the sender's process id, not
                  // the service's.
                  const std::string kept = readText(own);
                  const size_t at = kept.find("<worker> Connect work");
                  const size_t start = at == std::string::npos ? 0 : kept.rfind('\n', at) + 1;
                  EXPECT_EQ(kept.substr(start, at - start).find("| " + std::to_string(vrtd.vrtdPid()) + " "),
                            std::string::npos)
                      << kept;
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

struct TakenName {
    const char *name;
    const char *socket;
    bool starts;
    const char *line; // in the starter's output, or in the log when it starts
};

class VrtdTakenNames : public VrtdOtherUsers, public ::testing::WithParamInterface<TakenName> {};

TEST_P(VrtdTakenNames, NeitherFatalNorSilent)
{
    const TakenName c = GetParam();
    ASSERT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                  vrt::test::UserPeer squatter(kNobody, kNobody, c.socket);
                  squatter.frames(); // binds the name
                  ASSERT_TRUE(squatter.running());
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  if (c.starts) {
                      ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                      EXPECT_TRUE(vrtd.waitForLog(c.line)) << vrtd.log();
                      EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
                  } else {
                      EXPECT_FALSE(vrtd.startVrtd());
                      EXPECT_NE(vrtd.vrtdOutput().find(c.line), std::string::npos) << vrtd.vrtdOutput();
                      EXPECT_TRUE(vrt::test::waitUntil([] { return ::access(kPidFile, F_OK) != 0; }, 20));
                  }
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, VrtdTakenNames,
    ::testing::Values(TakenName{"Command", "/tmp/vrtcmdm.soc", false,
                                "The service failed to start: failed to bind socket to /tmp/vrtcmdm.soc\n"},
                      TakenName{"Configuration", kConfigSocket, false,
                                "The service failed to start: failed to bind socket to /tmp/vrtcfgs.soc\n"},
                      TakenName{"Log", "/tmp/vrtlogm.soc", true,
                                "The log server did not start, other programs' records are not kept: failed to "
                                "bind socket to /tmp/vrtlogm.soc"}),
    [](const ::testing::TestParamInfo<TakenName> &info) { return std::string(info.param.name); });

TEST_F(VrtdOtherUsers, AStalePidFileSignalsNobodyAndIsTakenOver)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  const pid_t bystander = fork();
                  if (bystander == 0) {
                      pause();
                      _exit(0);
                  }
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  std::ofstream(kPidFile) << bystander << "\n";
                  const vrt::test::CommandResult stop = vrtd.stopCommand();
                  EXPECT_EQ(stop.status, 255) << stop.output;
                  EXPECT_EQ(waitpid(bystander, nullptr, WNOHANG), 0) << "the stop signalled a bystander";

                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  EXPECT_TRUE(vrtd.waitForLog("Replaced the stale lock file /var/run/vrtd.pid of process " +
                                              std::to_string(bystander) + ", which no longer runs"))
                      << vrtd.log();
                  // Killed without a stop, then started again.
                  const pid_t killed = vrtd.vrtdPid();
                  kill(killed, SIGKILL);
                  EXPECT_EQ(vrt::test::childExitStatus(killed), 128 + SIGKILL);
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  EXPECT_TRUE(vrtd.waitForLog("of process " + std::to_string(killed) + ", which no longer runs"))
                      << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
                  kill(bystander, SIGKILL);
                  vrt::test::childExitStatus(bystander);
              }),
              0);
}

} // namespace

} // namespace vrtd_other_users_test
