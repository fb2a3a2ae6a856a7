// Names that the engine's modules and the service's configuration updater
// must agree on: the access server's web-service paths and the markers of
// update requests.
#pragma once

namespace engine::constants {

// The web-service requests to an access server.
inline constexpr char kHttpScheme[] = "http://";
inline constexpr char kResourcesPath[] = "/websrv/resources/";
inline constexpr char kProxiesPath[] = "/websrv/proxy/proxies/";
inline constexpr char kTunnelsPath[] = "/websrv/tunnel/client_tunnels/";

// The TLS server name of update sessions. Access servers serve their update
// service under this virtual host; changing it breaks updates against every
// server already deployed.
inline constexpr char kUpdateServerVirtualHost[] = "vqr-update.tls-server";

// A host name ending in this is reached without verifying the server's
// certificate name; the suffix survives a Host rewrite.
inline constexpr char kNoVerifySuffix[] = "-noverify";

// Headers that mark the updater's plain HTTP requests to the engine: any
// non-empty value marks a request, the updater itself sends kUpdateHeaderValue.
inline constexpr char kCheckUpdateHeader[] = "tls-server-check-update-header";
inline constexpr char kDownloadUpdateHeader[] = "tls-server-download-update-header";
inline constexpr char kUpdateHeaderValue[] = "true";

} // namespace engine::constants
