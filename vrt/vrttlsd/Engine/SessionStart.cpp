#include "Engine/SessionStart.h"

#include "Coro/Coro.h"
#include "Coro/ReadDeadline.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateChainVerification.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/ConfigUpdater.h"
#include "Engine/Constants.h"
#include "Engine/EngineState.h"
#include "Engine/Session.h"
#include "Engine/SessionSelector.h"
#include "Engine/Sni.h"
#include "Engine/UpdateSession.h"
#include "HttpClient/Parser.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/SocketOwner.h"

#include <boost/format.hpp>

#include <libintl.h>

#include <cctype>
#include <exception>

namespace engine {

namespace {

const char *const kReportableExact[] = {
    "Server certificate has been revoked",
    "Server certificate CRL is not loaded or has been expired",
    "User refused to add server certificate to storage",
    "User refused to use self signed certificate",
    "Server certificate fingerprint verification failed",
    "Server disconnected while authentication was in progress",
    "Server refused authentication with provided certificate",
    "Server certificate is self-signed. Updates downloading canceled",
    "Failed to connect to proxy server",
};

const char *const kReportablePart[] = {
    "Server certificate verification failed",
    "Certificate signature algorithms do not match",
    "Received certificate that was declined by user before",
    "Failed to find root certificate needed to build chain for server certificate",
    "Failed to build chain for certificate",
    "Failed to establish TCP connection with host",
    "Failed to establish TCP connection with proxy server",
};

bool hasHeader(const http::Message &request, const char *name)
{
    return !request.getHeader(name).empty();
}

} // namespace

bool isReportableError(const std::string &text)
{
    for (const char *exact : kReportableExact)
        if (text == dgettext("vrt", exact))
            return true;
    for (const char *part : kReportablePart)
        if (text.find(dgettext("vrt", part)) != std::string::npos)
            return true;
    return false;
}

std::string normalizeCertificateSerial(const std::string &serial)
{
    std::string result;
    for (const char c : serial)
        if (c != ':')
            result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool hasDownloadUpdateHeader(const http::Message &request) { return hasHeader(request, constants::kDownloadUpdateHeader); }

bool hasCheckUpdateHeader(const http::Message &request) { return hasHeader(request, constants::kCheckUpdateHeader); }

SessionStartServices::~SessionStartServices() = default;

// Those that serve no GUI tell it nothing.
void SessionStartServices::sendSuccessMessage(const std::string &, std::int32_t) {}
void SessionStartServices::portServed(std::uint16_t, bool) {}

SessionStarter::SessionStarter(SessionStartServices &startServices) : services(startServices) {}

void SessionStarter::startSession(Session &session, http::Bytes initialData)
{
    if (session.isTls()) {
        services.checkIntegrity();
        startTlsSession(session, std::move(initialData));
    } else {
        startNonTlsSession(session, std::move(initialData));
    }
}

void SessionStarter::startNonTlsSession(Session &session, http::Bytes initialData)
{
    try {
        session.setProxySettings(services.engineState().proxySettings);
        session.run(std::move(initialData));
    } catch (const std::exception &) {
        // The session has logged what went wrong; the handler closes it.
    }
}

void SessionStarter::startTlsSession(Session &session, http::Bytes initialData)
{
    try {
        setSessionOptions(session);
        session.run(std::move(initialData));
    } catch (const crypto_utils::CertificateVerificationError &e) {
        VRTTLS_LOG(debug, "CertificateVerificationError: %s") % e.what();
        saveUpstreamCertForUpdateSession(session);
        services.sendErrorMessage(e.what(), kTlsErrorMessageCode);
    } catch (const utils::NotificationException &e) {
        VRTTLS_LOG(debug, "NotificationException: %s") % e.what();
        saveUpstreamCertForUpdateSession(session);
        services.sendErrorMessage(e.what(), kTlsErrorMessageCode);
    } catch (const std::exception &e) {
        VRTTLS_LOG(info, "std::exception: %s") % e.what();
        saveUpstreamCertForUpdateSession(session);
        if (isReportableError(e.what()))
            services.sendErrorMessage(e.what(), kTlsErrorMessageCode);
    } catch (const coro::CancelError &) {
        VRTTLS_LOG(debug, "coro::CancelError");
        saveUpstreamCertForUpdateSession(session);
        throw;
    } catch (...) {
        VRTTLS_LOG(debug, "Exception (...)");
        saveUpstreamCertForUpdateSession(session);
        throw;
    }
}

void SessionStarter::setSessionOptions(Session &session)
{
    const EngineState &state = services.engineState();
    const GlobalSettingsData &global = state.globalSettings;
    const GeneralSettingsData &general = state.generalSettings;
    session.setSessionLogging(state.publicSettings.logging.sessionLogsEnabled);
    const crypto_utils::CrlParams crlParams{general.cert_check_against_crl,
                                            static_cast<std::int32_t>(general.crl_allowed_expiration_days)};
    session.setCrlParams(crlParams);
    session.setAskForAddingCertificate(general.cert_ask_for_adding);
    session.setValidateCertificate(global.validate_certificate);
    const std::string subject = global.default_certificate_subject;
    const std::string serial = normalizeCertificateSerial(global.default_certificate_serial);
    crypto_utils::CertState certState(crypto_utils::CertState::kUnknown);
    if (!subject.empty() && !serial.empty()) {
        auto [message, found] = getCertState(subject, serial, crlParams);
        certState = found;
        VRTTLS_LOG(info, "Default certificate subject: %s, serial: %s, state: %s (%s)") % subject % serial %
            certState.toString() % message;
    } else {
        VRTTLS_LOG(info, "Default certificate is not set");
    }
    session.setDefaultCertificate(subject, serial, certState);
    session.setSimpleMode(global.simple_mode);
    session.setCipherList(GlobalSettings::getCipherList(global));
    session.setProxySettings(state.proxySettings);
}

std::pair<std::string, crypto_utils::CertState>
SessionStarter::getCertState(const std::string &subject, const std::string &serial,
                             const crypto_utils::CrlParams &crlParams)
{
    using crypto_utils::CertState;
    if (subject.empty() || serial.empty())
        return {std::string(), CertState(CertState::kUnknown)};
    const CertState stored = services.storedCertState(subject, serial);
    if (stored == CertState::kValid)
        return {std::string(), stored};
    crypto_utils::Certificate certificate;
    try {
        certificate = services.certificateUtils().findUserCertificate("My", subject, serial, true);
    } catch (const std::exception &) {
        certificate = crypto_utils::Certificate();
    }
    if (!certificate.hasCertificate()) {
        VRTTLS_LOG(error, "Certificate \"%s\" is not found in storage") % subject;
        return {std::string(), CertState(CertState::kUnknown)};
    }
    const CertState verified =
        services.certificateUtils().createCertChainVerification(certificate, crlParams, 3, 0, {})->verify();
    return {crypto_utils::certStateToErrorMessage(certificate, verified), verified};
}

void SessionStarter::saveUpstreamCertForUpdateSession(Session &session)
{
    const auto *update = dynamic_cast<const CheckUpdateSession *>(&session);
    if (!update)
        return;
    const std::uint64_t serverId = update->serverId();
    const std::string name = update->clientCertificateName();
    if (!name.empty() && serverId != 0)
        UpdateCertNameInConfig(services.userSettings(), serverId, name);
    else
        VRTTLS_LOG(debug, "Certificate name is empty or server id is not valid");
}

} // namespace engine

namespace engine {

namespace {

// Initial data: the request's bytes, then whatever was read past it.
http::Bytes initialData(http::Message &request, http::Bytes leftover)
{
    http::Bytes bytes = std::move(request.data);
    bytes.insert(bytes.end(), leftover.begin(), leftover.end());
    return bytes;
}

} // namespace

SessionHandlers::SessionHandlers(const EngineState &engineState, SessionSelector &sessionSelector,
                                 SessionStarter &sessionStarter,
                                 std::shared_ptr<crypto_utils::CertificateUtils> utils,
                                 std::function<void()> hostCheck)
    : state(engineState), selector(sessionSelector), starter(sessionStarter), certificateUtils(std::move(utils)),
      checkHosts(std::move(hostCheck))
{
}

template <class Read>
auto SessionHandlers::readHead(coro::TcpStream &socket, Read read) -> decltype(read())
{
    coro::ReadDeadline deadline(socket.lowestLayer(), headDeadline);
    try {
        return read();
    } catch (const std::exception &) {
        if (!deadline.expired())
            throw;
    }
    throw utils::LogException<std::runtime_error>(
        __FILE__, "readHead", __LINE__,
        (boost::format("No request from %s within %u ms: connection closed") % utils::peerText(socket.lowestLayer()) %
         static_cast<unsigned long long>(headDeadline.count()))
            .str());
}

void SessionHandlers::checkHostsNontransparentMode()
{
    if (checkHosts)
        checkHosts();
}

void SessionHandlers::portUnavailable(std::uint16_t port, const PortFailure &failure)
{
    starter.portServed(port, false);
    if (!failure.heldElsewhere) {
        starter.tellUser("Local port " + std::to_string(port) + " cannot be opened by the TLS service (" +
                         failure.reason +
                         "): applications set to use it do not reach the resources through the service");
        return;
    }
    // Whoever holds it gets what the user's applications send there.
    const std::string whose = failure.holder ? "that account" : "that socket's program";
    starter.tellUser("Local port " + std::to_string(port) + " cannot be opened by the TLS service: on " +
                     failure.address + " it is held by " + holderText(failure) + ". Applications set to use it reach " +
                     whose + ", not the resource, until the service takes the port, as soon as it is free");
}

void SessionHandlers::portAvailable(std::uint16_t port)
{
    starter.portServed(port, true);
    starter.tellUserMended("Local port " + std::to_string(port) +
                           " is the TLS service's again: applications set to use it reach the resources through the "
                           "service");
}

void SessionStarter::tellUser(const std::string &text)
{
    services.sendErrorMessage(text, kTlsErrorMessageCode);
}

void SessionStarter::tellUserMended(const std::string &text)
{
    services.sendSuccessMessage(text, kTlsSuccessMessageCode);
}

void SessionStarter::portServed(std::uint16_t port, bool served)
{
    services.portServed(port, served);
}

std::unique_ptr<Session> SessionHandlers::updateSession(coro::TcpStream &socket, const http::Message &request,
                                                        const std::string &host)
{
    if (state.publicSettings.servers.empty())
        return nullptr;
    if (hasDownloadUpdateHeader(request))
        return selector.getDownloadUpdateSessionForHost(std::move(socket), host);
    if (hasCheckUpdateHeader(request))
        return selector.getCheckUpdateSessionForHost(std::move(socket), host);
    return nullptr;
}

void SessionHandlers::transparentHttpSession(coro::TcpStream socket)
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    http::Parser<coro::TcpStream> parser(socket);
    http::Message request;
    try {
        request = readHead(socket, [&parser] { return parser.parse(false); });
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        return;
    }
    try {
        const std::string host = request.getHost();
        VRTTLS_LOG(info, "Initiate session with %s:%u") % host % 80u;
        std::unique_ptr<Session> session = updateSession(socket, request, host);
        if (!session)
            session = selector.getTransparentHttpSession(std::move(socket), host);
        starter.startSession(*session, initialData(request, parser.takeLeftover()));
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void SessionHandlers::nonTransparentSession(coro::TcpStream socket)
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    try {
        http::Parser<coro::TcpStream> parser(socket);
        http::Message request = readHead(socket, [&parser] { return parser.parse(false); });
        const std::string host = request.getHost();
        const std::uint16_t port = requestPort(request);
        VRTTLS_LOG(info, "Initiate session with %s:%u") % host % port;
        std::unique_ptr<Session> session;
        if (request.method == HTTP_CONNECT)
            session = selector.getProxyHttpsSession(std::move(socket), host, port);
        else
            session = updateSession(socket, request, host);
        if (!session) {
            session = selector.getProxyHttpSession(std::move(socket), host, port);
            // The session serves this origin only.
            session->pinOrigin({host, port});
        }
        starter.startSession(*session, initialData(request, parser.takeLeftover()));
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void SessionHandlers::transparentHttpsSession(coro::TcpStream socket, std::uint16_t port,
                                              const std::vector<std::string> &addresses)
{
    std::string joined;
    for (const std::string &address : addresses)
        joined += (joined.empty() ? "" : " ") + address;
    VRTTLS_LOG(debug, "Address: %s, port: %u") % joined % port;
    try {
        std::vector<std::uint8_t> read;
        const std::string host = readHead(socket, [&socket, &read] { return GetSNI(socket, read); });
        http::Bytes bytes(read.begin(), read.end());
        VRTTLS_LOG(debug, "Hostname: %s") % host;
        std::unique_ptr<Session> session = selector.getTransparentHttpsSession(std::move(socket), host, port);
        VRTTLS_LOG(info, "Initiate session with %s:%u") % host % port;
        starter.startSession(*session, std::move(bytes));
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void SessionHandlers::transparentTunnelSession(coro::TcpStream socket, const Resource &tunnel)
{
    VRTTLS_LOG(info, "Initiate session with %s:%u") % tunnel.host % tunnel.remotePort;
    try {
        TunnelSession session(std::move(socket), tunnel, certificateUtils);
        starter.startSession(session, {});
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void SessionHandlers::startNonTransparentTunnel(coro::TcpStream socket, const Resource &tunnel)
{
    try {
        http::Parser<coro::TcpStream> parser(socket);
        std::unique_ptr<Session> session;
        http::Bytes data;
        try {
            http::Message request = parser.parse(false);
            const std::string host = request.getHost();
            const std::uint16_t port = requestPort(request);
            if (request.method == HTTP_CONNECT) {
                VRTTLS_LOG(info, "Initiate session with %s:%u") % host % port;
                session = selector.getTunnelHttpsSession(std::move(socket), host, port);
            } else if (request.url.host.size() != 0) {
                VRTTLS_LOG(info, "Initiate session with %s:%u") % host % port;
                session = selector.getTunnelHttpSession(std::move(socket), host, port);
            } else {
                VRTTLS_LOG(info, "Initiate session with %s:%u") % tunnel.host % tunnel.remotePort;
                session = std::make_unique<TunnelSession>(std::move(socket), tunnel, certificateUtils);
            }
            data = initialData(request, parser.takeLeftover());
        } catch (const http::ParserError &) {
            VRTTLS_LOG(info, "Non http tunnel");
            data = parser.takeLeftover();
            VRTTLS_LOG(info, "Initiate session with %s:%u") % tunnel.host % tunnel.remotePort;
            session = std::make_unique<TunnelSession>(std::move(socket), tunnel, certificateUtils);
        }
        starter.startSession(*session, std::move(data));
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

} // namespace engine
