#include "connection/proxy_seam.h"

namespace v4proto::connection::proxy {

// No proxy authenticator is built into the library yet: a connection through
// a proxy ends with InternalFatalError of the proxy category.
class proxyAuthenticator {};

std::shared_ptr<proxyAuthenticator> makeAuthenticator(const ConnectionParams &) { return nullptr; }
void install(proxyAuthenticator &, Driver) {}
void start(proxyAuthenticator &) {}
void feed(proxyAuthenticator &, const char *, size_t) {}

} // namespace v4proto::connection::proxy
