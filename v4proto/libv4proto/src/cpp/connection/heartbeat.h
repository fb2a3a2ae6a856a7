// The tunnel's heartbeat: a ping every second on a fixed grid, pongs matched
// to pings, round-trip times and lost pings reported, the server's pings
// answered. Runs on the connector's io thread, driven by a 10 ms timer; the
// clock and the timer are injected so tests can run minutes in milliseconds.
#pragma once

#include "connection/ws/ws_frame.h"
#include "v4proto_export.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}

namespace v4proto::connection {

struct V4PROTO_API HbConfig {
    virtual ~HbConfig();
    int64_t pingIntervalMs = 1000; // between scheduled pings
    int64_t tickMs = 10;           // period of the heartbeat timer
    int64_t pongTimeoutMs = 5000;  // a ping unanswered this long is lost
    // No pong at all for this long (about five pings in a row): the server
    // is gone and the connection closes as not responding.
    int64_t deadAfterMs = kDeadAfterMs;
    static constexpr int64_t kDeadAfterMs = 30000;
};

struct V4PROTO_API HbEvent {
    HbEvent() = default;
    HbEvent(int32_t i, int64_t t) : id(i), time(t) {}
    HbEvent(const HbEvent &) = default;
    HbEvent &operator=(const HbEvent &) = default;
    virtual ~HbEvent();

    int32_t id = 0;
    int64_t time = 0; // nanoseconds of the realtime clock

    // Ids count on across connectors, from 1.
    static std::atomic<int32_t> currentId;
    static int32_t nextId();
};

// A list of events with its own lock: every operation takes it.
class V4PROTO_API HbEventList {
public:
    virtual ~HbEventList();
    bool empty() const;
    // Only on a non-empty list.
    HbEvent front() const;
    void popFront();
    void pushBack(const HbEvent &e);
    bool contains(int id) const;
    void remove(int id);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::list<HbEvent> events_;
};

// Nanoseconds of the system's realtime clock.
using HbClock = std::function<int64_t()>;
V4PROTO_API int64_t realtimeNs();

// A timer that expires at instants of that clock.
class V4PROTO_API HbTimer {
public:
    virtual ~HbTimer();
    virtual void expiresAt(int64_t ns) = 0;
    virtual int64_t expiry() const = 0;
    // The handler gets true when the wait was cancelled.
    virtual void asyncWait(std::function<void(bool cancelled)> handler) = 0;
    virtual void cancel() = 0;
};

// The heartbeat timer of a real connection, on the connector's io context.
class V4PROTO_API AsioHbTimer : public HbTimer {
public:
    explicit AsioHbTimer(boost::asio::io_context &io);
    ~AsioHbTimer() override;
    void expiresAt(int64_t ns) override;
    int64_t expiry() const override;
    void asyncWait(std::function<void(bool cancelled)> handler) override;
    void cancel() override;

private:
    struct details;
    std::unique_ptr<details> d;
};

class V4PROTO_API Heartbeat {
public:
    // The first tick, counted from construction.
    static constexpr int64_t firstTickDelayMs = 30;
    // The connection is given up when the oldest unanswered ping is this many
    // pong time-outs past its deadline (ticks could not run, or the clock jumped).
    static constexpr int64_t giveUpTimeouts = 5;

    Heartbeat(const HbConfig &config, HbTimer &timer, HbClock clock = realtimeNs);
    virtual ~Heartbeat();
    Heartbeat(const Heartbeat &) = delete;
    Heartbeat &operator=(const Heartbeat &) = delete;

    // Queues a ping or a pong (the send queue).
    std::function<void(WsFrame)> send;
    // A ping found past its deadline.
    std::function<void()> onHeartbeatLost;
    // The connection must close: value 14 of the framing layer's fatal category.
    std::function<void(const boost::system::error_code &)> onClose;

    // Starts the ticks; once.
    void startHeartbeat();
    // Ends the ticks (the connection closed).
    void stop();
    // One tick: the timer's handler.
    void restartHeartbeatTimer(bool cancelled);
    // Sends the ping that is due, if any.
    void checkPingEvent();
    // A pong's payload (any pong shows the server alive): the round-trip time in nanoseconds, or 0 or less when
    // there is none to report.
    int64_t onPong(const uint8_t *payload, size_t length);
    // A ping from the server: answered with the same payload, always.
    void onPing(const uint8_t *payload, size_t length);

    bool shortPongMode() const { return shortPongMode_; }
    const HbEventList &scheduledPings() const { return scheduledPings_; }
    const HbEventList &sentPings() const { return sentPings_; }

private:
    int64_t ns(int64_t ms) const { return ms * 1000000; }

    const HbConfig config_;
    HbTimer &timer_;
    HbClock clock_;
    HbEventList scheduledPings_;
    HbEventList sentPings_;
    std::atomic<bool> shortPongMode_{true};
    std::atomic<int64_t> lastPingSentNs_{0};
    std::atomic<int64_t> nowNs_{0};
    // The start of the heartbeat or the last pong, whichever came later.
    std::atomic<int64_t> lastPongNs_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
};

} // namespace v4proto::connection
