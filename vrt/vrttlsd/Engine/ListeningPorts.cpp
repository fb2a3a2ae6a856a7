#include "Engine/ListeningPorts.h"

#include "Coro/Acceptor.h"
#include "Coro/Application.h"
#include "Coro/CoroPool.h"
#include "Utils/Log.h"
#include "utils/unique_fd.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>

#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

namespace engine {

namespace ip = boost::asio::ip;

struct ListeningPorts::Held {
    std::uint16_t port = 0;
    // The listening socket itself; an acceptor works on a duplicate of it,
    // whose closing leaves the socket and its queue as they are.
    vrt::UniqueFd socket;
    bool lent = false;
};

// A port let go of while it is lent closes as its lease ends.
ListeningPorts::ListeningPorts() = default;
ListeningPorts::~ListeningPorts() = default;

ListeningPorts::Lease::Lease(std::shared_ptr<Held> lent) : held(std::move(lent)) { held->lent = true; }

ListeningPorts::Lease::Lease(Lease &&other) noexcept : held(std::move(other.held)) {}

ListeningPorts::Lease::~Lease()
{
    if (held)
        held->lent = false;
}

ip::tcp::acceptor ListeningPorts::Lease::duplicate() const
{
    vrt::UniqueFd copy(::fcntl(held->socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.ok())
        throw boost::system::system_error(errno, boost::system::system_category(), "dup");
    ip::tcp::acceptor acceptor(IoService::current());
    boost::system::error_code ec;
    acceptor.assign(ip::tcp::v4(), copy.get(), ec);
    if (ec)
        throw boost::system::system_error(ec, "assign");
    copy.release();
    return acceptor;
}

std::uint16_t ListeningPorts::Lease::port() const { return held->port; }

ListeningPorts::Lease ListeningPorts::take(std::uint16_t port)
{
    const auto found = ports.find(port);
    if (found != ports.end()) {
        // As a second bind of the port would have failed.
        if (found->second->lent)
            throw boost::system::system_error(boost::asio::error::address_in_use, "bind");
        return Lease(found->second);
    }
    auto held = std::make_shared<Held>();
    held->port = port;
    ip::tcp::acceptor bound = coro::Acceptor::listen(ip::tcp::endpoint(ip::address_v4::loopback(), port));
    held->socket.reset(bound.release());
    ports.emplace(port, held);
    VRTTLS_LOG(debug, "Local port %u is held") % port;
    return Lease(held);
}

std::map<std::uint16_t, std::string> ListeningPorts::bind(const std::set<std::uint16_t> &wanted)
{
    std::map<std::uint16_t, std::string> failed;
    for (const std::uint16_t port : wanted) {
        if (port == 0 || ports.count(port))
            continue;
        try {
            take(port);
        } catch (const std::exception &e) {
            failed.emplace(port, e.what());
        }
    }
    return failed;
}

void ListeningPorts::claim(const std::string &claimant, const std::set<std::uint16_t> &named)
{
    std::set<std::uint16_t> numbers = named;
    numbers.erase(0);
    if (numbers.empty())
        claimed.erase(claimant);
    else
        claimed[claimant] = std::move(numbers);
}

void ListeningPorts::releaseUnclaimed(const std::set<std::uint16_t> &inUse)
{
    for (auto it = ports.begin(); it != ports.end();) {
        const std::uint16_t port = it->first;
        bool kept = inUse.count(port) != 0;
        for (auto claim = claimed.begin(); !kept && claim != claimed.end(); ++claim)
            kept = claim->second.count(port) != 0;
        if (kept) {
            ++it;
            continue;
        }
        VRTTLS_LOG(info, "Local port %u is no longer in the settings: released") % port;
        it = ports.erase(it);
    }
}

ListeningPorts::Claims ListeningPorts::claims() const
{
    return claimed;
}

void ListeningPorts::refuse(const std::set<std::uint16_t> *only)
{
    std::vector<Lease> leases;
    for (auto &[port, held] : ports)
        if (!held->lent && (!only || only->count(port)))
            leases.emplace_back(held);
    if (leases.empty())
        return;
    coro::CoroPool pool;
    for (const Lease &lease : leases) {
        pool.exec([&lease] {
            const std::uint16_t port = lease.port();
            VRTTLS_LOG(info, "Connections to local port %u are closed while nobody may use it") % port;
            try {
                coro::Acceptor acceptor(lease.duplicate());
                // Each connection is closed as its handler returns.
                acceptor.run([](ip::tcp::socket) {});
            } catch (const coro::CancelError &) {
                throw;
            } catch (const std::exception &e) {
                // The port stays held; its queue waits for the next acceptor.
                VRTTLS_LOG(error, "Local port %u: %s") % port % e.what();
            }
        });
    }
    pool.waitAll();
}

std::set<std::uint16_t> ListeningPorts::held() const
{
    std::set<std::uint16_t> numbers;
    for (const auto &entry : ports)
        numbers.insert(entry.first);
    return numbers;
}

} // namespace engine
