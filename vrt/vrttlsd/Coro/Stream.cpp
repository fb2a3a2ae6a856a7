#include "Coro/Stream.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/Ssl.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

namespace coro {

namespace {

// The composed write's largest single send.
constexpr std::size_t kSendStep = 65536;

// Shared by the TCP and the TLS socket: both close the TCP socket under them.
void closeTcp(boost::asio::ip::tcp::socket &socket)
{
    boost::system::error_code ec;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    // A connection both sides have already ended (a half-close answered by
    // the peer's own) has nothing left to shut down: it is only closed.
    if (ec && ec != boost::asio::error::not_connected)
        throw boost::system::system_error(ec, "shutdown");
    socket.close(ec);
    if (ec)
        throw boost::system::system_error(ec, "close");
}

boost::asio::ip::tcp::socket &tcpOf(boost::asio::ip::tcp::socket &socket)
{
    return socket;
}

boost::asio::ip::tcp::socket &tcpOf(ssl::socket &socket)
{
    return socket.next_layer();
}

// Sends what the socket takes at once, in the composed write's steps, so that
// a write the kernel accepts whole (the usual case) costs no trip through the
// I/O context and back into the coroutine. Sends nothing while an exception
// waits for the coroutine: that one must come out of the write as before.
// Whatever is left, an error included, goes to the composed write, which
// reports it as it always has.
std::size_t sendWithoutWaiting(boost::asio::ip::tcp::socket &socket, const void *data, std::size_t size)
{
    if (!Coro::current()->exceptions().empty())
        return 0;
    const int fd = socket.native_handle();
    const char *bytes = static_cast<const char *>(data);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, bytes + sent, std::min(size - sent, kSendStep), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return sent;
}

} // namespace

template <class S>
Stream<S>::Stream(typename detail::SocketHolder<S>::type socket) : _socket(std::move(socket))
{
}

template <class S>
Stream<S>::Stream(Stream &&other) noexcept : _socket(std::move(other._socket))
{
}

template <class S>
Stream<S>::~Stream() = default;

template <class S>
boost::asio::ip::tcp::socket &Stream<S>::lowestLayer()
{
    return tcpOf(socket());
}

template <class S>
std::size_t Stream<S>::readSome(void *data, std::size_t size)
{
    S &s = socket();
    AsioTask2<std::size_t> task;
    s.async_read_some(boost::asio::buffer(data, size), task.callback());
    task.doWait(s);
    return task.analyzeAndGetResult();
}

template <class S>
std::size_t Stream<S>::read(void *data, std::size_t size)
{
    S &s = socket();
    AsioTask2<std::size_t> task;
    boost::asio::async_read(s, boost::asio::buffer(data, size), task.callback());
    task.doWait(s);
    return task.analyzeAndGetResult();
}

template <class S>
std::size_t Stream<S>::write(const void *data, std::size_t size)
{
    S &s = socket();
    std::size_t sent = 0;
    if constexpr (std::is_same_v<S, boost::asio::ip::tcp::socket>)
        sent = sendWithoutWaiting(s, data, size);
    if (sent == size && size != 0)
        return size;
    AsioTask2<std::size_t> task;
    // The composed write sends in steps of at most 64 KiB.
    boost::asio::async_write(s, boost::asio::buffer(static_cast<const char *>(data) + sent, size - sent),
                             task.callback());
    task.doWait(s);
    return sent + task.analyzeAndGetResult();
}

template <class S>
void StreamSocket<S>::close()
{
    closeTcp(this->lowestLayer());
}

StreamSocket<boost::asio::ip::tcp::socket>::StreamSocket()
    : Stream<boost::asio::ip::tcp::socket>(std::in_place, IoService::current())
{
}

StreamSocket<boost::asio::ip::tcp::socket>::StreamSocket(boost::asio::ip::tcp::socket &&socket)
    : Stream<boost::asio::ip::tcp::socket>(std::move(socket))
{
}

StreamSocket<boost::asio::ip::tcp::socket>::StreamSocket(StreamSocket &&other) noexcept
    : Stream<boost::asio::ip::tcp::socket>(std::move(other))
{
}

void StreamSocket<boost::asio::ip::tcp::socket>::close()
{
    closeTcp(_socket);
}

template class Stream<boost::asio::ip::tcp::socket>;
template class Stream<ssl::socket>;
template class StreamSocket<ssl::socket>;

} // namespace coro
