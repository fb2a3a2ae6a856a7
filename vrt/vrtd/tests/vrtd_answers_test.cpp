// Each command's answer reaches only the client that sent it, with the real
// service in the daemons' sandbox: root's engine, the engine of the user who
// owns the connection and a third account's engine each send their
// commands through the engine's own channel (CmdIssuer, which takes the
// first finishing reply after its send as the answer), all at once, round
// after round; each must get its own answers only. And the service's own
// disconnect after a failed integrity check ends nobody's command. On the
// configuration socket, a command that waits on what its sender controls
// (a CRL file on a mount that never answers) or on a stalled tool holds no
// one else's,
// and each result goes to its sender alone.
#include "config_commands.h"
#include "config/cfg_command.h"
#include "config/secret_text.h"
#include "hui/cmd_issuer.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "datagram_peer.h"
#include "login_records.h"
#include "pki_chains.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtcore_settings.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrtd_answers_test {

namespace {

using UserInterface::CmdIssuer;
using UserInterface::Message;
using vrt::test::DatagramPeer;
using vrt::test::readText;
using vrt::test::VrtdSandbox;
using namespace vrtd_config_commands;

constexpr uid_t kThird = 65534;
// Enough rounds that a reply crossing to another engine shows every time.
constexpr int kRounds = 200;
constexpr long kWait = 30;
// A code the service takes from nobody: refused with -1035.
constexpr int32_t kUnsupported = 999;

struct Command {
    int32_t code;
    int32_t answer; // what the service answers this engine
};

// One round of the table: what each engine sends, concurrently.
struct Case {
    const char *name;
    Command root, owner, third;
};

// The answers an engine got that were not its own, as "code:answer".
struct Wrong {
    std::mutex lock;
    std::map<std::string, std::vector<int>> of;
    void add(const std::string &who, int got)
    {
        std::lock_guard<std::mutex> guard(lock);
        of[who].push_back(got);
    }
};

// `rounds` commands through `issuer`, counting the answers that differ.
void sendRounds(CmdIssuer &issuer, const Command &command, const std::string &who, Wrong &wrong)
{
    for (int i = 0; i < kRounds; ++i) {
        const int got = issuer.Put(Message(command.code), kWait);
        if (got != command.answer)
            wrong.add(who, got);
    }
}

std::string connectPayload()
{
    UserInterface::ConnectRequest request;
    request.user = VrtdSandbox::kUser;
    request.profile = VrtdSandbox::kAccount;
    request.password = VrtdSandbox::kKeyPassword;
    const Message connect = request.toMessage();
    return std::string(reinterpret_cast<const char *>(connect.payload()), connect.payloadSize());
}

class VrtdAnswers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_P(VrtdAnswers, EachEngineGetsOnlyItsOwnAnswers)
{
    const Case c = GetParam();
    ASSERT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();

                  Wrong wrong;
                  std::atomic<int> ready{0};
                  std::atomic<bool> go{false};
                  const auto startTogether = [&] {
                      ++ready;
                      while (!go)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  };
                  std::atomic<int> connected{-9999};
                  // 255 when the thread could not take the account's ids.
                  std::atomic<int> owned{-1}, thirds{-1};
                  // The owner's engine connects first: the connection is
                  // theirs while the engines send.
                  std::thread owner([&] {
                      owned = vrt::test::runOnThreadAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [&] {
                          std::unique_ptr<CmdIssuer> issuer = channel();
                          const std::string request = connectPayload();
                          connected = issuer->Put(Message(COMMAND_CONNECT_TYPE, request.data(), request.size()), 120);
                          startTogether();
                          sendRounds(*issuer, c.owner, "owner", wrong);
                          return 0;
                      });
                  });
                  std::thread third([&] {
                      thirds = vrt::test::runOnThreadAs(kThird, kThird, [&] {
                          std::unique_ptr<CmdIssuer> issuer = channel();
                          startTogether();
                          sendRounds(*issuer, c.third, "third", wrong);
                          return 0;
                      });
                  });
                  std::unique_ptr<CmdIssuer> root = channel();
                  while (ready < 2 && owned != 255 && thirds != 255)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  go = true;
                  sendRounds(*root, c.root, "root", wrong);
                  owner.join();
                  third.join();
                  EXPECT_EQ(owned.load(), 0);
                  EXPECT_EQ(thirds.load(), 0);
                  EXPECT_EQ(connected.load(), 0) << vrtd.log();
                  for (const auto &[who, answers] : wrong.of) {
                      std::string shown;
                      for (size_t i = 0; i < answers.size() && i < 10; ++i)
                          shown += " " + std::to_string(answers[i]);
                      ADD_FAILURE() << who << " got " << answers.size() << " answers of " << kRounds
                                    << " that were not its own:" << shown;
                  }
                  root.reset();
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
              }),
              0);
}

// Direction x command: whose command the service refuses (-1035 for a
// code it takes from nobody, -1 for a checksum recomputation asked by
// another account than root) while the others' commands succeed (0).
INSTANTIATE_TEST_SUITE_P(
    Directions, VrtdAnswers,
    ::testing::Values(Case{"RootRefusedOthersStatistics", {kUnsupported, -1035}, {COMMAND_STATS_TYPE, 0},
                           {COMMAND_STATS_TYPE, 0}},
                      Case{"OwnerRefusedRootsStatistics", {COMMAND_STATS_TYPE, 0}, {kUnsupported, -1035},
                           {COMMAND_COMPUTE_CHECKSUMS_TYPE, -1}},
                      Case{"ThirdRefusedRootsAndOwnersParameters", {COMMAND_NOP_TYPE, 0},
                           {COMMAND_UPDATE_PARAMS_TYPE, 0}, {kUnsupported, -1035}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A failed integrity check blocks the service, which then disconnects
// everything on its own: that disconnect is nobody's command, and its
// finish must not end a long-lived root engine's next check.
TEST(VrtdAnswersIntegrity, TheServicesOwnDisconnectEndsNoCommand)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  // The installation changes under the service: every check
                  // from now on fails.
                  std::ofstream(VrtdSandbox::kInstalledProgram, std::ios::app) << "changed";

                  std::unique_ptr<CmdIssuer> root = channel();
                  std::vector<std::string> results;
                  std::vector<int> starts;
                  constexpr int kChecks = 30;
                  for (int i = 0; i < kChecks; ++i) {
                      // As the engine checks: the request, answered at once
                      // by the service's success text, then the result.
                      root->Clear();
                      starts.push_back(root->Put(Message(COMMAND_CHECK_INTEGRITY_TYPE), 10));
                      Message finished;
                      // A check hashes the installation: slow under a
                      // sanitizer on a loaded machine.
                      if (root->WaitFor({REPLY_FINISH_CHECK_CHECKSUMS}, finished, 60) == 0)
                          results.emplace_back(reinterpret_cast<const char *>(finished.payload()),
                                               finished.payloadSize());
                      else
                          results.emplace_back("none");
                  }
                  EXPECT_EQ(starts, std::vector<int>(kChecks, 0)) << vrtd.log();
                  ASSERT_FALSE(results.empty());
                  EXPECT_NE(results.front(), "0");
                  EXPECT_EQ(results, std::vector<std::string>(kChecks, results.front()));
                  root.reset();
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
              }),
              0);
}

// A mount of the owner's whose file system never answers (a FUSE
// connection that is never initialised): a read there waits until the
// connection closes.
constexpr char kStalledMount[] = "/tmp/stalled";
constexpr char kStalledFile[] = "/tmp/stalled/owner.crl";

size_t countOf(const std::vector<vrt::test::PeerFrame> &frames, int32_t code)
{
    size_t n = 0;
    for (const vrt::test::PeerFrame &f : frames)
        n += f.code == code;
    return n;
}

TEST(VrtdAnswersConfig, ALongCommandHoldsNoOtherCommandAndIsAnsweredToItsSenderAlone)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    // Opened here: the sandbox's /dev is its own, without the device.
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
        GTEST_SKIP() << "no /dev/fuse: " << std::strerror(errno);
    EXPECT_EQ(vrt::test::runSandboxed([device](vrt::test::Sandbox &) {
                  // A connection of the sandbox's own, which ends when it
                  // closes.
                  const int fuse = open(("/proc/self/fd/" + std::to_string(device)).c_str(), O_RDWR | O_CLOEXEC);
                  ASSERT_GE(fuse, 0) << std::strerror(errno);
                  close(device);
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  // The owner is the logged-in user, who may import CRLs.
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");

                  ASSERT_EQ(mkdir(kStalledMount, 0755), 0);
                  const std::string mountOptions = "fd=" + std::to_string(fuse) +
                                                   ",rootmode=40000,user_id=1000,group_id=1000,allow_other";
                  ASSERT_EQ(mount("stalled", kStalledMount, "fuse", MS_NOSUID | MS_NODEV, mountOptions.c_str()), 0)
                      << std::strerror(errno);
                  // The query tool stalls.
                  std::filesystem::create_directories(std::filesystem::path(kPolicyTool).parent_path());
                  std::ofstream(kPolicyTool) << "#!/bin/sh\nexec /bin/sleep 300\n";
                  ASSERT_EQ(chmod(kPolicyTool, 0755), 0);
                  vrt::test::UserPeer owner(VrtdSandbox::kUid, VrtdSandbox::kUid), third(kThird, kThird);
                  ASSERT_TRUE(owner.running() && third.running());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  DatagramPeer root;

                  ASSERT_TRUE(owner.send(kConfigSocket, CFG_IMPORT_CRL, cfg(CFG_IMPORT_CRL, VrtdSandbox::kUser, kStalledFile)));
                  ASSERT_TRUE(third.send(kConfigSocket, CFG_RUN_COMMAND,
                                         cfg(CFG_RUN_COMMAND, "nobody", vrt::settings::kPasswordPolicyQuery)));
                  // Served meanwhile: root's command, the owner's other
                  // commands (a second long one refused at once).
                  ASSERT_TRUE(root.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS,
                                        cfg(CFG_SET_GENERAL_SETTINGS, "root", {{"crl_update_period", 5}})));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return countOf(root.frames(), REPLY_FINISH_TYPE) == 1; }, 20))
                      << vrtd.log();
                  EXPECT_TRUE(finishesOf(owner.frames()).empty()) << "the import did not wait";
                  EXPECT_TRUE(finishesOf(third.frames()).empty()) << "the query did not wait";
                  ASSERT_TRUE(owner.send(kConfigSocket, CFG_APPEND_CDPS,
                                         cfg(CFG_APPEND_CDPS, VrtdSandbox::kUser, {"http://cdp.example/a.crl"})));
                  ASSERT_TRUE(
                      owner.send(kConfigSocket, CFG_IMPORT_CRL, cfg(CFG_IMPORT_CRL, VrtdSandbox::kUser, kStalledFile)));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return finishesOf(owner.frames()).size() == 2; }, 20))
                      << vrtd.log();
                  EXPECT_EQ(finishesOf(owner.frames()), (std::vector<int32_t>{0, -16})) << vrtd.log();
                  EXPECT_EQ(finishesOf(root.frames()), std::vector<int32_t>{0}) << vrtd.log();

                  // The mount's connection ends: the import ends, a failure,
                  // told to the owner alone.
                  close(fuse);
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return finishesOf(owner.frames()).size() == 3; }, 60))
                      << vrtd.log();
                  EXPECT_EQ(finishesOf(owner.frames()), (std::vector<int32_t>{0, -16, -1}));
                  EXPECT_EQ(countOf(owner.frames(), REPLY_ADD_CRL_ERROR), 1u);
                  // The query's time runs out: no value, to its sender.
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return !finishesOf(third.frames()).empty(); }, 60))
                      << vrtd.log();
                  EXPECT_EQ(finishesOf(third.frames()), std::vector<int32_t>{61});
                  // Root's next command: what was sent to it before has come.
                  ASSERT_TRUE(root.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS,
                                        cfg(CFG_SET_GENERAL_SETTINGS, "root", {{"crl_update_period", 6}})));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return countOf(root.frames(), REPLY_FINISH_TYPE) == 2; }, 20));
                  for (const std::vector<vrt::test::PeerFrame> &frames : {root.frames(), third.frames()}) {
                      EXPECT_EQ(countOf(frames, REPLY_ADD_CRL_ERROR), 0u);
                      EXPECT_EQ(countOf(frames, REPLY_ERROR_TYPE), 0u);
                  }
                  EXPECT_EQ(countOf(root.frames(), REPLY_SUCCESS_TYPE), 2u) << "root's own texts only";
                  EXPECT_EQ(countOf(third.frames(), REPLY_SUCCESS_TYPE), 0u);

                  // Another query, stalled when the service is told to stop:
                  // it stops in order all the same.
                  ASSERT_TRUE(third.send(kConfigSocket, CFG_RUN_COMMAND,
                                         cfg(CFG_RUN_COMMAND, "nobody", vrt::settings::kPasswordPolicyQuery)));
                  ASSERT_TRUE(vrt::test::waitUntil(
                      [&] {
                          return vrt::test::runCommand({"pgrep", "-P", std::to_string(vrtd.vrtdPid()), "sleep"}).status ==
                                 0;
                      },
                      20));
                  // The service stops in order while the tool still stalls.
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
                  EXPECT_EQ(vrtd.log().find("did not end within"), std::string::npos) << vrtd.log();
              }),
              0);
    close(device);
}

// A client that sends its next command the moment a command's FINISH
// arrives (its peer answers each FINISH with the next command, from its
// receive thread) finds its account's turn free: none is refused as busy.
// Two accounts at once, each with a long command: the logged-in user's CRL
// imports and another account's queries.
TEST(VrtdAnswersConfig, ACommandSentAsTheLastOnesFinishArrivesIsNotBusy)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    const std::string chains = vrt::test::chainFixtures("chains");
    if (chains.empty())
        GTEST_SKIP() << "openssl without GOST";
    EXPECT_EQ(vrt::test::runSandboxed([&chains](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  vrt::test::writeSessions({VrtdSandbox::kUser});
                  ASSERT_NO_FATAL_FAILURE(prepareStoresAndPolicy(chains));
                  vrt::test::UserPeer owner(VrtdSandbox::kUid, VrtdSandbox::kUid), third(kThird, kThird);
                  ASSERT_TRUE(owner.running() && third.running());
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  DatagramPeer root;
                  ASSERT_NO_FATAL_FAILURE(trustChainRoot(root, chains, vrtd));

                  struct Chain {
                      const char *what;
                      vrt::test::UserPeer &peer;
                      int type;
                      std::string payload;
                      int32_t finish;
                  } chains[] = {
                      {"CRL imports", owner, CFG_IMPORT_CRL, cfg(CFG_IMPORT_CRL, VrtdSandbox::kUser, kRootCrl), 0},
                      {"queries", third, CFG_RUN_COMMAND,
                       cfg(CFG_RUN_COMMAND, "nobody", vrt::settings::kPasswordPolicyQuery), 38},
                  };
                  for (Chain &chain : chains) {
                      ASSERT_TRUE(chain.peer.script(REPLY_FINISH_TYPE, {{chain.type, chain.payload}}));
                      ASSERT_TRUE(chain.peer.send(kConfigSocket, chain.type, chain.payload));
                  }
                  for (Chain &chain : chains)
                      EXPECT_TRUE(vrt::test::waitUntil(
                          [&] { return finishesOf(chain.peer.frames()).size() >= static_cast<size_t>(kRounds); },
                          600))
                          << chain.what << ": " << finishesOf(chain.peer.frames()).size() << "\n"
                          << vrtd.log();
                  for (Chain &chain : chains)
                      ASSERT_TRUE(chain.peer.script(REPLY_FINISH_TYPE, {}));
                  for (Chain &chain : chains) {
                      // Each chain goes on only from a FINISH it received.
                      EXPECT_EQ(chain.peer.dropped(), 0) << chain.what;
                      const std::vector<int32_t> finishes = finishesOf(chain.peer.frames());
                      EXPECT_EQ(std::count(finishes.begin(), finishes.end(), -16), 0) << chain.what;
                      EXPECT_EQ(std::count(finishes.begin(), finishes.end(), chain.finish),
                                static_cast<long>(finishes.size()))
                          << chain.what;
                  }
                  for (uid_t uid : {VrtdSandbox::kUid, kThird})
                      EXPECT_EQ(vrtd.userLog(uid).find("another long command"), std::string::npos) << vrtd.userLog(uid);
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
              }),
              0);
}

} // namespace

} // namespace vrtd_answers_test
