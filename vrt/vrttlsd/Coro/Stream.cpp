#include "Coro/Stream.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/Ssl.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <boost/version.hpp>

// The receive below works with the reactor's own bookkeeping, whose shape is
// that of this Boost version's epoll reactor; elsewhere reads take the plain
// way.
#if BOOST_VERSION == 107400 && defined(BOOST_ASIO_HAS_EPOLL)
#define VRT_CORO_RECEIVE_OP 1
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#endif

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <type_traits>

namespace coro {

namespace {

using ReceiveHandler = std::function<void(const boost::system::error_code &, std::size_t)>;

// The composed write's largest single send.
constexpr std::size_t kSendStep = 65536;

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

#ifdef VRT_CORO_RECEIVE_OP

// Boost.Asio 1.74 tries a receive before it waits for readiness, and keeps
// trying after a receive that emptied the socket: in an exchange of requests
// and answers every second receive fails with EAGAIN. This operation tells
// the reactor when a receive came back short, which marks the socket as
// drained until its next readiness event (as later Asio versions do for
// their own receives): the next read then waits for that event first and
// costs one system call, not two. A read that meets bytes already there, an
// end, an error, a cancellation or a close completes as Asio's own receive.
class ReceiveOp : public boost::asio::detail::reactor_op {
public:
    using Handler = std::function<void(const boost::system::error_code &, std::size_t)>;

    ReceiveOp(int fd, void *data, std::size_t size, Handler handler)
        : reactor_op(boost::system::error_code(), &ReceiveOp::doPerform, &ReceiveOp::doComplete), _fd(fd),
          _data(data), _size(size), _handler(std::move(handler))
    {
    }

private:
    static status doPerform(reactor_op *base)
    {
        ReceiveOp &op = *static_cast<ReceiveOp *>(base);
        // MSG_DONTWAIT: the socket itself may still be blocking.
        if (!boost::asio::detail::socket_ops::non_blocking_recv1(op._fd, op._data, op._size, MSG_DONTWAIT, true,
                                                                op.ec_, op.bytes_transferred_))
            return not_done;
        // Only a short receive that succeeded says the socket is empty; an
        // end or an error must show again to the next read at once.
        if (!op.ec_ && op.bytes_transferred_ < op._size)
            return done_and_exhausted;
        return done;
    }

    // `owner` is null when the I/O context destroys the operation unrun.
    static void doComplete(void *owner, boost::asio::detail::operation *base, const boost::system::error_code &,
                           std::size_t)
    {
        std::unique_ptr<ReceiveOp> op(static_cast<ReceiveOp *>(base));
        if (!owner)
            return;
        Handler handler = std::move(op->_handler);
        const boost::system::error_code ec = op->ec_;
        const std::size_t n = op->bytes_transferred_;
        op.reset();
        handler(ec, n);
    }

    int _fd;
    void *_data;
    std::size_t _size;
    Handler _handler;
};

// The socket's implementation (its descriptor and its reactor entry), which
// the socket keeps to itself and its derived classes.
struct SocketAccess : boost::asio::ip::tcp::socket {
    static auto &implementation(boost::asio::ip::tcp::socket &socket)
    {
        return (socket.*(&SocketAccess::impl_)).get_implementation();
    }
};

boost::asio::detail::reactor &reactorOf(boost::asio::ip::tcp::socket &socket)
{
    // Looked up once per context and thread: the lookup takes a lock.
    thread_local boost::asio::execution_context *context = nullptr;
    thread_local boost::asio::detail::reactor *reactor = nullptr;
    boost::asio::execution_context &mine = boost::asio::query(socket.get_executor(), boost::asio::execution::context);
    if (context != &mine) {
        reactor = &boost::asio::use_service<boost::asio::detail::reactor>(mine);
        context = &mine;
    }
    return *reactor;
}

#endif

// Starts a read of at most `size` bytes whose completion calls `handler`,
// as async_read_some does.
void startReceive(boost::asio::ip::tcp::socket &socket, void *data, std::size_t size, ReceiveHandler handler)
{
#ifdef VRT_CORO_RECEIVE_OP
    auto &impl = SocketAccess::implementation(socket);
    if (size != 0 && impl.reactor_data_) {
        auto op = std::make_unique<ReceiveOp>(impl.socket_, data, size, std::move(handler));
        // The reactor owns the operation from here, on every path.
        reactorOf(socket).start_op(boost::asio::detail::reactor::read_op, impl.socket_, impl.reactor_data_,
                                   op.release(), false, true);
        return;
    }
#endif
    socket.async_read_some(boost::asio::buffer(data, size), std::move(handler));
}

template <class S>
void startReadSome(S &socket, void *data, std::size_t size, ReceiveHandler handler)
{
    if constexpr (std::is_same_v<S, boost::asio::ip::tcp::socket>)
        startReceive(socket, data, size, std::move(handler));
    else
        socket.async_read_some(boost::asio::buffer(data, size), std::move(handler));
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
    startReadSome(s, data, size, task.callback());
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
