// The connector over boost.asio and OpenSSL: an io thread runs resolution,
// the TCP connect, the proxy exchange, the TLS handshake, the upgrade and the
// reads; a send thread batches queued frames whose writes run on the io thread.
#pragma once

#include "connection/connector.h"
#include "connection/heartbeat.h"
#include "connection/send_queue.h"
#include "connection/ws/ws_protocol.h"
#include "secstore/mask_scontainer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <thread>

namespace v4proto::connection {

namespace proxy {
// A forward declaration is enough here: shared_ptr accepts an incomplete type, and the full
// definition is needed where the object is created.
class proxyAuthenticator;
}

class websocketConnectror : public connector {
public:
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    using ContextInitializer = std::function<void(std::shared_ptr<crypto::credProvider>,
                                                  std::shared_ptr<boost::asio::ssl::context>,
                                                  boost::system::error_code &)>;

    // Certificate mode.
    websocketConnectror(const ConnectionParams &params, const ConnectorTimings &timings);
    // Login mode.
    websocketConnectror(const ConnectionParams &params, const V4SecContainer &login, const V4SecContainer &password,
                        const ConnectorTimings &timings);
    ~websocketConnectror() override;

    int startConnect(std::shared_ptr<crypto::credProvider> provider) override;
    bool doDisconnect() override;
    void sendBinary(const std::vector<uint8_t> &packet) override;
    void sendBinary(const uint8_t *data, size_t length) override;
    void sendText(const std::string &text) override;
    void startHeartbeat() override;

private:
    // How far the connection got, for the connection timer (io thread).
    enum class Stage { Connecting, Proxy, Tls, Upgraded, Answered };

    void startLoop();
    // Reports failure through `error`, which the caller has to test before the context is used.
    void initTlsContext(std::shared_ptr<crypto::credProvider> provider, boost::system::error_code &error);
    void initCertificateContext(std::shared_ptr<crypto::credProvider> provider,
                                std::shared_ptr<boost::asio::ssl::context> context, boost::system::error_code &error);
    void initLoginContext(std::shared_ptr<crypto::credProvider> provider,
                          std::shared_ptr<boost::asio::ssl::context> context, boost::system::error_code &error);
    void initWsProto();
    void initTlsSocket();
    void doConnect(const boost::asio::ip::tcp::resolver::results_type &endpoints);
    void connected(const boost::asio::ip::tcp::endpoint &endpoint);
    void doHandShake();
    // Has the shape of asio's verify callback: OpenSSL runs it for the certificates of the chain,
    // `preverified` is its own verdict on the current one, and returning false fails the
    // handshake.
    bool verifyServer(bool preverified, boost::asio::ssl::verify_context &context);
    void doRead();
    void doProxyConnect();
    void doProxyRead();
    // The text is shared because an asynchronous write does not copy its buffer; a reference must
    // live until the write completes.
    void doProxyWrite(std::shared_ptr<std::string> text);
    void startConnectionTimer();
    void answered();
    // Shared for the same reason as the proxy text: the bytes have to outlive the call that starts
    // the write.
    void writeBatch(const std::shared_ptr<std::vector<uint8_t>> &batch);
    void doClose(const boost::system::error_code &error);

    const ConnectorTimings timings_;
    // Declared before the resolver and the connection timer, which are built on it, so it is
    // constructed before them and destroyed after them.
    boost::asio::io_context io_;
    std::shared_ptr<boost::asio::ssl::context> tlsContext_;
    std::shared_ptr<TlsStream> tlsStream_;
    // A frame longer than these 8192 bytes cannot arrive in one read of this buffer; ws::protocol
    // keeps the unfinished part between its calls.
    std::vector<char> tlsBuffer_ = std::vector<char>(8192);
    std::vector<char> proxyBuffer_ = std::vector<char>(8192);
    boost::asio::ip::tcp::resolver resolver_;
    // Must be joined or detached before destruction, since destroying a joinable std::thread
    // terminates the process.
    std::thread ioThread_;
    std::atomic<bool> started_{false};
    std::string uri_;
    std::atomic<bool> closed_{false};
    // Takes no lock and runs its callbacks inside the feed calls, so it must not be entered from
    // two threads at once.
    ws::protocol wsProto_;
    // The upgrade request carries the login lines only when both this and password_ are non-empty.
    V4SecContainer login_;
    V4SecContainer password_;
    // Matches the signature of initCertificateContext and initLoginContext, so either mode can be
    // stored and called without asking which it is.
    ContextInitializer contextInitializer_;
    AsioHbTimer hbTimer_;
    Heartbeat heartbeat_;
    boost::asio::steady_timer connectionTimer_;
    // Not atomic, so access from a thread other than the io thread would be a race.
    Stage stage_ = Stage::Connecting;
    std::shared_ptr<proxy::proxyAuthenticator> proxyAuth_;
    SendQueue sendQueue_;
    std::shared_ptr<crypto::credProvider> provider_;
    // The connected socket's descriptor, for a close from outside the io
    // thread; -1 before the connect.
    std::atomic<int> socketFd_{-1};
};

} // namespace v4proto::connection
