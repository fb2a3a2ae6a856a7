#include "Proxy/ProxyUtils.h"

#include "HttpClient/Message.h"
#include "Proxy/ProxyConfig.h"
#include "Utils/Exceptions.h"

#include <http_parser.h>
#include <libintl.h>

#include <algorithm>
#include <stdexcept>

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

std::string makeProxyRequestHead(const http::Message &request)
{
    std::string head;
    head.reserve(256 + request.data.size());
    // The method as the application wrote it, up to its request target.
    const char *begin = request.data.data();
    const char *target = request.url.text;
    if (target && target > begin && target <= begin + request.data.size())
        head.append(begin, target);
    else
        head.append(http_method_str(static_cast<http_method>(request.method))).append(" ");

    const std::string host = request.getHost();
    const bool ipv6 = host.find(':') != std::string::npos;
    head += "http://";
    head += ipv6 ? "[" + host + "]" : host;
    if (const int port = request.getPort(); port > 0)
        head += ":" + std::to_string(port);
    const std::string path = request.url.path.toString();
    head += path.empty() ? "/" : path;
    if (!request.url.query.empty())
        head += "?" + request.url.query.toString();
    head += " HTTP/1.1\r\n";
    for (const auto &header : request.headers)
        head += header.first.toString() + ": " + header.second.toString() + "\r\n";
    return head;
}

int GetMostWeightyAuthenticationType(const std::vector<int> &types)
{
    for (const int preferred : {AuthNegotiate, AuthNtlm, AuthBasic})
        if (std::find(types.begin(), types.end(), preferred) != types.end())
            return preferred;
    throw utils::LogException<std::runtime_error>(
        __FILE__, __func__, __LINE__,
        dgettext("vrt", "Proxy server requested authentication methods unsupported by TLS client"));
}

} // namespace proxy
