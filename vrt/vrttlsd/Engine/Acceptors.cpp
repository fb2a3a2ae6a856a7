#include "Engine/Acceptors.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Engine/EngineState.h"
#include "Engine/RedirectionMap.h"
#include "Utils/Log.h"
#include "Utils/Resolver.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/algorithm/string/join.hpp>

#include <exception>

namespace engine {

namespace {

namespace ip = boost::asio::ip;

// Only local applications may reach the engine: never another host.
ip::tcp::endpoint loopback(std::uint16_t port) { return ip::tcp::endpoint(ip::address_v4::loopback(), port); }

std::uint16_t boundPort(coro::Acceptor &acceptor) { return acceptor.native().local_endpoint().port(); }

} // namespace

ConnectionHandlers::~ConnectionHandlers() = default;

Acceptors::Acceptors(const EngineState &engineState, RedirectionMap &map, ConnectionHandlers &connectionHandlers)
    : state(engineState), redirections(map), handlers(connectionHandlers)
{
}

bool Acceptors::isHostResolvable(const std::string &host) { return !resolve_hostname(host).empty(); }

void Acceptors::startTransparentAccept()
{
    coro::CoroPool pool;
    pool.exec([this] { startTransparentHttpAccept(); });
    for (const Resource &resource : state.userSettings.resources)
        pool.exec([this, resource] { startTransparentHttpsAccept(resource); });
    for (const Resource &tunnel : state.userSettings.tunnels)
        pool.exec([this, tunnel] { startTransparentTunnelAccept(tunnel); });
    pool.waitAll();
}

void Acceptors::startTransparentHttpAccept()
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    coro::Acceptor acceptor(loopback(0));
    const std::uint16_t port = boundPort(acceptor);
    update = port;
    VRTTLS_LOG(debug, "Update port is %u") % port;
    redirections.setProxyRules(port, false, std::string(), 0);
    redirections.setRulesForType(port, ResourceType::ConfigUpdate);
    VRTTLS_LOG(debug, "Start acceptor on port %u") % port;
    acceptor.run([this](ip::tcp::socket socket) { handlers.transparentHttpSession(coro::TcpStream(std::move(socket))); });
}

void Acceptors::startTransparentHttpsAccept(const Resource &resource)
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    const std::vector<std::string> addresses = resolve_hostname(resource.host);
    if (addresses.empty()) {
        VRTTLS_LOG(error, "Cannot start acceptor to access %s:%u") % resource.host % resource.remotePort;
        return;
    }
    coro::Acceptor acceptor(loopback(0));
    const std::uint16_t port = boundPort(acceptor);
    for (const std::string &address : addresses)
        redirections.setProxyRules(port, true, address, resource.remotePort);
    VRTTLS_LOG(debug, "Start acceptor on port %u to access %s:%u (%s)") % port % resource.host % resource.remotePort %
        boost::algorithm::join(addresses, " ");
    const std::uint16_t remotePort = resource.remotePort;
    acceptor.run([this, remotePort, addresses](ip::tcp::socket socket) {
        handlers.transparentHttpsSession(coro::TcpStream(std::move(socket)), remotePort, addresses);
    });
}

void Acceptors::startTransparentTunnelAccept(const Resource &tunnel)
{
    const std::vector<std::string> addresses = resolve_hostname(tunnel.host);
    if (addresses.empty()) {
        VRTTLS_LOG(error, "Cannot start acceptor to access %s:%u ") % tunnel.host % tunnel.remotePort;
        return;
    }
    coro::Acceptor acceptor(loopback(0));
    const std::uint16_t port = boundPort(acceptor);
    for (const std::string &address : addresses)
        redirections.setTunnelRules(port, address, tunnel.remotePort);
    VRTTLS_LOG(debug, "Start acceptor on port %u to access %s:%u (%s)") % port % tunnel.host % tunnel.remotePort %
        boost::algorithm::join(addresses, " ");
    acceptor.run([this, tunnel](ip::tcp::socket socket) {
        handlers.transparentTunnelSession(coro::TcpStream(std::move(socket)), tunnel);
    });
}

void Acceptors::nonTransparentHttp()
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    const std::uint16_t port = state.globalSettings.port;
    if (port == 0) {
        VRTTLS_LOG(error, "Cannot start acceptor: Local port number is undefined");
        return;
    }
    try {
        coro::Acceptor acceptor(loopback(port));
        handlers.checkHostsNontransparentMode();
        update = port;
        VRTTLS_LOG(debug, "Update port is %u") % port;
        VRTTLS_LOG(debug, "Start acceptor on port %u") % port;
        acceptor.run([this](ip::tcp::socket socket) { handlers.nonTransparentSession(coro::TcpStream(std::move(socket))); });
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void Acceptors::nonTransparentTunnel(const Resource &tunnel)
{
    VRTTLS_LOG(debug, "nonTransparentTunnel() %s: %u") % tunnel.host % tunnel.localPort;
    if (tunnel.localPort == 0) {
        VRTTLS_LOG(info, "Cannot start tunnel acceptor for %s:%u: Local port number is not set") % tunnel.host %
            tunnel.remotePort;
        return;
    }
    try {
        if (!isHostResolvable(tunnel.host)) {
            VRTTLS_LOG(error, "Cannot start acceptor to access %s") % tunnel.host;
            return;
        }
        coro::Acceptor acceptor(loopback(tunnel.localPort));
        VRTTLS_LOG(debug, "Start acceptor on port %u to access %s") % tunnel.localPort % tunnel.host;
        acceptor.run([this, tunnel](ip::tcp::socket socket) {
            handlers.startNonTransparentTunnel(coro::TcpStream(std::move(socket)), tunnel);
        });
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

} // namespace engine
