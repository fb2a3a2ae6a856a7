// The stage of one client session. The session driver raises events; the
// machine moves the stage by its table and reports every change through one
// callback, which runs after the lock is released on the thread that raised
// the event, so it may read the stage or raise further events itself.
#pragma once

#include "client_types.h"
#include "logger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace v4proto::connection {

enum Event : int {
    doConnect = 0,
    SocketConnected = 1,
    SocketOptionSet = 2,
    VerifyServerChain = 3,
    WebsocketOpen = 4,
    ReciveTextData = 5,
    ReciveBinaryData = 6,
    ConfiguringNetworkComplite = 7,
    DoDisconnect = 8,
    DisconnectComplite = 9,
    DoReconnecting = 10
};

// Names of the values; empty for a value outside the enumeration.
inline std::string EventToStr(Event e)
{
    static const char *const names[] = {"doConnect",        "SocketConnected",
                                        "SocketOptionSet",  "VerifyServerChain",
                                        "WebsocketOpen",    "ReciveTextData",
                                        "ReciveBinaryData", "ConfiguringNetworkComplite",
                                        "DoDisconnect",     "DisconnectComplite",
                                        "DoReconnecting"};
    return e >= doConnect && e <= DoReconnecting ? names[e] : "";
}

inline std::string StateToStr(ConnectingStage s)
{
    static const char *const names[] = {"Initial",         "Connecting",         "VerifyServer",
                                        "WebsocketConnected", "ConfiguringNetwork", "VpnConnectionUp",
                                        "Disconnecting",   "Reconnecting",       "Idle"};
    return s >= Initial && s <= Idle ? names[s] : "";
}

namespace stages {

constexpr uint32_t on(Event e) { return 1u << e; }

// One row: in stage `from`, any event of the set `events` moves to `to`.
struct Transition {
    ConnectingStage from;
    uint32_t events;
    ConnectingStage to;
};

// A pair (stage, event) that is not listed changes nothing and calls nothing.
// DoDisconnect is taken in every stage but Disconnecting (the driver refuses a
// second end of a session itself); Idle is left only by doConnect, which is
// why the driver resets the machine before a reconnect attempt.
inline constexpr Transition table[] = {
    {Initial, on(SocketConnected) | on(SocketOptionSet), Connecting},
    {Initial, on(DoDisconnect), Disconnecting},
    {Connecting, on(VerifyServerChain), VerifyServer},
    {Connecting, on(DoDisconnect), Disconnecting},
    // The chain's verification raises VerifyServerChain again at its end: in
    // VerifyServer that is no row, so start and finish move the stage once.
    {VerifyServer, on(WebsocketOpen), WebsocketConnected},
    {VerifyServer, on(DoDisconnect), Disconnecting},
    {WebsocketConnected, on(ReciveTextData), ConfiguringNetwork},
    {WebsocketConnected, on(DoDisconnect), Disconnecting},
    {ConfiguringNetwork, on(ConfiguringNetworkComplite), VpnConnectionUp},
    {ConfiguringNetwork, on(DoDisconnect), Disconnecting},
    {VpnConnectionUp, on(DoDisconnect), Disconnecting},
    {Disconnecting, on(DisconnectComplite), Idle},
    {Disconnecting, on(DoReconnecting), Reconnecting},
    {Reconnecting, on(DoDisconnect), Disconnecting},
    {Idle, on(doConnect), Initial},
    // A disconnect request in Idle still reports (Idle, Idle), so the host
    // hears onIdle.
    {Idle, on(DoDisconnect), Idle},
};
static_assert(sizeof table / sizeof table[0] == 16, "sixteen rows");

// The row that (stage, event) selects, or nullptr.
constexpr const Transition *find(ConnectingStage from, Event e)
{
    if (e < doConnect || e > DoReconnecting)
        return nullptr;
    for (const Transition &t : table)
        if (t.from == from && (t.events & on(e)))
            return &t;
    return nullptr;
}

} // namespace stages

class fsm {
public:
    using Callback = std::function<void(ConnectingStage newStage, ConnectingStage oldStage)>;

    struct details {
        ConnectingStage state = Idle;
        Callback onStateConnectionChange;
        std::mutex mutex;

        // The single writer. The callback gets the stage this call stored,
        // not one read again after unlocking: another thread may already
        // have moved on.
        void setState(ConnectingStage newStage, bool notify)
        {
            ConnectingStage oldStage;
            Callback callback;
            {
                std::lock_guard<std::mutex> lock(mutex);
                oldStage = state;
                state = newStage;
                if (notify)
                    callback = onStateConnectionChange;
            }
            if (callback)
                callback(newStage, oldStage);
        }
    };

    fsm() : d_(std::make_shared<details>()) {}

    void setOnStateConnectionChange(Callback callback)
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->onStateConnectionChange = std::move(callback);
    }

    // Extra parameters are accepted for the driver's sake and not used.
    template <typename... Params>
    void onEvent(Event e, Params &&...)
    {
        logger()->debug("fsm::onEvent {}", EventToStr(e));
        // The lookup and the store are one step under the lock, so two
        // threads raising events cannot both act on the same old stage.
        ConnectingStage oldStage;
        ConnectingStage newStage;
        Callback callback;
        {
            std::lock_guard<std::mutex> lock(d_->mutex);
            const stages::Transition *t = stages::find(d_->state, e);
            if (!t)
                return;
            oldStage = d_->state;
            newStage = t->to;
            d_->state = newStage;
            callback = d_->onStateConnectionChange;
        }
        if (callback)
            callback(newStage, oldStage);
    }

    ConnectingStage getState() const
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        return d_->state;
    }

    // Back to Idle without a report: before a reconnect attempt.
    void reset() { d_->setState(Idle, false); }

private:
    std::shared_ptr<details> d_;
};

} // namespace v4proto::connection
