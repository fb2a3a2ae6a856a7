// The contract between the proxied connection and the blocking proxy
// authenticator that asks an HTTP proxy for a tunnel on an open socket.
#pragma once

#include "v3proto_types.h"

#include <functional>
#include <memory>
#include <vector>

namespace V3Proto {

class ProxyAuthObserver {
public:
    enum Error : int {
        InternalError = 0,
        Timeout = 1,
        BadAnswer = 2,
        SocketError = 3,
        SocketSetupError = 4,
        LoginRejected = 5,
    };
    virtual void onProxyAuthError(Error error) = 0;
    virtual ~ProxyAuthObserver() = default;
};

// What the proxied connection needs of an authenticator: one blocking
// exchange per attempt, reporting through the observer before returning
// false, and the bytes the proxy sent after its answer (already records).
class ProxyAuthenticatorBase {
public:
    virtual ~ProxyAuthenticatorBase() = default;
    virtual bool DoAuthentication(int fd) = 0;
    virtual std::vector<unsigned char> takeBytesAfterAnswer() { return {}; }
};

using ProxyAuthenticatorFactory =
    std::function<std::unique_ptr<ProxyAuthenticatorBase>(const ConnectionParams &, ProxyAuthObserver &)>;

} // namespace V3Proto
