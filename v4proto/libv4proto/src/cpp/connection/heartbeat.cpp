/*
 * Drives the ping cycle from a timer. A tick enters restartHeartbeatTimer, which judges the oldest
 * sent ping and the silence since the last pong, lets checkPingEvent send a due ping and then
 * waits again; a tick that finds the connection dead returns without a new wait, so the ticks end.
 * Pings move from scheduledPings_, where their time is the due instant, to sentPings_, where it is
 * the answer deadline, until onPong or a time-out takes them out. The judging uses nowNs_, the
 * clock value left by an earlier tick or pong, not a fresh reading.
 */
#include "connection/heartbeat.h"

#include "connection/ws/ws_error.h"
#include "logger.h"
#include "v4proto_types.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/system_timer.hpp>

#include <algorithm>
#include <ctime>

namespace v4proto::connection {

HbConfig::~HbConfig() = default;

HbEvent::~HbEvent() = default;

std::atomic<int32_t> HbEvent::currentId{0};

// fetch_add returns the value before the addition, so the first id is 1.
int32_t HbEvent::nextId() { return currentId.fetch_add(1) + 1; }

HbEventList::~HbEventList() = default;

bool HbEventList::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.empty();
}

// Returns a copy, so no reference into the list outlives the lock. A caller's empty() and front()
// lock separately, so the pair relies on nothing else popping in between.
HbEvent HbEventList::front() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.front();
}

void HbEventList::popFront()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!events_.empty())
        events_.pop_front();
}

void HbEventList::pushBack(const HbEvent &e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
}

bool HbEventList::contains(int id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(events_.begin(), events_.end(), [id](const HbEvent &e) { return e.id == id; });
}

void HbEventList::remove(int id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.remove_if([id](const HbEvent &e) { return e.id == id; });
}

size_t HbEventList::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

int64_t realtimeNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec));
}

HbTimer::~HbTimer() = default;

struct AsioHbTimer::details {
    explicit details(boost::asio::io_context &io) : timer(io) {}
    boost::asio::system_timer timer;
};

AsioHbTimer::AsioHbTimer(boost::asio::io_context &io) : d(std::make_unique<details>(io)) {}

// Defined here, where details is complete; unique_ptr cannot delete an incomplete type.
AsioHbTimer::~AsioHbTimer() = default;

void AsioHbTimer::expiresAt(int64_t ns)
{
    using clock = std::chrono::system_clock;
    d->timer.expires_at(clock::time_point(std::chrono::duration_cast<clock::duration>(std::chrono::nanoseconds(ns))));
}

int64_t AsioHbTimer::expiry() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d->timer.expiry().time_since_epoch()).count();
}

void AsioHbTimer::asyncWait(std::function<void(bool cancelled)> handler)
{
    // Any error code counts as cancelled, so a failed wait ends the ticks as well.
    d->timer.async_wait([h = std::move(handler)](const boost::system::error_code &ec) { h(bool(ec)); });
}

void AsioHbTimer::cancel() { d->timer.cancel(); }

Heartbeat::Heartbeat(const HbConfig &config, HbTimer &timer, HbClock clock)
    : config_(config), timer_(timer), clock_(std::move(clock))
{
    timer_.expiresAt(clock_() + ns(firstTickDelayMs));
}

Heartbeat::~Heartbeat() = default;

void Heartbeat::startHeartbeat()
{
    if (started_.exchange(true))
        return;
    // Silence is measured from here, so a server that never sends a pong is also given up after
    // deadAfterMs.
    lastPongNs_ = clock_();
    timer_.asyncWait([this](bool cancelled) { restartHeartbeatTimer(cancelled); });
}

void Heartbeat::stop()
{
    // Neither this flag nor started_ is ever cleared, so a stopped heartbeat cannot be started
    // again.
    stopped_ = true;
    timer_.cancel();
}

void Heartbeat::restartHeartbeatTimer(bool cancelled)
{
    // A tick already queued when the timer was cancelled ends here too.
    if (cancelled || stopped_)
        return;
    // From the previous expiry, not from now: ticks that fell behind run
    // back to back until the grid is caught up.
    timer_.expiresAt(timer_.expiry() + ns(config_.tickMs));

    if (!sentPings_.empty()) {
        const HbEvent oldest = sentPings_.front();
        const int64_t now = nowNs_;
        if (oldest.time <= now) {
            if (onHeartbeatLost)
                onHeartbeatLost();
            // With the defaults the deadline lies 5 s after sending and this limit 25 s beyond it,
            // so the connection is given up once the ping is more than 30 s old. The log adds the
            // time-out back to report the age since sending.
            if (now - oldest.time > giveUpTimeouts * ns(config_.pongTimeoutMs)) {
                logger()->error("websocketConnectror heartbeat, no answer for {} ms, closing",
                                (now - oldest.time) / 1000000 + config_.pongTimeoutMs);
                if (onClose)
                    onClose(boost::system::error_code(ServerNotResponding, ws::error::fatalCategory));
                return;
            }
            // Forgotten: a late pong for it is ignored.
            sentPings_.popFront();
        }
    }
    {
        // On the first tick nowNs_ is still 0, so the difference is negative and the check passes.
        const int64_t silentNs = nowNs_ - lastPongNs_;
        if (silentNs >= ns(config_.deadAfterMs)) {
            logger()->error("websocketConnectror heartbeat, no pong for {} ms, closing", silentNs / 1000000);
            if (onClose)
                onClose(boost::system::error_code(ServerNotResponding, ws::error::fatalCategory));
            return;
        }
    }
    checkPingEvent();
    timer_.asyncWait([this](bool c) { restartHeartbeatTimer(c); });
}

void Heartbeat::checkPingEvent()
{
    // With the defaults, ticks on time and construction at 0: the tick at 30 ms schedules a ping
    // due at 30, the tick at 40 sends it with its deadline at 5040, and the next ping is due at
    // 1030.
    const int64_t t0 = clock_();
    nowNs_ = t0;
    if (scheduledPings_.empty()) {
        // The first ping is due at once and goes out at the next tick.
        scheduledPings_.pushBack(HbEvent(HbEvent::nextId(), t0));
        return;
    }
    const HbEvent due = scheduledPings_.front();
    if (due.time > nowNs_)
        return;
    if (shortPongMode_) {
        // Short pongs carry no id: one ping at a time, matched in order.
        if (!sentPings_.empty())
            return;
        // Read again just before sending, because onPong subtracts this value to get the round
        // trip of a short pong.
        nowNs_ = clock_();
        lastPingSentNs_ = nowNs_.load();
    }
    if (send)
        send(WsProtocol::generatePingPacket(due.id, static_cast<long>(nowNs_.load())));
    scheduledPings_.popFront();
    sentPings_.pushBack(HbEvent(due.id, t0 + ns(config_.pongTimeoutMs)));
    // On the grid of the first ping, whenever this one actually went out.
    scheduledPings_.pushBack(HbEvent(HbEvent::nextId(), due.time + ns(config_.pingIntervalMs)));
}

int64_t Heartbeat::onPong(const uint8_t *payload, size_t length)
{
    if (length >= WsProtocol::pingPayloadLength) {
        shortPongMode_ = false;
        uint64_t id = 0, value = 0;
        // Both numbers are little-endian, so the loop starts at the highest byte: 01 02 followed
        // by zeros gives 0x0201, or 513.
        for (int i = 7; i >= 0; --i) {
            id = (id << 8) | payload[i];
            value = (value << 8) | payload[8 + i];
        }
        const int32_t pingId = static_cast<int32_t>(static_cast<uint32_t>(id));
        const int64_t now = clock_();
        // Set before the id is looked up, so a late pong for a forgotten ping still proves the
        // server alive.
        lastPongNs_ = now;
        if (!sentPings_.contains(pingId))
            return -1;
        nowNs_ = now;
        sentPings_.remove(pingId);
        // The value comes back from the server: the difference wraps instead of overflowing.
        return static_cast<int64_t>(static_cast<uint64_t>(nowNs_.load()) - value);
    }
    // A single short pong brings back one ping at a time, even after long pongs had allowed
    // several to be outstanding.
    shortPongMode_ = true;
    nowNs_ = clock_();
    lastPongNs_ = nowNs_.load();
    const int64_t rtt = nowNs_ - lastPingSentNs_;
    sentPings_.popFront();
    return rtt;
}

void Heartbeat::onPing(const uint8_t *payload, size_t length)
{
    logger()->debug("websocketConnectror  onPing ");
    if (send)
        send(WsProtocol::generatePongPacket(payload, length));
}

} // namespace v4proto::connection
