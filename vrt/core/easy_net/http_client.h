// One HTTP/1.1 request per connection, directly or through the upstream
// proxy of "/etc/vrt/settings-proxy-vqr.json" (CONNECT tunnel, with the
// proxy authentication of the tunnel protocol library).
#pragma once

#include "easy_net/http.h"
#include "easy_net/ssl.h"
#include "vrtcore_export.h"
#include "vrtcore_settings.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ProxySettingsData;

namespace easy_net {

class VRTCORE_API HttpClient {
public:
    struct Proxy {
        bool useProxy = false;
        int authType = 0; // 0 none, 1 Basic, 2 NTLM
        std::string proxyIp;
        int proxyPort = 0;
        std::string proxyLogin;
        std::string proxyPassword;
        ~Proxy();
    };

    // Reads the proxy settings file; a missing or bad file means no proxy.
    HttpClient();
    // The proxy of `settings` (used when its "enabled" is true).
    explicit HttpClient(const ProxySettingsData &settings);

    // What one exchange may cost: the body's size, and the time from the
    // connect to the response's last byte (a peer that drips its answer or
    // its TLS handshake keeps every single read within the time-out).
    // `stop`, asked at least every ssl::kStopCheckMs while the exchange
    // waits, ends it early: the caller's owner is stopping.
    struct Limits {
        size_t maxBody = vrt::settings::kHttpMaxBody;
        unsigned totalMs = vrt::settings::kHttpExchangeMs;
        std::function<bool()> stop;
    };

    ssl::Connection makeConnection(const http::Request &request) const;
    // Raises std::runtime_error "Failed to receive response" when the peer
    // closes or keeps silent before the response is whole, "Response not
    // received in time" past `limits.totalMs`, "The exchange was stopped"
    // once `limits.stop` says so, and the parser's std::length_error for a
    // line, head or body beyond its bound.
    http::Response perform(const http::Request &request, const Limits &limits) const;
    http::Response perform(const http::Request &request) const;

    const Proxy &proxy() const { return connectionParams; }
    // Tests and tools: another CA folder and time-out.
    void setCaFolder(const std::string &folder) { caFolder = folder; }
    void setTimeout(unsigned ms) { timeoutMs = ms; }

private:
    using Clock = std::chrono::steady_clock;
    void applySettings(const ProxySettingsData &settings);
    ssl::Connection connect(const http::Request &request, const ssl::Bounds &bounds) const;
    // One read that ends by the deadline of `bounds`, or empty after a
    // silence of the time-out; raises past the bounds.
    void receiveBefore(ssl::Connection &connection, std::vector<char> &buffer, const ssl::Bounds &bounds) const;

    Proxy connectionParams;
    std::string caFolder = ssl::kDefaultCaFolder;
    unsigned timeoutMs = ssl::kDefaultTimeoutMs;
};

} // namespace easy_net
