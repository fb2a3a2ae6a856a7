// A listening TCP socket that runs a handler for every accepted connection
// in a child coroutine of its own pool. Its constructor, `run` and
// destructor belong to one coroutine, the pool's parent.
#pragma once

#include "Coro/CoroPool.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

namespace coro {

inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

class Acceptor {
public:
    // Opens, sets SO_REUSEADDR (and IPV6_V6ONLY on IPv6), binds and listens
    // with a backlog of 128.
    // Failures throw boost::system::system_error named by their step:
    // "open", "set_option", "bind" or "listen".
    explicit Acceptor(const boost::asio::ip::tcp::endpoint &endpoint);
    // Accepts on a socket that listens already. A duplicate of a socket kept
    // elsewhere closes alone: the socket and the connections in its queue
    // stay for the next acceptor.
    explicit Acceptor(boost::asio::ip::tcp::acceptor listening);
    // A socket bound and listening on `endpoint`, close-on-exec, on the
    // calling thread's I/O context; throws as the constructor does.
    static boost::asio::ip::tcp::acceptor listen(const boost::asio::ip::tcp::endpoint &endpoint);
    // Cancels the running handlers, closes the listening socket, and returns
    // once every handler has ended.
    ~Acceptor();
    Acceptor(const Acceptor &) = delete;
    Acceptor &operator=(const Acceptor &) = delete;

    // The connections served at once. One more is accepted and closed at
    // once (logged once per spell): it never waits in the listen queue for
    // a descriptor the process may not have.
    void setConnectionLimit(std::size_t limit) { _limit = limit; }
    std::size_t connectionLimit() const { return _limit; }
    // The default: room for two descriptors per connection on four full
    // ports within the process's limit of open files, at most 1024.
    static std::size_t defaultConnectionLimit();

    // Accepts for ever, one child coroutine per connection. An accept that
    // fails for want of descriptors, memory or buffers, or for a connection
    // aborted before it was taken, is logged once per spell and tried again
    // after kAcceptRetryPause. Ends only by an exception: any other accept
    // error, a cancellation, or the first failure of a handler (handlers
    // that must not stop the acceptor catch their own).
    void run(std::function<void(boost::asio::ip::tcp::socket)> handler);
    // Waits for one connection; errors throw utils::LogException<std::system_error>.
    boost::asio::ip::tcp::socket accept();
    boost::asio::ip::tcp::acceptor &native() { return _acceptor; }

private:
    boost::asio::ip::tcp::acceptor _acceptor;
    CoroPool _pool;
    std::size_t _limit = defaultConnectionLimit();
};

} // namespace coro
