// OpenSSL for the TLS service: contexts with the service's defaults that can
// own the certificate they serve, and the TLS stream the coroutine streams
// run over. OpenSSL 3 is set up here, once per process, with the GOST
// engine loaded explicitly; the system openssl.cnf is never read.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>

namespace coro::ssl {

// Initialises OpenSSL and makes the GOST engine the default for every
// algorithm it offers (randomness excepted); true when the engine is in use.
// The contexts call it before they are made.
bool initOpenssl();

class context : public boost::asio::ssl::context {
public:
    // Lowest protocol TLS 1.0 unless the method asks for more, compression
    // off, SSL_OP_ALL | SSL_OP_NO_SSLv3. The security level stays OpenSSL's
    // default, under which TLS 1.0 and 1.1 and the GOST 28147-89 suites do
    // not run: a context meant for them calls allowLegacySecurity().
    explicit context(boost::asio::ssl::context::method m);
    context(context &&other) noexcept;
    context &operator=(context &&other) noexcept;
    ~context();

    // Another owner of `shared`'s SSL_CTX (OpenSSL counts the owners and frees
    // it with the last): a context made once serves many streams. Anything set
    // in the SSL_CTX afterwards is set for all of them. A context that carries
    // a password or verification callback of boost.asio cannot be shared
    // (each owner would free it): std::logic_error.
    static context sharing(context &shared);

    // Installs `certificate` and its private `key`. The context takes the
    // certificate over once OpenSSL has accepted it (a previous one is
    // freed); the key stays the caller's. A refusal is logged at ERROR with
    // OpenSSL's text and thrown as utils::LogException<std::system_error>
    // carrying OpenSSL's error code.
    void use_credentials(X509 *certificate, EVP_PKEY *key);

    // Security level 0, only for a context that must speak TLS 1.0 or the
    // GOST 28147-89 suites.
    void allowLegacySecurity();

    X509 *certificate() const { return _certificate; }

private:
    explicit context(SSL_CTX *shared);

    X509 *_certificate = nullptr;
};

// The TLS stream over a TCP socket.
class socket : public boost::asio::ssl::stream<boost::asio::ip::tcp::socket> {
public:
    socket(boost::asio::ip::tcp::socket &&tcp, context &ctx);

    // What a coroutine wait cancels: the pending operations of the TCP socket.
    void cancel();

    // The server side of the handshake, in the calling coroutine, for a
    // connection whose first `size` bytes have already been read from the
    // TCP socket (to look at a ClientHello before choosing a certificate):
    // OpenSSL takes them as received input before it reads on. Failures
    // throw utils::LogException<std::system_error>.
    void serverHandshake(const void *received, std::size_t size);
};

} // namespace coro::ssl
