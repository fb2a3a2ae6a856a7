// Request heads sent to an upstream proxy, and the choice among the schemes
// a proxy offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace http {
class Message;
} // namespace http

namespace proxy {

// The CONNECT head for host:port, without the empty line that closes it
// (authorization lines may come first).
std::string makeConnectRequest(const std::string &host, std::uint16_t port);

// A local application's request in the absolute form a proxy expects: its
// method, "http://" host[:port] path[?query], " HTTP/1.1", and every header
// unchanged; without the closing empty line.
std::string makeProxyRequestHead(const http::Message &request);

// The strongest of the offered types: Negotiate (4), then NTLM (2), then
// Basic (1). Throws utils::LogException<std::runtime_error> "Proxy server
// requested authentication methods unsupported by TLS client" when none of
// them is offered.
int GetMostWeightyAuthenticationType(const std::vector<int> &types);

} // namespace proxy
