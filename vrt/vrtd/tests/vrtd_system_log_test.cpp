// A system log that does not read (its reader stopped, its queue full)
// stalls nothing of the real service in the daemons' sandbox: each
// account's commands on both sockets are answered within their own
// limits, among them the CRL imports that log while the configuration
// handler changes the stores; the lines the log could not take are counted
// in it once it reads again; and a SIGTERM ends the service in order within
// its stop bound. Every thread of the service runs at its priority.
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

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vrtd_system_log_test {

namespace {

using UserInterface::CmdIssuer;
using UserInterface::Message;
using vrt::test::DatagramPeer;
using vrt::test::readText;
using vrt::test::VrtdSandbox;
using namespace vrtd_config_commands;

constexpr uid_t kThird = 65534;
constexpr char kDroppedNote[] = "log lines were dropped while the system log did not read";
// A command code the service takes from nobody: refused, and the refusal
// logged.
constexpr int32_t kUnsupported = 999;
// A command's own limit on the command socket (the engine's wait).
constexpr long kCommandWait = 30;
constexpr int kRounds = 10;

TEST(VrtdSystemLog, ALogThatDoesNotReadStallsNoCommandAndNoStop)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    const std::string chains = vrt::test::chainFixtures("chains");
    if (chains.empty())
        GTEST_SKIP() << "openssl without GOST";
    EXPECT_EQ(vrt::test::runSandboxed([&chains](vrt::test::Sandbox &sandbox) {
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
                  ASSERT_TRUE(sandbox.waitForSyslog(VrtdSandbox::kStartLine));
                  // The priority is each thread's own: raised before the
                  // first thread started, every thread has it (a sanitizer's
                  // own thread is made before the program runs).
                  if (!vrt::test::underThreadSanitizer()) {
                      for (int nice : vrt::test::threadNiceValues(vrtd.vrtdPid()))
                          EXPECT_EQ(nice, -8);
                  }

                  ASSERT_NO_FATAL_FAILURE(sandbox.pauseSyslog());
                  const size_t syslogKept = sandbox.syslogLines().size();
                  std::unique_ptr<CmdIssuer> rootCommands = channel();
                  struct Chain {
                      const char *what;
                      std::function<bool()> send;
                      std::function<std::vector<vrt::test::PeerFrame>()> frames;
                      int32_t finish;
                  } configChains[] = {
                      {"the owner's CRL imports",
                       [&] {
                           return owner.send(kConfigSocket, CFG_IMPORT_CRL,
                                             cfg(CFG_IMPORT_CRL, VrtdSandbox::kUser, kRootCrl));
                       },
                       [&] { return owner.frames(); }, 0},
                      {"the third account's queries",
                       [&] {
                           return third.send(kConfigSocket, CFG_RUN_COMMAND,
                                             cfg(CFG_RUN_COMMAND, "nobody", vrt::settings::kPasswordPolicyQuery));
                       },
                       [&] { return third.frames(); }, 38},
                      {"root's settings",
                       [&] {
                           return root.send(kConfigSocket, CFG_SET_GENERAL_SETTINGS,
                                            cfg(CFG_SET_GENERAL_SETTINGS, "root", {{"crl_update_period", 5}}));
                       },
                       [&] { return root.frames(); }, 0},
                  };
                  const size_t rootBefore = finishesOf(root.frames()).size();
                  for (int round = 0; round < kRounds; ++round) {
                      for (Chain &chain : configChains)
                          ASSERT_TRUE(chain.send()) << chain.what;
                      for (Chain &chain : configChains) {
                          const size_t wanted = static_cast<size_t>(round + 1) + (&chain == &configChains[2] ? rootBefore : 0);
                          ASSERT_TRUE(vrt::test::waitUntil(
                              [&] { return finishesOf(chain.frames()).size() >= wanted; }, 20))
                              << chain.what << " in round " << round << "\n"
                              << vrtd.log();
                          EXPECT_EQ(finishesOf(chain.frames()).back(), chain.finish) << chain.what;
                      }
                      // The command socket: root's statistics, and another
                      // account's refused command, each within its limit.
                      EXPECT_EQ(rootCommands->Put(Message(COMMAND_STATS_TYPE), kCommandWait), 0) << vrtd.log();
                      EXPECT_EQ(vrt::test::runOnThreadAs(kThird, kThird,
                                                         [] { return -channel()->Put(Message(kUnsupported), kCommandWait); }),
                                1035)
                          << vrtd.log();
                  }
                  // The service logged all the while, to its file; the system
                  // log took none of it.
                  EXPECT_GE(vrt::test::occurrences(vrtd.log(), "modified general settings"),
                            static_cast<size_t>(kRounds));
                  EXPECT_EQ(sandbox.syslogLines().size(), syslogKept);

                  // The log reads again: the count of what it missed comes
                  // with the service's next line.
                  sandbox.resumeSyslog();
                  ASSERT_TRUE(configChains[2].send());
                  EXPECT_TRUE(sandbox.waitForSyslog(kDroppedNote)) << vrtd.log();
                  EXPECT_TRUE(sandbox.waitForSyslog("modified general settings"));
                  for (const std::string &line : sandbox.syslogLines()) {
                      if (line.find(kDroppedNote) != std::string::npos) {
                          EXPECT_GT(std::atoi(line.substr(line.rfind(": ") + 2).c_str()), kRounds) << line;
                      }
                  }

                  // A stop while the log does not read: in order, within the
                  // stop's bound (an overrun ends the service with 1).
                  ASSERT_NO_FATAL_FAILURE(sandbox.pauseSyslog());
                  rootCommands.reset();
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
                  EXPECT_EQ(vrtd.log().find("did not end within"), std::string::npos) << vrtd.log();
                  EXPECT_NE(vrtd.log().find("Signal 15 received"), std::string::npos) << vrtd.log();
                  sandbox.resumeSyslog();
              }),
              0);
}

} // namespace

} // namespace vrtd_system_log_test
