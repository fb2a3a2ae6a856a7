/*
 * Carries a WebSocket connection over TLS, directly or through a proxy tunnel, on one io thread.
 * startConnect starts that thread, which builds the TLS context and then goes through resolve,
 * connect, optional proxy exchange, TLS handshake and upgrade, each step started by the completion
 * of the one before. Received bytes go to wsProto_, whose callbacks reach the owner; outgoing
 * frames pass through sendQueue_, whose batches are posted back to the io thread. stage_ tells the
 * connection timer what is being waited for, and closed_ makes the first doClose the only one that
 * acts.
 */
#include "connection/websocket_connector.h"

#include "connection/connection_error.h"
#include "connection/proxy/proxy_authenticator.h"
#include "connection/ws/ws_error.h"
#include "crypto/cred_provider.h"
#include "crypto/osslwrap.h"
#include "crypto/x509cert.h"
#include "logger.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cassert>
#include <cerrno>

namespace v4proto::connection {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using tcp = asio::ip::tcp;

connector::connector(const ConnectionParams &p) : params(p) {}

connector::~connector() = default;

std::shared_ptr<connector> connector::createWssConnectror(const ConnectionParams &params,
                                                          const ConnectorTimings &timings)
{
    return std::make_shared<websocketConnectror>(params, timings);
}

// The overload decides how the client identifies itself: this one hands login and password to the
// upgrade request, the other installs the user's certificate and key in the TLS context.
std::shared_ptr<connector> connector::createWssConnectror(const ConnectionParams &params, const V4SecContainer &login,
                                                          const V4SecContainer &password,
                                                          const ConnectorTimings &timings)
{
    return std::make_shared<websocketConnectror>(params, login, password, timings);
}

namespace {

std::string uriOf(const ConnectionParams &p)
{
    return "wss://" + p.serverIp + ":" + std::to_string(p.serverPort) + "/wskaserv";
}

// Lets a unique_ptr release the key on every return path of initCertificateContext.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

} // namespace

websocketConnectror::websocketConnectror(const ConnectionParams &p, const ConnectorTimings &timings)
    : connector(p), timings_(timings), resolver_(io_), uri_(uriOf(p)), hbTimer_(io_),
      heartbeat_(timings_.heartbeat, hbTimer_), connectionTimer_(io_),
      proxyAuth_(std::make_shared<proxy::proxyAuthenticator>(p)), sendQueue_([this](std::vector<uint8_t> &&batch) {
          // The queue calls this on its send thread. Posting moves the write to the io thread,
          // which alone works on the TLS stream, and the shared pointer keeps the bytes alive
          // until the write has completed.
          asio::post(io_, [this, b = std::make_shared<std::vector<uint8_t>>(std::move(batch))] { writeBatch(b); });
      })
{
    // Pings and pongs take the same queue as the packets, so they cannot start a second write
    // while a batch is still being written.
    heartbeat_.send = [this](WsFrame frame) { sendQueue_.push(std::move(frame)); };
    // The owner's callback is looked up when the event comes, not now, so it may be set after
    // construction.
    heartbeat_.onHeartbeatLost = [this] {
        if (onHeartbeatLost)
            onHeartbeatLost();
    };
    heartbeat_.onClose = [this](const error_code &error) { doClose(error); };
    logger()->info("websocketConnectror, openssl,  tls two-side create, uri {}", uri_);
    // Only stored here. It runs later, on the io thread, when initTlsContext has created the
    // context.
    contextInitializer_ = [this](std::shared_ptr<crypto::credProvider> provider,
                                 std::shared_ptr<ssl::context> context,
                                 error_code &error) { initCertificateContext(provider, context, error); };
}

websocketConnectror::websocketConnectror(const ConnectionParams &p, const V4SecContainer &login,
                                         const V4SecContainer &password, const ConnectorTimings &timings)
    : connector(p), timings_(timings), resolver_(io_), uri_(uriOf(p)), login_(login), password_(password),
      hbTimer_(io_), heartbeat_(timings_.heartbeat, hbTimer_), connectionTimer_(io_),
      proxyAuth_(std::make_shared<proxy::proxyAuthenticator>(p)), sendQueue_([this](std::vector<uint8_t> &&batch) {
          asio::post(io_, [this, b = std::make_shared<std::vector<uint8_t>>(std::move(batch))] { writeBatch(b); });
      })
{
    heartbeat_.send = [this](WsFrame frame) { sendQueue_.push(std::move(frame)); };
    heartbeat_.onHeartbeatLost = [this] {
        if (onHeartbeatLost)
            onHeartbeatLost();
    };
    heartbeat_.onClose = [this](const error_code &error) { doClose(error); };
    logger()->info("websocketConnectror, openssl, one-side\tcreate, uri {}", uri_);
    // This variant loads only the root certificates. The client presents no certificate of its own
    // in the TLS handshake.
    contextInitializer_ = [this](std::shared_ptr<crypto::credProvider> provider,
                                 std::shared_ptr<ssl::context> context,
                                 error_code &error) { initLoginContext(provider, context, error); };
}

websocketConnectror::~websocketConnectror()
{
    // The owner disconnects first; a connector released without it must not
    // leave its threads running on a destroyed object.
    if (ioThread_.joinable())
        doDisconnect();
    // Wiped only after the io thread has ended, since doHandShake reads both on that thread.
    login_.wipe();
    password_.wipe();
}

// A return of 0 means only that the thread was started. Success or failure of the connection is
// reported later through the owner's callbacks, on the io thread.
int websocketConnectror::startConnect(std::shared_ptr<crypto::credProvider> provider)
{
    logger()->debug("websocketConnectror startConnect");
    // The exchange lets exactly one caller through even when two threads call at once. The flag is
    // not lowered afterwards, so one connector serves one connection.
    if (started_.exchange(true)) {
        logger()->error("websocketConnectror startConnect error, already start");
        return InternalFatalError;
    }
    // Stored before the thread is created, so that the new thread sees it without a lock.
    provider_ = std::move(provider);
    ioThread_ = std::thread([this] { startLoop(); });
    return 0;
}

void websocketConnectror::startLoop()
{
    logger()->info("websocketConnectror io-thread start");
    error_code error;
    // The context initializers call doClose themselves before they set error, so the owner already
    // knows of the failure and the loop is not entered.
    initTlsContext(provider_, error);
    if (error) {
        logger()->error("websocketConnectror\t{}", error.message());
        return;
    }
    initWsProto();
    initTlsSocket();
    // Blocks while asynchronous work is pending and returns when none is left or when doDisconnect
    // stops the context.
    io_.run();
    logger()->info("websocketConnectror ios-thread finished");
}

void websocketConnectror::initTlsContext(std::shared_ptr<crypto::credProvider> provider, error_code &error)
{
    // The user's certificate decides the protocol version. Without a provider or a certificate, as
    // may be the case with a login, the TLS 1.2 branch is taken.
    if (provider && provider->userCert && osslwrap::useTlsV_1_0(provider->userCert->getDer())) {
        tlsContext_ = std::make_shared<ssl::context>(ssl::context::tlsv1_client);
        // TLS 1.0 and its GOST suites need the lowest security level; only
        // this context gets it.
        SSL_CTX_set_security_level(tlsContext_->native_handle(), 0);
        logger()->info("websocketConnectror initTlsContext : tlsv1_client");
    } else {
        tlsContext_ = std::make_shared<ssl::context>(ssl::context::tlsv12_client);
        logger()->info("websocketConnectror initTlsContext : tlsv12_client");
    }
    contextInitializer_(provider, tlsContext_, error);
}

void websocketConnectror::initCertificateContext(std::shared_ptr<crypto::credProvider> provider,
                                                 std::shared_ptr<ssl::context> context, error_code &error)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    // A missing provider or certificate leaves key null, and so ends in the same failure as a key
    // that could not be built.
    if (provider && provider->userCert)
        key.reset(osslwrap::makeOpenSSLKey(provider->privateKey, provider->userCert->getDer()));
    if (!key) {
        logger()->error("websocketConnectror, EVP_PKEY is  null");
        doClose(error_code(InternalFatalError, category));
        // Nothing is connected for a connection already reported closed.
        error = error_code(InternalFatalError, category);
        return;
    }
    // The context takes its own reference to the key, so the local owner may release its reference
    // on return.
    SSL_CTX_use_PrivateKey(context->native_handle(), key.get());
    const std::vector<char> &der = provider->userCert->getDer();
    // A separate code keeps the library's reason for the log, while the owner is given
    // InternalFatalError.
    error_code installed;
    context->use_certificate(asio::buffer(der.data(), der.size()), ssl::context::asn1, installed);
    if (installed) {
        logger()->error("websocketConnectror, the user certificate is refused: {}", installed.message());
        doClose(error_code(InternalFatalError, category));
        error = error_code(InternalFatalError, category);
        return;
    }
    // The root certificates are needed in both variants, so the certificate variant goes on into
    // the login variant's setup.
    initLoginContext(provider, context, error);
}

void websocketConnectror::initLoginContext(std::shared_ptr<crypto::credProvider> provider,
                                           std::shared_ptr<ssl::context> context, error_code &error)
{
    // Missing root certificates are no error here. The server's chain then fails the library's own
    // check, and verifyServer passes that result on to the owner.
    if (!provider || !provider->rootCerts)
        return;
    // One refused root ends the whole attempt; the connection is not tried with the remaining
    // ones.
    for (auto &root : provider->rootCerts->getCerts()) {
        const std::string &pem = root->getPem();
        error_code added;
        context->add_certificate_authority(asio::buffer(pem.data(), pem.size()), added);
        if (added) {
            logger()->error("websocketConnectror, a root certificate is refused: {}", added.message());
            doClose(error_code(InternalFatalError, category));
            error = error_code(InternalFatalError, category);
            return;
        }
    }
}

// Runs before initTlsSocket starts any network work, so the callbacks are in place when the first
// bytes arrive.
void websocketConnectror::initWsProto()
{
    wsProto_.onBinaryData = [this](const uint8_t *data, size_t length) {
        if (onBinaryData)
            onBinaryData(data, length);
    };
    wsProto_.onStringData = [this](const std::string &text) {
        logger()->debug("websocketConnectror\tonStringData size  {} ", text.size());
        // The configuration (possibly in the same read as the 101): the
        // connection is made.
        if (stage_ != Stage::Answered)
            answered();
        if (onTextData)
            onTextData(text);
    };
    // Written synchronously on the io thread and not through the queue. The call returns once the
    // text is written or has failed, so the text needs no copy.
    wsProto_.onSendText = [this](const std::string &text) {
        logger()->debug("websocketConnectror\tonSendText size  {}", text.size());
        error_code error;
        if (tlsStream_)
            asio::write(*tlsStream_, asio::buffer(text), error);
        if (error)
            doClose(error);
    };
    // Errors of the nonfatal category leave the connection open; any other error closes it.
    wsProto_.onError = [this](const error_code &error) {
        if (error.category() == ws::error::nonfatalCategory) {
            logger()->debug("websocketConnectror\tonError {} do ignore", error.message());
            return;
        }
        doClose(error);
    };
    // A refusal that names other servers is also an answer, so the connection timer is stopped
    // before the owner hears of it. This callback itself does not close the connection.
    wsProto_.onServerUnavaible = [this](const std::vector<std::string> &servers) {
        answered();
        if (onServerUnavaible)
            onServerUnavaible(servers);
    };
    wsProto_.onPing = [this](const uint8_t *payload, size_t length) { heartbeat_.onPing(payload, length); };
    wsProto_.onPong = [this](const uint8_t *payload, size_t length) { return heartbeat_.onPong(payload, length); };
    wsProto_.onHeartbeat = [this](int64_t roundTripNs) {
        if (onHeartbeat)
            onHeartbeat(static_cast<long>(roundTripNs));
    };
    wsProto_.onHeartbeatLost = [this] {
        if (onHeartbeatLost)
            onHeartbeatLost();
    };
}

void websocketConnectror::initTlsSocket()
{
    tlsStream_ = std::make_shared<TlsStream>(io_, *tlsContext_);
    tlsStream_->set_verify_mode(ssl::verify_peer);
    tlsStream_->set_verify_callback(
        [this](bool preverified, ssl::verify_context &context) { return verifyServer(preverified, context); });
    // The server name sent in the TLS handshake is that of the final server, even when the socket
    // leads to a proxy.
    SSL_set_tlsext_host_name(tlsStream_->native_handle(), params.serverIp.c_str());

    // With a proxy the TCP connection goes to the proxy's address and port, and the server is
    // named only in the CONNECT request.
    const std::string host = params.useProxy ? params.proxyIp : params.serverIp;
    const std::string service = std::to_string(params.useProxy ? params.proxyPort : params.serverPort);
    // Counted from here, not from construction: the host may have spent any
    // time asking the user for key material before the start.
    connectionTimer_.expires_after(timings_.connectTimeout);
    startConnectionTimer();
    // address_configured limits the results to address families that this host has configured, so
    // an IPv4-only host does not try IPv6 endpoints.
    resolver_.async_resolve(host, service, tcp::resolver::address_configured,
                            [this](const error_code &error, const tcp::resolver::results_type &results) {
                                if (error)
                                    return doClose(error);
                                doConnect(results);
                            });
}

void websocketConnectror::doConnect(const tcp::resolver::results_type &endpoints)
{
    // The resolved endpoints are tried in order until one accepts, so an error here means that
    // none of them did.
    asio::async_connect(tlsStream_->lowest_layer(), endpoints,
                        [this](const error_code &error, const tcp::endpoint &endpoint) {
                            if (error)
                                return doClose(error);
                            connected(endpoint);
                        });
}

void websocketConnectror::connected(const tcp::endpoint &endpoint)
{
    // The owner may have closed the connector while this completion was waiting in the queue.
    // Nothing may then be started on the socket.
    if (closed_)
        return;
    const std::string address = endpoint.address().to_string();
    logger()->debug("websocketConnectror\tconnect success to {} {} ", address, params.serverPort);
    int fd = tlsStream_->lowest_layer().native_handle();
    // Kept apart from the stream so that doClose can shut the socket down from another thread
    // without touching the stream object.
    socketFd_ = fd;
    {
        error_code ignored;
        // Small packets are sent at once instead of being held back to be joined. A refusal of the
        // option only costs delay, so its error is dropped.
        tlsStream_->lowest_layer().set_option(tcp::no_delay(true), ignored);
    }
    if (onSocketCreated)
        onSocketCreated(fd, address);
    if (onSocketConnected)
        onSocketConnected(fd);
    // The connection timer keeps running until the upgrade is answered: a
    // proxy, a TLS handshake or an upgrade that stalls ends in a time-out.
    if (params.useProxy) {
        stage_ = Stage::Proxy;
        doProxyConnect();
    } else {
        stage_ = Stage::Tls;
        doHandShake();
    }
    // Frames pushed earlier have waited in the ring. If the proxy exchange has already failed by
    // now, the queue is closed and the new thread ends at once.
    sendQueue_.startRxBufferThread();
}

void websocketConnectror::doHandShake()
{
    tlsStream_->async_handshake(ssl::stream_base::client, [this](const error_code &error) {
        if (error) {
            logger()->debug("websocketConnectror, Tls handshake fail : name: {} error code: {} message: {}",
                            error.category().name(), error.value(), error.message());
            return doClose(error);
        }
        // The read is started before the upgrade request is written, but its handler cannot run
        // until this one returns, because a single thread runs the loop.
        doRead();
        logger()->debug("websocketConnectror, Tls handshake success");
        // The request is written inside this call, and a failed write closes the connector. Hence
        // the test of closed_ before the owner is told.
        wsProto_.generateHandShake(params.serverIp, login_, password_);
        if (closed_)
            return;
        // At this point TLS is up and the upgrade request has gone out, but the server has not
        // answered it yet.
        if (onConnected)
            onConnected();
    });
}

// OpenSSL calls this for the certificates of the server's chain during the handshake, and false
// ends the handshake with an error.
bool websocketConnectror::verifyServer(bool preverified, ssl::verify_context &context)
{
    logger()->debug("websocketConnectror verify server, status preverified : {}", preverified);
    // The certificate is exported to DER and loaded into the project's own type for the owner. If
    // any of these steps fails, the certificate is refused.
    X509 *current = X509_STORE_CTX_get_current_cert(context.native_handle());
    std::vector<char> der;
    crypto::x509Cert certificate;
    if (!current || !osslwrap::exportToDer(current, der) || !certificate.load(der))
        return false;
    // Every certificate that TLS could not verify asks for approval, not
    // only the first of the chain.
    if (!onStartVerifyServer || !onStartVerifyServer(certificate, !preverified))
        return false;
    // Both owner callbacks must be set and must agree. An unset one counts as a refusal, whatever
    // the library's own check said.
    return onFinishVerifyServer && onFinishVerifyServer(certificate);
}

void websocketConnectror::doRead()
{
    // One read is outstanding at a time, as all reads share tlsBuffer_. The next one starts only
    // after the bytes of this one have been consumed.
    tlsStream_->async_read_some(asio::buffer(tlsBuffer_), [this](const error_code &error, size_t count) {
        // An aborted read on a connector that is still open does not end the connection; the read
        // is simply started again.
        if (error == asio::error::operation_aborted && !closed_) {
            logger()->debug("websocketConnectror ignore  error {} code {}", error.value(), error.message());
            return doRead();
        }
        if (error)
            return doClose(error);
        switch (wsProto_.state()) {
        case ws::Connecting:
            // The call can change the state, so it is read again below. Still Connecting means an
            // incomplete answer, and the timer runs on. If the configuration came in the same
            // read, onStringData has already set Answered, and the stage must not fall back to
            // Upgraded.
            wsProto_.feedHttpResponse(tlsBuffer_.data(), count);
            // After the 101 the timer runs on until the configuration frame;
            // any other answer ends the wait.
            if (wsProto_.state() == ws::Open && stage_ != Stage::Answered)
                stage_ = Stage::Upgraded;
            else if (wsProto_.state() != ws::Connecting)
                answered();
            break;
        case ws::Open:
            wsProto_.feedBinaryData(tlsBuffer_, count);
            break;
        default:
            logger()->error("ws feed in shutdown state : {}", ws::stateToStr(wsProto_.state()));
            break;
        }
        // The protocol callbacks above may have closed the connector, and a closed socket must not
        // be read again.
        if (closed_)
            return;
        doRead();
    });
}

void websocketConnectror::doProxyConnect()
{
    proxyAuth_->onSendBinary = [](const std::vector<char> &bytes) {
        logger()->debug("websocketConnectror proxy onSendBinary {}", bytes.size());
        return static_cast<int>(bytes.size());
    };
    proxyAuth_->onSendText = [this](const std::string &text) {
        logger()->debug("websocketConnectror proxy onSendText {}", text.size());
        // The authenticator's text is copied, because the write goes on after this callback
        // returns. The full size is returned at once, so a failed write shows up through doClose
        // and not as a negative result.
        doProxyWrite(std::make_shared<std::string>(text));
        return static_cast<int>(text.size());
    };
    proxyAuth_->onAuthenticationComplete = [this](error_code &error) {
        logger()->debug("websocketConnectror proxy onAuthenticationComplete {} {}", error.value(), error.message());
        if (error)
            return doClose(error);
        // The tunnel is open, so the TLS handshake with the server now runs over the same socket.
        // The stage changes first, so that a time-out from here on is no longer blamed on the
        // proxy.
        stage_ = Stage::Tls;
        doHandShake();
    };
    proxyAuth_->onNeedMoreData = [this] {
        logger()->debug("websocketConnectror proxy onNeedMoreData");
        doProxyRead();
    };
    error_code ignored;
    proxyAuth_->startAuthentication(ignored);
    // Reads the answer to the first request; later reads are started by onNeedMoreData. If the
    // start has already failed, doClose has set closed_ and doProxyRead returns without reading.
    doProxyRead();
}

void websocketConnectror::doProxyRead()
{
    if (closed_)
        return;
    // The proxy exchange is plain text, so it reads from the layer beneath TLS. The handler feeds
    // the authenticator, which asks for the next read if it needs one, so reads do not overlap.
    tlsStream_->next_layer().async_read_some(asio::buffer(proxyBuffer_), [this](const error_code &error,
                                                                                size_t count) {
        if (error)
            return doClose(error);
        logger()->debug("websocketConnectror doProxyRead\tlength {}", count);
        proxyAuth_->feedData(proxyBuffer_.data(), count);
    });
}

void websocketConnectror::doProxyWrite(std::shared_ptr<std::string> text)
{
    // The text lives until its write has completed.
    asio::async_write(tlsStream_->next_layer(), asio::buffer(*text), [this, text](const error_code &error, size_t) {
        if (error)
            doClose(error);
    });
}

void websocketConnectror::startConnectionTimer()
{
    // A single wait covers every stage up to the answer, and the stage at expiry picks the error.
    // A stall in the resolve gives EHOSTUNREACH without a proxy and TimeOutOnProxy with one; a
    // stall in the TLS handshake gives ETIMEDOUT.
    connectionTimer_.async_wait([this](const error_code &error) {
        // A cancelled wait arrives with an error. closed_ is tested as well, because an expiry
        // already queued when the timer is cancelled still arrives without one.
        if (error || closed_)
            return;
        logger()->info("websocketConnectror connection timeout");
        switch (stage_) {
        case Stage::Connecting:
            return doClose(params.useProxy ? error_code(TimeOutOnProxy, proxy::category)
                                           : error_code(EHOSTUNREACH, boost::system::system_category()));
        case Stage::Proxy:
            return doClose(error_code(TimeOutOnProxy, proxy::category));
        case Stage::Tls:
        case Stage::Upgraded:
            return doClose(error_code(ETIMEDOUT, boost::system::system_category()));
        // The same late expiry after answered(): the connection is made, so nothing is closed.
        case Stage::Answered:
            return;
        }
    });
}

void websocketConnectror::answered()
{
    stage_ = Stage::Answered;
    connectionTimer_.cancel();
}

void websocketConnectror::writeBatch(const std::shared_ptr<std::vector<uint8_t>> &batch)
{
    // The batch is dropped, but its end is still reported: without that the queue would count it
    // as in flight.
    if (closed_ || !tlsStream_) {
        sendQueue_.writeDone();
        return;
    }
    // The io thread never waits for the server: a server that stops reading
    // leaves this one write pending and the frames behind it in the ring.
    asio::async_write(*tlsStream_, asio::buffer(*batch), [this, batch](const error_code &error, size_t) {
        if (error)
            doClose(error);
        // Comes after doClose, so that on a failed write the queue is already closed and the send
        // thread does not hand on another batch.
        sendQueue_.writeDone();
    });
}

void websocketConnectror::doClose(const error_code &error)
{
    // Errors, the timer and the owner can all arrive here, from different threads. The exchange
    // lets the first one through, so onDisconnecting is called once, with the first reason.
    if (closed_.exchange(true)) {
        logger()->debug("websocketConnectror doClose, already close");
        return;
    }
    logger()->debug("websocketConnectror doClose, name: {} error code: {} message: {}", error.category().name(),
                    error.value(), error.message());
    // Closed before the socket, so that no new batch is handed over while the connection is taken
    // down. Frames still in the ring are not sent.
    sendQueue_.close();
    // True only inside a handler run by io_. A failure while the TLS context is being built comes
    // before io_.run() and takes the other branch, where no stream exists yet.
    if (io_.get_executor().running_in_this_thread()) {
        heartbeat_.stop();
        connectionTimer_.cancel();
        if (tlsStream_) {
            error_code ignored;
            tlsStream_->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
            tlsStream_->lowest_layer().close(ignored);
        }
    } else {
        // From the owner's thread (doDisconnect): the io thread's objects are
        // left to it; the socket is only shut down here, which ends every
        // wait on it, and is closed once the io thread has been joined.
        int fd = socketFd_.load();
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        asio::post(io_, [this] {
            heartbeat_.stop();
            connectionTimer_.cancel();
        });
    }
    // Runs on the thread that closed the connector, which may be the io thread or the owner's. The
    // empty code from doDisconnect is reported as NoError.
    if (onDisconnecting)
        onDisconnecting(error ? convertBoostErrToV4proto(error) : NoError);
}

// Must be called from a thread other than the io thread, which cannot join itself. A repeated call
// does no harm: doClose returns early and the threads are no longer joinable.
bool websocketConnectror::doDisconnect()
{
    logger()->debug("websocketConnectror doDisconnect");
    doClose(error_code());
    // Makes run() return even if handlers are still waiting, so the join below does not depend on
    // the server.
    io_.stop();
    if (ioThread_.joinable())
        ioThread_.join();
    // Closing twice is harmless, while joining a send thread whose queue is still open would not
    // return.
    sendQueue_.close();
    sendQueue_.join();
    // Both threads have ended, so the stream can now be closed from this one.
    if (tlsStream_) {
        error_code ignored;
        tlsStream_->lowest_layer().close(ignored);
    }
    return true;
}

void websocketConnectror::sendBinary(const std::vector<uint8_t> &packet)
{
    sendBinary(packet.data(), packet.size());
}

void websocketConnectror::sendBinary(const uint8_t *data, size_t length)
{
    // Returns without waiting for the network. When the ring is full the packet is dropped, and
    // push's false is ignored.
    sendQueue_.push(WsProtocol::wrapIpPacket(data, length));
}

void websocketConnectror::sendText(const std::string &)
{
    logger()->error("websocketConnectror sendText, no implement");
    assert(false && "websocketConnectror sendText, no implement");
}

void websocketConnectror::startHeartbeat()
{
    // Posted because the heartbeat and its timer are worked on the io thread. A call made before
    // the loop runs takes effect once it does.
    asio::post(io_, [this] { heartbeat_.startHeartbeat(); });
}

} // namespace v4proto::connection
