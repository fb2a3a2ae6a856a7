// Sessions of the service's own configuration updater: plain HTTP requests
// to the update port, relayed over TLS to the access server they name.
#pragma once

#include "Engine/Session.h"

#include <cstdint>
#include <string>

namespace engine {

// Asks whether the access server has a newer resource list.
class CheckUpdateSession : public TlsHttpSession {
public:
    using TlsHttpSession::TlsHttpSession;

    // The handshake, then the update relay. Ends by an exception or when the
    // server closes.
    void run(http::Bytes initialData) override;

    std::uint64_t serverId() const { return resource.tlsServerId; }
    // The client certificate the connection authenticated with; empty when
    // none.
    std::string clientCertificateName() const;
};

// Downloads the resource list. The updater runs on its own, so it takes no
// turn with the browser's sessions and keeps nothing in the certificate
// cache: the default certificate when it is valid, else no certificate,
// else the user's choice.
class DownloadUpdateSession : public CheckUpdateSession {
public:
    using CheckUpdateSession::CheckUpdateSession;
    // As the check's, but a self-signed server certificate ends the session
    // before anything is relayed: the configuration must come from a server
    // that a CA vouches for.
    void run(http::Bytes initialData) override;
    crypto_utils::ISslConnection &connect() override;
};

} // namespace engine
