#include "Coro/TlsSocket.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/SslError.h"

#include <memory>

namespace coro {

namespace {

std::unique_ptr<ssl::socket> makeSocket(boost::asio::ip::tcp::socket &&tcp, ssl::context &context)
{
    return std::make_unique<ssl::socket>(std::move(tcp), context);
}

} // namespace

TlsSocket::TlsSocket(ssl::context &&context)
    : TlsSocket(boost::asio::ip::tcp::socket(IoService::current()), std::move(context))
{
}

// The stream's SSL object holds its own reference on the SSL_CTX, so the
// base may be made from the argument before the member takes it over.
TlsSocket::TlsSocket(boost::asio::ip::tcp::socket &&socket, ssl::context &&context)
    : StreamSocket<ssl::socket>(makeSocket(std::move(socket), context)), _context(std::move(context))
{
}

TlsSocket::~TlsSocket() = default;

void TlsSocket::setTlsExtHostName(const std::string &name)
{
    if (SSL_set_tlsext_host_name(socket().native_handle(), name.c_str()) != 1)
        ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_set_tlsext_host_name");
}

void TlsSocket::setCipherList(const std::string &list)
{
    if (SSL_set_cipher_list(socket().native_handle(), list.c_str()) != 1)
        ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_set_cipher_list");
}

void TlsSocket::handshake()
{
    ssl::socket &s = socket();
    AsioTask1 task;
    s.async_handshake(boost::asio::ssl::stream_base::client, task.callback());
    task.doWait(s);
    task.wait();
}

void TlsSocket::shutdownSend()
{
    ssl::socket &s = socket();
    SSL *native = s.native_handle();
    // Asio's shutdown sends the close-notify and then reads until the
    // peer's, throwing away whatever data comes first. Marked as received
    // already, OpenSSL's shutdown only sends; the mark goes again at once,
    // so reads go on as before.
    const int before = SSL_get_shutdown(native);
    SSL_set_shutdown(native, before | SSL_RECEIVED_SHUTDOWN);
    AsioTask1 task;
    s.async_shutdown(task.callback());
    task.doWait(s);
    SSL_set_shutdown(native, (before & SSL_RECEIVED_SHUTDOWN) | SSL_SENT_SHUTDOWN);
    task.wait();
}

void TlsSocket::close()
{
    if (!lowestLayer().is_open())
        return;
    StreamSocket<ssl::socket>::close();
}

SSL_CTX *TlsSocket::getSslContext()
{
    return _context.native_handle();
}

} // namespace coro
