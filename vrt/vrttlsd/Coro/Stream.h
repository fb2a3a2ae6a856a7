// Coroutine streams over a TCP socket or over a TLS stream: read what is
// there, read an exact count, write everything, close. Every operation
// suspends the calling coroutine; any failure, the end of the stream
// included, comes out as utils::LogException<std::system_error>, and a
// cancellation of the waiting coroutine as coro::CancelError once the
// aborted operation has completed.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace coro {

namespace ssl {
class socket;
} // namespace ssl

namespace detail {
// How a stream holds its socket: a TCP socket by value, a TLS stream through
// an owning pointer.
template <class S>
struct SocketHolder {
    using type = S;
    static S &get(S &s) { return s; }
};
template <>
struct SocketHolder<ssl::socket> {
    using type = std::unique_ptr<ssl::socket>;
    static ssl::socket &get(const std::unique_ptr<ssl::socket> &s) { return *s; }
};
} // namespace detail

template <class S>
class Stream {
public:
    virtual ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Waits until some bytes can be read and reads at most `size` of them.
    std::size_t readSome(void *data, std::size_t size);
    // Returns once exactly `size` bytes have arrived.
    std::size_t read(void *data, std::size_t size);
    // Writes all `size` bytes, in sends of at most 64 KiB.
    std::size_t write(const void *data, std::size_t size);

    S &socket() { return detail::SocketHolder<S>::get(_socket); }
    boost::asio::ip::tcp::socket &lowestLayer();

protected:
    explicit Stream(typename detail::SocketHolder<S>::type socket);
    // Makes the socket in place from `args`.
    template <class... Args>
    explicit Stream(std::in_place_t, Args &&...args) : _socket(std::forward<Args>(args)...)
    {
    }
    Stream(Stream &&other) noexcept;

    typename detail::SocketHolder<S>::type _socket;
};

template <class S>
class StreamSocket : public Stream<S> {
public:
    using Stream<S>::Stream;
    // Takes the socket over; the source is left closed and empty.
    StreamSocket(StreamSocket &&other) noexcept = default;

    // Shuts both directions down, then closes. Failures throw
    // boost::system::system_error named "shutdown" or "close"; a socket that
    // is not open fails at "shutdown" with a bad descriptor.
    void close();
};

// A TCP stream on a new, closed socket of the calling thread's I/O context,
// or over an accepted or connected one moved in.
template <>
class StreamSocket<boost::asio::ip::tcp::socket> : public Stream<boost::asio::ip::tcp::socket> {
public:
    StreamSocket();
    explicit StreamSocket(boost::asio::ip::tcp::socket &&socket);
    StreamSocket(StreamSocket &&other) noexcept;

    void close();
};

extern template class Stream<boost::asio::ip::tcp::socket>;
extern template class Stream<ssl::socket>;
extern template class StreamSocket<ssl::socket>;

using TcpStream = StreamSocket<boost::asio::ip::tcp::socket>;

} // namespace coro
