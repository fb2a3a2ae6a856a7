// How the connector drives the proxy authenticator: the callbacks it
// installs, the start of the exchange and the bytes read from the proxy.
// Kept apart so that the connector depends on the authenticator's interface
// in this one place.
#pragma once

#include "connection_params.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace v4proto::connection::proxy {

class proxyAuthenticator;

struct Driver {
    // Writes a request text to the proxy; returns its length.
    std::function<int(const std::string &text)> sendText;
    std::function<void(boost::system::error_code &error)> complete;
    std::function<void()> needMoreData;
};

// Null when no authenticator can be built for these settings.
std::shared_ptr<proxyAuthenticator> makeAuthenticator(const ConnectionParams &params);
void install(proxyAuthenticator &authenticator, Driver driver);
// Sends the first CONNECT request.
void start(proxyAuthenticator &authenticator);
void feed(proxyAuthenticator &authenticator, const char *data, size_t length);

} // namespace v4proto::connection::proxy
