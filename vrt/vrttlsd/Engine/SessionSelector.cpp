#include "Engine/SessionSelector.h"

#include "Engine/Constants.h"
#include "Engine/EngineState.h"
#include "Engine/Session.h"
#include "Engine/UpdateSession.h"
#include "Utils/Exceptions.h"
#include "Utils/Resolver.h"

#include <boost/format.hpp>
#include <libintl.h>

#include <cstring>
#include <stdexcept>

namespace engine {

namespace {

bool found(const Resource &resource) { return !resource.host.empty(); }

} // namespace

SessionSelector::SessionSelector(const EngineState &engineState,
                                 std::shared_ptr<crypto_utils::CertificateUtils> utils)
    : state(engineState), certificateUtils(std::move(utils))
{
}

Resource SessionSelector::findResource(const std::string &host, std::uint16_t port) const
{
    for (const Resource &resource : state.userSettings.resources)
        if (resource.host == host && (port == 0 || resource.remotePort == port))
            return resource;
    return Resource();
}

Resource SessionSelector::findTunnel(const std::string &host, std::uint16_t port) const
{
    for (const Resource &tunnel : state.userSettings.tunnels)
        if (tunnel.host == host && tunnel.localPort == port)
            return tunnel;
    return Resource();
}

Resource SessionSelector::findFirstIpResource() const
{
    for (const Resource &resource : state.userSettings.resources)
        if (is_ip_address(resource.host))
            return resource;
    throw utils::LogException<std::runtime_error>(
        __FILE__, __func__, __LINE__, dgettext("vrt", "Resource with hostname containing IP address is not found"));
}

std::uint64_t SessionSelector::getServerIdForUpdateHost(const std::string &host) const
{
    for (const TlsServer &server : state.publicSettings.servers)
        if (host == server.host || host == server.host + constants::kNoVerifySuffix)
            return server.tlsServerId;
    return 0;
}

Resource SessionSelector::makeUpdateResource(const std::string &host, std::uint64_t serverId)
{
    static const std::size_t suffixLength = std::strlen(constants::kNoVerifySuffix);
    Resource resource;
    resource.tlsServerId = serverId;
    if (host.find(constants::kNoVerifySuffix) != std::string::npos)
        resource.hostForHandshake = std::string(constants::kUpdateServerVirtualHost) + host.substr(host.size() - suffixLength);
    else
        resource.hostForHandshake = std::string(constants::kUpdateServerVirtualHost);
    resource.host = host;
    for (std::size_t at; (at = resource.host.find(constants::kNoVerifySuffix)) != std::string::npos;)
        resource.host.erase(at, suffixLength);
    resource.remotePort = 443;
    return resource;
}

Resource SessionSelector::tunnelTarget(const Resource &tunnel)
{
    Resource target;
    target.host = tunnel.host;
    target.hostForHandshake = tunnel.hostForHandshake;
    target.remotePort = tunnel.remotePort;
    return target;
}

std::unique_ptr<Session> SessionSelector::getTransparentHttpSession(coro::TcpStream socket, const std::string &host)
{
    return getProxyHttpSession(std::move(socket), host, 80);
}

std::unique_ptr<Session> SessionSelector::getProxyHttpSession(coro::TcpStream socket, const std::string &host,
                                                              std::uint16_t port)
{
    const Resource resource = findResource(host, 0);
    if (!found(resource) || resource.isStartPage)
        return std::make_unique<NonTlsHttpSession>(std::move(socket), host, port);
    return std::make_unique<TlsHttpSession>(std::move(socket), resource, certificateUtils);
}

std::unique_ptr<Session> SessionSelector::getProxyHttpsSession(coro::TcpStream socket, const std::string &host,
                                                               std::uint16_t port)
{
    const Resource resource = findResource(host, 0);
    if (!found(resource))
        return std::make_unique<NonTlsProxyHttpsSession>(std::move(socket), host, port);
    return std::make_unique<TlsProxyHttpsSession>(std::move(socket), resource, certificateUtils);
}

std::unique_ptr<Session> SessionSelector::getTunnelHttpsSession(coro::TcpStream socket, const std::string &host,
                                                                std::uint16_t port)
{
    const Resource tunnel = findTunnel(host, port);
    if (!found(tunnel))
        return std::make_unique<NonTlsProxyHttpsSession>(std::move(socket), host, port);
    return std::make_unique<TlsProxyHttpsSession>(std::move(socket), tunnelTarget(tunnel), certificateUtils);
}

std::unique_ptr<Session> SessionSelector::getTunnelHttpSession(coro::TcpStream socket, const std::string &host,
                                                               std::uint16_t port)
{
    const Resource tunnel = findTunnel(host, port);
    if (!found(tunnel))
        return std::make_unique<NonTlsHttpSession>(std::move(socket), host, port);
    return std::make_unique<TlsHttpSession>(std::move(socket), tunnelTarget(tunnel), certificateUtils);
}

std::unique_ptr<Session> SessionSelector::getTransparentHttpsSession(coro::TcpStream socket,
                                                                     const std::string &serverName,
                                                                     std::uint16_t port)
{
    if (serverName.empty()) {
        const Resource first = findFirstIpResource();
        return std::make_unique<TlsTransparentHttpsNoHostSession>(std::move(socket), first, certificateUtils,
                                                                  state.userSettings.resources);
    }
    const Resource resource = findResource(serverName, port);
    if (!found(resource))
        return std::make_unique<NonTlsTransparentHttpsSession>(std::move(socket), serverName, 443);
    return std::make_unique<TlsTransparentHttpsSession>(std::move(socket), resource, certificateUtils);
}

namespace {

[[noreturn]] void notUpdateHost(const char *function, const std::string &host)
{
    throw utils::LogException<std::runtime_error>(
        __FILE__, function, __LINE__, (boost::format(dgettext("vrt", "%s is not software update host")) % host).str());
}

} // namespace

std::unique_ptr<Session> SessionSelector::getDownloadUpdateSessionForHost(coro::TcpStream socket,
                                                                          const std::string &host)
{
    const std::uint64_t id = getServerIdForUpdateHost(host);
    if (id == 0)
        notUpdateHost(__func__, host);
    return std::make_unique<DownloadUpdateSession>(std::move(socket), makeUpdateResource(host, id),
                                                   certificateUtils);
}

std::unique_ptr<Session> SessionSelector::getCheckUpdateSessionForHost(coro::TcpStream socket,
                                                                       const std::string &host)
{
    const std::uint64_t id = getServerIdForUpdateHost(host);
    if (id == 0)
        notUpdateHost(__func__, host);
    return std::make_unique<CheckUpdateSession>(std::move(socket), makeUpdateResource(host, id), certificateUtils);
}

} // namespace engine
