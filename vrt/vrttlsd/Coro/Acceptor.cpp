#include "Coro/Acceptor.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <memory>
#include <system_error>
#include <utility>

namespace coro {

namespace {

// What the service has always asked for, whatever SOMAXCONN says now.
constexpr int Backlog = 128;

// Accept failures that say the system or the peer is short of something for
// a moment: the listener stays good and the next accept may well succeed.
bool isPassing(const std::system_error &e)
{
    // asio's own codes share small numbers with errno values.
    if (e.code().category() != std::system_category() && std::string_view(e.code().category().name()) != "system")
        return false;
    switch (e.code().value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
        return true;
    default:
        return false;
    }
}

void check(const boost::system::error_code &ec, const char *step)
{
    if (ec)
        throw boost::system::system_error(ec, step);
}

} // namespace

boost::asio::ip::tcp::acceptor Acceptor::listen(const boost::asio::ip::tcp::endpoint &endpoint)
{
    boost::asio::ip::tcp::acceptor acceptor(IoService::current());
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    check(ec, "open");
    // Asio opens and accepts without close-on-exec.
    setCloseOnExec(acceptor.native_handle());
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    check(ec, "set_option");
    // An IPv6 socket takes IPv6 connections alone: its IPv4 twin is a
    // socket of its own, and no mapped address ever stands for one.
    if (endpoint.protocol() == boost::asio::ip::tcp::v6()) {
        acceptor.set_option(boost::asio::ip::v6_only(true), ec);
        check(ec, "set_option");
    }
    acceptor.bind(endpoint, ec);
    check(ec, "bind");
    acceptor.listen(Backlog, ec);
    check(ec, "listen");
    return acceptor;
}

Acceptor::Acceptor(const boost::asio::ip::tcp::endpoint &endpoint) : _acceptor(listen(endpoint)) {}

Acceptor::Acceptor(boost::asio::ip::tcp::acceptor listening) : _acceptor(std::move(listening)) {}

Acceptor::~Acceptor()
{
    _pool.cancelAll();
    boost::system::error_code ec;
    _acceptor.cancel(ec);
    _acceptor.close(ec);
    // The pool's destructor then waits for every handler.
}

std::size_t Acceptor::defaultConnectionLimit()
{
    constexpr std::size_t kMost = 1024;
    // Kept for the log, the settings, the command socket and the like.
    constexpr std::size_t kReserve = 64;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return kMost;
    const std::size_t open = static_cast<std::size_t>(files.rlim_cur);
    if (open <= kReserve + 8)
        return 1;
    return std::clamp<std::size_t>((open - kReserve) / 8, 1, kMost);
}

boost::asio::ip::tcp::socket Acceptor::accept()
{
    boost::asio::ip::tcp::socket socket(IoService::current());
    AsioTask1 task;
    _acceptor.async_accept(socket, task.callback());
    task.doWait(_acceptor);
    task.wait();
    setCloseOnExec(socket.native_handle());
    return socket;
}

void Acceptor::run(std::function<void(boost::asio::ip::tcp::socket)> handler)
{
    // Handlers outlive `run` when it ends by an exception (until the
    // destructor has waited for them): they share the function, not borrow it.
    const auto shared = std::make_shared<std::function<void(boost::asio::ip::tcp::socket)>>(std::move(handler));
    // Children may end after `run` (until the destructor waited for them).
    const auto open = std::make_shared<std::size_t>(0);
    bool failing = false;
    bool full = false;
    for (;;) {
        boost::asio::ip::tcp::socket socket(IoService::current());
        try {
            socket = accept();
        } catch (const std::system_error &e) {
            if (!isPassing(e))
                throw;
            // Out of descriptors or memory: one line for the whole spell, a
            // pause so as not to spin, and the port stays served.
            if (!failing)
                VRTTLS_LOG(error, "Cannot accept a connection: %s") % e.what();
            failing = true;
            Timer pause;
            pause.expires_after(kAcceptRetryPause);
            AsioTask::wait(pause);
            continue;
        }
        if (failing)
            VRTTLS_LOG(info, "Accepting connections again");
        failing = false;
        if (*open >= _limit) {
            if (!full) {
                boost::system::error_code ec;
                const auto local = _acceptor.local_endpoint(ec);
                VRTTLS_LOG(error, "Too many connections on port %u (%u): new ones are closed") % local.port() %
                    _limit;
            }
            full = true;
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        if (full)
            VRTTLS_LOG(info, "Serving new connections again");
        full = false;
        ++*open;
        // The child starts inside exec and moves the socket out before the
        // loop goes on.
        _pool.exec([shared, open, &socket] {
            struct Count {
                std::shared_ptr<std::size_t> open;
                ~Count() { --*open; }
            } count{open};
            boost::asio::ip::tcp::socket own(std::move(socket));
            (*shared)(std::move(own));
        });
    }
}

} // namespace coro
