// Starting a selected session: the engine's TLS options and the default
// client certificate for TLS sessions, the proxy settings for every
// session, and the mapping of TLS failures to messages for the GUI. Only
// the failures the user can act on reach the GUI; they carry no secret.
#pragma once

#include "CryptoUtils/CertState.h"
#include "Engine/Acceptors.h"
#include "CryptoUtils/CrlParams.h"
#include "HttpClient/Message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct UserSettingsData;

namespace crypto_utils {
class CertificateUtils;
}

namespace engine {

class Session;
class SessionSelector;
struct EngineState;

// How long a local connection may take to send what says where it is
// headed (its request head, its TLS ClientHello): one that trickles it in
// holds a connection and a descriptor no longer.
inline constexpr std::chrono::milliseconds kRequestHeadDeadline = std::chrono::seconds(15);

// The GUI message codes of TLS session failures, and of a failure mended.
inline constexpr std::int32_t kTlsErrorMessageCode = 33;
inline constexpr std::int32_t kTlsSuccessMessageCode = 32;

// Whether a session failure text is one the GUI shows the user.
bool isReportableError(const std::string &text);
// "0a:1b:2c" -> "0A1B2C": the form the certificate store looks serials up in.
std::string normalizeCertificateSerial(const std::string &serial);
bool hasDownloadUpdateHeader(const http::Message &request);
bool hasCheckUpdateHeader(const http::Message &request);

// What session start needs of the engine backend.
class SessionStartServices {
public:
    virtual ~SessionStartServices();
    virtual const EngineState &engineState() const = 0;
    // The engine's in-memory user settings, where update sessions leave the
    // certificate they used.
    virtual UserSettingsData &userSettings() = 0;
    // Throws unless the installed files are intact.
    virtual void checkIntegrity() = 0;
    virtual void sendErrorMessage(const std::string &text, std::int32_t code) = 0;
    virtual void sendSuccessMessage(const std::string &text, std::int32_t code);
    // Whether the pass serves a local port its settings name: a tunnel on
    // a port it does not serve is not available.
    virtual void portServed(std::uint16_t port, bool served);
    // The state the user certificate list holds for the certificate;
    // "unknown" for one it does not hold.
    virtual crypto_utils::CertState storedCertState(const std::string &subject, const std::string &serial) = 0;
    virtual crypto_utils::CertificateUtils &certificateUtils() = 0;
};

class SessionStarter {
public:
    explicit SessionStarter(SessionStartServices &services);

    // TLS sessions pass the integrity check first; its failure throws and
    // the session is not run.
    void startSession(Session &session, http::Bytes initialData);
    // Failures the user can act on go to the GUI; cancellation and
    // non-standard exceptions pass on.
    void startTlsSession(Session &session, http::Bytes initialData);
    // Failures are the session's own to log; nothing passes on.
    void startNonTlsSession(Session &session, http::Bytes initialData);
    void setSessionOptions(Session &session);
    // (message, state) of the default client certificate.
    std::pair<std::string, crypto_utils::CertState> getCertState(const std::string &subject,
                                                                 const std::string &serial,
                                                                 const crypto_utils::CrlParams &crlParams);
    void saveUpstreamCertForUpdateSession(Session &session);
    // A failure of the service's own that the user must know of.
    void tellUser(const std::string &text);
    // That it is mended.
    void tellUserMended(const std::string &text);
    // Whether the pass serves a local port (SessionStartServices::portServed).
    void portServed(std::uint16_t port, bool served);

private:
    SessionStartServices &services;
};

// The per-connection handlers: read just enough of the local connection to
// know where it is headed, let the selector build the session and start it
// with every byte read so far as its initial data. Failures are logged and
// close the connection; cancellation passes on.
class SessionHandlers : public ConnectionHandlers {
public:
    SessionHandlers(const EngineState &state, SessionSelector &selector, SessionStarter &starter,
                    std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils,
                    std::function<void()> checkHosts);

    void transparentHttpSession(coro::TcpStream socket) override;
    void transparentHttpsSession(coro::TcpStream socket, std::uint16_t port,
                                 const std::vector<std::string> &addresses) override;
    void transparentTunnelSession(coro::TcpStream socket, const Resource &tunnel) override;
    void nonTransparentSession(coro::TcpStream socket) override;
    void startNonTransparentTunnel(coro::TcpStream socket, const Resource &tunnel) override;
    void checkHostsNontransparentMode() override;
    void portUnavailable(std::uint16_t port, const PortFailure &failure) override;
    void portAvailable(std::uint16_t port) override;

    void setRequestHeadDeadline(std::chrono::milliseconds limit) { headDeadline = limit; }

private:
    // Runs `read` (which reads the head from `socket`) under the head's
    // deadline; when it runs out, the failure says so.
    template <class Read>
    auto readHead(coro::TcpStream &socket, Read read) -> decltype(read());

    // The update sessions when the request carries an update header and
    // access servers are configured; null otherwise.
    std::unique_ptr<Session> updateSession(coro::TcpStream &socket, const http::Message &request,
                                           const std::string &host);

    const EngineState &state;
    SessionSelector &selector;
    SessionStarter &starter;
    std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils;
    std::function<void()> checkHosts;
    std::chrono::milliseconds headDeadline = kRequestHeadDeadline;
};

} // namespace engine
