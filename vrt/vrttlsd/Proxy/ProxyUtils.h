// Request heads sent to an upstream proxy.
#pragma once

#include <cstdint>
#include <string>

namespace proxy {

// The CONNECT head for host:port, without the empty line that closes it
// (authorization lines may come first).
std::string makeConnectRequest(const std::string &host, std::uint16_t port);

} // namespace proxy
