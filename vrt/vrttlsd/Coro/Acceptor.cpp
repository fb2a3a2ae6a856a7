#include "Coro/Acceptor.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"

#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <utility>

namespace coro {

namespace {

// What the service has always asked for, whatever SOMAXCONN says now.
constexpr int Backlog = 128;

void check(const boost::system::error_code &ec, const char *step)
{
    if (ec)
        throw boost::system::system_error(ec, step);
}

} // namespace

Acceptor::Acceptor(const boost::asio::ip::tcp::endpoint &endpoint) : _acceptor(IoService::current())
{
    boost::system::error_code ec;
    _acceptor.open(endpoint.protocol(), ec);
    check(ec, "open");
    _acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    check(ec, "set_option");
    _acceptor.bind(endpoint, ec);
    check(ec, "bind");
    _acceptor.listen(Backlog, ec);
    check(ec, "listen");
}

Acceptor::~Acceptor()
{
    _pool.cancelAll();
    boost::system::error_code ec;
    _acceptor.cancel(ec);
    _acceptor.close(ec);
    // The pool's destructor then waits for every handler.
}

boost::asio::ip::tcp::socket Acceptor::accept()
{
    boost::asio::ip::tcp::socket socket(IoService::current());
    AsioTask1 task;
    _acceptor.async_accept(socket, task.callback());
    task.doWait(_acceptor);
    task.wait();
    return socket;
}

void Acceptor::run(std::function<void(boost::asio::ip::tcp::socket)> handler)
{
    // Handlers outlive `run` when it ends by an exception (until the
    // destructor has waited for them): they share the function, not borrow it.
    const auto shared = std::make_shared<std::function<void(boost::asio::ip::tcp::socket)>>(std::move(handler));
    for (;;) {
        boost::asio::ip::tcp::socket socket = accept();
        // The child starts inside exec and moves the socket out before the
        // loop goes on.
        _pool.exec([shared, &socket] {
            boost::asio::ip::tcp::socket own(std::move(socket));
            (*shared)(std::move(own));
        });
    }
}

} // namespace coro
