/*
 * Connects a coroutine's TCP socket to a host, either straight or by way of a configured proxy.
 * Both entry points that take a host name ask the bypass rules first, then share one routine that
 * resolves the name and walks its addresses until the endpoint overload succeeds. The
 * configuration and the rules parsed from its exceptions form a pair, so whatever replaces one
 * must renew the other. The socket belongs to the base stream and is closed after a failed try,
 * which lets the next try open it anew.
 */
#include "HttpClient/TcpClient.h"

#include "Coro/AsioTask.h"
#include "Proxy/ProxyHandshake.h"
#include "Proxy/ProxyUtils.h"
#include "Utils/Exceptions.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/Resolver.h"

#include <libintl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace http {

namespace {

std::string connectionFailed(const std::string &host, std::uint16_t port)
{
    return (boost::format(dgettext("vrt", "Failed to establish connection with %s:%u")) % host % port).str();
}

// Saves errno before anything else, since building the message could change it.
[[noreturn]] void throwErrno()
{
    const int error = errno;
    throw std::system_error(error, std::system_category(), std::strerror(error));
}

void setIntOption(int fd, int level, int name, int value)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        throwErrno();
}

} // namespace

TcpClient::TcpClient(const proxy::ProxyConfig &config) : _config(config)
{
    _rules.parse(_config.exceptions);
}

TcpClient::TcpClient(coro::TcpStream &&socket, const proxy::ProxyConfig &config)
    : coro::TcpStream(std::move(socket)), _config(config)
{
    _rules.parse(_config.exceptions);
}

// The base initialiser moves only the base part of `other`, so the members read after it are still
// intact. The configuration is copied, and `other` keeps its own.
TcpClient::TcpClient(TcpClient &&other) noexcept
    : coro::TcpStream(std::move(other)), _config(other._config), _rules(std::move(other._rules)),
      _attempts(other._attempts)
{
}

TcpClient &TcpClient::operator=(TcpClient &&other) noexcept
{
    // Without this test a self-assignment would move the socket and the rules onto themselves.
    if (this != &other) {
        _socket = std::move(other._socket);
        _config = other._config;
        _rules = std::move(other._rules);
        _attempts = other._attempts;
    }
    return *this;
}

TcpClient::~TcpClient() = default;

void TcpClient::setProxyConfig(const proxy::ProxyConfig &config)
{
    _config = config;
    _rules.parse(_config.exceptions);
}

bool TcpClient::isProxyUsedFor(const std::string &host) const
{
    // `enabled` is tested first: with the proxy off, no rule is consulted and no name is resolved
    // for one.
    return _config.enabled && !_rules.matchesHostOrAddress(host);
}

void TcpClient::connect(const std::string &host, std::uint16_t port)
{
    if (!isProxyUsedFor(host)) {
        resolveAndConnect(host, port);
        return;
    }
    // A failure here names the proxy's host and port, not the target's. The handshake runs over
    // this same stream, so the connection has to stand before it starts.
    resolveAndConnect(_config.options.get_host(), _config.options.get_port());
    proxy::PerformProxyHandshake(*this, _config, proxy::makeConnectRequest(host, port), 0);
}

void TcpClient::connectDirectOrViaProxy(const std::string &host, std::uint16_t port)
{
    if (isProxyUsedFor(host))
        resolveAndConnect(_config.options.get_host(), _config.options.get_port());
    else
        resolveAndConnect(host, port);
}

void TcpClient::connect(const boost::asio::ip::tcp::endpoint &endpoint)
{
    boost::asio::ip::tcp::socket &socket = _socket;
    // A socket that is already open keeps its family, which must fit the endpoint. A closed one is
    // opened here, not left to async_connect, so that close-on-exec is set before the connection
    // starts.
    if (!socket.is_open()) {
        boost::system::error_code ec;
        socket.open(endpoint.protocol(), ec);
        if (ec)
            throw utils::LogException<std::system_error>(__FILE__, "wait", __LINE__, ec);
        // Asio opens without close-on-exec.
        setCloseOnExec(socket.native_handle());
    }
    coro::AsioTask1 task;
    socket.async_connect(endpoint, task.callback());
    task.doWait(socket);
    task.wait();
}

void TcpClient::resolveAndConnect(const std::string &host, std::uint16_t port)
{
    const std::vector<std::string> addresses = resolve_hostname(host);
    if (addresses.empty())
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, connectionFailed(host, port));
    // Every address gets its turn before one is repeated: two addresses and three attempts give up
    // to six tries, in the order a, b, a, b, a, b, with no pause between rounds. With `_attempts`
    // at zero or below nothing is tried, and the call ends in the exception after the loop.
    for (int attempt = 1; attempt <= _attempts; ++attempt) {
        for (const std::string &text : addresses) {
            // Only a std::system_error leads on to the next address; other exceptions leave the
            // function at once.
            try {
                boost::system::error_code ec;
                const boost::asio::ip::address address = boost::asio::ip::make_address(text, ec);
                if (ec)
                    throw std::system_error(ec, text);
                connect(boost::asio::ip::tcp::endpoint(address, port));
                return;
            } catch (const std::system_error &e) {
                VRTTLS_LOG(debug, "Cannot connect to host %s on port %u (attempt %u): %s") % host % port %
                    static_cast<unsigned>(attempt) % e.what();
                // A socket whose connect failed is in no state to try again
                // (and the next address may be of the other family).
                boost::system::error_code ignored;
                _socket.close(ignored);
            }
        }
    }
    throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, connectionFailed(host, port));
}

int TcpClient::setKeepAliveOptions(bool enable, unsigned milliseconds)
{
    if (!_socket.is_open())
        throw std::logic_error("Cannot set keep alive options: socket connection is not established");
    const int fd = _socket.native_handle();
    // Linux refuses 0 s (EINVAL): shorter times become one second.
    const int seconds = static_cast<int>(std::max(1u, milliseconds / 1000));
    // The options are set one by one, so a throw midway leaves the earlier ones in force. Both
    // times are set even when `enable` is false; 2500 ms becomes 2 s, and 400 ms becomes 1 s.
    setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, enable ? 1 : 0);
    setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, seconds);
    setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, seconds);
    return 0;
}

int TcpClient::native()
{
    return _socket.is_open() ? _socket.native_handle() : -1;
}

} // namespace http
