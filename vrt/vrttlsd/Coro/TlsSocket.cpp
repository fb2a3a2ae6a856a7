#include "Coro/TlsSocket.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/SslError.h"

#include <boost/asio/write.hpp>
#include <openssl/bio.h>

#include <memory>
#include <string>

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
    // peer's, throwing away whatever data comes first; and any trick that
    // stops it reading stays in force while its write waits, where the
    // receiving direction's reads would see the end too early. So OpenSSL
    // writes the alert into a buffer of its own, at once, and the alert goes
    // out on the TCP socket like any other bytes: reads go on untouched.
    BIO *network = SSL_get_wbio(native);
    BIO *alert = BIO_new(BIO_s_mem());
    if (!alert || BIO_up_ref(network) != 1) {
        BIO_free(alert);
        ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "BIO_new");
    }
    SSL_set0_wbio(native, alert);
    const int result = SSL_shutdown(native);
    std::string bytes;
    char *data = nullptr;
    const long size = BIO_get_mem_data(alert, &data);
    if (size > 0)
        bytes.assign(data, static_cast<std::size_t>(size));
    // Gives the stream its own write side back; the buffer goes with it.
    SSL_set0_wbio(native, network);
    if (result < 0)
        ssl::detail::throwOpensslError(__FILE__, __func__, __LINE__, "SSL_shutdown");
    boost::asio::ip::tcp::socket &tcp = lowestLayer();
    AsioTask2<std::size_t> task;
    boost::asio::async_write(tcp, boost::asio::buffer(bytes), task.callback());
    task.doWait(tcp);
    task.analyzeAndGetResult();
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
