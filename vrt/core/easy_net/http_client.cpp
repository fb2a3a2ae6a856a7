/*
 * Runs one HTTP request over a fresh connection, straight to the target or through a CONNECT
 * proxy. perform() fixes a deadline, lets connect() resolve, dial and, where wanted, start TLS,
 * sends the request and then feeds what receiveBefore() reads to the parser until the response is
 * whole. One ssl::Bounds travels through these steps, so a slow connect leaves less time for the
 * answer. The proxy choice is made at construction by applySettings() and read later by connect().
 */
#include "easy_net/http_client.h"

#include "connection/proxy/proxy_authenticator.h"
#include "settings/proxy_settings.h"
#include "v4proto_types.h"

#include <hlcrypt/hlc_instance.h>

#include <libintl.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace easy_net {

namespace {

const char *tr(const char *text) { return dgettext("vrt", text); }

// clear() by itself sets the length to zero and leaves the old bytes in memory, so the text goes
// through hlc_memreset_s first, while size() still tells how much there is.
void wipeHttpText(std::string &text) {
    if (!text.empty()) hlc_memreset_s(text.data(), static_cast<int64_t>(text.size()));
    text.clear();
}

struct TargetHost {
    std::string host;
    uint16_t port;
};

// Cuts the host at its first colon, so "host.example:8080" becomes "host.example"; the port comes
// from getPort(), not from the text cut off.
TargetHost targetOf(const http::Request &request) {
    std::string host = request.getHost();
    size_t colon = host.find(':');
    if (colon != std::string::npos) host.erase(colon);
    return {host, request.getPort()};
}

// The scheme decides; only a request without one falls back to the port.
ssl::Connection::Mode modeOf(const http::Request &request) {
    if (request.getScheme() == "https") return ssl::Connection::Secure;
    if (request.getScheme() == "http") return ssl::Connection::Plain;
    return ssl::Connection::Auto;
}

} // namespace

// A struct with its own destructor gets no implicit move, so objects of this type are copied, and
// each wipes the password it holds.
HttpClient::Proxy::~Proxy() { wipeHttpText(proxyPassword); }

HttpClient::HttpClient() {
    ProxySettings settings("");
    settings.loadConfig();
    applySettings(settings.data);
}

HttpClient::HttpClient(const ProxySettingsData &settings) { applySettings(settings); }

// With the proxy disabled the defaults stay, and useProxy == false sends connect() down the direct
// path.
void HttpClient::applySettings(const ProxySettingsData &data) {
    if (!data.enabled) return;
    connectionParams.useProxy = true;
    // Case does not matter: "NTLM" gives 2 and "Basic" gives 1. Another value leaves authType at
    // 0, no authentication.
    if (strcasecmp(data.auth_type.c_str(), "ntlm") == 0)
        connectionParams.authType = 2;
    else if (strcasecmp(data.auth_type.c_str(), "basic") == 0)
        connectionParams.authType = 1;
    connectionParams.proxyIp = data.address;
    connectionParams.proxyPort = data.port;
    // getFullLogin() works on a ProxySettings object, so a temporary one is filled with the data
    // to build the login.
    ProxySettings login("");
    login.data = data;
    connectionParams.proxyLogin = login.getFullLogin();
    connectionParams.proxyPassword = data.auth_password;
}

// The deadline stays inside the returned connection, so a later secure() on it is still measured
// from this call.
ssl::Connection HttpClient::makeConnection(const http::Request &request) const {
    ssl::Bounds bounds;
    bounds.deadline = Clock::now() + std::chrono::milliseconds(Limits().totalMs);
    return connect(request, bounds);
}

void HttpClient::receiveBefore(ssl::Connection &connection, std::vector<char> &buffer,
                               const ssl::Bounds &bounds) const {
    // The silence is counted anew for each call, while the deadline in `bounds` is shared by the
    // whole exchange.
    const Clock::time_point quietUntil = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (bounds.stop && bounds.stop()) throw std::runtime_error(tr("The exchange was stopped"));
        const Clock::time_point now = Clock::now();
        // Tested before the silence, so when both have run out the caller gets the exception, not
        // an empty buffer.
        if (now >= bounds.deadline) throw std::runtime_error(tr("Response not received in time"));
        // A silence of the whole time-out: the caller sees no bytes.
        if (now >= quietUntil) {
            buffer.clear();
            return;
        }
        // Reads in slices: up to the deadline or the end of the silence, and
        // short enough to hear a stop. The kernel counts a read's time-out
        // in timer ticks and may end it up to a tick early: the rest is
        // waited for, so a peer that drips its answer meets the deadline,
        // not a silence.
        long long slice =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(quietUntil, bounds.deadline) - now).count();
        if (bounds.stop) slice = std::min<long long>(slice, ssl::kStopCheckMs);
        // Rounding up keeps the slice at 1 ms or more: 0.4 ms left becomes 1, whereas a socket
        // time-out of zero would mean waiting without limit.
        connection.setTimeout(static_cast<unsigned>(slice));
        const bool timedOut = connection.receive(buffer);
        // Empty without a time-out means the peer closed; the caller sees the same empty buffer as
        // after a silence. A timed-out slice goes round again.
        if (!buffer.empty() || !timedOut) return;
    }
}

ssl::Connection HttpClient::connect(const http::Request &request, const ssl::Bounds &bounds) const {
    TargetHost target = targetOf(request);
    ssl::Connection::Mode mode = modeOf(request);
    ssl::TlsOptions tls;
    // The certificate is checked against the target, also when the socket leads to the proxy.
    tls.serverName = target.host;
    tls.caFolder = caFolder;
    if (!connectionParams.useProxy) {
        ssl::Address address(target.host, target.port, bounds);
        if (mode == ssl::Connection::Auto)
            mode = (target.port == 22 || target.port == 443) ? ssl::Connection::Secure : ssl::Connection::Plain;
        return ssl::Connection(address, mode, tls, timeoutMs, bounds);
    }

    v4proto::ConnectionParams params;
    params.serverIp = target.host;
    params.serverPort = target.port;
    params.useProxy = true;
    params.authType = connectionParams.authType;
    params.proxyIp = connectionParams.proxyIp;
    params.proxyPort = connectionParams.proxyPort;
    params.proxyLogin = connectionParams.proxyLogin;
    params.proxyPassword = connectionParams.proxyPassword;
    // Wipes the copied password on every way out, exceptions included. Declared after `params`, it
    // is destroyed first, while the string still exists.
    struct Wipe {
        std::string &s;
        ~Wipe() { wipeHttpText(s); }
    } wipePassword{params.proxyPassword};

    ssl::Address proxyAddress(connectionParams.proxyIp, static_cast<unsigned short>(connectionParams.proxyPort),
                              bounds);
    // Plain even for an https target: the CONNECT talk comes first, and TLS with the target starts
    // inside the tunnel.
    ssl::Connection connection(proxyAddress, ssl::Connection::Plain, {}, timeoutMs, bounds);
    v4proto::connection::proxy::proxyAuthenticator auth(params);
    bool done = false;
    auth.onSendBinary = [](const std::vector<char> &) { return 0; };
    auth.onSendText = [&](const std::string &text) {
        connection.transmit(text);
        return static_cast<int>(text.size());
    };
    auth.onNeedMoreData = [&] {
        std::vector<char> buffer;
        buffer.reserve(2048);
        receiveBefore(connection, buffer, bounds);
        // A proxy that closes or keeps silent mid-answer would otherwise be
        // asked again for ever.
        if (buffer.empty()) throw std::runtime_error(tr("Failed to connect to proxy server"));
        auth.feedData(buffer.data(), buffer.size());
    };
    auth.onAuthenticationComplete = [&](boost::system::error_code &ec) {
        done = true;
        if (ec.value() == 0) {
            bool secure = mode == ssl::Connection::Secure ||
                          (mode == ssl::Connection::Auto && (target.port == 22 || target.port == 443));
            // The handshake runs on the tunnel's socket within this callback, so connect() returns
            // a connection already encrypted.
            if (secure) connection.secure(tls);
            return;
        }
        if (ec.value() == 22) throw std::runtime_error(tr("Failed to authenticate on proxy server"));
        throw std::runtime_error(tr("Failed to connect to proxy server"));
    };
    boost::system::error_code ec;
    auth.startAuthentication(ec);
    // Unless the start already completed, this one call has to carry the talk to its end: if
    // `done` is still false afterwards, the connect has failed.
    if (!done) auth.onNeedMoreData();
    if (!done) throw std::runtime_error(tr("Failed to connect to proxy server"));
    return connection;
}

http::Response HttpClient::perform(const http::Request &request) const { return perform(request, Limits()); }

http::Response HttpClient::perform(const http::Request &request, const Limits &limits) const {
    ssl::Bounds bounds;
    // Set before connect(), so with totalMs at 30000 a connect of 4 seconds leaves 26 for the
    // rest.
    bounds.deadline = Clock::now() + std::chrono::milliseconds(limits.totalMs);
    bounds.stop = limits.stop;
    ssl::Connection connection = connect(request, bounds);
    connection.transmit(request.stringify());
    http::Response response(0, {});
    http::Parser parser(response, limits.maxBody);
    std::vector<char> buffer;
    // The capacity is the size of a read, since receive() stretches the buffer to it.
    buffer.reserve(16384);
    for (;;) {
        buffer.assign(buffer.capacity(), 0);
        receiveBefore(connection, buffer, bounds);
        if (buffer.empty()) {
            // A close and a full silence look alike here; the parser decides whether what has
            // arrived is a whole response.
            if (parser.finish()) break;
            throw std::runtime_error(tr("Failed to receive response"));
        }
        // Ends on the response's own terms, so a server that keeps the connection open costs no
        // extra time-out.
        if (parser.complete(buffer.data(), static_cast<unsigned>(buffer.size()))) break;
    }
    return response;
}

} // namespace easy_net
