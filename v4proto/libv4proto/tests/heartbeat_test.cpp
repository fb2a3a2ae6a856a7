// The heartbeat on a fake clock and timer: the ping grid, both pong styles,
// lost pings, the give-up close, a late start, answers to the server's pings;
// and once on the real clock and an io context.
#include "connection/connection_error.h"
#include "connection/heartbeat.h"
#include "connection/ws/ws_error.h"
#include "connection/ws/ws_protocol.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <thread>

namespace heartbeat_test {

using namespace v4proto::connection;
using vrt::test::Bytes;

namespace {

constexpr int64_t ms = 1000000;

// A timer on a clock the test moves: handlers run when the test reaches
// their expiry, back to back when it jumps.
struct FakeTimer : HbTimer {
    int64_t now = 0;
    int64_t at = 0;
    std::function<void(bool)> handler;
    int runs = 0;

    void expiresAt(int64_t ns) override { at = ns; }
    int64_t expiry() const override { return at; }
    void asyncWait(std::function<void(bool)> h) override { handler = std::move(h); }
    void cancel() override { handler = nullptr; }

    void jumpTo(int64_t t)
    {
        now = t;
        while (handler && at <= now) {
            auto h = std::move(handler);
            handler = nullptr;
            ++runs;
            h(false);
        }
    }
};

struct Ping {
    int32_t id;
    int64_t sentAt; // the value the ping carries
};

// A heartbeat wired to the client's frame reader as the connector wires it,
// and a scripted server that answers pings after a delay.
struct Harness {
    enum class Server { Echo, ShortPong, Silent };

    explicit Harness(Server s = Server::Echo, int64_t delay = 20 * ms, HbConfig cfg = HbConfig())
        : server(s), answerDelay(delay), hb(cfg, timer, [this] { return timer.now; })
    {
        hb.send = [this](WsFrame f) { onSent(f); };
        hb.onHeartbeatLost = [this] { lostAt.push_back(timer.now); };
        hb.onClose = [this](const boost::system::error_code &e) { closedWith.push_back(e); };
        reader.onPong = [this](const uint8_t *p, size_t n) { return hb.onPong(p, n); };
        reader.onPing = [this](const uint8_t *p, size_t n) { hb.onPing(p, n); };
        reader.onHeartbeat = [this](int64_t rtt) { rtts.push_back(rtt); };
    }

    void onSent(const WsFrame &f)
    {
        Bytes frame(f->data.get(), f->data.get() + f->total);
        if (frame[0] != 0x89) {
            otherFrames.push_back(frame);
            return;
        }
        uint64_t id = 0, value = 0;
        for (int i = 7; i >= 0; --i) {
            id = (id << 8) | frame[2 + i];
            value = (value << 8) | frame[10 + i];
        }
        pings.push_back({int32_t(id), int64_t(value)});
        if (server == Server::Silent)
            return;
        Bytes pong = server == Server::Echo ? Bytes{0x8A, 0x10} : Bytes{0x8A, 0x00};
        if (server == Server::Echo)
            pong.insert(pong.end(), frame.begin() + 2, frame.end());
        answers.push_back({timer.now + answerDelay, pong});
    }

    void deliver(const Bytes &frame)
    {
        std::vector<char> bytes(frame.begin(), frame.end());
        reader.feedBinaryData(bytes, bytes.size());
    }

    // Moves the clock to t in tick-sized steps, delivering answers on time.
    void runTo(int64_t t)
    {
        while (timer.now < t) {
            int64_t step = std::min(t, timer.now + 10 * ms);
            while (!answers.empty() && answers.front().first <= step) {
                timer.jumpTo(std::max(timer.now, answers.front().first));
                Bytes pong = answers.front().second;
                answers.pop_front();
                deliver(pong);
            }
            timer.jumpTo(step);
            maxOutstanding = std::max(maxOutstanding, hb.sentPings().size());
        }
    }

    Server server;
    int64_t answerDelay;
    FakeTimer timer;
    Heartbeat hb;
    ws::protocol reader;
    std::deque<std::pair<int64_t, Bytes>> answers;
    std::vector<Ping> pings;
    std::vector<Bytes> otherFrames;
    std::vector<int64_t> rtts, lostAt;
    std::vector<boost::system::error_code> closedWith;
    size_t maxOutstanding = 0;
};

class HeartbeatTest : public ::testing::Test {
protected:
    // As for the first connector of the process.
    void SetUp() override { HbEvent::currentId = 0; }
};

} // namespace

TEST_F(HeartbeatTest, EchoedPingsRunOnAOneSecondGrid)
{
    Harness h(Harness::Server::Echo, 20 * ms);
    h.hb.startHeartbeat();
    h.runTo(3500 * ms);
    // The first tick (30 ms) schedules, the next sends; then the grid of the first.
    ASSERT_EQ(h.pings.size(), 4u);
    int64_t expectedAt[] = {40 * ms, 1030 * ms, 2030 * ms, 3030 * ms};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.pings[i].id, i + 1);
        EXPECT_EQ(h.pings[i].sentAt, expectedAt[i]);
    }
    EXPECT_EQ(h.rtts, (std::vector<int64_t>(4, 20 * ms)));
    EXPECT_FALSE(h.hb.shortPongMode());
    EXPECT_TRUE(h.lostAt.empty());
    EXPECT_TRUE(h.closedWith.empty());
}

TEST_F(HeartbeatTest, ShortPongsKeepOnePingOutstanding)
{
    Harness h(Harness::Server::ShortPong, 1500 * ms);
    h.hb.startHeartbeat();
    h.runTo(4560 * ms);
    EXPECT_EQ(h.maxOutstanding, 1u);
    // Each ping waits for the previous pong (due at 1030 and 2030 ms, sent at
    // the first tick after the pong).
    ASSERT_EQ(h.pings.size(), 3u);
    EXPECT_EQ(h.pings[1].sentAt, 1550 * ms);
    EXPECT_EQ(h.pings[2].sentAt, 3060 * ms);
    EXPECT_EQ(h.rtts, (std::vector<int64_t>(3, 1500 * ms)));
    EXPECT_TRUE(h.hb.shortPongMode());
    EXPECT_TRUE(h.lostAt.empty());
    // A pong with nothing outstanding still gives a time, and removes nothing.
    ASSERT_TRUE(h.hb.sentPings().empty());
    h.timer.now = 4565 * ms;
    h.deliver({0x8A, 0x00});
    EXPECT_EQ(h.rtts.back(), 4565 * ms - 3060 * ms);
    EXPECT_TRUE(h.hb.sentPings().empty());
    EXPECT_EQ(h.hb.scheduledPings().size(), 1u);
}

TEST_F(HeartbeatTest, APingAnsweredLateIsLostOnceAndItsEchoIgnored)
{
    Harness h(Harness::Server::Silent);
    h.hb.startHeartbeat();
    h.runTo(5000 * ms);
    EXPECT_TRUE(h.lostAt.empty());
    h.runTo(6000 * ms);
    // Sent at 40 ms, deadline 5040 ms, seen at the tick after it.
    EXPECT_EQ(h.lostAt, (std::vector<int64_t>{5050 * ms}));
    ASSERT_FALSE(h.pings.empty());
    EXPECT_EQ(h.pings[0].id, 1);
    Bytes echo{0x8A, 0x10, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        echo.push_back(uint8_t(uint64_t(h.pings[0].sentAt) >> (8 * i)));
    h.deliver(echo);
    EXPECT_TRUE(h.rtts.empty());
    EXPECT_FALSE(h.hb.shortPongMode());
    EXPECT_TRUE(h.closedWith.empty());
}

TEST_F(HeartbeatTest, AStallOfAMinuteReportsTheLossAndCloses)
{
    Harness h(Harness::Server::Silent);
    h.hb.startHeartbeat();
    h.runTo(100 * ms);
    ASSERT_EQ(h.pings.size(), 1u);
    h.timer.jumpTo(60100 * ms);
    EXPECT_EQ(h.lostAt.size(), 1u);
    ASSERT_EQ(h.closedWith.size(), 1u);
    EXPECT_EQ(h.closedWith[0], boost::system::error_code(v4proto::ServerNotResponding, ws::error::fatalCategory));
    EXPECT_EQ(convertBoostErrToV4proto(h.closedWith[0]), v4proto::ServerNotResponding);
    // The ticks are over.
    EXPECT_FALSE(h.timer.handler);
    h.runTo(61000 * ms);
    EXPECT_EQ(h.closedWith.size(), 1u);
}

TEST_F(HeartbeatTest, AStallUnderTheDeadLimitReportsTheLossOnly)
{
    Harness h(Harness::Server::Silent);
    h.hb.startHeartbeat();
    h.runTo(100 * ms);
    h.timer.jumpTo(29000 * ms); // 23.96 s past the deadline of the first ping
    EXPECT_EQ(h.lostAt.size(), 1u);
    EXPECT_TRUE(h.closedWith.empty());
    EXPECT_TRUE(h.timer.handler);
}

// A server that stops answering while the ticks run: every ping is reported
// lost, and the connection closes as not responding once no pong has come
// for the dead limit. A server that answers again before it keeps the
// connection.
TEST_F(HeartbeatTest, NoPongForTheDeadLimitCloses)
{
    const auto notResponding = boost::system::error_code(v4proto::ServerNotResponding, ws::error::fatalCategory);
    struct Case {
        const char *name;
        int64_t deadAfterMs;
        int64_t silentFromMs, silentUntilMs; // the echoing server's silence
        int64_t closedAtMs;                  // 0: stays open until 60 s
    } cases[] = {
        {"silent from the start", HbConfig::kDeadAfterMs, 0, 60000, 30000},
        {"silent after ten seconds", HbConfig::kDeadAfterMs, 10000, 60000, 39050},
        {"silent for twenty seconds", HbConfig::kDeadAfterMs, 10000, 30000, 0},
        {"a shorter limit", 3000, 0, 60000, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HbEvent::currentId = 0;
        HbConfig cfg;
        cfg.deadAfterMs = c.deadAfterMs;
        Harness h(Harness::Server::Echo, 20 * ms, cfg);
        h.hb.startHeartbeat();
        for (int64_t t = 0; t < 60000 && h.closedWith.empty(); t += 10) {
            h.server = t >= c.silentFromMs && t < c.silentUntilMs ? Harness::Server::Silent : Harness::Server::Echo;
            h.runTo(t * ms);
        }
        if (c.closedAtMs == 0) {
            EXPECT_TRUE(h.closedWith.empty());
            continue;
        }
        ASSERT_EQ(h.closedWith.size(), 1u);
        EXPECT_EQ(h.closedWith[0], notResponding);
        // Closed at the first ticks past the limit; no ping after it.
        EXPECT_GE(h.timer.now, c.closedAtMs * ms);
        EXPECT_LE(h.timer.now, (c.closedAtMs + 30) * ms);
        EXPECT_FALSE(h.timer.handler);
        // The pings of the silence were reported lost on the way (one at a
        // time while no pong has shown the style, every five seconds).
        if (c.closedAtMs > 6000) {
            EXPECT_GE(h.lostAt.size(), size_t((c.closedAtMs - c.silentFromMs) / 5000 - 1));
        }
    }
}

TEST_F(HeartbeatTest, ALateStartCatchesUpOnce)
{
    Harness h(Harness::Server::Echo, 20 * ms);
    h.timer.jumpTo(10000 * ms); // built at 0, started 10 s later
    EXPECT_EQ(h.timer.runs, 0);
    h.hb.startHeartbeat();
    h.timer.jumpTo(10000 * ms);
    // Every tick from 30 ms to 10 s ran at once; one ping went out.
    EXPECT_EQ(h.timer.runs, 998);
    ASSERT_EQ(h.pings.size(), 1u);
    EXPECT_EQ(h.pings[0].sentAt, 10000 * ms);
    // From then on ticks are 10 ms apart.
    h.timer.jumpTo(10009 * ms);
    EXPECT_EQ(h.timer.runs, 998);
    h.timer.jumpTo(10010 * ms);
    EXPECT_EQ(h.timer.runs, 999);
}

TEST_F(HeartbeatTest, ServerPingsAreAnsweredWithTheirPayload)
{
    Harness h;
    // Also before the heartbeat starts.
    Bytes payload = vrt::test::randomBytes(125, 3);
    Bytes ping{0x89, 0x7D};
    ping.insert(ping.end(), payload.begin(), payload.end());
    h.deliver(ping);
    ASSERT_EQ(h.otherFrames.size(), 1u);
    Bytes expected{0x8A, 0x7D};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(h.otherFrames[0], expected);
    h.deliver({0x89, 0x00});
    EXPECT_EQ(h.otherFrames.back(), (Bytes{0x8A, 0x00}));
}

TEST_F(HeartbeatTest, StopEndsTheTicks)
{
    Harness h;
    h.hb.startHeartbeat();
    h.runTo(50 * ms);
    h.hb.stop();
    // A tick that was already queued when the timer was cancelled does nothing.
    h.hb.restartHeartbeatTimer(false);
    h.runTo(3000 * ms);
    EXPECT_EQ(h.pings.size(), 1u);
}

TEST(HeartbeatEventList, Operations)
{
    HbEventList list;
    EXPECT_TRUE(list.empty());
    list.popFront();
    list.pushBack(HbEvent(1, 10));
    list.pushBack(HbEvent(2, 20));
    list.pushBack(HbEvent(1, 30));
    EXPECT_EQ(list.front().time, 10);
    EXPECT_TRUE(list.contains(2));
    list.remove(1);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().id, 2);
    list.popFront();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.contains(2));
}

// On the real clock and an io context: pings stay on their grid.
// The real timer drives the heartbeat: pings keep coming and none comes
// before its place on the grid. How close to the grid they come is the
// fake clock's business (EchoedPingsRunOnAOneSecondGrid): a loaded machine
// delays real timers by any amount, so every bound here is a lower one,
// counted from the clock read before the heartbeat was made; a late ping
// never moves the bound of the next.
TEST(HeartbeatRealTime, PingsFollowTheGrid)
{
    HbConfig cfg;
    cfg.pingIntervalMs = 200;
    boost::asio::io_context io;
    AsioHbTimer timer(io);
    const int64_t made = realtimeNs();
    Heartbeat hb(cfg, timer);
    std::vector<int64_t> sentAt, rtts;
    hb.send = [&](WsFrame f) {
        // An echoing server, a little later on the same thread.
        Bytes payload(f->data.get() + 2, f->data.get() + f->total);
        int64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | payload[8 + i];
        sentAt.push_back(value);
        boost::asio::post(io, [&, payload] {
            int64_t rtt = hb.onPong(payload.data(), payload.size());
            if (rtt > 0)
                rtts.push_back(rtt);
        });
    };
    hb.startHeartbeat();
    // About a second unloaded; a minute before giving up.
    for (int i = 0; i < 120 && (sentAt.size() < 5 || rtts.size() < 3); ++i)
        io.run_for(std::chrono::milliseconds(500));
    hb.stop();
    io.restart();
    io.run();
    ASSERT_GE(sentAt.size(), 4u);
    // The grid starts at the first tick, which comes no sooner than its
    // delay after the heartbeat was made; ping k is due k intervals later.
    // The millisecond covers the clock's rounding to a double, not load.
    for (size_t k = 0; k < sentAt.size(); ++k) {
        const int64_t due = made + Heartbeat::firstTickDelayMs * ms + int64_t(k) * 200 * ms;
        EXPECT_GT(sentAt[k], due - ms) << k;
    }
    EXPECT_GE(rtts.size(), 3u);
    for (int64_t rtt : rtts)
        EXPECT_GT(rtt, 0);
}

} // namespace heartbeat_test
