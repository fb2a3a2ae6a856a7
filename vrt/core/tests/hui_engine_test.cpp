// The command channel client and the command engine against a scripted
// datagram peer standing in for the VPN service.
#include "config/config.h"
#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/codes.h"
#include "hui/cmd_issuer.h"
#include "hui/hui.h"
#include "hui/frames.h"
#include "hui/user_params.h"
#include "log/targets.h"
#include "messages/error_codes.h"
#include "vrtcore_settings.h"
#include "log_capture.h"
#include "datagram_peer.h"
#include "hui_front_end.h"
#include "sandbox.h"
#include "test_util.h"

#include <auth/pkiprops.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

namespace hui_engine_test {

using namespace UserInterface;
using vrt::test::DatagramPeer;
using vrt::test::TempDir;

namespace {

using hui_test::FakeClock;
using hui_test::le32;

// Every frame the channel hands its owner, as a front end would get it.
class Engine : public HUI {
public:
    explicit Engine(const Options &o) : HUI(o) {}
    ~Engine() override { stopClients(); }

    int CallbackNotify(Message &m) override
    {
        // As the GUI front end does: keep the state record and the result.
        if (auto state = payloadState(m); state && m.code() == REPLY_STATE_TYPE) {
            std::lock_guard<std::mutex> lock(engineLock);
            sessions.push_back(*state);
        }
        if (auto result = finishResult(m)) {
            std::lock_guard<std::mutex> lock(engineLock);
            results.push_back({PT_RESULT, *result});
        }
        notified.fetch_add(1);
        return 0;
    }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return -1; }
    int askPin(std::string &, bool &, const std::string &) override { return -1; }
    int askPassword(std::string &, const std::string &prompt, bool, bool, unsigned) override
    {
        prompts.push_back(prompt);
        return -1;
    }
    int askKeyPassword(std::string &, bool &, const std::string &, bool, bool, unsigned, bool) override { return -1; }
    int askUserPassword(std::string &, bool &, const std::string &, bool, bool, unsigned) override { return -1; }
    int askYesNo(const std::string &question, bool) override
    {
        prompts.push_back(question);
        return yes;
    }
    int displayMessage(const std::string &text, int priority) override
    {
        shown.emplace_back(priority, text);
        return 0;
    }
    int generateEntropy(std::string &, int) override { return -1; }
    bool isIButtonReady() override { return false; }
    bool blockingConnect() override { return true; }

    using HUI::commandClient;
    using HUI::configClient;
    using HUI::kMaxSessionRecords;
    using HUI::storageDisplayName;

    std::atomic<int> notified{0};
    std::vector<std::string> prompts;
    std::vector<std::pair<int, std::string>> shown;
    int yes = 1;
};

// A fresh command lock and configuration per test; the service is a
// scripted peer.
using EngineTest = hui_test::FrontEndTest;

// The engine's command lock as another front end of the same account sees
// it: a descriptor of its own on the lock's file.
class LockView {
public:
    explicit LockView(const std::string &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LockView()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LockView(const LockView &) = delete;
    LockView &operator=(const LockView &) = delete;
    bool opened() const { return fd >= 0; }
    bool take() { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
    void give() { ::flock(fd, LOCK_UN); }
    // Whether someone else holds it now: a free lock is taken and given back.
    bool heldElsewhere()
    {
        if (!take())
            return true;
        give();
        return false;
    }

private:
    int fd;
};

} // namespace

// ---- the channel ----

namespace {

std::vector<std::string> queuedTexts(CmdIssuer &issuer)
{
    std::vector<std::string> texts;
    CmdIssuer::Reply reply;
    while (issuer.Pop(reply))
        texts.push_back(payloadText(reply.frame));
    return texts;
}

} // namespace

TEST(CmdIssuerPut, FinishingReplies)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int32_t, std::string>> answers;
        int result;
    } cases[] = {
        {"12-byte finish gives its int32", {{REPLY_FINISH_TYPE, le32(-1007)}}, -1007},
        {"success gives 0", {{REPLY_INFO_TYPE, "busy"}, {REPLY_SUCCESS_TYPE, std::string("done\0", 5)}}, 0},
        {"finish of another size gives 0", {{REPLY_FINISH_TYPE, le32(5) + "x"}}, 0},
        {"finish with no payload gives 0", {{REPLY_FINISH_TYPE, ""}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DatagramPeer peer;
        peer.script(COMMAND_STATS_TYPE, c.answers);
        CmdIssuer issuer(nullptr, peer.name());
        EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 300), c.result);
        // The empty payload went as a zero-length datagram the peer skips.
        ASSERT_TRUE(peer.waitForFrames(1));
        EXPECT_EQ(peer.frames()[0].code, COMMAND_STATS_TYPE);
        EXPECT_EQ(peer.frames()[0].payload, "");
    }
}

// A channel that names its sender sends nothing to another user's socket on
// the peer's name: no request, and no answer that may carry a secret (the
// GUI's to the TLS service, which asked before it went away).
TEST(CmdIssuerPut, NothingGoesToAnotherUsersSocketOnThePeersName)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to bind a name as another user";
    const std::string name = "/tmp/vrt_test_taken_peer_" + std::to_string(getpid());
    vrt::test::UserPeer impostor(65534, 65534, name);
    ASSERT_TRUE(impostor.frames().empty()); // binds its name
    CmdIssuer channel(nullptr, name, "", CmdIssuer::Clock::system(), CmdIssuer::Sender{name, 0});
    EXPECT_EQ(channel.Transmit(Message(REPLY_FINISH_KEY_PASSWORD, "secret\x01", 7)), -1);
    EXPECT_EQ(channel.Put(Message(COMMAND_STATS_TYPE), 300), -1080);
    // Datagrams queue in the order they were sent: after another socket's
    // marker nothing of the channel's can come.
    DatagramPeer marker;
    ASSERT_TRUE(marker.send(name, COMMAND_NOP_TYPE));
    ASSERT_TRUE(impostor.waitForFrames(1));
    const auto got = impostor.frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, marker.name());
}

// While another account's socket holds a service's name, the user's text
// for the refused command names its uid and account, as the service's own
// line does (a subordinate id counts as its owner's); once nobody holds
// the name, the text is the old one again. The real names, in a network
// of the test's own.
TEST(CmdIssuerPut, TheUsersTextNamesWhoHoldsTheServicesName)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root to bind a name as another user";
    const std::string plain = "vrt service is not available";
    const auto heldBy = [&](const std::string &name, const std::string &holder) {
        return plain + ": its socket name " + name + " is held by the socket of " + holder;
    };
    const struct {
        const char *what;
        std::string name;
        std::optional<uid_t> holder; // nobody: the name is free
        std::string text;
    } cases[] = {
        {"the VPN service's command name", vrt::settings::kVpnCommandSocket, 1000,
         heldBy(vrt::settings::kVpnCommandSocket, "uid 1000 (account alice)")},
        {"its configuration name, a subordinate id of alice's", vrt::settings::kVpnConfigSocket, 100005,
         heldBy(vrt::settings::kVpnConfigSocket, "uid 100005 (account alice)")},
        {"the TLS service's command name, an id of no account", vrt::settings::kTlsCommandSocket, 4321,
         heldBy(vrt::settings::kTlsCommandSocket, "uid 4321 (no account)")},
        {"the VPN service's command name, nobody on it", vrt::settings::kVpnCommandSocket, std::nullopt, plain},
    };
    ASSERT_EQ(vrt::test::runIsolated({"/etc/vrt"}, [&] {
                  vrt::test::overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
                  vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                        "alice:x:1000:1000::/home/alice:/bin/sh\n");
                  vrt::test::overlayFile("/etc/subuid", "alice:100000:65536\n");
                  for (const auto &c : cases) {
                      SCOPED_TRACE(c.what);
                      std::unique_ptr<vrt::test::UserPeer> holder;
                      if (c.holder) {
                          holder = std::make_unique<vrt::test::UserPeer>(*c.holder, *c.holder, c.name);
                          ASSERT_TRUE(holder->running());
                          ASSERT_TRUE(holder->frames().empty()); // binds its name
                      }
                      CmdIssuer channel(nullptr, c.name, "", CmdIssuer::Clock::system(), CmdIssuer::Sender{c.name, 0});
                      EXPECT_EQ(channel.Put(Message(COMMAND_STATS_TYPE), 300), -1080);
                      EXPECT_EQ(vrt::messages::error_string(-1080), c.text);
                      EXPECT_EQ(vrt::messages::titled_error_string(1080), "Error: " + c.text);
                      if (holder) {
                          EXPECT_TRUE(holder->frames().empty());
                          // Gone: the next send finds nobody, and the text
                          // says no more of it.
                          holder.reset();
                          EXPECT_EQ(channel.Put(Message(COMMAND_STATS_TYPE), 300), -1080);
                          EXPECT_EQ(vrt::messages::error_string(-1080), plain);
                      }
                  }
              }),
              0);
}

TEST(CmdIssuerPut, NoPeerAndSilence)
{
    FakeClock fake;
    {
        DatagramPeer gone;
        const std::string name = gone.name();
        gone.close();
        CmdIssuer issuer(nullptr, name, "", fake.clock());
        EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 300), -1080);
    }
    DatagramPeer silent;
    CmdIssuer issuer(nullptr, silent.name(), "", fake.clock());
    const long start = fake.ms / 1000;
    EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 300), -1022);
    const long waited = fake.ms / 1000 - start;
    EXPECT_GT(waited, 300);
    EXPECT_LE(waited, 302);
    // The frame was sent: no withdrawal.
    ASSERT_TRUE(silent.waitForFrames(1));
}

// The frames carry no request number: a finishing reply that comes after
// its request was given up must not answer the next request, whether it
// comes between the two or while the next one is about to be sent; and a
// reply that never comes costs the next request a short wait, not its
// answer.
TEST(CmdIssuerPut, LateReplyDoesNotAnswerTheNextRequest)
{
    enum class Late { BetweenRequests, WhileTheNextWaits, Never };
    for (Late late : {Late::BetweenRequests, Late::WhileTheNextWaits, Late::Never}) {
        SCOPED_TRACE(static_cast<int>(late));
        DatagramPeer peer;
        CmdIssuer issuer(nullptr, peer.name());
        // Given up after its second; the peer has not answered.
        EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 0), -1022);
        ASSERT_TRUE(peer.waitForFrames(1));
        peer.script(COMMAND_STATS_TYPE, {{REPLY_FINISH_TYPE, le32(7)}});
        if (late == Late::BetweenRequests) {
            ASSERT_TRUE(peer.send(issuer.ownPath(), REPLY_FINISH_TYPE, le32(-5)));
            // Frames of one sender arrive in order: the marker's arrival
            // means the late reply was received before it.
            ASSERT_TRUE(peer.send(issuer.ownPath(), REPLY_INFO_TYPE, "marker"));
            ASSERT_EQ(issuer.WaitFor({REPLY_INFO_TYPE}, 20), REPLY_INFO_TYPE);
            EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 300), 7);
        } else {
            std::atomic<int> result{0};
            std::thread next([&] { result = issuer.Put(Message(COMMAND_STATS_TYPE), 300); });
            if (late == Late::WhileTheNextWaits) {
                EXPECT_TRUE(peer.send(issuer.ownPath(), REPLY_FINISH_TYPE, le32(-5)));
            }
            next.join();
            EXPECT_EQ(result.load(), 7);
        }
        EXPECT_EQ(peer.frames().size(), 2u);
    }
}

// A caller that gives up its request from another thread ends its wait at
// once, not at the time-out; another thread's request on the same channel
// goes on and gets its answer; a request given up before it went is not
// sent at all.
TEST(CmdIssuerPut, GivenUpRequestStopsWaitingWhileOthersGoOn)
{
    DatagramPeer peer;
    peer.script(COMMAND_STATS_TYPE, {});
    CmdIssuer issuer(nullptr, peer.name());
    auto token = std::make_shared<RequestGiveUp>();
    std::atomic<int> givenUp{1}, other{1};
    std::thread caller([&] {
        const RequestGiveUp::Scope scope(token);
        givenUp = issuer.Put(Message(COMMAND_STATS_TYPE), 300);
    });
    std::thread bystander([&] { other = issuer.Put(Message(COMMAND_STATS_TYPE), 300); });
    ASSERT_TRUE(peer.waitForFrames(2));
    token->giveUp();
    EXPECT_TRUE(vrt::test::waitUntil([&] { return givenUp.load() != 1; }, 60));
    caller.join();
    EXPECT_EQ(givenUp.load(), -1022);
    EXPECT_EQ(other.load(), 1) << "the other thread's request still waits";
    ASSERT_TRUE(peer.send(issuer.ownPath(), REPLY_FINISH_TYPE, le32(7)));
    bystander.join();
    EXPECT_EQ(other.load(), 7);

    // Given up before the send: nothing goes, nothing is owed.
    std::thread late([&] {
        const RequestGiveUp::Scope scope(token);
        EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 300), -1022);
    });
    late.join();
    EXPECT_EQ(peer.frames().size(), 2u);
}

// Finishing replies of nobody's request (another client's, a broadcast)
// that come while no request waits are not kept for the next one; other
// notices are.
TEST(CmdIssuerQueue, FinishingRepliesWithoutARequestAreNotKept)
{
    FakeClock fake;
    DatagramPeer peer;
    CmdIssuer issuer(nullptr, peer.name(), "", fake.clock());
    issuer.Post(Message(REPLY_FINISH_TYPE, le32(-5).data(), 4));
    issuer.Post(Message(REPLY_SUCCESS_TYPE, "done", 5));
    issuer.Post(Message(REPLY_INFO_TYPE, "kept", 5));
    EXPECT_EQ(queuedTexts(issuer), std::vector<std::string>{"kept"});
    EXPECT_EQ(issuer.Put(Message(COMMAND_STATS_TYPE), 5), -1022);
}

TEST(CmdIssuerQueue, AgeingWaitForAndOrder)
{
    FakeClock fake;
    DatagramPeer peer;
    CmdIssuer issuer(nullptr, peer.name(), "", fake.clock());
    issuer.Post(Message(REPLY_INFO_TYPE));
    fake.ms += 300 * 1000;
    issuer.Post(Message(REPLY_WARNING_TYPE));
    // Exactly 300 s old stays; older goes at the next arrival.
    fake.ms += 1000;
    issuer.Post(Message(REPLY_ERROR_TYPE));
    CmdIssuer::Reply reply;
    ASSERT_TRUE(issuer.Pop(reply));
    EXPECT_EQ(reply.frame.code(), REPLY_WARNING_TYPE);
    ASSERT_TRUE(issuer.Pop(reply));
    EXPECT_EQ(reply.frame.code(), REPLY_ERROR_TYPE);
    EXPECT_FALSE(issuer.Pop(reply));

    // WaitFor takes any queued match, whatever its time; Get honours `since`.
    issuer.Post(Message(REPLY_STATE_TYPE));
    const long now = fake.ms / 1000;
    EXPECT_FALSE(issuer.Get(reply, {REPLY_STATE_TYPE}, now + 1));
    Message got;
    EXPECT_EQ(issuer.WaitFor({REPLY_STATE_TYPE, REPLY_FINISH_TYPE}, got, 10), 0);
    EXPECT_EQ(got.code(), REPLY_STATE_TYPE);
    EXPECT_EQ(issuer.WaitFor({REPLY_STATE_TYPE}, 10), -1022);

}

// A frame sent from a socket of its own bound to `name`, without threads:
// the caller may be a forked child of a threaded test.
bool sendFrameAs(const std::string &name, const std::string &to, int32_t code, const std::string &payload)
{
    UnixSocket socket(name);
    const std::string header = le32(code) + le32(static_cast<int32_t>(payload.size()));
    Container head, body;
    head.Init(reinterpret_cast<unsigned char *>(const_cast<char *>(header.data())), 8);
    body.Init(reinterpret_cast<unsigned char *>(const_cast<char *>(payload.data())),
              static_cast<unsigned>(payload.size()));
    return socket.sendTo(head, to) == 8 &&
           (payload.empty() || socket.sendTo(body, to) == static_cast<int>(payload.size()));
}

// A channel that names its sender hears that name sent by that uid only:
// not the name from another user, not another name from root.
TEST(CmdIssuerSender, OnlyTheNamedSenderAndUid)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    const std::string service = "/tmp/vrt_test_service_" + std::to_string(getpid());
    const std::string to = "/tmp/vrt_test_issuer_" + std::to_string(getpid());
    // The service's name taken by an ordinary user first. Its process is
    // forked before the issuer starts its thread, and sends once the
    // issuer's name is bound.
    const pid_t impostor = vrt::test::startAs(65534, 65534, [&] {
        return vrt::test::waitUntil([&] { return sendFrameAs(service, to, REPLY_INFO_TYPE, "impostor"); }, 60) ? 0
                                                                                                               : 1;
    });
    CmdIssuer issuer(nullptr, service, to, CmdIssuer::Clock::system(), CmdIssuer::Sender{service, 0});
    EXPECT_FALSE(issuer.peerIsRoot());
    ASSERT_EQ(issuer.ownPath(), to);
    EXPECT_EQ(vrt::test::finishAs(impostor), 0);
    DatagramPeer other;
    ASSERT_TRUE(other.send(to, REPLY_INFO_TYPE, "other name"));
    {
        DatagramPeer real(service);
        ASSERT_TRUE(real.send(to, REPLY_INFO_TYPE, "real"));
        ASSERT_TRUE(other.send(to, REPLY_INFO_TYPE, "other name again"));
        ASSERT_TRUE(real.send(to, REPLY_WARNING_TYPE, "marker"));
        ASSERT_EQ(issuer.WaitFor({REPLY_WARNING_TYPE}, 20), REPLY_WARNING_TYPE);
    }
    EXPECT_EQ(queuedTexts(issuer), std::vector<std::string>{"real"});
    EXPECT_TRUE(issuer.peerIsRoot());
    EXPECT_EQ(issuer.lastSender().uid, 0u);
}

// Without a named sender every frame is heard, but a frame is made of one
// sender's datagrams, and the channel knows who sent the last one.
TEST(CmdIssuerSender, FramesAreOneSendersAndTheLastSenderIsKnown)
{
    DatagramPeer service;
    DatagramPeer intruder;
    CmdIssuer issuer(nullptr, service.name());
    const std::string to = issuer.ownPath();
    // A header from the service, a datagram of the announced size from the
    // intruder: it must not become the service's payload.
    ASSERT_TRUE(service.sendDatagram(to, le32(REPLY_INFO_TYPE) + le32(6)));
    ASSERT_TRUE(intruder.sendDatagram(to, "forged"));
    ASSERT_TRUE(service.sendDatagram(to, "honest"));
    ASSERT_TRUE(intruder.send(to, REPLY_WARNING_TYPE, "from intruder"));
    ASSERT_EQ(issuer.WaitFor({REPLY_WARNING_TYPE}, 20), REPLY_WARNING_TYPE);
    EXPECT_TRUE(queuedTexts(issuer).empty());
    EXPECT_TRUE(issuer.lastSender().known());
    EXPECT_EQ(issuer.lastSender().pid, getpid());
    // Root, but not the peer's name.
    EXPECT_FALSE(issuer.peerIsRoot());
    ASSERT_TRUE(service.send(to, REPLY_ERROR_TYPE, "ok"));
    ASSERT_EQ(issuer.WaitFor({REPLY_ERROR_TYPE}, 20), REPLY_ERROR_TYPE);
    EXPECT_EQ(issuer.peerIsRoot(), getuid() == 0);
}

// Another sender's whole frame arriving while a payload is awaited starts
// over and is read whole, whatever the size of the awaited payload (one
// shorter than a header included); the first sender's late payload is no
// frame of anyone's.
TEST(CmdIssuerSender, AnotherSendersFrameMidFrameIsReadWhole)
{
    for (const int32_t announced : {1, 4, 7, 8, 20}) {
        SCOPED_TRACE(announced);
        DatagramPeer service;
        DatagramPeer intruder;
        CmdIssuer issuer(nullptr, service.name());
        const std::string to = issuer.ownPath();
        ASSERT_TRUE(service.sendDatagram(to, le32(REPLY_INFO_TYPE) + le32(announced)));
        ASSERT_TRUE(intruder.send(to, REPLY_WARNING_TYPE, "intruder"));
        ASSERT_TRUE(service.sendDatagram(to, std::string(static_cast<size_t>(announced), 'p')));
        ASSERT_TRUE(service.send(to, REPLY_ERROR_TYPE, "marker"));
        ASSERT_EQ(issuer.WaitFor({REPLY_ERROR_TYPE}, 20), REPLY_ERROR_TYPE);
        EXPECT_EQ(queuedTexts(issuer), std::vector<std::string>{"intruder"});
    }
}

// A peer that sends faster than anyone takes costs the oldest frames, and
// the queue stays bounded.
TEST(CmdIssuerQueue, FloodKeepsTheNewestWithinTheBound)
{
    FakeClock fake;
    DatagramPeer peer;
    CmdIssuer issuer(nullptr, peer.name(), "", fake.clock());
    const size_t sent = CmdIssuer::kMaxQueuedReplies + 100;
    for (size_t i = 0; i < sent; ++i)
        issuer.Post(Message(REPLY_INFO_TYPE, std::to_string(i).c_str(), std::to_string(i).size()));
    const auto texts = queuedTexts(issuer);
    ASSERT_EQ(texts.size(), CmdIssuer::kMaxQueuedReplies);
    EXPECT_EQ(texts.front(), std::to_string(sent - CmdIssuer::kMaxQueuedReplies));
    EXPECT_EQ(texts.back(), std::to_string(sent - 1));
}

TEST_F(EngineTest, ReceivedFramesReachTheOwnerAndTheQueue)
{
    Engine engine(options());
    CmdIssuer &client = *engine.commandClient;
    // Hostile datagrams first: none becomes a frame, none stops the thread.
    ASSERT_TRUE(service.sendDatagram(client.ownPath(), "short"));
    ASSERT_TRUE(service.sendDatagram(client.ownPath(), le32(REPLY_INFO_TYPE) + le32(1 << 30)));
    ASSERT_TRUE(service.sendDatagram(client.ownPath(), le32(REPLY_INFO_TYPE) + le32(10)));
    ASSERT_TRUE(service.sendDatagram(client.ownPath(), "abc"));
    // An empty frame with its zero-length datagram, then a whole one.
    ASSERT_TRUE(service.send(client.ownPath(), REPLY_USER_ACTION_LOCK_TYPE));
    ASSERT_TRUE(service.sendDatagram(client.ownPath(), ""));
    ASSERT_TRUE(service.send(client.ownPath(), REPLY_INFO_TYPE, std::string("hello\0", 6)));
    Message got;
    ASSERT_EQ(client.WaitFor({REPLY_INFO_TYPE}, got, 20), 0);
    EXPECT_EQ(payloadText(got), "hello");
    CmdIssuer::Reply reply;
    ASSERT_TRUE(client.Pop(reply));
    EXPECT_EQ(reply.frame.code(), REPLY_USER_ACTION_LOCK_TYPE);
    EXPECT_FALSE(client.Pop(reply));
    EXPECT_EQ(engine.notified.load(), 2);
}

// A channel made for an owner that is still being made hears nothing until
// listen(): the frames wait in the socket, none is lost, and then each
// reaches the owner. A send starts the hearing too, so a reply is read.
TEST_F(EngineTest, AChannelMadeNotListeningKeepsItsFramesUntilListen)
{
    Engine engine(options());
    const int before = engine.notified.load();
    CmdIssuer late(&engine, service.name(), std::string(), CmdIssuer::Clock::system(), std::nullopt, false);
    ASSERT_TRUE(service.send(late.ownPath(), REPLY_INFO_TYPE, "early"));
    ASSERT_TRUE(service.send(late.ownPath(), REPLY_WARNING_TYPE, "early too"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(engine.notified.load(), before);
    late.listen();
    late.listen();
    ASSERT_EQ(late.WaitFor({REPLY_WARNING_TYPE}, 20), REPLY_WARNING_TYPE);
    EXPECT_EQ(engine.notified.load(), before + 2);

    CmdIssuer sending(&engine, service.name(), std::string(), CmdIssuer::Clock::system(), std::nullopt, false);
    ASSERT_EQ(sending.Transmit(Message(REPLY_INFO_TYPE, "ping", 4)), 12);
    ASSERT_TRUE(service.send(sending.ownPath(), REPLY_ERROR_TYPE, "answer"));
    EXPECT_EQ(sending.WaitFor({REPLY_ERROR_TYPE}, 20), REPLY_ERROR_TYPE);
}

// The engine's channels hear the services' names sent by root only: what
// another local user sends them is neither handed to the front end nor
// taken as an answer.
TEST_F(EngineTest, FramesOfAnotherUserAreNotTheServices)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    vrt::test::UserPeer other(65534, 65534);
    ASSERT_TRUE(other.running());
    session_state forged{};
    std::strcpy(forged.serverAddress, "forged");
    forged.status = 2;
    const std::string record(reinterpret_cast<const char *>(&forged), sizeof forged);
    Engine engine(options());
    struct Channel {
        CmdIssuer *client;
        DatagramPeer *service;
    } channels[] = {{engine.commandClient.get(), &service}, {engine.configClient.get(), &configService}};
    for (const Channel &c : channels) {
        ASSERT_TRUE(other.send(c.client->ownPath(), REPLY_STATE_TYPE, record));
        ASSERT_TRUE(other.send(c.client->ownPath(), REPLY_FINISH_TYPE, le32(-5)));
        ASSERT_TRUE(other.send(c.client->ownPath(), REPLY_ERROR_TYPE, std::string("\x1b]0;owned\x07", 10)));
        // Sent after the others' frames reached the channel's queue.
        ASSERT_TRUE(c.service->send(c.client->ownPath(), REPLY_INFO_TYPE, std::string("service\0", 8)));
        Message got;
        ASSERT_EQ(c.client->WaitFor({REPLY_INFO_TYPE}, got, 20), 0);
        EXPECT_EQ(payloadText(got), "service");
        EXPECT_TRUE(queuedTexts(*c.client).empty());
    }
    EXPECT_EQ(engine.notified.load(), 2);
    // The statistics hold the service's record only.
    session_state real{};
    std::strcpy(real.serverAddress, "as.work");
    service.script(COMMAND_STATS_TYPE, {{REPLY_STATE_TYPE, std::string(reinterpret_cast<char *>(&real), sizeof real)},
                                        {REPLY_FINISH_TYPE, le32(0)}});
    ASSERT_TRUE(other.send(engine.commandClient->ownPath(), REPLY_STATE_TYPE, record));
    HUI::ParameterBag bag;
    ASSERT_EQ(engine.SendCommand(4, bag), 0);
    ASSERT_EQ(bag.sessions.size(), 1u);
    EXPECT_STREQ(bag.sessions.front().serverAddress, "as.work");
}

// State records while statistics wait: a later record of one connection
// replaces the earlier one, and a flood costs the oldest records, never
// unbounded memory.
TEST_F(EngineTest, StatisticsRecordsAreCoalescedAndBounded)
{
    const auto record = [](const std::string &server, int32_t status) {
        session_state state{};
        std::strncpy(state.serverAddress, server.c_str(), sizeof state.serverAddress - 1);
        std::strcpy(state.accountName, "work");
        std::strcpy(state.ownerName, "ann");
        state.status = status;
        return std::string(reinterpret_cast<const char *>(&state), sizeof state);
    };
    Engine engine(options());
    service.script(COMMAND_STATS_TYPE, {{REPLY_STATE_TYPE, record("as.one", 1)},
                                        {REPLY_STATE_TYPE, record("as.two", 1)},
                                        {REPLY_STATE_TYPE, record("as.one", 2)},
                                        {REPLY_FINISH_TYPE, le32(0)}});
    HUI::ParameterBag few;
    ASSERT_EQ(engine.SendCommand(4, few), 0);
    ASSERT_EQ(few.sessions.size(), 2u);
    EXPECT_STREQ(few.sessions.front().serverAddress, "as.one");
    // A copy: the record is packed, a reference to its field would be misaligned.
    EXPECT_EQ(int32_t{few.sessions.front().status}, 2);
    EXPECT_STREQ(few.sessions.back().serverAddress, "as.two");

    const size_t limit = Engine::kMaxSessionRecords;
    std::vector<std::pair<int32_t, std::string>> flood;
    for (size_t i = 0; i < limit + 10; ++i)
        flood.push_back({REPLY_STATE_TYPE, record("as" + std::to_string(i), 2)});
    flood.push_back({REPLY_FINISH_TYPE, le32(0)});
    service.script(COMMAND_STATS_TYPE, flood);
    HUI::ParameterBag many;
    ASSERT_EQ(engine.SendCommand(4, many), 0);
    ASSERT_EQ(many.sessions.size(), limit);
    EXPECT_STREQ(many.sessions.front().serverAddress, "as10");
    EXPECT_EQ(std::string(many.sessions.back().serverAddress), "as" + std::to_string(limit + 9));
}

// ---- the command frame ----

TEST_F(EngineTest, SemaphoreHeldElsewhere)
{
    FakeClock fake;
    auto capture = std::make_shared<vrt::test::CaptureTarget>("hui-sem");
    vrt::log::add_target(capture);
    Engine engine(options(fake.clock()));
    // Made by the engine's first command that takes it.
    HUI::ParameterBag first;
    ASSERT_EQ(engine.SendCommand(-1, first), -22);
    LockView other(engine.commandLockPath());
    ASSERT_TRUE(other.opened()) << engine.commandLockPath();
    ASSERT_TRUE(other.take());

    HUI::ParameterBag bag;
    const long start = fake.ms / 1000;
    EXPECT_EQ(engine.SendCommand(4, bag), -16);
    EXPECT_EQ(fake.ms / 1000 - start, 10);
    int waiting = 0, failed = 0;
    for (const auto &r : capture->records()) {
        waiting += r.text.find("Waiting for the semaphore to lock...") != std::string::npos;
        failed += r.text.find("Failed to lock semaphore (cmd: 4)") != std::string::npos;
    }
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(LockView(engine.commandLockPath()).heldElsewhere());

    // 28 and 29 neither wait for it nor touch it.
    for (int number : {28, 29})
        EXPECT_NE(engine.SendCommand(number, bag), -16);
    EXPECT_TRUE(LockView(engine.commandLockPath()).heldElsewhere());
    EXPECT_EQ(fake.ms / 1000 - start, 10);

    other.give();
    EXPECT_EQ(engine.SendCommand(-1, bag), -22);
    EXPECT_EQ(fake.ms / 1000 - start, 10);
    vrt::log::drop_targets();
}

TEST_F(EngineTest, SemaphoreReleasedOnEveryPath)
{
    Engine engine(options());
    HUI::ParameterBag bag;
    for (int number : {-1, 0, 3, 11, 14, 41})
        EXPECT_EQ(engine.SendCommand(number, bag), -22) << number;
    LockView s(engine.commandLockPath());
    ASSERT_TRUE(s.opened()) << engine.commandLockPath();
    EXPECT_FALSE(s.heldElsewhere());
    // A command that fails inside (no such profile) leaves it free too.
    bag.strings.emplace_back(PT_ACCOUNT_NAME, "missing");
    EXPECT_EQ(engine.SendCommand(2, bag), -1004);
    EXPECT_FALSE(s.heldElsewhere());
}

// The window gives up a command the service leaves unanswered: the command
// ends at once and gives the semaphore back, so the next command runs
// without waiting behind it; a command still waiting for the semaphore
// stops waiting too.
TEST_F(EngineTest, GivenUpCommandFreesTheSemaphoreForTheNext)
{
    service.script(COMMAND_STATS_TYPE, {});
    Engine engine(options());
    HUI::ParameterBag made;
    ASSERT_EQ(engine.SendCommand(-1, made), -22);
    LockView s(engine.commandLockPath());
    ASSERT_TRUE(s.opened()) << engine.commandLockPath();
    auto token = std::make_shared<RequestGiveUp>();
    std::atomic<int> result{1};
    std::thread window([&] {
        const RequestGiveUp::Scope scope(token);
        HUI::ParameterBag bag;
        result = engine.SendCommand(4, bag);
    });
    ASSERT_TRUE(service.waitForFrames(1));
    EXPECT_TRUE(s.heldElsewhere()) << "the stalled command holds the lock";
    token->giveUp();
    EXPECT_TRUE(vrt::test::waitUntil([&] { return result.load() != 1; }, 60));
    window.join();
    EXPECT_EQ(result.load(), -1022);
    EXPECT_FALSE(s.heldElsewhere());

    service.script(COMMAND_STATS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    HUI::ParameterBag bag;
    EXPECT_EQ(engine.SendCommand(4, bag), 0);

    // Held by another process: the given-up command stops waiting for it.
    ASSERT_TRUE(s.take());
    auto second = std::make_shared<RequestGiveUp>();
    std::atomic<int> queued{1};
    std::thread behind([&] {
        const RequestGiveUp::Scope scope(second);
        HUI::ParameterBag b;
        queued = engine.SendCommand(4, b);
    });
    second->giveUp();
    EXPECT_TRUE(vrt::test::waitUntil([&] { return queued.load() != 1; }, 60));
    behind.join();
    EXPECT_EQ(queued.load(), -16);
    EXPECT_TRUE(LockView(engine.commandLockPath()).heldElsewhere()) << "the other process's hold is untouched";
    s.give();
}

TEST(ParameterBag, Lookups)
{
    HUI::ParameterBag bag;
    EXPECT_EQ(bag.getStrValue(PT_ACCOUNT_NAME), "");
    EXPECT_FALSE(bag.isParamExists(PT_MTU));
    bag.strings.emplace_back(PT_ACCOUNT_NAME, "a");
    bag.strings.emplace_back(PT_ACCOUNT_NAME, "b");
    bag.numbers.push_back({PT_MTU, 1400});
    EXPECT_EQ(bag.getStrValue(PT_ACCOUNT_NAME), "a");
    bag.setParam(PT_ACCOUNT_NAME, "c");
    EXPECT_EQ(bag.getStrValue(PT_ACCOUNT_NAME), "c");
    EXPECT_EQ(bag.strings.back().value, "b");
    bag.setParam(PT_SERVER_ADDRESS, "s");
    EXPECT_EQ(bag.strings.size(), 3u);
    EXPECT_TRUE(bag.isParamExists(PT_MTU));
    bag.delParam(PT_MTU);
    bag.delParam(PT_ACCOUNT_NAME);
    EXPECT_FALSE(bag.isParamExists(PT_MTU));
    EXPECT_FALSE(bag.isParamExists(PT_ACCOUNT_NAME));
    EXPECT_EQ(bag.strings.size(), 1u);
}

// ---- disconnect, statistics, parameters, log ----

TEST_F(EngineTest, DisconnectByAddressOrProfile)
{
    writeAccounts("", "<ACCOUNT><NAME>work</NAME><RAS_VERSION>3</RAS_VERSION><SERVER_ADDRESS>as.work</SERVER_ADDRESS>"
                      "</ACCOUNT><ACCOUNT><NAME>bare</NAME></ACCOUNT>");
    service.script(COMMAND_DISCONNECT_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    Engine engine(options());
    engine.username = std::string(70, 'u');

    struct Case {
        const char *what;
        std::vector<std::pair<ParameterType, std::string>> strings;
        int result;
        std::string address; // sent, when the result is 0
    } cases[] = {
        {"address before profile: the profile is not read",
         {{PT_SERVER_ADDRESS, "10.0.0.1"}, {PT_ACCOUNT_NAME, "missing"}}, 0, "10.0.0.1"},
        {"profile by name", {{PT_ACCOUNT_NAME, "work"}}, 0, "as.work"},
        {"owner profile", {{PT_OWNER_ACCOUNT, "work"}, {PT_SERVER_ADDRESS, "ignored"}}, 0, "as.work"},
        {"no deciding parameter: empty address", {{PT_USER_NAME, "x"}}, 0, ""},
        {"unknown profile", {{PT_ACCOUNT_NAME, "missing"}}, -1004, ""},
        {"profile without address", {{PT_ACCOUNT_NAME, "bare"}}, -1007, ""},
    };
    size_t sent = 0;
    const auto run = [&] {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HUI::ParameterBag bag;
        for (const auto &[id, value] : c.strings)
            bag.strings.emplace_back(id, value);
        EXPECT_EQ(engine.SendCommand(2, bag), c.result);
        if (c.result != 0)
            continue;
        ASSERT_TRUE(service.waitForFrames(++sent));
        const auto frame = service.frames().back();
        EXPECT_EQ(frame.code, COMMAND_DISCONNECT_TYPE);
        ASSERT_EQ(frame.payload.size(), 339u);
        _session_params params;
        std::memcpy(&params, frame.payload.data(), sizeof params);
        EXPECT_EQ(std::string(params.serverAddress), c.address);
        EXPECT_EQ(params.serverPort, 4433);
        // The user record: 65 name bytes at 69, no terminator.
        EXPECT_EQ(frame.payload.substr(172, 69), std::string(69, '\0'));
        EXPECT_EQ(frame.payload.substr(172 + 69, 65), std::string(65, 'u'));
        EXPECT_EQ(frame.payload.substr(172 + 134), std::string(33, '\0'));
    }
    };
    if (getuid() != 0) {
        run();
    } else {
        // A root engine acts with its user's rights, and refuses for a name
        // no account has: here the long name is root's.
        EXPECT_EQ(vrt::test::runWithPrivateMounts({}, [&] {
            vrt::test::overlayFile("/etc/passwd", vrt::test::readText("/etc/passwd") + engine.username +
                                                      ":x:0:0::/root:/bin/sh\n");
            run();
        }), 0);
    }
    EXPECT_EQ(service.frames().size(), sent);
}

TEST_F(EngineTest, StatisticsFillTheBag)
{
    session_state state{};
    std::strcpy(state.serverAddress, "as.work");
    state.status = 2;
    service.script(COMMAND_STATS_TYPE, {{REPLY_STATE_TYPE, std::string(reinterpret_cast<char *>(&state), sizeof state)},
                                        {REPLY_FINISH_TYPE, le32(0)}});
    Engine engine(options());
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_SERVER_ADDRESS, "first");
    bag.strings.emplace_back(PT_SERVER_ADDRESS, "as.work");
    bag.numbers.push_back({PT_MTU, 1});
    ASSERT_EQ(engine.SendCommand(4, bag), 0);
    ASSERT_EQ(bag.sessions.size(), 1u);
    EXPECT_STREQ(bag.sessions.front().serverAddress, "as.work");
    ASSERT_EQ(bag.numbers.size(), 1u);
    EXPECT_EQ(bag.numbers.front().id, PT_RESULT);
    EXPECT_EQ(bag.numbers.front().value, 0);
    _session_params sent;
    ASSERT_TRUE(service.waitForFrames(1));
    ASSERT_EQ(service.frames()[0].payload.size(), sizeof sent);
    std::memcpy(&sent, service.frames()[0].payload.data(), sizeof sent);
    EXPECT_STREQ(sent.serverAddress, "as.work");

    // The service down: -1080.
    service.close();
    HUI::ParameterBag again;
    EXPECT_EQ(engine.SendCommand(4, again), -1080);
    EXPECT_TRUE(again.sessions.empty());
}

TEST_F(EngineTest, EventsFilterByPriorityAndTime)
{
    writeText(dir.file("vrt.log"), "2024-03-05 12:00:00.5      | 100    | INFO      | <alice> started\n"
                                   "2024-03-05 12:00:01.17     | 100    | ERROR     | <alice> failed\n"
                                   "2024-03-05 12:00:02.1      | 100    | WARNING   | <alice> odd\n"
                                   "2024-03-05 12:00:03.1      | 100    | ERROR     | <bob> theirs\n"
                                   "2024-03-05 12:00:04.1      | 100    | ERROR     | <nobody> mine\n");
    // What the log server kept apart of alice's own programs: her current
    // file is read, as the service's is; the older files are not.
    writeText(dir.file("vrt.log.uid1000"), "2024-03-05 12:00:05.1      | 200    | ERROR     | <alice> (uid 1000) hers\n");
    writeText(dir.file("vrt.log.uid1000.1"), "2024-03-05 11:00:05.1      | 200    | ERROR     | <alice> (uid 1000) old\n");
    writeText(dir.file("vrt.log.1"), "2024-03-05 11:00:05.1      | 1      | ERROR     | <alice> older\n");
    Engine engine(options());
    struct Case {
        const char *what;
        std::vector<std::pair<ParameterType, std::string>> strings;
        int result;
        std::vector<std::string> texts;
    } cases[] = {
        {"two priorities", {{PT_USER_NAME, "alice"}, {PT_LOG_PRIORITY, "ERROR"}, {PT_LOG_PRIORITY, "WARNING"}}, 0,
         {"failed", "odd", "(uid 1000) hers"}},
        {"default priorities", {{PT_USER_NAME, "alice"}}, 0, {"started", "failed", "(uid 1000) hers"}},
        {"root without a filter sees every user", {}, 0, {"started", "failed", "theirs", "mine", "(uid 1000) hers"}},
        {"time window",
         {{PT_USER_NAME, "alice"}, {PT_LOG_START, "05.03.2024:12:00:01"}, {PT_LOG_END, "05.03.2024:12:00:01"}},
         0,
         {"failed"}},
        {"month 13", {{PT_LOG_START, "05.13.2024:12:00:01"}}, -22, {}},
        {"unknown priority", {{PT_LOG_PRIORITY, "LOUD"}}, -22, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HUI::ParameterBag bag;
        for (const auto &[id, value] : c.strings)
            bag.strings.emplace_back(id, value);
        testing::internal::CaptureStdout();
        const int result = engine.SendCommand(5, bag);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.texts.size()) << out;
        for (const auto &t : c.texts)
            EXPECT_NE(out.find(" | " + t), std::string::npos) << out;
    }
}

// Anyone but root reads only their own records, whatever user they name.
// No peer here: the test forks, and a process that forks should have no
// other thread.
TEST(EngineEvents, AnotherUsersRecordsAreNotShownToNonRoot)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the command as another user";
    TempDir dir;
    const std::string log = dir.file("vrt.log"), out = dir.file("out");
    std::ofstream(log) << "2024-03-05 12:00:03.1      | 100    | ERROR     | <bob> theirs\n"
                          "2024-03-05 12:00:04.1      | 100    | ERROR     | <nobody> mine\n";
    // Each account's own programs' records, kept apart by the log server
    // in files of root's that their account alone reads: nobody reads its
    // own.
    const auto keep = [&](uid_t uid, const std::string &line) {
        vrt::log::targets::File(vrt::log::targets::userFilePath(log, uid), vrt::log::targets::kKeptFileMode, uid)
            .write(3, line, "");
    };
    keep(65534, "2024-03-05 12:00:05.1      | 200    | ERROR     | <nobody> (uid 65534) own");
    keep(1000, "2024-03-05 12:00:06.1      | 300    | ERROR     | <bob> (uid 1000) bobs");
    std::ofstream(out) << "";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    HUI::Options o;
    o.commandPeer = o.configPeer = "/tmp/vrt_test_nobody_" + std::to_string(getpid());
    o.semaphore = "/vrt_sem_test_nobody_" + std::to_string(getpid());
    o.logPath = log;
    o.loadCrypto = false;
    const int status = vrt::test::runAs(65534, 65534, [&] {
        int fd = open(out.c_str(), O_WRONLY);
        if (fd < 0 || dup2(fd, 1) < 0)
            return 2;
        Engine engine(o);
        HUI::ParameterBag bag;
        bag.strings.emplace_back(PT_USER_NAME, "bob");
        const int result = engine.SendCommand(5, bag);
        std::cout.flush();
        sem_unlink(o.semaphore.c_str());
        return result == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("theirs"), std::string::npos) << text;
    EXPECT_EQ(text.find("bobs"), std::string::npos) << text;
    EXPECT_NE(text.find("mine"), std::string::npos) << text;
    EXPECT_NE(text.find("| (uid 65534) own"), std::string::npos) << text;
}

TEST_F(EngineTest, DefaultParametersSetAndReset)
{
    writeAccounts("<DEF_ACCOUNT>work</DEF_ACCOUNT><MTU>1300</MTU>",
                  "<ACCOUNT><NAME>work</NAME><SERVER_ADDRESS>as.work</SERVER_ADDRESS><AUTH_TYPE>1</AUTH_TYPE>"
                  "</ACCOUNT><ACCOUNT><NAME>home</NAME><SERVER_ADDRESS>as.home</SERVER_ADDRESS></ACCOUNT>");
    service.script(COMMAND_UPDATE_PARAMS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    Engine engine(options());
    Config config(cfgPath, dir.file("system-cfg"), templatePath);

    // 12: the named profile becomes the default, numbers replace the stored.
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_ACCOUNT_NAME, "home");
    bag.strings.emplace_back(PT_ACCOUNT_NAME, "work");
    bag.numbers.push_back({PT_MTU, 1200});
    bag.numbers.push_back({PT_MTU, 1250});
    bag.numbers.push_back({PT_SERVER_PORT, 7000});
    EXPECT_EQ(engine.SendCommand(12, bag), 0);
    VrtParamsStruct params;
    config.GetParams(params);
    EXPECT_EQ(params.def_account, "home");
    EXPECT_EQ(params.mtu, 1250u);
    EXPECT_EQ(params.serverPort, 7000);
    // The defaults, then one record per profile.
    ASSERT_TRUE(service.waitForFrames(3));
    EXPECT_EQ(service.frames().size(), 3u);
    for (const auto &f : service.frames()) {
        EXPECT_EQ(f.code, COMMAND_UPDATE_PARAMS_TYPE);
        EXPECT_EQ(f.payload.size(), sizeof(_session_params));
    }

    // 12 with an empty name clears the default; an unknown one is refused.
    HUI::ParameterBag clear;
    clear.strings.emplace_back(PT_OWNER_ACCOUNT, "");
    EXPECT_EQ(engine.SendCommand(12, clear), 0);
    VrtParamsStruct cleared;
    config.GetParams(cleared);
    EXPECT_EQ(cleared.def_account, "");
    EXPECT_EQ(cleared.mtu, 1250u);
    HUI::ParameterBag unknown;
    unknown.strings.emplace_back(PT_ACCOUNT_NAME, "missing");
    EXPECT_EQ(engine.SendCommand(12, unknown), -1006);

    // 13: back to the defaults, no profile touched, nothing shown.
    HUI::ParameterBag none;
    EXPECT_EQ(engine.SendCommand(13, none), 0);
    VrtParamsStruct reset;
    config.GetParams(reset);
    EXPECT_EQ(reset.mtu, 1450u);
    EXPECT_EQ(reset.def_account, "");
    EXPECT_TRUE(engine.shown.empty());
    _Account work("work");
    ASSERT_EQ(config.GetAccount(work), 0);
    EXPECT_EQ(work.authType, 1);
}

TEST_F(EngineTest, AppendLogAndUpdateParametersFrames)
{
    service.script(COMMAND_APPEND_LOG_TYPE, {{REPLY_FINISH_TYPE, le32(3)}});
    Engine engine(options());
    engine.username = std::string(80, 'n');
    EXPECT_EQ(engine.AppendLog(4, "line"), 3);
    ASSERT_TRUE(service.waitForFrames(1));
    const auto f = service.frames()[0];
    EXPECT_EQ(f.code, COMMAND_APPEND_LOG_TYPE);
    EXPECT_EQ(f.payload, le32(4) + std::string(64, 'n') + std::string(1, '\0') + std::string("line\0", 5));
}

TEST(FormatAsInfo, FieldsInOrder)
{
    DistinguishedName name;
    name.commonName = "Ann";
    DistinguishedName full;
    full.commonName = "A";
    full.organization = "B";
    full.organizationalUnit = "C";
    full.country = std::string("\0R\0U", 4); // UTF-16BE
    full.stateOrProvince = "D";
    full.locality = "E";
    full.street = "F";
    const std::string bad = std::string("\xD8\x00", 2); // a lone surrogate
    DistinguishedName broken;
    broken.country = bad;
    broken.commonName = "X";
    struct Case {
        const DistinguishedName *name;
        const char *text;
    } cases[] = {
        {&name, "CN = Ann; "},
        {&full, "CN = A; O = B; OU = C; C = RU; ST = D; L = E; STREET = F; "},
        {&broken, "CN = X; "},
    };
    HUI::Options o;
    o.commandPeer = o.configPeer = "/tmp/vrt_test_nobody_" + std::to_string(getpid());
    o.semaphore = "/vrt_sem_test_fmt_" + std::to_string(getpid());
    o.loadCrypto = false;
    Engine engine(o);
    for (const auto &c : cases)
        EXPECT_EQ(engine.formatAsInfo(*c.name), c.text);
    sem_unlink(o.semaphore.c_str());
}

// nobody's own process (65534): runs a python program with `args`.
vrt::test::CommandResult asNobody(const std::string &program, const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv{"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                  "/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return vrt::test::runCommand(argv);
}

// The command lock is the account's alone. Another account that makes and
// holds a named semaphore of the lock's name (as the engines once used)
// keeps no command waiting; it cannot open the lock's file, which is made
// for its owner only whatever the umask. Root, working on a user's
// configuration, makes the file with that user's rights, so it is the
// user's, whose own front ends take turns on it. In a folder others may write, the file would not
// be the account's alone: the commands then take turns within the engine
// and still run.
TEST_F(EngineTest, CommandLockIsTheAccountsAlone)
{
    if (getuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and python3 to act as another account";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const vrt::test::CommandResult taken = asNobody("import ctypes, os, sys\n"
                                                    "rt = ctypes.CDLL('libc.so.6', use_errno=True)\n"
                                                    "rt.sem_open.restype = ctypes.c_void_p\n"
                                                    "s = rt.sem_open(sys.argv[1].encode(), os.O_CREAT, 0o666, 0)\n"
                                                    "print('held' if s else 'none')\n",
                                                    {semName});
    EXPECT_EQ(taken.output, "held\n");

    FakeClock fake;
    const long before = fake.ms.load();
    Engine engine(options(fake.clock()));
    const mode_t previous = umask(0);
    HUI::ParameterBag bag;
    EXPECT_EQ(engine.SendCommand(-1, bag), -22);
    umask(previous);
    EXPECT_EQ(fake.ms.load(), before) << "the command waited for another account's semaphore";
    const std::string path = engine.commandLockPath();
    EXPECT_EQ(path, dir.file(semName.substr(1) + ".lock"));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    const vrt::test::CommandResult opened = asNobody("import sys\n"
                                                     "try:\n"
                                                     "    open(sys.argv[1]); print('opened')\n"
                                                     "except PermissionError:\n"
                                                     "    print('refused')\n",
                                                     {path});
    EXPECT_EQ(opened.output, "refused\n");

    // nobody's configuration, worked on by root.
    vrt::test::TempDir home;
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
    HUI::Options theirs = options(fake.clock());
    theirs.configPath = home.file("cfg");
    Engine forThem(theirs);
    forThem.username = "nobody";
    EXPECT_EQ(forThem.SendCommand(-1, bag), -22);
    ASSERT_EQ(lstat(forThem.commandLockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const vrt::test::CommandResult locked = asNobody("import fcntl, sys\n"
                                                     "f = open(sys.argv[1])\n"
                                                     "fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                                     "print('locked')\n",
                                                     {forThem.commandLockPath()});
    EXPECT_EQ(locked.output, "locked\n") << locked.errors;

    // A folder everyone may write: no lock file; the command runs.
    vrt::test::TempDir open;
    ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
    HUI::Options shared = options(fake.clock());
    shared.configPath = open.file("cfg");
    Engine inTheOpen(shared);
    EXPECT_EQ(inTheOpen.SendCommand(-1, bag), -22);
    EXPECT_NE(::access(inTheOpen.commandLockPath().c_str(), F_OK), 0);
    EXPECT_EQ(fake.ms.load(), before);
}

// Root acting for an account opens that account's lock folder without
// following a link, and only when root or that account owns it: a link
// the account planted at its folder (to another account's folder, to
// /etc) or a folder of a third owner gives no lock, with the reason in the
// log, and nothing is made or given away there. The command still runs,
// taking turns within its engine only, as with any lock that cannot serve.
TEST_F(EngineTest, RootActingForAnAccountTakesNoLockThroughItsLinks)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act for another account";
    constexpr uid_t kActedFor = 65534, kOther = 4242, kThird = 4243;
    ASSERT_NE(getpwnam("nobody"), nullptr);
    ASSERT_EQ(getpwnam("nobody")->pw_uid, kActedFor);
    vrt::test::TempDir home, theirs, third;
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(home.path().c_str(), kActedFor, kActedFor), 0);
    ASSERT_EQ(chmod(theirs.path().c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.path().c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod(third.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(third.path().c_str(), kThird, kThird), 0);
    const std::string lockName = semName.substr(1) + ".lock";
    const std::string placed = home.file(".vrt");
    struct {
        const char *what;
        std::string target;   // the folder the lock would land in
        bool link;            // .vrt links there; else .vrt is that folder
        const char *reason;
    } cases[] = {
        {"a link to another account's folder", theirs.path(), true, "its folder is a link or no folder"},
        {"a link to /etc", "/etc", true, "its folder is a link or no folder"},
        {"a folder of a third owner", placed, false, "its folder belongs to another account"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(placed.c_str());
        ::rmdir(placed.c_str());
        if (c.link) {
            ASSERT_EQ(symlink(c.target.c_str(), placed.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(placed.c_str(), 0755), 0);
            ASSERT_EQ(chown(placed.c_str(), kThird, kThird), 0);
        }
        const std::string inTarget = c.target + "/" + lockName;
        auto capture = std::make_shared<vrt::test::CaptureTarget>("hui-lock-folder");
        vrt::log::add_target(capture);
        FakeClock fake;
        HUI::Options o = options(fake.clock());
        o.configPath = placed + "/cfg";
        Engine forThem(o);
        forThem.username = "nobody";
        HUI::ParameterBag bag;
        EXPECT_EQ(forThem.SendCommand(-1, bag), -22) << "the command runs without the lock";
        vrt::log::drop_targets();
        struct stat st {};
        const bool made = ::lstat(inTarget.c_str(), &st) == 0;
        EXPECT_FALSE(made) << inTarget << " was made, owner " << st.st_uid;
        if (made)
            ::unlink(inTarget.c_str());
        int told = 0;
        for (const auto &r : capture->records())
            told += r.text.find("cannot be used (" + std::string(c.reason) + ")") != std::string::npos;
        EXPECT_EQ(told, 1) << c.reason;
    }
    struct stat st {};
    ASSERT_EQ(::stat(theirs.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    ASSERT_EQ(::stat("/etc", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ::unlink(placed.c_str());
    ::rmdir(placed.c_str());
}

// ---- profile queries ----

TEST_F(EngineTest, ProfileStatusWithoutCertificates)
{
    Engine engine(options());
    auto account = [](int ras, const char *own, std::vector<const char *> connections, int auth,
                      const char *login) {
        _Account a("p");
        a.params.rasVersion = static_cast<uint32_t>(ras);
        std::strncpy(a.params.serverAddress, own, sizeof a.params.serverAddress - 1);
        for (const char *c : connections) {
            ConnectionConfigStruct conn;
            std::strncpy(conn.serverAddress, c, sizeof conn.serverAddress - 1);
            a.connections.push_back(conn);
        }
        a.authType = auth;
        a.userLogin = login;
        return a;
    };
    struct Case {
        const char *what;
        _Account account;
        int status;
    } cases[] = {
        {"v4, only connection empty, own address set", account(4, "own", {""}, 1, "l"), -1340},
        {"v3 with its own address", account(3, "own", {}, 1, "l"), 0},
        {"login profile with a login", account(4, "", {"as"}, 1, "l"), 0},
        {"login profile without a login", account(4, "", {"as"}, 1, ""), -1343},
        {"unknown authentication", account(4, "", {"as"}, 7, ""), -1501},
        {"certificate profile without a certificate", account(4, "", {"as"}, 0, ""), -1205},
    };
    for (const auto &c : cases)
        EXPECT_EQ(engine.getProfileStatus(c.account), c.status) << c.what;
}

TEST(ProfileQueries, StorageNamesAndSplitting)
{
    KeyStorage::key_param key;
    key.storage_type = 1;
    key.device_id = std::string("\x0A\x1B", 2);
    EXPECT_EQ(Engine::storageDisplayName(key), "System [0A:1B] ");
    key.storage_type = 6;
    EXPECT_EQ(Engine::storageDisplayName(key), "Unknown [0A:1B] ");
    key.storage_type = 4;
    EXPECT_EQ(Engine::storageDisplayName(key), "SCARD");
    key.storage_type = 2;
    key.device_id.clear();
    EXPECT_EQ(Engine::storageDisplayName(key), "PKCS#11 [] ");
    key.storage_type = -1120;
    EXPECT_EQ(Engine::storageDisplayName(key), "");
    key.storage_type = 1;
    key.index = -1;
    EXPECT_EQ(Engine::storageDisplayName(key), "");

    using V = std::vector<std::string>;
    EXPECT_EQ(HUI::splitStr("a|||b|||", "|||"), (V{"a", "b", ""}));
    EXPECT_EQ(HUI::splitStr("whole", "|||"), (V{"whole"}));
    EXPECT_EQ(HUI::splitStr("", "|||"), (V{""}));
}

TEST_F(EngineTest, PrintMessageShowsTheFirstPieces)
{
    Engine engine(options());
    Message m(REPLY_INFO_TYPE, "one|||two|||three", 17);
    engine.printMessage(0, m);
    EXPECT_TRUE(engine.shown.empty());
    engine.printMessage(2, m);
    ASSERT_EQ(engine.shown.size(), 2u);
    EXPECT_EQ(engine.shown[0], std::make_pair(6, std::string("one")));
    EXPECT_EQ(engine.shown[1], std::make_pair(6, std::string("two")));
    Message empty(REPLY_INFO_TYPE);
    engine.printMessage(5, empty);
    EXPECT_EQ(engine.shown.size(), 3u);
}

TEST_F(EngineTest, KeyQueriesOfProfilesWithoutMetadata)
{
    writeAccounts("", "<ACCOUNT><NAME>login</NAME><AUTH_TYPE>1</AUTH_TYPE><USER_LOGIN>ann</USER_LOGIN></ACCOUNT>"
                      "<ACCOUNT><NAME>nocert</NAME><AUTH_TYPE>0</AUTH_TYPE></ACCOUNT>");
    Engine engine(options());
    EXPECT_EQ(engine.getProfileLogin("login"), "ann");
    EXPECT_EQ(engine.getProfileLogin("missing"), "");
    EXPECT_EQ(engine.getKeyStorTypeForProfile(""), -1004);
    EXPECT_EQ(engine.getKeyStorTypeForProfile("missing"), -1004);
    EXPECT_EQ(engine.getKeyStorTypeForProfile("login"), 0);
    EXPECT_EQ(engine.getKeyParamsForProfile("missing").storage_type, -1120);
    EXPECT_EQ(engine.getKeyParamsForProfile("login").storage_type, -1120);
    EXPECT_EQ(engine.getKeyParamsForProfile("nocert").storage_type, -1120);
    EXPECT_EQ(engine.getKeyStorNameForProfile("nocert"), "");
    EXPECT_EQ(engine.getKeyContNameForProfile("nocert"), "");
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    EXPECT_EQ(engine.getCertMetaForProfile("nocert", meta), -1120);
}

TEST_F(EngineTest, DefaultProfileConfirmation)
{
    writeAccounts("<DEF_ACCOUNT>old</DEF_ACCOUNT>",
                  "<ACCOUNT><NAME>old</NAME><SERVER_ADDRESS>a</SERVER_ADDRESS></ACCOUNT>"
                  "<ACCOUNT><NAME>new</NAME><SERVER_ADDRESS>b</SERVER_ADDRESS></ACCOUNT>");
    service.script(COMMAND_UPDATE_PARAMS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
    Engine engine(options());
    Config config(cfgPath, dir.file("system-cfg"), templatePath);
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_ACCOUNT_NAME, "new");

    engine.yes = 0;
    engine.trySetProfileAsDefault(bag, "new");
    ASSERT_EQ(engine.prompts.size(), 1u);
    EXPECT_EQ(engine.prompts[0], "Do you want to change default profile from 'old' to 'new'?");
    VrtParamsStruct params;
    config.GetParams(params);
    EXPECT_EQ(params.def_account, "old");
    EXPECT_TRUE(engine.shown.empty());

    engine.yes = 1;
    engine.trySetProfileAsDefault(bag, "new");
    config.GetParams(params);
    EXPECT_EQ(params.def_account, "new");
    ASSERT_EQ(engine.shown.size(), 1u);
    EXPECT_EQ(engine.shown[0], std::make_pair(6, std::string("Profile new has been set as default profile")));
}

// A front end that throws from a prompt: the command ends with -4 and the
// semaphore is free again.
TEST_F(EngineTest, ThrowingFrontEndLeavesTheSemaphoreFree)
{
    struct Throwing : Engine {
        using Engine::Engine;
        int displayMessage(const std::string &, int) override { throw std::runtime_error("front end gone"); }
    };
    // The stored default profile no longer exists: its update fails and is
    // shown to the user.
    writeAccounts("<DEF_ACCOUNT>gone</DEF_ACCOUNT>", "");
    Throwing engine(options());
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_PIN, "1234");
    EXPECT_EQ(engine.SendCommand(12, bag), -4);
    LockView s(engine.commandLockPath());
    ASSERT_TRUE(s.opened()) << engine.commandLockPath();
    EXPECT_FALSE(s.heldElsewhere());
}

// A front end that quits while one of its commands waits for the user (a
// window closed during a connect): destroying its engine gives the lock
// back, so the next engine's command takes it at once. One that is killed
// there leaves nothing taken either: the kernel drops a dead process's
// lock, with no service's start needed to free it. The quitting front end
// is a process of its own, as it is for real: the waiting command never
// returns to an engine that is gone. It is this test started again, which
// finds the configuration and the lock's name in its environment: a fork
// of this process (whose peers have threads) may not start threads.
constexpr char kQuittingFrontEnd[] = "VRT_TEST_QUITTING_FRONT_END";
constexpr char kQuittingLockName[] = "VRT_TEST_QUITTING_LOCK_NAME";
constexpr char kQuittingIsKilled[] = "VRT_TEST_QUITTING_IS_KILLED";

TEST_F(EngineTest, AQuittingOrKilledFrontEndLeavesTheLockFree)
{
    writeAccounts("<DEF_ACCOUNT>gone</DEF_ACCOUNT>", "");
    if (const char *shared = std::getenv(kQuittingFrontEnd)) {
        cfgPath = shared;
        semName = std::getenv(kQuittingLockName);
        const bool killed = std::getenv(kQuittingIsKilled) != nullptr;
        struct Waiting : Engine {
            using Engine::Engine;
            int displayMessage(const std::string &, int) override
            {
                inPrompt.store(true);
                for (;;)
                    pause();
            }
            std::atomic<bool> inPrompt{false};
        };
        auto *quitting = new Waiting(options());
        std::thread command([quitting] {
            HUI::ParameterBag bag;
            bag.strings.emplace_back(PT_PIN, "1234");
            quitting->SendCommand(12, bag);
        });
        command.detach();
        while (!quitting->inPrompt.load())
            std::this_thread::yield();
        LockView s(quitting->commandLockPath());
        const bool heldDuringPrompt = s.opened() && s.heldElsewhere();
        std::printf("%s\n", heldDuringPrompt ? "held" : "not held");
        std::fflush(nullptr);
        if (killed)
            for (;;)
                pause();
        delete quitting;
        const bool freeAfterwards = s.opened() && !s.heldElsewhere();
        std::fflush(nullptr);
        _exit(heldDuringPrompt && freeAfterwards ? 0 : 1);
    }
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "quits");
        const std::string output = dir.file("front-end.out");
        std::vector<std::string> environment{std::string(kQuittingFrontEnd) + "=" + cfgPath,
                                             std::string(kQuittingLockName) + "=" + semName};
        if (killed)
            environment.push_back(std::string(kQuittingIsKilled) + "=1");
        const pid_t child = vrt::test::spawnThisTest(environment, output);
        ASSERT_GT(child, 0);
        if (killed) {
            ASSERT_TRUE(vrt::test::waitUntil([&] { return vrt::test::readText(output).find("held\n") != std::string::npos; },
                                             120))
                << vrt::test::readText(output);
            EXPECT_EQ(vrt::test::readText(output).find("not held"), std::string::npos);
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            vrt::test::childExitStatus(child, 120);
        } else {
            EXPECT_EQ(vrt::test::childExitStatus(child, 120), 0) << vrt::test::readText(output);
        }
        EXPECT_EQ(vrt::test::readText(output).find("WARNING: ThreadSanitizer"), std::string::npos)
            << vrt::test::readText(output);

        FakeClock fake;
        Engine next(options(fake.clock()));
        const long before = fake.ms.load();
        HUI::ParameterBag bag;
        bag.strings.emplace_back(PT_ACCOUNT_NAME, "missing");
        EXPECT_EQ(next.SendCommand(2, bag), -1004);
        EXPECT_EQ(fake.ms.load(), before) << "the command waited for the lock";
    }
}

TEST_F(EngineTest, CertificateProfileIsVerifiedByItsSlot)
{
    Engine engine(options());
    _Account account("p");
    ConnectionConfigStruct conn;
    std::strcpy(conn.serverAddress, "as");
    account.connections.push_back(conn);
    account.authType = 0;
    account.cert = "zz";
    CertProcessor reference;
    reference.ctx = PContext(&engine);
    const int expected = reference.Verify(INT_MAX);
    ASSERT_NE(expected, 0);
    EXPECT_EQ(engine.getProfileStatus(account), expected);
    // A caller's check judges only bytes the storage gave: a slot that holds
    // nothing fails as the engine's own check does, without asking it.
    bool asked = false;
    PContext ctx(&engine);
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> storage(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                  CertStorage::Close);
    for (CertStorage *s : {storage.get(), static_cast<CertStorage *>(nullptr)})
        EXPECT_EQ(engine.getProfileStatus(account, s, nullptr,
                                          [&](const std::vector<char> &, bool) {
                                              asked = true;
                                              return 0;
                                          }),
                  expected);
    EXPECT_FALSE(asked);
}

} // namespace hui_engine_test
