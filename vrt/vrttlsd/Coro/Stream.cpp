#include "Coro/Stream.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/Ssl.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace coro {

namespace {

// Shared by the TCP and the TLS socket: both close the TCP socket under them.
void closeTcp(boost::asio::ip::tcp::socket &socket)
{
    boost::system::error_code ec;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (ec)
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
    AsioTask2<std::size_t> task;
    // The composed write sends in steps of at most 64 KiB.
    boost::asio::async_write(s, boost::asio::buffer(data, size), task.callback());
    task.doWait(s);
    return task.analyzeAndGetResult();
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
