// The client side of a TLS connection as a coroutine stream: the caller
// sets the server name and the cipher list, runs the handshake, then reads
// and writes like on any coroutine stream.
#pragma once

#include "Coro/Ssl.h"
#include "Coro/Stream.h"

#include <string>

namespace coro {

class TlsSocket : public StreamSocket<ssl::socket> {
public:
    // A TLS stream over a new, closed TCP socket of the calling thread's
    // I/O context, made from `context`'s SSL_CTX; the socket takes the
    // context over.
    explicit TlsSocket(ssl::context &&context);
    // The same over a TCP socket that is usually connected already.
    TlsSocket(boost::asio::ip::tcp::socket &&socket, ssl::context &&context);
    ~TlsSocket() override;

    // Refusals are logged at ERROR with OpenSSL's text and thrown as
    // utils::LogException<std::system_error> with OpenSSL's error code.
    void setTlsExtHostName(const std::string &name);
    void setCipherList(const std::string &list);

    // The client handshake; any failure throws
    // utils::LogException<std::system_error>.
    void handshake();

    // Sends the TLS close-notify and nothing more: the receiving direction
    // stays open, so the peer's answer still arrives, up to its own
    // close-notify. Failures throw utils::LogException<std::system_error>.
    void shutdownSend();

    // Shuts the TCP socket down and closes it, without a TLS close-notify;
    // does nothing when it is not open.
    void close();

    SSL_CTX *getSslContext();

private:
    ssl::context _context;
};

} // namespace coro
