// The TLS service's outgoing TCP connection. It resolves the host, tries
// every address a few times over, and, when an upstream proxy is configured
// and no bypass rule exempts the host, connects to the proxy and opens a
// CONNECT tunnel to the host. Used by one coroutine at a time on the I/O
// thread; every operation suspends that coroutine while the network works.
#pragma once

#include "Coro/Stream.h"
#include "Proxy/BypassRules.h"
#include "Proxy/ProxyConfig.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace http {

class TcpClient : public coro::TcpStream {
public:
    // A closed socket on the calling thread's I/O context.
    explicit TcpClient(const proxy::ProxyConfig &config);
    // Keeps `socket`, connected or not.
    TcpClient(coro::TcpStream &&socket, const proxy::ProxyConfig &config);
    TcpClient(TcpClient &&other) noexcept;
    TcpClient &operator=(TcpClient &&other) noexcept;
    ~TcpClient() override;

    // To host:port, directly or through a tunnel of the proxy.
    // Failures: utils::LogException<std::runtime_error> "Failed to establish
    // connection with %s:%u" when no address answers, and the proxy's
    // refusal; a cancellation passes through.
    void connect(const std::string &host, std::uint16_t port);
    // To host:port, or to the proxy itself when it is used for the host;
    // never sends a CONNECT.
    void connectDirectOrViaProxy(const std::string &host, std::uint16_t port);
    // To one endpoint, opening the socket for its family when it is closed.
    // Failures throw utils::LogException<std::system_error>.
    void connect(const boost::asio::ip::tcp::endpoint &endpoint);

    // Replaces the configuration and rebuilds the bypass rules from it.
    void setProxyConfig(const proxy::ProxyConfig &config);
    const proxy::ProxyConfig &getProxyConfig() const { return _config; }
    // Whether a connection to `host` goes through the proxy (may resolve the
    // host for the address rules).
    bool isProxyUsedFor(const std::string &host) const;
    // How many times the whole address list is tried (3 at first).
    void setAttempts(int attempts) { _attempts = attempts; }

    // SO_KEEPALIVE, and idle time and probe interval in whole seconds, at
    // least 1. Throws std::logic_error when the socket is closed and
    // std::system_error when the system refuses a value. Returns 0.
    int setKeepAliveOptions(bool enable, unsigned milliseconds);
    // The socket's descriptor, -1 when closed.
    int native();

private:
    void resolveAndConnect(const std::string &host, std::uint16_t port);
    void openTunnel(const std::string &host, std::uint16_t port);

    proxy::ProxyConfig _config;
    proxy::BypassRules _rules;
    int _attempts = 3;
};

} // namespace http
