#include "Proxy/ProxyUtils.h"

namespace proxy {

std::string makeConnectRequest(const std::string &host, std::uint16_t port)
{
    // The Host line names the host alone, without the port.
    return "CONNECT " + host + ":" + std::to_string(port) +
           " HTTP/1.1\r\n"
           "User-Agent: TLS-Client Agent\r\n"
           "Proxy-Connection: Keep-Alive\r\n"
           "Connection: Keep-Alive\r\n"
           "Host: " +
           host + "\r\n";
}

} // namespace proxy
