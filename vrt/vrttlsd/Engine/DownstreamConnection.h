// The TLS server end towards a local application (a browser) whose HTTPS the
// engine terminates: it presents the host certificate that the service's
// local CA issued for the requested host, with the private key that the
// certificate's metadata in "ResourceTLSCertStorage" points to, and answers
// a handshake whose first bytes were already read to learn the host name.
// The relay loops read and write it as a coroutine stream.
#pragma once

#include "Coro/Ssl.h"
#include "Coro/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace crypto_utils {
class Certificate;
}

namespace engine {

class ServerContext : public coro::StreamSocket<coro::ssl::socket> {
public:
    // A placeholder: a TLS stream over a closed TCP socket of the calling
    // thread's I/O context. Nothing is sent.
    ServerContext();
    ~ServerContext() override;

    // Takes over the accepted connection's descriptor (`socket` is left
    // without one) and builds the server end presenting `certificate`. The
    // TLS context made for a certificate serves every later connection that
    // presents the same certificate: the stores and the key are read once
    // per certificate, not once per connection.
    // Throws utils::LogException<std::runtime_error> "Cannot get private key
    // for certificate" when its metadata names no key, or the text of the
    // key storage's code when the key does not load; OpenSSL's refusals of
    // the certificate or key come as utils::LogException<std::system_error>.
    // The key's bytes are wiped on every way out.
    void initialize(coro::TcpStream &socket, const crypto_utils::Certificate &certificate);

    // The server side of the handshake, `received` (what the application
    // has sent so far) taken as input before the socket is read. A failure
    // is logged "Failed to handshake: ..." and thrown on.
    void tryToHandshake(const std::vector<uint8_t> &received);

    // Shuts the connection down both ways and closes it; errors are ignored.
    void close();

private:
    explicit ServerContext(std::shared_ptr<coro::ssl::context> context);

    std::shared_ptr<coro::ssl::context> _context;
};

// What the relay loops call the downstream end.
using DownstreamConnection = ServerContext;

} // namespace engine
