// Picks the session class for one accepted local connection from what its
// handler learned (host, port, update header) and builds it. A destination
// that is a configured resource, tunnel or access server gets a TLS session
// to its access server; anything else passes through without TLS. Host
// names compare byte for byte, so letter case counts.
#pragma once

#include "Coro/Stream.h"
#include "settings/user_settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace crypto_utils {
class CertificateUtils;
}

namespace engine {

class Session;
struct EngineState;

class SessionSelector {
public:
    // `state` is read at every call and must outlive the selector.
    SessionSelector(const EngineState &state, std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils);

    std::unique_ptr<Session> getTransparentHttpSession(coro::TcpStream socket, const std::string &host);
    std::unique_ptr<Session> getProxyHttpSession(coro::TcpStream socket, const std::string &host, std::uint16_t port);
    std::unique_ptr<Session> getProxyHttpsSession(coro::TcpStream socket, const std::string &host,
                                                  std::uint16_t port);
    std::unique_ptr<Session> getTunnelHttpsSession(coro::TcpStream socket, const std::string &host,
                                                   std::uint16_t port);
    std::unique_ptr<Session> getTunnelHttpSession(coro::TcpStream socket, const std::string &host,
                                                  std::uint16_t port);
    // `port`: the resource port of the acceptor that took the connection.
    // An empty server name throws when no resource has an IP address host.
    std::unique_ptr<Session> getTransparentHttpsSession(coro::TcpStream socket, const std::string &serverName,
                                                        std::uint16_t port);
    // Throw "%s is not software update host" for a host that no access
    // server has.
    std::unique_ptr<Session> getDownloadUpdateSessionForHost(coro::TcpStream socket, const std::string &host);
    std::unique_ptr<Session> getCheckUpdateSessionForHost(coro::TcpStream socket, const std::string &host);

    // The first resource with this host and remote port (0: any port); an
    // empty Resource when none.
    Resource findResource(const std::string &host, std::uint16_t port) const;
    // The first tunnel with this host and local port; an empty Resource when
    // none.
    Resource findTunnel(const std::string &host, std::uint16_t port) const;
    Resource findFirstIpResource() const;
    // The id of the access server whose host is `host`, with or without the
    // "-noverify" suffix; 0 when none.
    std::uint64_t getServerIdForUpdateHost(const std::string &host) const;

    static Resource makeUpdateResource(const std::string &host, std::uint64_t serverId);
    // What a TLS session to a tunnel needs of it.
    static Resource tunnelTarget(const Resource &tunnel);

private:
    const EngineState &state;
    std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils;
};

} // namespace engine
