/*
 * Carries one accepted application connection to its remote server, through TLS or plainly. A
 * session is configured through its setters first; then run() connects the server side, answers or
 * handshakes with the application where its kind requires it, and hands both ends to a relay loop.
 * TLS sessions go through handshakeWithServer(), which tries several ways to authenticate, one
 * session at a time across the process. Bytes already read from the application are passed along
 * at each step, since they cannot be read from the socket again. Failures leave run() as
 * exceptions, and the destructors release the connections.
 */
#include "Engine/Session.h"

#include "Coro/AsioTask.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CertificatesCache.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/CommandHandlers.h"
#include "Engine/DownstreamConnection.h"
#include "Engine/SessionLoops.h"
#include "HttpClient/Parser.h"
#include "Proxy/ProxyConfig.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "settings/proxy_settings.h"

#include <boost/asio/ssl/error.hpp>

#include <libintl.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace engine {

namespace {

// An array and not a pointer, so that sizeof gives its length; the writers subtract one to leave
// out the terminating zero.
constexpr char kConnectReply[] = "HTTP/1.1 200 Connection established\r\n\r\n";

std::atomic<int32_t> &activeTlsSessions = activeTlsSessionCounter();

// Only the engine thread touches the flag; it serialises coroutines, not
// threads.
bool connectInProgress = false;
std::chrono::milliseconds connectPollInterval{100};

// Set while one session is inside its strategies, cleared however it leaves
// them.
class ConnectFlag {
public:
    // Sets the flag without testing it. The caller must have just returned from
    // waitForConnectFlag() with no suspension in between; otherwise two sessions could hold it and
    // the first to leave would clear it for both.
    ConnectFlag() { connectInProgress = true; }
    ~ConnectFlag() { connectInProgress = false; }
    // A copy would clear the flag in its destructor while the original is still connecting.
    ConnectFlag(const ConnectFlag &) = delete;
    ConnectFlag &operator=(const ConnectFlag &) = delete;
};

void waitForConnectFlag()
{
    // Tested again after each sleep, because another waiting session may have taken the flag
    // meanwhile. Waiters are served in no particular order.
    while (connectInProgress) {
        coro::Timer timer;
        timer.expires_after(connectPollInterval);
        coro::AsioTask::wait(timer);
    }
}

void countTlsSessionDown()
{
    // Decrements without going below zero, which a plain fetch_sub could do. When the exchange
    // fails, count is reloaded with the current value and tested again: from 1 it goes to 0, and
    // at 0 the loop ends unchanged.
    int32_t count = activeTlsSessions.load();
    while (count > 0 && !activeTlsSessions.compare_exchange_weak(count, count - 1)) {
    }
}

bool isTlsCategory(const std::error_code &code)
{
    // Compared by name because the std::error_code carries a standard category object, while the
    // SSL one is of Boost's own category type.
    return std::strcmp(code.category().name(), boost::asio::error::get_ssl_category().name()) == 0;
}

} // namespace

int activeTlsSessionCount()
{
    return activeTlsSessions.load();
}

bool isConnectInProgress()
{
    return connectInProgress;
}

void setConnectPollInterval(std::chrono::milliseconds interval)
{
    // A waiter that is already asleep finishes its old interval; the new one counts from its next
    // poll.
    connectPollInterval = interval;
}

// ---------------------------------------------------------------- Session

Session::Session(coro::TcpStream acceptedSocket) : upstream(proxy::ProxyConfig{}), socket(std::move(acceptedSocket))
{
}

Session::~Session() = default;

void Session::setProxySettings(const ProxySettingsData &settings)
{
    // Has to happen before run(): TLS sessions copy this configuration to their connection when
    // the handshake starts, and plain ones connect through upstream itself.
    upstream.setProxyConfig(proxy::makeProxyConfig(settings));
}

void Session::setDefaultCertificate(const std::string &subject, const std::string &serial,
                                    const crypto_utils::CertState &state)
{
    // Used by TLS sessions when both texts are non-empty and the state is kValid; otherwise that
    // step of connect() is skipped.
    defaultCertificateSubject = subject;
    defaultCertificateSerial = serial;
    defaultCertificateState = state;
}

// ---------------------------------------------------------------- TlsSession

template <class ResourceT>
TlsSession<ResourceT>::TlsSession(coro::TcpStream acceptedSocket, const ResourceT &served,
                                  std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils)
    : TlsSession(std::move(acceptedSocket), served, crypto_utils::makeSslConnection(std::move(certificateUtils)))
{
}

// The other constructor delegates here, so tls is set either way. The connection must not be null,
// as the setters use it untested. The resource is the session's own copy, which a derived session
// may replace before the handshake.
template <class ResourceT>
TlsSession<ResourceT>::TlsSession(coro::TcpStream acceptedSocket, const ResourceT &served,
                                  std::unique_ptr<crypto_utils::ISslConnection> made)
    : Session(std::move(acceptedSocket)), resource(served), connection(std::move(made))
{
    tls = true;
}

template <class ResourceT>
TlsSession<ResourceT>::~TlsSession()
{
    // Only a session that reached establish() was counted, so one that failed earlier must not
    // count down.
    if (established) {
        VRTTLS_LOG(info, "Session with %s:%u closed") % resource.host % resource.remotePort;
        countTlsSessionDown();
    }
    if (downstream)
        downstream->close();
    downstream.reset();
    connection.reset();
}

template <class ResourceT>
void TlsSession<ResourceT>::setCrlParams(crypto_utils::CrlParams params)
{
    // This setter and the ones after it, up to setAskForAddingCertificate(), write straight to the
    // connection, so they must be called before run() to affect its handshake.
    connection->setCrlParams(params);
}

template <class ResourceT>
void TlsSession<ResourceT>::setValidateCertificate(bool value)
{
    connection->setValidateCertificate(value);
}

template <class ResourceT>
void TlsSession<ResourceT>::setSimpleMode(bool value)
{
    connection->setSimpleMode(value);
}

template <class ResourceT>
void TlsSession<ResourceT>::setCipherList(const std::string &list)
{
    connection->setCipherList(list);
}

template <class ResourceT>
void TlsSession<ResourceT>::setAskForAddingCertificate(bool value)
{
    connection->setAskForAddingCertificate(value);
}

template <class ResourceT>
void TlsSession<ResourceT>::establish()
{
    // Call once, after the server handshake: the destructor takes back a single count, so a second
    // call would leave the counter one too high.
    established = true;
    ++activeTlsSessions;
    VRTTLS_LOG(info, "Connection with %s:%u established") % resource.host % resource.remotePort;
}

template <class ResourceT>
crypto_utils::ISslConnection &TlsSession<ResourceT>::handshakeWithServer()
{
    try {
        // The settings are passed on here and not at construction, because the proxy and the
        // default certificate arrive through setters and the resource may be replaced up to this
        // point.
        connection->setSessionLogging(sessionLogging);
        connection->setHost(resource.host);
        connection->setServerName(resource.hostForHandshake);
        connection->setResourceName(resource.name.empty() ? resource.host : resource.name);
        connection->setPort(resource.remotePort);
        connection->setProxyConfig(upstream.getProxyConfig());
        connection->setDefaultCertificate({defaultCertificateSubject, defaultCertificateSerial});
        return connect();
    } catch (const crypto_utils::CertificateVerificationError &) {
        // Not logged here, since the cached, default and anonymous attempts log it themselves
        // before rethrowing.
        throw;
    } catch (const std::system_error &e) {
        // OpenSSL packs its error details into one number that is customarily read in hexadecimal.
        if (isTlsCategory(e.code()))
            VRTTLS_LOG(error, "Failed to handshake with server: %s (%x)") % e.what() % e.code().value();
        else
            VRTTLS_LOG(error, "Failed to handshake with server: %s") % e.what();
        throw;
    }
}

// Tries the cached certificate, the default one, none at all, and finally one chosen by the user.
// A false result moves on to the next way; an exception ends the search. With nothing cached, no
// default set and a NonfatalError from the anonymous attempt, the user is asked. The flag is held
// throughout, also while the user decides, so other sessions wait that long.
template <class ResourceT>
crypto_utils::ISslConnection &TlsSession<ResourceT>::connect()
{
    // A cancellation while waiting leaves the flag to its holder.
    waitForConnectFlag();
    ConnectFlag flag;
    if (connectWithCached())
        return *connection;
    if (!defaultCertificateSubject.empty() && !defaultCertificateSerial.empty() &&
        defaultCertificateState == crypto_utils::CertState::kValid && connectWithDefaultCert())
        return *connection;
    if (connectAnonymous())
        return *connection;
    connection->askUserForCertificateAndConnect();
    return *connection;
}

template <class ResourceT>
bool TlsSession<ResourceT>::connectWithCached()
{
    VRTTLS_LOG(debug, "");
    try {
        // Host and server name together form the key, "host1/site1" for example, so that two names
        // behind one host keep separate certificates.
        const std::string key = connection->getHost() + "/" + connection->getServerName();
        const CertificatesCache::Entry cached = CertificatesCache::getCertificate(key);
        if (cached.first.empty() || cached.second.empty()) {
            VRTTLS_LOG(debug, "No cached certificate found (key: %s)") % key;
            return false;
        }
        VRTTLS_LOG(debug, "Use cached certificate \"%s\" (key: %s)") % cached.first % key;
        connection->connectWithCertificate(cached);
        return true;
    } catch (const crypto_utils::CertificateVerificationError &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        throw;
    } catch (const std::exception &e) {
        // A failed lookup or a refused certificate is not final: the next strategy gets its turn.
        VRTTLS_LOG(error, "%s") % e.what();
        return false;
    }
}

template <class ResourceT>
bool TlsSession<ResourceT>::connectWithDefaultCert()
{
    VRTTLS_LOG(error, "Connect with default certificate \"%s\"") % defaultCertificateSubject;
    try {
        connection->connectWithCertificate({defaultCertificateSubject, defaultCertificateSerial});
        return true;
    } catch (const crypto_utils::CertificateVerificationError &e) {
        VRTTLS_LOG(error, "Cannot connect with default certificate: %s") % e.what();
        throw;
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "Cannot connect with default certificate: %s") % e.what();
        return false;
    }
}

// Stricter than the two certificate attempts: a NonfatalError leads on to asking the user, but any
// other std::runtime_error, which includes std::system_error, ends the connection attempt, so a
// network failure brings up no certificate question.
template <class ResourceT>
bool TlsSession<ResourceT>::connectAnonymous()
{
    VRTTLS_LOG(debug, "");
    try {
        connection->connectWithoutCertificate();
        return true;
    } catch (const crypto_utils::CertificateVerificationError &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        throw;
    } catch (const utils::NonfatalError &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        return false;
    } catch (const std::runtime_error &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        throw;
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        return false;
    }
}

// The member templates are defined in this source file, so another ResourceT would need its own
// instantiation here to link.
template class TlsSession<Resource>;

// ---------------------------------------------------------------- TLS classes

void TlsHttpSession::run(http::Bytes initialBytes)
{
    VRTTLS_LOG(debug, "");
    crypto_utils::ISslConnection &server = handshakeWithServer();
    // Comes after the handshake, so that a failed one is neither counted nor logged as
    // established.
    establish();
    HttpLoop(socket, server, std::move(initialBytes), origin());
}

void TunnelSession::run(http::Bytes initialBytes)
{
    VRTTLS_LOG(debug, "");
    crypto_utils::ISslConnection &server = handshakeWithServer();
    // TcpLoop takes no initial bytes, so those already read are written first; otherwise the
    // server would miss the start of the stream.
    if (!initialBytes.empty())
        server.write(initialBytes.data(), initialBytes.size());
    establish();
    TcpLoop(socket, server, kTunnelBufferSize);
}

TlsHttpsSession::TlsHttpsSession(coro::TcpStream acceptedSocket, const Resource &served,
                                 std::shared_ptr<crypto_utils::CertificateUtils> utils)
    : TlsSession<Resource>(std::move(acceptedSocket), served, utils), certificateUtils(std::move(utils))
{
    // Looked up once, for the resource given here; a derived session that later switches to
    // another resource still presents this certificate.
    downstreamCertificate = certificateUtils->findDownstreamCertificate(resource.host);
    VRTTLS_LOG(info, "Use downstream certificate \"%s\" to connect to %s:%u") %
        downstreamCertificate.getSubjectName() % resource.host % resource.remotePort;
}

TlsHttpsSession::~TlsHttpsSession()
{
    certificateUtils.reset();
    downstreamCertificate = crypto_utils::Certificate();
}

// The initial bytes are the start of the application's TLS handshake and must be fed in, as the
// socket will not deliver them again. The new context is stored only after its handshake, so a
// throw leaves downstream empty. The returned reference lasts until the next call or the session's
// end.
ServerContext &TlsHttpsSession::createDownstreamConnection(const http::Bytes &initialBytes)
{
    if (downstream) {
        downstream->close();
        downstream.reset();
    }
    auto created = std::make_unique<ServerContext>();
    created->initialize(socket, downstreamCertificate);
    created->tryToHandshake(std::vector<uint8_t>(initialBytes.begin(), initialBytes.end()));
    downstream = std::move(created);
    return *downstream;
}

void TlsTransparentHttpsSession::run(http::Bytes initialBytes)
{
    VRTTLS_LOG(debug, "");
    ServerContext &local = createDownstreamConnection(initialBytes);
    crypto_utils::ISslConnection &server = handshakeWithServer();
    establish();
    // The local handshake has taken the initial bytes, so the loop starts with none.
    HttpLoop(local, server, http::Bytes());
}

TlsTransparentHttpsNoHostSession::TlsTransparentHttpsNoHostSession(
    coro::TcpStream acceptedSocket, const Resource &served,
    std::shared_ptr<crypto_utils::CertificateUtils> utils, std::vector<Resource> choices)
    : TlsHttpsSession(std::move(acceptedSocket), served, std::move(utils)), candidates(std::move(choices))
{
}

TlsTransparentHttpsNoHostSession::~TlsTransparentHttpsNoHostSession()
{
    candidates.clear();
}

// The wanted host is known only from the decrypted request, so the application's handshake has to
// come first. If the candidates are A and B and the request names B, the session becomes one for B
// and then connects there. No match throws before any server is contacted.
void TlsTransparentHttpsNoHostSession::run(http::Bytes initialBytes)
{
    VRTTLS_LOG(debug, "");
    ServerContext &local = createDownstreamConnection(initialBytes);
    http::Parser<ServerContext> parser(local);
    http::Message request = parser.parse(true);
    const std::string requestHost = request.getHost();
    const Resource *chosen = nullptr;
    for (const Resource &candidate : candidates) {
        // An exact text match, in which the first of several candidates with the same host wins.
        if (candidate.host == requestHost) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen)
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, "Unknown host: " + requestHost);
    // Must precede the handshake, which takes host, server name, resource name and port from this
    // member.
    resource = *chosen;
    crypto_utils::ISslConnection &server = handshakeWithServer();
    // The parser has consumed both parts from the local connection, so they are joined in stream
    // order for the loop: 300 bytes of request and 20 read beyond it make 320.
    http::Bytes relayed = std::move(request.data);
    const http::Bytes beyond = parser.takeLeftover();
    relayed.insert(relayed.end(), beyond.begin(), beyond.end());
    establish();
    HttpLoop(local, server, std::move(relayed));
}

void TlsProxyHttpsSession::run(http::Bytes initialBytes)
{
    VRTTLS_LOG(debug, "");
    http::Parser<coro::TcpStream> parser(socket, std::move(initialBytes));
    // The parsed request itself is dropped, because the destination is already fixed by the
    // resource; parsing serves to find where the request ends.
    parser.parse(true);
    crypto_utils::ISslConnection &server = handshakeWithServer();
    // Only now: an application that got the reply would take the tunnel for
    // open.
    socket.write(kConnectReply, sizeof kConnectReply - 1);
    // Must follow the reply, for which an application normally waits before it starts TLS.
    // Whatever it sent early is in the leftover and opens this handshake.
    ServerContext &local = createDownstreamConnection(parser.takeLeftover());
    establish();
    HttpLoop(local, server, http::Bytes());
}

// ---------------------------------------------------------------- NonTlsSession

NonTlsSession::NonTlsSession(coro::TcpStream acceptedSocket, const std::string &destinationHost,
                             std::uint16_t destinationPort)
    : Session(std::move(acceptedSocket)), host(destinationHost), port(destinationPort)
{
}

NonTlsSession::~NonTlsSession()
{
    // Plain sessions keep no established flag and no count, so this line is written even if the
    // connection never came about.
    VRTTLS_LOG(info, "Session with %s:%u closed") % host % port;
}

void NonTlsSession::logEstablished() const
{
    VRTTLS_LOG(info, "Connection with %s:%u established") % host % port;
}

void NonTlsHttpSession::run(http::Bytes initialBytes)
{
    // The loop consumes its bytes; the fallback needs them again.
    const http::Bytes kept = initialBytes;
    try {
        upstream.connect(host, port);
        logEstablished();
        HttpLoop(socket, upstream, std::move(initialBytes), origin());
    } catch (const std::runtime_error &e) {
        // The case is recognised by its translated message, so the text and the "vrt" domain must
        // match what the thrower uses; a change on one side alone would turn the fallback into a
        // plain failure.
        if (std::strcmp(e.what(), dgettext("vrt", "Proxy server returned Bad Request status")) != 0)
            throw;
        // The proxy does not tunnel: it takes each request in absolute form.
        if (upstream.native() != -1)
            upstream.close();
        // A socket left open by the refused attempt is closed first, so that this connection
        // starts afresh; a native() of -1 means there is none.
        upstream.connectDirectOrViaProxy(host, port);
        logEstablished();
        HttpLoopWithProxy(socket, upstream, kept, upstream.getProxyConfig(), origin());
    }
}

void NonTlsTransparentHttpsSession::run(http::Bytes initialBytes)
{
    upstream.connect(host, port);
    // The application's TLS bytes pass through unopened, and the ones already read must reach the
    // server ahead of the loop's.
    if (!initialBytes.empty())
        upstream.write(initialBytes.data(), initialBytes.size());
    logEstablished();
    TcpLoop(socket, upstream, kPassThroughBufferSize);
}

void NonTlsProxyHttpsSession::run(http::Bytes initialBytes)
{
    http::Parser<coro::TcpStream> parser(socket, std::move(initialBytes));
    parser.parse(true);
    upstream.connect(host, port);
    // Sent only once the server is connected; a failed connect throws before the application is
    // told that the tunnel is open.
    socket.write(kConnectReply, sizeof kConnectReply - 1);
    const http::Bytes beyond = parser.takeLeftover();
    // Bytes that came right behind the request already belong to the tunnel, and the loop would
    // not see them.
    if (!beyond.empty())
        upstream.write(beyond.data(), beyond.size());
    logEstablished();
    TcpLoop(socket, upstream, kPassThroughBufferSize);
}

} // namespace engine
