// The socket handler base on real sockets: frames from scripted clients,
// the client set, broadcasts, and the hostile shapes a local process can
// send (headers too long or too short, oversize and foreign payloads).
#include "SocketHandler/BaseHandler.h"

#include "datagram_peer.h"
#include "hui/codes.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

namespace base_handler_test {

namespace {

using UserInterface::Message;
using vrt::test::DatagramPeer;

std::string uniqueName(const char *what)
{
    static int counter = 0;
    return "/tmp/vrt-bh-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(++counter) + ".soc";
}

struct Got {
    int32_t code;
    std::string payload;
    BaseHandler::Sender sender;
};

// Records every frame the receive loop hands over.
class RecordingHandler final : public BaseHandler {
public:
    explicit RecordingHandler(const std::string &path, unsigned timeoutMs = 200) : BaseHandler(path)
    {
        getSocket().setTimeout(timeoutMs);
        startThread();
    }
    ~RecordingHandler() override { stopThread(); }

    void ProcessMsg(const Message &msg, const Sender &sender, bool duringConnect) override
    {
        EXPECT_FALSE(duringConnect);
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back({msg.code(), std::string(reinterpret_cast<const char *>(msg.payload()), msg.payloadSize()), sender});
        EXPECT_EQ(msg.length(), msg.payloadSize());
        changed.notify_all();
    }
    void onIdle() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++idle;
        changed.notify_all();
    }

    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= count; });
    }
    std::vector<Got> frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Got> got;
    int idle = 0;
};

std::string header(int32_t code, int32_t length)
{
    int32_t h[2] = {code, length};
    return std::string(reinterpret_cast<const char *>(h), sizeof h);
}

// A handler on a fresh name, with the clients that talk to it.
class BaseHandlerTest : public ::testing::Test {
protected:
    std::string path = uniqueName("server");
    RecordingHandler handler{path};
};

TEST_F(BaseHandlerTest, BroadcastReachesEveryClientAndForgetsAClosedOne)
{
    DatagramPeer a, b, c;
    ASSERT_TRUE(a.send(path, REPLY_GET_RESOURCES_LIST));
    ASSERT_TRUE(b.send(path, REPLY_FINISH_USER_NAME, "alice"));
    ASSERT_TRUE(c.send(path, REPLY_FINISH_KEY_PASSWORD, std::string("secret\x01", 7)));
    ASSERT_TRUE(handler.waitFor(3));
    auto got = handler.frames();
    EXPECT_EQ(got[1].code, REPLY_FINISH_USER_NAME);
    EXPECT_EQ(got[1].payload, "alice");
    EXPECT_EQ(got[1].sender.path, b.name());
    EXPECT_EQ(got[1].sender.credentials.uid, geteuid());
    EXPECT_EQ(got[1].sender.credentials.pid, getpid());
    EXPECT_EQ(handler.copyClients(), (std::set<std::string>{a.name(), b.name(), c.name()}));

    // Each client gets the frame unmasked, payload with its terminating zero.
    EXPECT_EQ(handler.broadcastText("update ready"), 3);
    for (DatagramPeer *p : {&a, &b, &c}) {
        ASSERT_TRUE(p->waitForFrames(1));
        EXPECT_EQ(p->frames()[0].code, REPLY_INFO_TYPE);
        EXPECT_EQ(p->frames()[0].payload, std::string("update ready\0", 13));
    }

    b.close();
    EXPECT_EQ(handler.broadcastFinish(1035), 2);
    EXPECT_EQ(handler.copyClients(), (std::set<std::string>{a.name(), c.name()}));
    ASSERT_TRUE(a.waitForFrames(2));
    int32_t result = 1035;
    EXPECT_EQ(a.frames()[1].code, REPLY_FINISH_TYPE);
    EXPECT_EQ(a.frames()[1].payload, std::string(reinterpret_cast<const char *>(&result), 4));

    // A forgotten client is remembered again by its next whole frame.
    DatagramPeer again(b.name());
    ASSERT_TRUE(again.send(path, REPLY_GET_RESOURCES_LIST));
    ASSERT_TRUE(handler.waitFor(4));
    EXPECT_EQ(handler.copyClients().count(b.name()), 1u);
}

TEST_F(BaseHandlerTest, TypedBroadcastsCarryTheirCodes)
{
    DatagramPeer a;
    ASSERT_TRUE(a.send(path, REPLY_GET_RESOURCES_LIST));
    ASSERT_TRUE(handler.waitFor(1));
    EXPECT_EQ(handler.broadcastSuccess("done"), 1);
    EXPECT_EQ(handler.broadcastError("failed"), 1);
    ASSERT_TRUE(a.waitForFrames(2));
    EXPECT_EQ(a.frames()[0].code, REPLY_SUCCESS_TYPE);
    EXPECT_EQ(a.frames()[0].payload, std::string("done\0", 5));
    EXPECT_EQ(a.frames()[1].code, REPLY_ERROR_TYPE);
    EXPECT_EQ(a.frames()[1].payload, std::string("failed\0", 7));
}

TEST_F(BaseHandlerTest, SendsWithoutClientsOrToNobodyReachNoOne)
{
    EXPECT_EQ(handler.broadcastText("nobody listens"), 0);
    EXPECT_FALSE(handler.sendToClient(Message(REPLY_SHUTDOWN), ""));
    EXPECT_FALSE(handler.sendToClient(Message(REPLY_SHUTDOWN), uniqueName("gone")));
    DatagramPeer a;
    Message frame(REPLY_NEED_USER_CERTIFICATE);
    frame.Add("www", 3);
    EXPECT_TRUE(handler.sendToClient(frame, a.name()));
    ASSERT_TRUE(a.waitForFrames(1));
    EXPECT_EQ(a.frames()[0].payload, "www");
}

// What arrives, datagram by datagram, and the frames it must yield: the
// shapes a careless or hostile local process sends.
struct WireCase {
    const char *name;
    std::vector<std::string> datagrams;
    std::vector<std::pair<int32_t, std::string>> frames;
};

class BaseHandlerWire : public BaseHandlerTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(BaseHandlerWire, YieldsTheWholeFramesOnly)
{
    DatagramPeer client;
    for (const std::string &d : GetParam().datagrams)
        ASSERT_TRUE(client.sendDatagram(path, d));
    // A closing frame shows that the handler is back in step.
    ASSERT_TRUE(client.send(path, 99, "end"));
    auto expected = GetParam().frames;
    expected.emplace_back(99, "end");
    ASSERT_TRUE(handler.waitFor(expected.size()));
    auto got = handler.frames();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, expected[i].first) << i;
        EXPECT_EQ(got[i].payload, expected[i].second) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BaseHandlerWire,
    ::testing::Values(
        // An empty payload completes the frame; the command client's
        // zero-length datagram after it yields nothing.
        WireCase{"HeaderOnly", {header(58, 0), ""}, {{58, ""}}},
        WireCase{"HeaderAndPayload", {header(35, 5), "alice"}, {{35, "alice"}}},
        // The first 8 bytes are the header; the rest of the datagram is lost.
        WireCase{"LongHeader", {header(60, 0) + "junk"}, {{60, ""}}},
        // The length comes from the wire: beyond the bound, no buffer.
        WireCase{"OversizeLength", {header(41, (1 << 20) + 1)}, {}},
        WireCase{"NegativeLength", {header(41, -8)}, {}}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

// A payload that never comes drops the frame (at the sender's next
// datagram, or after a short while); the sender is not remembered.
TEST_F(BaseHandlerTest, APayloadThatNeverComesDropsTheFrame)
{
    DatagramPeer client;
    ASSERT_TRUE(client.sendDatagram(path, header(29, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(handler.copyClients().empty());
    ASSERT_TRUE(client.send(path, 99, "end"));
    ASSERT_TRUE(handler.waitFor(1));
    EXPECT_EQ(handler.frames()[0].code, 99);
}

// Another client's datagram never completes someone else's frame.
TEST_F(BaseHandlerTest, AForeignPayloadDropsTheFrame)
{
    DatagramPeer owner, intruder;
    ASSERT_TRUE(owner.sendDatagram(path, header(REPLY_FINISH_PROXY_CREDENTIALS, 4)));
    ASSERT_TRUE(intruder.sendDatagram(path, "evil"));
    ASSERT_TRUE(owner.send(path, 99, "end"));
    ASSERT_TRUE(handler.waitFor(1));
    auto got = handler.frames();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 99);
    EXPECT_EQ(handler.copyClients(), std::set<std::string>{owner.name()});
}

// The kernel names the user of each frame's process, whatever it claims.
TEST_F(BaseHandlerTest, EachFrameCarriesItsSendersUid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    DatagramPeer rootClient;
    ASSERT_TRUE(rootClient.send(path, 35, "root"));
    ASSERT_TRUE(handler.waitFor(1));
    vrt::test::UserPeer client(nobody->pw_uid, nobody->pw_gid);
    ASSERT_TRUE(client.send(path, 35, "root"));
    ASSERT_TRUE(handler.waitFor(2));
    auto got = handler.frames();
    EXPECT_EQ(got[0].sender.credentials.uid, 0u);
    EXPECT_EQ(got[1].sender.credentials.uid, nobody->pw_uid);
    EXPECT_EQ(got[1].sender.credentials.gid, nobody->pw_gid);
    EXPECT_EQ(got[1].payload, "root");
}

// Two local users on one handler with the daemons' 60-second time-out: the
// other user's datagrams (a header alone, a payload of the right length
// without a header, a frame of its own interleaved) never take, delay or
// complete the first user's frames. Each case: who sends what, in order,
// and the frames that come out, with their senders.
struct Interleaving {
    const char *name;
    // 'o': the other user's datagram, 'r': root's.
    std::vector<std::pair<char, std::string>> datagrams;
    std::vector<std::tuple<char, int32_t, std::string>> frames;
};

class BaseHandlerUsers : public ::testing::TestWithParam<Interleaving> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to send as another user";
    }
};

TEST_P(BaseHandlerUsers, EachFrameIsBuiltFromItsOwnSendersDatagramsAtOnce)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Forked before any thread of this test runs.
    vrt::test::UserPeer other(nobody->pw_uid, nobody->pw_gid);
    const std::string path = uniqueName("users");
    DatagramPeer root;
    RecordingHandler handler(path, 60000);
    for (const auto &[who, bytes] : GetParam().datagrams)
        ASSERT_TRUE(who == 'o' ? other.sendDatagram(path, bytes) : root.sendDatagram(path, bytes));
    const auto &expected = GetParam().frames;
    ASSERT_TRUE(handler.waitFor(expected.size())) << "frames lost or held back";
    const std::vector<Got> got = handler.frames();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const auto &[who, code, payload] = expected[i];
        EXPECT_EQ(got[i].code, code) << i;
        EXPECT_EQ(got[i].payload, payload) << i;
        EXPECT_EQ(got[i].sender.credentials.uid, who == 'o' ? nobody->pw_uid : 0u) << i;
        EXPECT_EQ(got[i].sender.path.empty(), false) << i;
    }
    // The user whose header stays alone is no client.
    if (expected.size() == 1) {
        EXPECT_EQ(handler.copyClients(), std::set<std::string>{root.name()});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseHandlerUsers,
    ::testing::Values(
        // The command socket's attack: a header announcing 1000 bytes that
        // never come, then the VPN service's integrity answer.
        Interleaving{"AHeaderAlone", {{'o', header(58, 1000)}, {'r', header(74, 1)}, {'r', "0"}}, {{'r', 74, "0"}}},
        // Its payload comes after root's whole frame: both frames pass.
        Interleaving{"AHeaderWhosePayloadComesLater",
                     {{'o', header(35, 5)}, {'r', header(74, 1)}, {'r', "0"}, {'o', "alice"}},
                     {{'r', 74, "0"}, {'o', 35, "alice"}}},
        Interleaving{"BothFramesInterleaved",
                     {{'r', header(35, 4)}, {'o', header(36, 4)}, {'o', "evil"}, {'r', "root"}},
                     {{'o', 36, "evil"}, {'r', 35, "root"}}},
        // A payload of the announced length from the wrong sender completes
        // nothing; the owner's own payload still does.
        Interleaving{"AForeignPayloadOfTheRightLength",
                     {{'r', header(REPLY_FINISH_PROXY_CREDENTIALS, 4)}, {'o', "evil"}, {'r', "pass"}},
                     {{'r', REPLY_FINISH_PROXY_CREDENTIALS, "pass"}}}),
    [](const ::testing::TestParamInfo<Interleaving> &info) { return std::string(info.param.name); });

// A client that registered and never reads: its queue fills, and a send to
// it must neither wait out the daemons' 60-second send time-out under the
// send lock nor keep the other clients from their frames. It is forgotten.
TEST(BaseHandlerSends, AClientThatDoesNotReadIsDroppedWithoutStallingOthers)
{
    const std::string path = uniqueName("silent");
    RecordingHandler handler(path, 60000);
    DatagramPeer reader;
    UnixSocket silent("");
    ASSERT_TRUE(reader.send(path, REPLY_GET_RESOURCES_LIST));
    Container head;
    std::string frame = header(REPLY_GET_RESOURCES_LIST, 0);
    head.Init(reinterpret_cast<unsigned char *>(frame.data()), static_cast<unsigned>(frame.size()));
    ASSERT_EQ(silent.sendTo(head, path), 8);
    ASSERT_TRUE(handler.waitFor(2));
    ASSERT_EQ(handler.copyClients().size(), 2u);

    constexpr int kNotices = 40;
    std::atomic<bool> done{false};
    int reachedLast = -1;
    std::thread sender([&] {
        for (int i = 0; i < kNotices; ++i)
            reachedLast = handler.broadcastText("notice " + std::to_string(i));
        done = true;
    });
    const bool finished = vrt::test::waitUntil([&] { return done.load(); }, 30);
    if (!finished)
        silent.shutdown(); // frees the blocked send, so the test can end
    sender.join();
    ASSERT_TRUE(finished) << "a broadcast waited for a client that does not read";
    EXPECT_EQ(reachedLast, 1);
    EXPECT_EQ(handler.copyClients(), std::set<std::string>{reader.name()});
    ASSERT_TRUE(reader.waitForFrames(kNotices));
    for (int i = 0; i < kNotices; ++i)
        EXPECT_EQ(reader.frames()[static_cast<size_t>(i)].payload, "notice " + std::to_string(i) + std::string(1, '\0'));
}

TEST_F(BaseHandlerTest, StopsAndStartsAgain)
{
    handler.stopThread();
    handler.stopThread();
    DatagramPeer client;
    ASSERT_TRUE(client.send(path, 1, "a"));
    handler.startThread();
    handler.startThread();
    ASSERT_TRUE(handler.waitFor(1));
    EXPECT_EQ(handler.frames()[0].payload, "a");
}

} // namespace

} // namespace base_handler_test
