/*
 * Sets up OpenSSL with the GOST engine once per process, builds TLS contexts on top of it and runs
 * server handshakes inside a coroutine. A context made from a method goes through `initOpenssl`
 * before its SSL_CTX exists; `use_credentials` then installs a certificate and key, and `sharing`
 * gives further contexts the same SSL_CTX. Refused credentials leave through
 * `detail::throwOpensslError`, which also empties the thread's error queue.
 */
#include "Coro/Ssl.h"

#include "Coro/AsioTask.h"
#include "Coro/SourceName.h"
#include "Coro/SslError.h"
#include "Utils/Exceptions.h"

#include "log/log.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/engine.h>
#include <openssl/err.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace coro::ssl {

namespace {

// Formats the newest queued error and leaves the queue as it is; the caller clears it.
std::string opensslErrorText()
{
    char text[1024] = {};
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    return text;
}

} // namespace

bool initOpenssl()
{
    static bool engineReady = false;
    static std::once_flag once;
    std::call_once(once, [] {
        const char *const file = coro::detail::sourceName(__FILE__);
        // Inside the lambda __func__ would give `operator()`, so the name is written out.
        const char *const function = "initOpenssl";
        // The process's own setup only: the system openssl.cnf is not read.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ENGINE_DYNAMIC | OPENSSL_INIT_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
        ENGINE *engine = ENGINE_by_id("gost");
        if (!engine) {
            vrt::log::error("%s:\t%s:\t%u:\tGOST engine not available: %s") % file % function % __LINE__ %
                opensslErrorText();
            ERR_clear_error();
            // A normal return counts as done for call_once: a failed setup is not tried again, and
            // later calls return false.
            return;
        }
        if (!ENGINE_init(engine)) {
            vrt::log::error("%s:\t%s:\t%u:\tENGINE_init failed: %s") % file % function % __LINE__ %
                opensslErrorText();
        } else if (!ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND)) {
            // The process keeps OpenSSL's own random source.
            vrt::log::error("%s:\t%s:\t%u:\tENGINE_set_default failed: %s") % file % function % __LINE__ %
                opensslErrorText();
        } else {
            // The functional reference of ENGINE_init keeps the engine for the process.
            engineReady = true;
        }
        // Gives back only the structural reference of ENGINE_by_id; after a successful ENGINE_init
        // the engine stays loaded without it.
        ENGINE_free(engine);
        ERR_clear_error();
    });
    return engineReady;
}

namespace detail {

void throwOpensslError(const char *file, const char *function, unsigned line, const char *call)
{
    // Takes the oldest queued error, whereas `opensslErrorText` shows the newest; it has to be
    // read before the queue is cleared.
    const unsigned long code = ERR_get_error();
    char text[1024] = {};
    ERR_error_string_n(code, text, sizeof text);
    // What follows belongs to this failure too.
    ERR_clear_error();
    vrt::log::error("%s:\t%s:\t%u:\t%s failed: %s") % coro::detail::sourceName(file) % function % line % call % text;
    const boost::system::error_code ec(static_cast<int>(code), boost::asio::error::get_ssl_category());
    throw utils::LogException<std::system_error>(file, function, line, std::error_code(ec));
}

} // namespace detail

namespace {

// OpenSSL is set up before the base class makes its SSL_CTX.
boost::asio::ssl::context::method initialised(boost::asio::ssl::context::method m)
{
    // The result is not used: without the engine a context is still made, and the reason is in the
    // log.
    initOpenssl();
    return m;
}

} // namespace

context::context(boost::asio::ssl::context::method m) : boost::asio::ssl::context(initialised(m))
{
    SSL_CTX *ctx = native_handle();
    // The generic methods of boost.asio already start at TLS 1.0; the older
    // "any version" ones would also allow SSL 3.
    const long lowest = SSL_CTX_get_min_proto_version(ctx);
    // 0 means that no lower bound is set. A bound of SSL 3 (0x0300) is raised to TLS 1.0 (0x0301),
    // while one of TLS 1.2 (0x0303) is kept.
    if (lowest == 0 || lowest < TLS1_VERSION)
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
}

context::context(SSL_CTX *shared) : boost::asio::ssl::context(shared) {}

context context::sharing(context &shared)
{
    SSL_CTX *ctx = shared.native_handle();
    if (SSL_CTX_get_app_data(ctx) || SSL_CTX_get_default_passwd_cb_userdata(ctx))
        throw std::logic_error("an SSL context with callbacks of boost.asio cannot be shared");
    // The base class takes over one reference and drops it when destroyed, so one is added for the
    // new owner. `_certificate` stays null there: the pointer remains with the first context.
    SSL_CTX_up_ref(ctx);
    return context(ctx);
}

context::context(context &&other) noexcept
    : boost::asio::ssl::context(std::move(static_cast<boost::asio::ssl::context &>(other))),
      _certificate(std::exchange(other._certificate, nullptr))
{
}

context &context::operator=(context &&other) noexcept
{
    if (this != &other) {
        X509_free(_certificate);
        _certificate = std::exchange(other._certificate, nullptr);
        boost::asio::ssl::context::operator=(std::move(static_cast<boost::asio::ssl::context &>(other)));
    }
    return *this;
}

context::~context()
{
    X509_free(_certificate);
}

void context::use_credentials(X509 *certificate, EVP_PKEY *key)
{
    SSL_CTX *ctx = native_handle();
    if (SSL_CTX_use_certificate(ctx, certificate) != 1)
        detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_CTX_use_certificate");
    // SSL_CTX_use_certificate took a reference of its own; the one stored here is the caller's,
    // handed over. It is stored before the key is tried, so after a refused key the certificate
    // still belongs to this context and the caller must not free it. Passing the pointer already
    // held skips the free, which would otherwise hit the certificate being kept.
    if (_certificate != certificate) {
        X509_free(_certificate);
        _certificate = certificate;
    }
    if (SSL_CTX_use_PrivateKey(ctx, key) != 1)
        detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_CTX_use_PrivateKey");
    if (SSL_CTX_check_private_key(ctx) != 1)
        detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_CTX_check_private_key");
}

void context::allowLegacySecurity()
{
    SSL_CTX_set_security_level(native_handle(), 0);
}

socket::socket(boost::asio::ip::tcp::socket &&tcp, context &ctx)
    : boost::asio::ssl::stream<boost::asio::ip::tcp::socket>(std::move(tcp), ctx)
{
}

void socket::cancel()
{
    // The TLS operations wait in reads and writes of the TCP socket, so aborting those ends them.
    next_layer().cancel();
}

void socket::serverHandshake(const void *received, std::size_t size)
{
    AsioTask2<std::size_t> task;
    async_handshake(boost::asio::ssl::stream_base::server, boost::asio::buffer(received, size), task.callback());
    task.doWait(*this);
    task.analyzeAndGetResult();
}

} // namespace coro::ssl
