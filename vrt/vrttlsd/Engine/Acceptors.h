// The listening sockets through which local applications reach the engine,
// every one bound to 127.0.0.1 only. Transparent mode: one plain HTTP
// acceptor (the update port) and one per HTTPS resource and per tunnel on
// ephemeral ports, with the redirections that send the applications'
// traffic there. Explicit mode: the proxy port and one port per tunnel.
// Each operation runs in a coroutine of the engine thread and returns only
// when cancelled or failed.
#pragma once

#include "Coro/Stream.h"
#include "settings/user_settings.h"

#include <cstdint>
#include <string>
#include <vector>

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
};

class Acceptors {
public:
    Acceptors(const EngineState &state, RedirectionMap &redirections, ConnectionHandlers &handlers);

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

private:
    const EngineState &state;
    RedirectionMap &redirections;
    ConnectionHandlers &handlers;
    std::uint16_t update = 0;
};

} // namespace engine
