// Authentication to an upstream HTTP proxy: the CONNECT exchange that opens
// the tunnel to the access server, with no authentication, Basic or NTLM.
//
// The authenticator owns no socket. Contract for a driver:
//  1. Connect a TCP socket to the proxy (proxyIp:proxyPort).
//  2. Build the authenticator from the connection's ConnectionParams and set
//     all four callbacks.
//  3. Call startAuthentication: the first request arrives through onSendText
//     before it returns (or the outcome through onAuthenticationComplete).
//  4. Pass every chunk read from the socket, in order, to feedData. Inside it
//     the authenticator calls onNeedMoreData (read again and feed again), or
//     for NTLM onSendText with the next request and then onNeedMoreData, or
//     onAuthenticationComplete with the outcome, after which the exchange is
//     over and further data is ignored.
//  5. Outcome 0 (system category): the socket now carries the tunnel to the
//     access server. Otherwise a value of proxy::category, a v4proto::Errors:
//     1 ServerUnreach (proxy answered 500, 502, 503 or 504), 17
//     InternalFatalError (a request could not be sent or built, the answer
//     was unreadable, the NTLM handshake failed inside), 22 LoginFailOnProxy
//     (any other status but 200).
// Every callback runs synchronously on the caller's thread; the driver must
// not destroy the authenticator from inside one of them. No time-outs: the
// driver bounds the exchange.
#pragma once

#include "connection/connection_error.h"
#include "v4proto_export.h"
#include "v4proto_types.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace v4proto::connection::proxy {

class ProxyImplBase {
public:
    virtual void startAuthentication(boost::system::error_code &ec) = 0;
    virtual void feedData(const char *data, size_t len) = 0;
    virtual ~ProxyImplBase() = default;
};

class V4PROTO_API proxyAuthenticator {
public:
    // Chooses the method by params.authType (0 none, 1 Basic, 2 NTLM). Any
    // other value, or CR, LF or NUL in the server name, login or password,
    // builds no method: startAuthentication then reports 17 and sends nothing.
    explicit proxyAuthenticator(const ConnectionParams &params);
    ~proxyAuthenticator();
    proxyAuthenticator(const proxyAuthenticator &) = delete;
    proxyAuthenticator &operator=(const proxyAuthenticator &) = delete;

    std::function<int(const std::vector<char> &)> onSendBinary; // never called here
    // Sends a request text to the proxy; negative when the send failed.
    std::function<int(const std::string &)> onSendText;
    // Reads more of the proxy's answer and passes it to feedData.
    std::function<void()> onNeedMoreData;
    std::function<void(boost::system::error_code &)> onAuthenticationComplete;

    // `ec` is neither read nor written: the outcome always arrives through
    // onAuthenticationComplete.
    void startAuthentication(boost::system::error_code &ec);
    void feedData(const char *data, size_t len);

    const ConnectionParams &params() const { return m_params; }

private:
    ConnectionParams m_params;
    std::shared_ptr<ProxyImplBase> m_processor;
};

} // namespace v4proto::connection::proxy
