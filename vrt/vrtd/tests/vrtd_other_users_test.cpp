// The real VPN service against another local user, as root in the daemons'
// sandbox: a header without its payload on either socket holds no one's
// command; a client name that differs from root's only past a zero byte is
// another client; a name the other user took first is waited for, and
// served once free, while the service's clients send that user nothing; a
// pid file that no running service holds makes "stop" signal nobody and is
// taken over by the next start; thousands of another account's subordinate ids cost the
// GUI user and root no record, and fill no more than one account's bound.
#include "datagram_peer.h"
#include "hui/cmd_issuer.h"
#include "hui/codes.h"
#include "log/log.h"
#include "log/targets.h"
#include "log_senders.h"
#include "messages/error_codes.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vrtd_other_users_test {

namespace {

using UserInterface::Message;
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

// Another account's records, through the log server and through the
// append-log command: none in the service's log, each in that account's
// own file beside it, marked with its uid, and none the reader would take
// for the service's or for another user's.
TEST_F(VrtdOtherUsers, AnotherAccountsRecordsAreMarkedAndKeptApart)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer other(kNobody, kNobody);
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const std::string header = "2026-01-01 00:00:00.1      | " + std::to_string(vrtd.vrtdPid()) +
                                             " | ERROR     | ";
                  for (const std::string &datagram : vrt::test::logRecordDatagrams(
                           3 | 128, "Integrity check of the client failed: forged-1", header))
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
                  // The append-log command is answered once, with success.
                  std::vector<std::string> finished;
                  ASSERT_TRUE(vrt::test::waitUntil(
                      [&] {
                          finished.clear();
                          for (const vrt::test::PeerFrame &f : other.frames())
                              if (f.code == REPLY_FINISH_TYPE)
                                  finished.push_back(f.payload);
                          return !finished.empty();
                      },
                      20))
                      << vrtd.log();
                  EXPECT_EQ(finished, std::vector<std::string>{vrt::test::int32Payload(0)});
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
                  // So has the log server's, whatever header it came with.
                  const size_t forged = kept.find("forged-1");
                  const size_t from = forged == std::string::npos ? 0 : kept.rfind('\n', forged) + 1;
                  const std::string forgedHeader = kept.substr(from, forged - from);
                  EXPECT_EQ(forgedHeader.find("| " + std::to_string(vrtd.vrtdPid()) + " "), std::string::npos)
                      << kept;
                  EXPECT_NE(forgedHeader.find("| " + std::to_string(other.processId()) + " "), std::string::npos)
                      << kept;
                  EXPECT_EQ(forgedHeader.find("2026-01-01 00:00:00"), std::string::npos) << kept;
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// An account with subordinate ids (nobody, given a range in the sandbox's
// /etc/subuid) sends from thousands of them, and bursts from a dozen: the
// GUI user's records (through the append-log command) and root's are kept,
// the drops summed up in the service's log, one account's bound holds all
// of it, and each account reads its own file alone.
TEST_F(VrtdOtherUsers, ManyIdsOfOneAccountCostNoOneRecordsNorTheDisk)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  vrt::test::overlayFile("/etc/subuid", vrt::test::subordinateIds());
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  vrt::test::UserPeer gui(VrtdSandbox::kUid, VrtdSandbox::kUid);
                  vrt::test::floodFromSubordinateIds(
                      VrtdSandbox::kLogFile, "/tmp/vrtlogm.soc", [&](const std::string &text) {
                          const int32_t level = 6;
                          ASSERT_TRUE(gui.send(VrtdSandbox::kCommandSocket, COMMAND_APPEND_LOG_TYPE,
                                               std::string(reinterpret_cast<const char *>(&level), sizeof level) +
                                                   std::string(65, '\0') + text + '\0'));
                      });
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

size_t lineCount(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Another account's refused commands, on the command and the configuration
// socket: however many it sends, the service's log gains none of the lines
// they cause; they are kept, marked with its uid, with that account's
// records.
TEST_F(VrtdOtherUsers, AnotherAccountsRefusedCommandsStayOutOfTheServicesLog)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer other(kNobody, kNobody);
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  // Nobody has a name: its own queries are its to make.
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const std::string own = std::string(VrtdSandbox::kLogFile) + ".uid65534";
                  // Root's own refused command is logged as ever.
                  DatagramPeer root;
                  ASSERT_TRUE(root.send(VrtdSandbox::kCommandSocket, 999999));
                  ASSERT_TRUE(vrt::test::waitUntil([&] { return hasFrame(root, REPLY_FINISH_TYPE); }, 20))
                      << vrtd.log();
                  ASSERT_TRUE(vrt::test::waitUntil([&] { return lineCount(vrtd.log()) > 0; }, 20));
                  const size_t before = lineCount(vrtd.log());
                  constexpr size_t kRefused = 60;
                  // A few at a time: the socket's queue holds ten datagrams,
                  // and a sender waits 100 ms at most for room, which a
                  // service under a sanitizer on a loaded machine may not
                  // make that soon.
                  constexpr size_t kBatch = 4;
                  for (size_t i = 0; i < kRefused; ++i) {
                      ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_COMPUTE_CHECKSUMS_TYPE));
                      if ((i + 1) % kBatch == 0) {
                          ASSERT_TRUE(other.waitForFrames(i + 1)) << other.frames().size();
                      }
                  }
                  EXPECT_TRUE(other.waitForFrames(kRefused)) << other.frames().size();
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return lineCount(readText(own)) >= kRefused; }, 20))
                      << readText(own);
                  // The configuration socket: a command for another user's
                  // settings, and a query that is not allowed.
                  const std::string forRoot =
                      "{\"type\":" + std::to_string(CFG_SET_GENERAL_SETTINGS) + ",\"user\":\"root\",\"data\":{}}";
                  const std::string query =
                      "{\"type\":" + std::to_string(CFG_RUN_COMMAND) + ",\"user\":\"nobody\",\"data\":\"no such\"}";
                  for (size_t i = 0; i < kRefused; ++i) {
                      ASSERT_TRUE(other.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS, forRoot));
                      ASSERT_TRUE(other.send(kConfigSocket, CFG_RUN_COMMAND, query));
                      // Each refusal is a line of its records.
                      if ((i + 1) % (kBatch / 2) == 0) {
                          ASSERT_TRUE(vrt::test::waitUntil(
                              [&] { return lineCount(readText(own)) >= kRefused + 2 * (i + 1); }, 20))
                              << readText(own);
                      }
                  }
                  EXPECT_TRUE(vrt::test::waitUntil(
                      [&] {
                          const std::string kept = readText(own);
                          return kept.find("(uid 65534) Configuration command") != std::string::npos &&
                                 kept.find("(uid 65534) No command \"no such\"") != std::string::npos &&
                                 lineCount(kept) >= 3 * kRefused;
                      },
                      20))
                      << readText(own);
                  EXPECT_LT(lineCount(vrtd.log()), before + 10) << vrtd.log();
                  EXPECT_NE(readText(own).find("(uid 65534) "), std::string::npos) << readText(own);
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

size_t countFrames(const std::vector<vrt::test::PeerFrame> &frames, int32_t code)
{
    size_t n = 0;
    for (const vrt::test::PeerFrame &f : frames)
        n += f.code == code;
    return n;
}

// Another user's socket named as a root client's name plus a zero byte and a
// tag (another name to the kernel) is a client of its own: each command's
// answer goes to the whole name that sent it, so neither gets the other's,
// nor does another root client get either.
TEST_F(VrtdOtherUsers, ANameWithAZeroByteAndATagIsAnotherClient)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  DatagramPeer client;
                  vrt::test::UserPeer other(kNobody, kNobody, client.name() + std::string("\0tag", 4));
                  ASSERT_TRUE(other.frames().empty()); // binds its name
                  ASSERT_TRUE(other.running());

                  ASSERT_TRUE(client.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
                  ASSERT_TRUE(vrt::test::waitUntil([&] { return hasFrame(client, REPLY_FINISH_TYPE); }, 20))
                      << vrtd.log();
                  // The other user's command: answered at its own name only.
                  ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
                  EXPECT_TRUE(vrt::test::waitUntil(
                      [&] { return countFrames(other.frames(), REPLY_FINISH_TYPE) == 1; }, 20))
                      << vrtd.log();
                  // Another root client's command: answered to it alone.
                  DatagramPeer second;
                  ASSERT_TRUE(second.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
                  ASSERT_TRUE(vrt::test::waitUntil([&] { return hasFrame(second, REPLY_FINISH_TYPE); }, 20))
                      << vrtd.log();
                  // The first client's next command: whatever was sent to it
                  // before has arrived by its answer.
                  ASSERT_TRUE(client.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
                  EXPECT_TRUE(vrt::test::waitUntil(
                      [&] { return countFrames(client.frames(), REPLY_FINISH_TYPE) == 2; }, 20))
                      << countFrames(client.frames(), REPLY_FINISH_TYPE);
                  EXPECT_EQ(countFrames(client.frames(), REPLY_FINISH_TYPE), 2u) << "root's client got others' answers";
                  EXPECT_EQ(countFrames(second.frames(), REPLY_FINISH_TYPE), 1u);
                  for (const vrt::test::PeerFrame &f : other.frames())
                      EXPECT_EQ(f.sender.uid, 0u);
                  EXPECT_EQ(countFrames(other.frames(), REPLY_FINISH_TYPE), 1u)
                      << "the other user got root's frames";
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// The integrity status goes to the TLS service, which drops the GUI user's
// connections on a blocked installation: asked by another account, or by
// root from another name, it is not sent; asked from the TLS service's own
// name, it is answered once there.
TEST_F(VrtdOtherUsers, OnlyTheTlsServiceAsksForTheIntegrityStatus)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer other(kNobody, kNobody);
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  DatagramPeer tls("/tmp/vrttlscmdm.soc"), root;
                  for (int32_t code : {REPLY_NEED_INTEGRITY_STATUS, REPLY_NOBLOCK_NEED_INTEGRITY_STATUS}) {
                      ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, code));
                      ASSERT_TRUE(root.send(VrtdSandbox::kCommandSocket, code));
                  }
                  // The service takes its questions in order: the TLS
                  // service's own comes last.
                  ASSERT_TRUE(tls.send(VrtdSandbox::kCommandSocket, REPLY_NOBLOCK_NEED_INTEGRITY_STATUS));
                  ASSERT_TRUE(vrt::test::waitUntil(
                      [&] { return hasFrame(tls, REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS); }, 20))
                      << vrtd.log();
                  size_t answers = 0;
                  for (const vrt::test::PeerFrame &f : tls.frames())
                      answers += f.code == REPLY_FINISH_CHECK_CHECKSUMS || f.code == REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS;
                  EXPECT_EQ(answers, 1u) << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

// A name of the service that another account bound while the service was
// down, and the service's own client of it: a command channel that names
// root as its sender, or a program's log target.
struct TakenName {
    const char *name;
    const char *socket;
    int32_t command; // what the channel sends; 0: the name is the log's
    const char *payload;
};

const std::string kHolder = "the socket of uid 65534 (account nobody)";

// The service starts all the same: its starter and its log say which name
// it waits for and whose socket holds it. Meanwhile the service's clients
// send that socket nothing, and nothing it sends reaches them. Once the
// name is free, the service serves it.
class VrtdTakenNames : public VrtdOtherUsers, public ::testing::WithParamInterface<TakenName> {};

TEST_P(VrtdTakenNames, AreAwaitedAndServedOnceFree)
{
    const TakenName c = GetParam();
    ASSERT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                  auto squatter = std::make_unique<vrt::test::UserPeer>(kNobody, kNobody, c.socket);
                  squatter->frames(); // binds the name
                  ASSERT_TRUE(squatter->running());
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const std::string socket = c.socket;
                  EXPECT_NE(vrtd.vrtdOutput().find("The service waits for its socket name " + socket + ", which " +
                                                   kHolder + " holds; it serves it once it is free\n"),
                            std::string::npos)
                      << vrtd.vrtdOutput();
                  EXPECT_TRUE(vrtd.waitForLog("The socket name " + socket + " is held by " + kHolder +
                                              ": the service waits for it"))
                      << vrtd.log();

                  std::unique_ptr<UserInterface::CmdIssuer> channel;
                  std::shared_ptr<vrt::log::targets::Daemon> logTarget;
                  vrt::log::Writer programLog;
                  const Message command(c.command, c.payload, std::strlen(c.payload));
                  if (c.command) {
                      channel = std::make_unique<UserInterface::CmdIssuer>(
                          nullptr, socket, std::string(), UserInterface::CmdIssuer::Clock::system(),
                          UserInterface::CmdIssuer::Sender{socket, 0});
                      EXPECT_EQ(channel->Put(command, 5), -1080) << "sent to another account's socket";
                      // The user is told whose socket holds the name, as
                      // the service's own line says.
                      EXPECT_EQ(vrt::messages::error_string(-1080),
                                "vrt service is not available: its socket name " + socket + " is held by " + kHolder);
                      // The holder's finish reaches no one.
                      ASSERT_TRUE(squatter->send(channel->ownPath(), REPLY_FINISH_TYPE, vrt::test::int32Payload(0)));
                      EXPECT_EQ(channel->WaitFor({REPLY_FINISH_TYPE}, 1), -1022);
                  } else {
                      logTarget = std::make_shared<vrt::log::targets::Daemon>();
                      programLog.addTarget(logTarget);
                      programLog.makeMessage(6, "a record while the name is another account's");
                      EXPECT_EQ(logTarget->dropped(), 1u);
                  }
                  EXPECT_TRUE(squatter->frames().empty()) << "the holder got a client's frame";

                  squatter.reset();
                  EXPECT_TRUE(vrtd.waitForLog("The socket name " + socket + " is free again")) << vrtd.log();
                  if (c.command) {
                      EXPECT_EQ(channel->Put(command, 30), 0) << vrtd.log();
                      EXPECT_EQ(vrt::messages::error_string(-1080), "vrt service is not available");
                  } else {
                      // The target asks after the name's holder again after
                      // a pause: records come until one is kept.
                      EXPECT_TRUE(vrt::test::waitUntil(
                          [&] {
                              programLog.makeMessage(6, "a record once the name is free");
                              return vrtd.log().find("a record once the name is free") != std::string::npos;
                          },
                          30))
                          << vrtd.log();
                  }
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, VrtdTakenNames,
    ::testing::Values(TakenName{"Command", VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE, ""},
                      TakenName{"Configuration", kConfigSocket, CFG_UPDATE_CRLS,
                                R"({"data":{},"type":5,"user":"root"})"},
                      TakenName{"Log", "/tmp/vrtlogm.soc", 0, ""}),
    [](const ::testing::TestParamInfo<TakenName> &info) { return std::string(info.param.name); });

// SIGTERM while a name is still awaited stops the service in order: it
// ends with 0 and takes its pid file with it.
TEST_F(VrtdOtherUsers, ASigtermWhileANameIsAwaitedStopsInOrder)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::UserPeer squatter(kNobody, kNobody, VrtdSandbox::kCommandSocket);
                  squatter.frames(); // binds the name
                  ASSERT_TRUE(squatter.running());
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  ASSERT_TRUE(vrtd.waitForLog("is held by the socket of uid 65534")) << vrtd.log();
                  EXPECT_EQ(vrtd.terminateVrtd(SIGTERM), 0) << vrtd.log();
                  EXPECT_NE(::access(kPidFile, F_OK), 0);
                  EXPECT_NE(vrtd.log().find("Varmonde Terminal Service is stopping"), std::string::npos)
                      << vrtd.log();
              }),
              0);
}

// The names of a running service are its own account's: a second instance
// (debug mode takes no pid file) still fails on them before it could undo
// the running one's tunnel, and the running one serves on.
TEST_F(VrtdOtherUsers, ASecondInstanceFailsOnTheRunningOnesNames)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const vrt::test::CommandResult second = vrtd.runAnother({"debug"});
                  EXPECT_EQ(second.status, 1) << second.output << vrtd.log();
                  EXPECT_NE(vrtd.log().find("failed to bind socket to /tmp/vrtcmdm.soc"), std::string::npos)
                      << vrtd.log();
                  EXPECT_EQ(vrtd.log().find("the service waits for it"), std::string::npos) << vrtd.log();
                  EXPECT_EQ(vrtd.log().find("Left by an earlier run"), std::string::npos) << vrtd.log();
                  DatagramPeer root;
                  ASSERT_TRUE(root.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS, "{}"));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return hasFrame(root, REPLY_FINISH_TYPE); }, 20))
                      << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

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
