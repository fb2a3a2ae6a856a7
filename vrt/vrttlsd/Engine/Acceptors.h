// The listening sockets through which local applications reach the engine,
// on the loopback only: the ports the settings name on 127.0.0.1 and ::1
// alike (ListeningPorts), the transparent ones on 127.0.0.1, where the
// redirections lead. Transparent mode: one plain HTTP
// acceptor (the update port) and one per HTTPS resource and per tunnel on
// ephemeral ports, with the redirections that send the applications'
// traffic there. Explicit mode: the proxy port and one port per tunnel.
// Each operation runs in a coroutine of the engine thread and returns only
// when cancelled or failed. Every port serves the GUI user's connections
// (and root's) alone: other local accounts are refused. The explicit ports
// are the engine's (ListeningPorts), borrowed for the pass: they outlive it.
#pragma once

#include "Coro/Stream.h"
#include "Engine/ListeningPorts.h"
#include "settings/user_settings.h"

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace coro {
class Acceptor;
}

namespace engine {

struct EngineState;
class RedirectionMap;

// The per-connection handlers the acceptors hand their connections to.
// Each runs in the connection's own coroutine and must catch its own
// failures (a failure would end the acceptor).
class ConnectionHandlers {
public:
    virtual ~ConnectionHandlers();
    virtual void transparentHttpSession(coro::TcpStream socket) = 0;
    virtual void transparentHttpsSession(coro::TcpStream socket, std::uint16_t port,
                                         const std::vector<std::string> &addresses) = 0;
    virtual void transparentTunnelSession(coro::TcpStream socket, const Resource &tunnel) = 0;
    virtual void nonTransparentSession(coro::TcpStream socket) = 0;
    virtual void startNonTransparentTunnel(coro::TcpStream socket, const Resource &tunnel) = 0;
    // Tells the GUI which resource and server hosts resolve.
    virtual void checkHostsNontransparentMode() = 0;
    // A port the settings name could not be opened: another program,
    // perhaps another account's, may hold it, and the user's applications
    // would speak to that program instead, so the user is told (naming the
    // holder where the kernel names one). Told again only when the failure
    // changes; the port is tried again meanwhile.
    virtual void portUnavailable(std::uint16_t port, const PortFailure &failure) = 0;
    // A port that could not be opened before is the pass's now.
    virtual void portAvailable(std::uint16_t port) = 0;
};

class Acceptors {
public:
    Acceptors(const EngineState &state, RedirectionMap &redirections, ListeningPorts &ports,
              ConnectionHandlers &handlers);

    void startTransparentAccept();
    void startTransparentHttpAccept();
    void startTransparentHttpsAccept(const Resource &resource);
    void startTransparentTunnelAccept(const Resource &tunnel);
    void nonTransparentHttp();
    void nonTransparentTunnel(const Resource &tunnel);

    // Where the configuration updater reaches the engine with plain HTTP;
    // 0 until an HTTP acceptor has opened.
    std::uint16_t updatePort() const { return update; }

    static bool isHostResolvable(const std::string &host);

    // How long a refused connection is given to take its answer and end
    // before it is closed anyway.
    void setRefusalLinger(std::chrono::milliseconds linger) { refusalLinger = linger; }
    // The connections one account may hold open on the pass's ports at
    // once: neither root's nor the GUI user's can take every one a port
    // serves.
    void setConnectionsPerAccount(std::size_t limit) { perAccount = limit; }
    // How often a named port that could not be had is tried again.
    void setPortLook(std::chrono::milliseconds look) { portLook = look; }

private:
    enum class Answer { Http, Close };
    // Serves a port the settings name on its held listeners (127.0.0.1 and
    // ::1, a twin bound later too): `ready` once the port is the pass's,
    // then `handle` for each connection on either. While the port cannot be
    // had, it is tried again at every look.
    void acceptNamed(std::uint16_t port, const std::function<void()> &ready,
                     const std::function<void(boost::asio::ip::tcp::socket)> &handle);
    // Until cancelled: tells the user of the port whenever the held ports'
    // record of it says it is not the service's (once per holding account)
    // and once it is the service's again, whatever serves it.
    void tellNamed(std::uint16_t port);
    // One served connection of an account, counted while it lives.
    class AccountSlot;
    // Whether the connection may be served with the GUI user's certificate,
    // key and proxy credentials: the kernel names that user, root or the
    // service's own account (its updater) as its owner, and that account
    // holds fewer than its share of connections. Anyone else's connection
    // is logged, told why in HTTP where the port speaks it, and closed. The
    // slot counts the connection while the handler serves it.
    std::unique_ptr<AccountSlot> admitted(boost::asio::ip::tcp::socket &socket, Answer answer);
    // Root's and the service's own: one warning a second at most, with the
    // count of those left out; any other owner's (or an unknown one's)
    // kept with that account's records (vrt::log::About).
    void logRefusal(std::optional<uid_t> owner, const std::string &line);
    void refuse(boost::asio::ip::tcp::socket &socket, Answer answer);

    const EngineState &state;
    RedirectionMap &redirections;
    ListeningPorts &ports;
    ConnectionHandlers &handlers;
    std::uint16_t update = 0;
    std::chrono::milliseconds refusalLinger{1000};
    std::chrono::milliseconds portLook = kPortLook;
    // Refusals still lingering; beyond a few, others are closed at once.
    std::size_t lingering = 0;
    // One log line per second for refusals of root's and the service's
    // own connections, with the count left out.
    std::chrono::steady_clock::time_point lastRefusalLine{};
    std::size_t refusalsUnlogged = 0;
    std::size_t perAccount;
    std::map<uid_t, std::size_t> openPerAccount;
    // The ports a tellNamed runs for.
    std::set<std::uint16_t> telling;
};

} // namespace engine
