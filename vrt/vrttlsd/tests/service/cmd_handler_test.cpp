// The TLS service's command socket against scripted GUI and VPN service
// peers on the real datagram path, each case in the daemons' sandbox (a
// fresh handler and socket names per case), the waits shortened.
#include "SocketHandler/CmdHandler.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"

#include "datagram_peer.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cmd_handler_test {

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using vrt::test::DatagramPeer;

constexpr char kGui[] = "/tmp/vrtguicmdm.soc";
constexpr char kVpn[] = "/tmp/vrtcmdm.soc";
constexpr char kSelf[] = "/tmp/vrttlscmdm.soc";
constexpr uid_t kNobody = 65534;

bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

CmdHandler::Waits allWaits(std::chrono::milliseconds wait)
{
    CmdHandler::Waits waits;
    waits.userName = waits.certificate = waits.secret = waits.entropy = wait;
    waits.proxyCredentials = waits.configUpdate = waits.integrity = wait;
    return waits;
}

CmdHandler &startHandler(std::chrono::milliseconds wait)
{
    CmdHandler &handler = CmdHandler::instance();
    handler.setWaits(allWaits(wait));
    handler.startThread();
    return handler;
}

std::string int32Bytes(int32_t value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

std::string describe(const std::pair<bool, VrtSecContainer> &answer)
{
    return (answer.first ? "1:" : "0:") + std::string(answer.second.begin(), answer.second.end());
}

std::string describe(const std::pair<bool, std::string> &answer)
{
    return (answer.first ? "1:" : "0:") + answer.second;
}

// A handler registered for `code` that writes down the sender it was told.
struct SenderLog {
    void add(CmdHandler &handler, int32_t code)
    {
        handler.addHandler(code, [this, &handler] {
            std::lock_guard<std::mutex> lock(mutex);
            const auto uid = handler.commandSenderUid();
            senders.push_back(uid ? static_cast<long>(*uid) : -1L);
        });
    }
    std::vector<long> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return senders;
    }
    std::mutex mutex;
    std::vector<long> senders;
};

class CmdHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_F(CmdHandlerTest, GuiAnswersAreReadAsTheirQuestionsSay)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  CmdHandler &handler = startHandler(20s);
                  DatagramPeer gui(kGui);
                  const std::string json = R"({"auth_domain":"D","auth_login":"u","auth_password":"p"})";
                  struct Case {
                      int32_t question;
                      std::string answer;
                      std::function<std::string()> ask;
                      std::string expected;
                      std::string sent;
                  };
                  const auto index = [&] { return std::to_string(handler.getUserCertificateIndex("web")); };
                  const auto password = [&] { return describe(handler.getKeyContainerPassword("box")); };
                  const Case cases[] = {
                      {26, int32Bytes(7).substr(0, 2), index, "-1", "web"},
                      {26, int32Bytes(7), index, "7", "web"},
                      {26, int32Bytes(-5) + "xy", index, "-5", "web"},
                      {26, "", index, "-1", "web"},
                      {28, "pw\x01", password, "1:pw", "box"},
                      {28, "pw\0"s, password, "0:pw", "box"},
                      {28, "\x01", password, "1:", "box"},
                      {28, "", password, "0:", "box"},
                      {46, "1234\x02", [&] { return describe(handler.getKeyStoragePin("token")); }, "1:1234", "token"},
                      {63, "new\0"s, [&] { return describe(handler.getUpdateContainerPassword("box", 3)); }, "0:new",
                       "box" + int32Bytes(3)},
                      {30, "\x01", [&] { return std::to_string(handler.getUpdateContainerEntropy("box", -1)); }, "1",
                       "box" + int32Bytes(-1)},
                      {30, "", [&] { return std::to_string(handler.getUpdateContainerEntropy("box", 0)); }, "0",
                       "box" + int32Bytes(0)},
                      {40, json + "\x01", [&] { return describe(handler.getProxyCredentials()); }, "1:" + json, ""},
                      {51, "accepted", [&] { return std::to_string(handler.askUserToAcceptConfigUpdate()); }, "1", ""},
                      {51, "accepted\0"s, [&] { return std::to_string(handler.askUserToAcceptConfigUpdate()); }, "0",
                       ""},
                      {34, "root", [&] {
                           handler.requestFrontendUserName();
                           return handler.getFrontendUserName();
                       },
                       "root", ""},
                  };
                  size_t asked = 0;
                  for (const Case &c : cases) {
                      gui.script(c.question, {{c.question + 1, c.answer}});
                      EXPECT_EQ(c.ask(), c.expected) << c.question << " answered " << c.answer.size() << " bytes";
                      ASSERT_TRUE(gui.waitForFrames(++asked));
                      EXPECT_EQ(gui.frames().back().code, c.question);
                      EXPECT_EQ(gui.frames().back().payload, c.sent) << c.question;
                  }
                  EXPECT_TRUE(handler.isFrontendOnline());
                  handler.resetFrontendUserName();
                  EXPECT_FALSE(handler.isFrontendOnline());

                  // Messages to the GUI carry the text's bytes alone.
                  handler.sendErrorMessage("bad", 33);
                  handler.sendSuccessMessage("good", 39);
                  ASSERT_TRUE(gui.waitForFrames(asked + 2));
                  EXPECT_EQ(gui.frames()[asked].payload, "bad");
                  EXPECT_EQ(gui.frames()[asked + 1].code, 39);
                  EXPECT_EQ(gui.frames()[asked + 1].payload, "good");
              }),
              0);
}

TEST_F(CmdHandlerTest, UnansweredQuestionsGiveTheirDeclinedResults)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  CmdHandler &handler = startHandler(150ms);
                  DatagramPeer gui(kGui);
                  // The VPN service is not running: the send fails, the wait runs out.
                  handler.requestIntegrityStatus();
                  EXPECT_EQ(handler.getIntegrityStatus(), 1902);

                  EXPECT_EQ(handler.getUserCertificateIndex("web"), -1);
                  EXPECT_EQ(describe(handler.getKeyContainerPassword("box")), "0:");
                  EXPECT_EQ(describe(handler.getKeyStoragePin("token")), "0:");
                  EXPECT_EQ(describe(handler.getUpdateContainerPassword("box", 1)), "0:");
                  EXPECT_FALSE(handler.getUpdateContainerEntropy("box", 1));
                  EXPECT_EQ(describe(handler.getProxyCredentials()), "0:");
                  // The answered question waits generously (a loaded machine
                  // may take long to answer), the unanswered one briefly.
                  gui.script(34, {{35, "root"}});
                  handler.setWaits(allWaits(20s));
                  handler.requestFrontendUserName();
                  handler.setWaits(allWaits(150ms));
                  gui.script(34, {});
                  handler.requestFrontendUserName();
                  EXPECT_EQ(handler.getFrontendUserName(), "root");
                  EXPECT_FALSE(handler.askUserToAcceptConfigUpdate());
                  ASSERT_TRUE(gui.waitForFrames(10));
                  const auto frames = gui.frames();
                  EXPECT_EQ(frames[8].code, 51);
                  EXPECT_EQ(frames[9].code, 53);
                  EXPECT_EQ(frames[9].payload, "");

                  // An answer after its time-out completes nothing later on.
                  // The socket's one receiving thread reads a sender's frames
                  // in order, so once the answered question after it is
                  // through, the late answer has been read and put aside.
                  gui.send(kSelf, 27, int32Bytes(9));
                  gui.script(28, {{29, "x\x01"}});
                  handler.setWaits(allWaits(20s));
                  EXPECT_EQ(describe(handler.getKeyContainerPassword("box")), "1:x");
                  handler.setWaits(allWaits(150ms));
                  gui.script(28, {});
                  EXPECT_EQ(handler.getUserCertificateIndex("web"), -1);

                  // Once the socket stops taking frames, a waiting question
                  // ends at once.
                  CmdHandler::Waits longWait;
                  longWait.entropy = 600s;
                  handler.setWaits(longWait);
                  std::thread stopping([&] {
                      EXPECT_TRUE(gui.waitForFrames(13));
                      handler.stopThread();
                  });
                  EXPECT_FALSE(handler.getUpdateContainerEntropy("box", 2));
                  stopping.join();
              }),
              0);
}

TEST_F(CmdHandlerTest, ASecondQuestionMeanwhileFindsTheSemaphoreBusy)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  CmdHandler &handler = startHandler(20s);
                  CmdHandler::Waits waits;
                  waits.semaphoreAttempts = 3;
                  waits.semaphorePause = 20ms;
                  handler.setWaits(waits);
                  DatagramPeer gui(kGui);
                  int first = 0;
                  std::thread asking([&] { first = handler.getUserCertificateIndex("first"); });
                  ASSERT_TRUE(gui.waitForFrames(1));
                  try {
                      handler.getKeyContainerPassword("second");
                      ADD_FAILURE() << "no exception";
                  } catch (const std::runtime_error &e) {
                      EXPECT_STREQ(e.what(), "Semaphore busy...");
                  }
                  EXPECT_THROW(handler.requestIntegrityStatusNonBlock(), std::runtime_error);
                  EXPECT_EQ(gui.frames().size(), 1u);
                  gui.send(kSelf, 27, int32Bytes(2));
                  asking.join();
                  EXPECT_EQ(first, 2);
                  // Released: the next question goes out.
                  gui.script(29, {});
                  gui.script(28, {{29, "x\x01"}});
                  EXPECT_EQ(describe(handler.getKeyContainerPassword("second")), "1:x");
              }),
              0);
}

TEST_F(CmdHandlerTest, IntegrityStatusTextsAndTheResetOfABadOne)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  // It takes the GUI's name when first told to.
                  vrt::test::UserPeer other(kNobody, kNobody, kGui);
                  ASSERT_TRUE(other.running());
                  CmdHandler &handler = startHandler(20s);
                  std::atomic<int> resets{0};
                  handler.addHandler(68, [&] { ++resets; });
                  DatagramPeer vpn(kVpn);
                  EXPECT_EQ(handler.getIntegrityStatus(), 1902);
                  vpn.script(72, {{66, "-1032"}});
                  handler.requestIntegrityStatus();
                  EXPECT_EQ(handler.getIntegrityStatus(), -1032);
                  vpn.script(72, {{66, "0"}});
                  handler.requestIntegrityStatus();
                  EXPECT_EQ(handler.getIntegrityStatus(), 0);
                  // Both answers were taken as statuses too; the bad one reset.
                  EXPECT_TRUE(eventually([&] { return resets == 1; }));

                  // The VPN service's broadcasts of its checks.
                  const struct {
                      std::string text;
                      int status;
                  } broadcasts[] = {{"1032", 1032}, {"0", 0}, {"abc", 1032}, {"0", 0},  {" -1032 and more", -1032},
                                    {"", 1032},     {"0", 0}, {"99999999999", 1032}, {"7", 7}};
                  int expectedResets = 1;
                  for (const auto &b : broadcasts) {
                      expectedResets += b.status != 0;
                      vpn.send(kSelf, 66, b.text);
                      EXPECT_TRUE(eventually([&] {
                          return handler.getIntegrityStatus() == b.status && resets == expectedResets;
                      })) << b.text;
                  }
                  std::this_thread::sleep_for(100ms);
                  EXPECT_EQ(resets, expectedResets);
              }),
              0);
}

// A background request that the VPN service leaves unanswered (its answer
// lost, or eaten by another account's half frame) is no verdict: the status
// says "no answer" meanwhile, the request goes out again, and the service
// is never stopped for it.
TEST_F(CmdHandlerTest, AnUnansweredBackgroundRequestIsAskedAgain)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  CmdHandler &handler = startHandler(300ms);
                  SenderLog shutdowns;
                  shutdowns.add(handler, 75);
                  DatagramPeer vpn(kVpn);
                  vpn.script(73, {{74, "0"}});
                  handler.requestIntegrityStatusNonBlock();
                  EXPECT_TRUE(eventually([&] { return handler.getIntegrityStatus() == 0; }));

                  // Unanswered: the status of the last answer at first, then
                  // 1902 and the same request again, several times.
                  vpn.script(73, {});
                  ASSERT_TRUE(eventually([&] { return vpn.frames().size() == 1; }));
                  handler.requestIntegrityStatusNonBlock();
                  EXPECT_EQ(handler.getIntegrityStatus(), 0);
                  ASSERT_TRUE(vpn.waitForFrames(4));
                  EXPECT_EQ(handler.getIntegrityStatus(), 1902);
                  // Pending: a request meanwhile sends nothing of its own.
                  const std::size_t sent = vpn.frames().size();
                  handler.requestIntegrityStatusNonBlock();
                  for (const vrt::test::PeerFrame &frame : vpn.frames())
                      EXPECT_EQ(frame.code, 73);
                  EXPECT_LE(vpn.frames().size(), sent + 1);

                  // The VPN service answers at last: the status is its answer.
                  vpn.script(73, {{74, "-1032"}});
                  EXPECT_TRUE(eventually([&] { return handler.getIntegrityStatus() == -1032; }));
                  EXPECT_EQ(shutdowns.seen(), std::vector<long>{});
                  // Idle again: the next request goes out and is answered.
                  vpn.script(73, {{74, "0"}});
                  handler.requestIntegrityStatusNonBlock();
                  EXPECT_TRUE(eventually([&] { return handler.getIntegrityStatus() == 0; }));
                  EXPECT_EQ(shutdowns.seen(), std::vector<long>{});
              }),
              0);
}

// Any account may bind the VPN service's name while that service is down
// (a restart). Neither integrity question goes to its socket: the
// background request's rounds and the blocking request run out unasked,
// and the background request asks again once root's socket holds the name.
TEST_F(CmdHandlerTest, TheVpnServiceIsAskedOnlyWhileRootsSocketHoldsItsName)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  CmdHandler &handler = startHandler(300ms);
                  auto vpn = std::make_unique<DatagramPeer>(kVpn);
                  vpn->script(73, {{74, "0"}});
                  handler.requestIntegrityStatusNonBlock();
                  ASSERT_TRUE(eventually([&] { return handler.getIntegrityStatus() == 0; }));
                  vpn.reset();

                  auto squatter = std::make_unique<vrt::test::UserPeer>(kNobody, kNobody, kVpn);
                  squatter->frames(); // binds the name
                  ASSERT_TRUE(squatter->running());
                  // It would say "intact" if it were asked.
                  ASSERT_TRUE(squatter->script(72, {{66, "0"}}));
                  ASSERT_TRUE(squatter->script(73, {{74, "0"}}));
                  handler.requestIntegrityStatusNonBlock();
                  EXPECT_TRUE(eventually([&] { return handler.getIntegrityStatus() == 1902; }));
                  handler.requestIntegrityStatus();
                  EXPECT_EQ(handler.getIntegrityStatus(), 1902);
                  // Root's marker comes behind whatever was sent to the name
                  // before it.
                  constexpr int32_t kMarker = 9999;
                  DatagramPeer root;
                  ASSERT_TRUE(root.send(kVpn, kMarker));
                  ASSERT_TRUE(squatter->waitForFrames(1));
                  const std::vector<vrt::test::PeerFrame> got = squatter->frames();
                  ASSERT_EQ(got.size(), 1u) << "the holder was asked";
                  EXPECT_EQ(got.front().code, kMarker);

                  squatter.reset();
                  // Answers from its bind on: the background request may ask
                  // at once.
                  vpn = std::make_unique<DatagramPeer>(kVpn, vrt::test::PeerScript{{73, {{74, "0"}}}});
                  EXPECT_TRUE(eventually([&] { return handler.getIntegrityStatus() == 0; }));
                  ASSERT_FALSE(vpn->frames().empty());
                  EXPECT_EQ(vpn->frames().front().code, 73);
              }),
              0);
}

// The questions take turns through a lock of the service's own: another
// account that made (and emptied) the semaphore name the service once used
// holds nothing the questions wait for.
TEST_F(CmdHandlerTest, AnotherAccountsSemaphoreHoldsNoQuestionUp)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  ASSERT_EQ(vrt::test::runAs(kNobody, kNobody,
                                             [] {
                                                 sem_t *taken = sem_open("vrt_tls_sem", O_CREAT, 0666, 0);
                                                 return taken == SEM_FAILED ? 1 : 0;
                                             }),
                            0);
                  CmdHandler &handler = startHandler(20s);
                  CmdHandler::Waits waits = allWaits(20s);
                  waits.semaphoreAttempts = 2;
                  waits.semaphorePause = 50ms;
                  handler.setWaits(waits);
                  DatagramPeer gui(kGui);
                  gui.script(28, {{29, "pw\x01"}});
                  EXPECT_EQ(describe(handler.getKeyContainerPassword("box")), "1:pw");
                  gui.script(26, {{27, int32Bytes(3)}});
                  EXPECT_EQ(handler.getUserCertificateIndex("web"), 3);
              }),
              0);
}

// A question asked in a coroutine suspends that coroutine alone: the
// thread's other coroutines run while the user thinks. A second question
// waits its turn, suspended too, and goes out once the first is answered; a
// coroutine cancelled while it waits gives its turn on.
TEST_F(CmdHandlerTest, AQuestionInACoroutineHoldsUpThatCoroutineAlone)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  CmdHandler &handler = startHandler(20s);
                  DatagramPeer gui(kGui);
                  std::atomic<int> ticks{0};
                  std::atomic<int> first{0};
                  std::string second, third = "none";
                  std::atomic<bool> done{false};
                  std::thread engine([&] {
                      coro::Application app([&] {
                          coro::CoroPool pool;
                          pool.exec([&] { first = handler.getUserCertificateIndex("first"); });
                          pool.exec([&] { second = describe(handler.getKeyContainerPassword("second")); });
                          coro::Coro *cancelled =
                              pool.exec([&] { third = describe(handler.getKeyStoragePin("third")); });
                          // The thread's other work goes on meanwhile.
                          pool.exec([&] {
                              while (!done) {
                                  coro::Timer timer;
                                  timer.expires_after(5ms);
                                  coro::AsioTask::wait(timer);
                                  ++ticks;
                              }
                          });
                          coro::Timer timer;
                          timer.expires_after(50ms);
                          coro::AsioTask::wait(timer);
                          cancelled->cancel();
                          pool.waitAll();
                      });
                      app.run();
                  });
                  ASSERT_TRUE(gui.waitForFrames(1));
                  // The first question waits for its answer; the clock runs.
                  const int before = ticks;
                  EXPECT_TRUE(eventually([&] { return ticks > before + 20; }));
                  EXPECT_EQ(gui.frames().size(), 1u);
                  EXPECT_EQ(gui.frames()[0].code, 26);
                  gui.script(28, {{29, "x\x01"}});
                  gui.send(kSelf, 27, int32Bytes(2));
                  EXPECT_TRUE(eventually([&] { return first == 2; }));
                  ASSERT_TRUE(gui.waitForFrames(2));
                  done = true;
                  engine.join();
                  EXPECT_EQ(second, "1:x");
                  EXPECT_EQ(third, "none");
                  // The cancelled one never asked.
                  ASSERT_EQ(gui.frames().size(), 2u);
                  EXPECT_EQ(gui.frames()[1].code, 28);
              }),
              0);
}

// Anyone can send to a local socket: answers count only from the peer and
// the account they belong to.
TEST_F(CmdHandlerTest, AnswersCountOnlyFromTheirSenders)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  // It takes the GUI's name when first told to.
                  vrt::test::UserPeer other(kNobody, kNobody, kGui);
                  ASSERT_TRUE(other.running());
                  CmdHandler &handler = startHandler(20s);
                  std::atomic<int> resets{0};
                  handler.addHandler(68, [&] { ++resets; });
                  SenderLog updates;
                  updates.add(handler, 38);
                  DatagramPeer vpn(kVpn);
                  vpn.script(72, {{66, "0"}});
                  handler.requestIntegrityStatus();
                  ASSERT_EQ(handler.getIntegrityStatus(), 0);

                  // Root on another socket: its 66 is neither a status nor a reset.
                  DatagramPeer stranger;
                  stranger.send(kSelf, 66, "1032");
                  stranger.send(kSelf, 38);
                  ASSERT_TRUE(eventually([&] { return updates.seen().size() == 1; }));
                  EXPECT_EQ(updates.seen().back(), 0);

                  // The GUI socket held by another account.
                  ASSERT_TRUE(other.script(26, {{27, int32Bytes(4)}}));
                  // A name not its own is refused, its own counts.
                  ASSERT_TRUE(other.script(34, {{35, "root"}, {35, "nobody\0x"s}, {35, "nobody"}}));
                  ASSERT_TRUE(other.send(kSelf, 66, "1032"));
                  ASSERT_TRUE(other.send(kSelf, 38));
                  ASSERT_TRUE(eventually([&] { return updates.seen().size() == 2; }));
                  EXPECT_EQ(updates.seen().back(), static_cast<long>(kNobody));
                  EXPECT_EQ(handler.getIntegrityStatus(), 0);
                  EXPECT_EQ(resets, 0);

                  // The GUI's answer comes from an account that is not the
                  // GUI's user (none is known yet), root's from another
                  // socket: both are dropped.
                  CmdHandler::Waits shortWait;
                  shortWait.certificate = 500ms;
                  handler.setWaits(shortWait);
                  std::thread answering([&] {
                      std::this_thread::sleep_for(100ms);
                      stranger.send(kSelf, 27, int32Bytes(5));
                  });
                  EXPECT_EQ(handler.getUserCertificateIndex("web"), -1);
                  answering.join();

                  handler.setWaits(CmdHandler::Waits{});
                  handler.requestFrontendUserName();
                  EXPECT_EQ(handler.getFrontendUserName(), "nobody");
                  // Now the GUI's user: its answer counts.
                  EXPECT_EQ(handler.getUserCertificateIndex("web"), 4);

              }),
              0);
}

} // namespace

} // namespace cmd_handler_test
