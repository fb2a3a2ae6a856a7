// Getting a request through the upstream proxy: first without credentials
// (types None and Auto), then, when the proxy answers 407, password phases
// with the scheme's Proxy-Authorization values until the proxy lets it
// through. One coroutine at a time runs the password phase of each driver;
// the others wait for it in steps and then find the credentials it cached.
#pragma once

#include "HttpClient/Message.h"
#include "Proxy/ProxyConfig.h"

#include <chrono>
#include <functional>
#include <string>

namespace http {
class TcpClient;
} // namespace http

namespace proxy {

class ProxyClient;

// Password phases of one handshake: the stored credentials, then the
// user's answer. Credentials refused after the user was asked end it.
inline constexpr int kMaxPasswordPhases = 3;
// How long a coroutine sleeps between looks at a busy password phase.
inline constexpr std::chrono::milliseconds kBusyPollInterval{100};

// Sends `head` (a CONNECT or proxied GET head, not closed) and returns the
// proxy's final answer: 200, or an exception. Connection failures in the
// password phase become "Failed to connect to proxy server".
http::Message PerformProxyHandshake(http::TcpClient &client, const ProxyConfig &config, const std::string &head,
                                    int readBody);

// Relays a local application's request through the proxy and returns the
// answer: whatever the origin answered (404 and 500 included); only the
// proxy's own 407 is handled here. `afterWrite` (may be empty) runs after
// each write of the request. `replayable` (may be empty: true) tells after a
// first 407 whether the request can go again whole; when it cannot, that
// 407 is the answer.
http::Message sendProxiedMessage(http::TcpClient &client, const ProxyConfig &config, const http::Message &request,
                                 int readBody, const std::function<void()> &afterWrite,
                                 const std::function<bool()> &replayable = {});

// The steps of the drivers, each over one handshake object.
http::Message handshakeWithPassword(ProxyClient &proxyClient, const std::string &head);
http::Message PerformPasswordProxyHandshake(ProxyClient &proxyClient, const std::string &head);
http::Message sendMessageWithAuth(ProxyClient &proxyClient, const http::Message &request,
                                  const std::function<void()> &afterWrite);

// The request's body bytes that came with its head.
std::string requestBodyBytes(const http::Message &request);

} // namespace proxy
