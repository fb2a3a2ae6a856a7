// One relayed connection of a local application: the accepted local socket
// on one side and, on the other, either a TLS connection to the access
// server that serves a protected resource (TlsSession and its subclasses) or
// a plain TCP connection to the destination, direct or through the user's
// upstream HTTP proxy (NonTlsSession and its subclasses). The selector makes
// the session, session start hands it its options and calls run inside the
// connection's coroutine; destroying the session closes both sides.
#pragma once

#include "Coro/Stream.h"
#include "CryptoUtils/CertState.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CrlParams.h"
#include "CryptoUtils/SslConnection.h"
#include "Engine/HttpReplaceHost.h"
#include "HttpClient/Message.h"
#include "HttpClient/TcpClient.h"
#include "settings/user_settings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ProxySettingsData;

namespace crypto_utils {
class CertificateUtils;
}

namespace engine {

class ServerContext;

// TLS sessions whose upstream connection is up, for the GUI's question. The
// engine thread changes it; any thread may read it.
int activeTlsSessionCount();

// Whether a TLS session is inside its connect strategies now.
bool isConnectInProgress();
// How often a session that waits for another one's connect looks again.
void setConnectPollInterval(std::chrono::milliseconds interval);

class Session {
public:
    explicit Session(coro::TcpStream socket);
    virtual ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    virtual void setCrlParams(crypto_utils::CrlParams params) = 0;
    virtual void setValidateCertificate(bool value) = 0;
    virtual void setSimpleMode(bool value) = 0;
    virtual void setCipherList(const std::string &list) = 0;
    virtual void setAskForAddingCertificate(bool value) = 0;
    // `initialBytes`: what was read from the local application before the
    // session existed. Returns when the relay has ended; failures throw.
    virtual void run(http::Bytes initialBytes) = 0;

    // The user's upstream proxy, for the upstream client.
    void setProxySettings(const ProxySettingsData &settings);
    void setDefaultCertificate(const std::string &subject, const std::string &serial,
                               const crypto_utils::CertState &state);
    void setSessionLogging(bool value) { sessionLogging = value; }
    // The explicit proxy's connection: a request for any other origin ends
    // the relay instead of going upstream.
    void pinOrigin(RequestOrigin origin) { pinnedOrigin = std::move(origin); }
    bool isTls() const { return tls; }

protected:
    http::TcpClient upstream;
    coro::TcpStream socket;
    std::string defaultCertificateSubject;
    std::string defaultCertificateSerial;
    crypto_utils::CertState defaultCertificateState;
    bool sessionLogging = false;
    bool tls = false;
    // Null, or the origin every request must name.
    const RequestOrigin *origin() const { return pinnedOrigin ? &*pinnedOrigin : nullptr; }
    std::optional<RequestOrigin> pinnedOrigin;
};

template <class ResourceT>
class TlsSession : public Session {
public:
    TlsSession(coro::TcpStream socket, const ResourceT &resource,
               std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils);
    // With a connection made by the caller instead of makeSslConnection.
    TlsSession(coro::TcpStream socket, const ResourceT &resource,
               std::unique_ptr<crypto_utils::ISslConnection> connection);
    ~TlsSession() override;

    void setCrlParams(crypto_utils::CrlParams params) override;
    void setValidateCertificate(bool value) override;
    void setSimpleMode(bool value) override;
    void setCipherList(const std::string &list) override;
    void setAskForAddingCertificate(bool value) override;

    // The connect strategies in turn, one session at a time: the certificate
    // cached for this host, the default certificate when it is valid, no
    // certificate, and last the user's choice. Returns the session's own
    // connection, connected.
    virtual crypto_utils::ISslConnection &connect();

    bool isEstablished() const { return established; }

protected:
    // Hands the resource, the proxy configuration and the default
    // certificate to the connection and connects it.
    crypto_utils::ISslConnection &handshakeWithServer();
    // Marks the session established and counts it.
    void establish();

    bool connectWithCached();
    bool connectWithDefaultCert();
    bool connectAnonymous();

    ResourceT resource;
    bool established = false;
    std::unique_ptr<crypto_utils::ISslConnection> connection;
    std::unique_ptr<ServerContext> downstream;
};

extern template class TlsSession<Resource>;

class NonTlsSession : public Session {
public:
    NonTlsSession(coro::TcpStream socket, const std::string &host, std::uint16_t port);
    ~NonTlsSession() override;

    // The TLS options mean nothing to a plain connection.
    void setCrlParams(crypto_utils::CrlParams) override {}
    void setValidateCertificate(bool) override {}
    void setSimpleMode(bool) override {}
    void setCipherList(const std::string &) override {}
    void setAskForAddingCertificate(bool) override {}

protected:
    void logEstablished() const;

    std::string host;
    std::uint16_t port;
};

class TlsHttpSession : public TlsSession<Resource> {
public:
    using TlsSession<Resource>::TlsSession;
    void run(http::Bytes initialBytes) override;
};

class TunnelSession : public TlsSession<Resource> {
public:
    using TlsSession<Resource>::TlsSession;
    void run(http::Bytes initialBytes) override;
};

// The service terminates the local application's TLS with the host
// certificate its local CA issued for the resource.
class TlsHttpsSession : public TlsSession<Resource> {
public:
    TlsHttpsSession(coro::TcpStream socket, const Resource &resource,
                    std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils);
    ~TlsHttpsSession() override;

    // Replaces any earlier downstream side with a new one that has answered
    // the application's handshake, `initialBytes` taken first.
    ServerContext &createDownstreamConnection(const http::Bytes &initialBytes);

protected:
    crypto_utils::Certificate downstreamCertificate;
    std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils;
};

class TlsTransparentHttpsSession : public TlsHttpsSession {
public:
    using TlsHttpsSession::TlsHttpsSession;
    void run(http::Bytes initialBytes) override;
};

// The ClientHello named no host: the first request's host picks the resource
// among `candidates`.
class TlsTransparentHttpsNoHostSession : public TlsHttpsSession {
public:
    TlsTransparentHttpsNoHostSession(coro::TcpStream socket, const Resource &resource,
                                     std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils,
                                     std::vector<Resource> candidates);
    ~TlsTransparentHttpsNoHostSession() override;
    void run(http::Bytes initialBytes) override;

private:
    std::vector<Resource> candidates;
};

// A CONNECT on the local proxy or tunnel port to a protected resource.
class TlsProxyHttpsSession : public TlsHttpsSession {
public:
    using TlsHttpsSession::TlsHttpsSession;
    void run(http::Bytes initialBytes) override;
};

class NonTlsHttpSession : public NonTlsSession {
public:
    using NonTlsSession::NonTlsSession;
    void run(http::Bytes initialBytes) override;
};

class NonTlsTransparentHttpsSession : public NonTlsSession {
public:
    using NonTlsSession::NonTlsSession;
    void run(http::Bytes initialBytes) override;
};

class NonTlsProxyHttpsSession : public NonTlsSession {
public:
    using NonTlsSession::NonTlsSession;
    void run(http::Bytes initialBytes) override;
};

} // namespace engine
