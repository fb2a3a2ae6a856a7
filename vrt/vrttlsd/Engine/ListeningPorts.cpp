#include "Engine/ListeningPorts.h"

#include "Coro/Acceptor.h"
#include "Coro/AsioTask.h"
#include "Coro/Application.h"
#include "Coro/CoroPool.h"
#include "Utils/Log.h"
#include "Utils/ScopeGuard.h"
#include "utils/unique_fd.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>

#include <cerrno>
#include <exception>
#include <system_error>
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
    bool bound = false;
    for (const std::uint16_t port : wanted) {
        if (port == 0 || ports.count(port))
            continue;
        try {
            take(port);
            bound = true;
        } catch (const std::exception &e) {
            failed.emplace(port, e.what());
        }
    }
    if (bound)
        changed();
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
    bool released = false;
    for (auto it = ports.begin(); it != ports.end();) {
        const std::uint16_t port = it->first;
        bool kept = inUse.count(port) != 0;
        for (auto claim = claimed.begin(); !kept && claim != claimed.end(); ++claim)
            kept = claim->second.count(port) != 0;
        if (kept) {
            ++it;
            continue;
        }
        VRTTLS_LOG(info, "Local port %u is held for nobody any more: released") % port;
        it = ports.erase(it);
        released = true;
    }
    // A refusal's lease would keep the socket open.
    if (released)
        changed();
}

ListeningPorts::Claims ListeningPorts::claims() const
{
    return claimed;
}

void ListeningPorts::changed()
{
    ++changes;
    for (boost::asio::steady_timer *timer : waiting)
        timer->cancel();
}

void ListeningPorts::waitForChange(std::uint64_t seen)
{
    while (changes == seen) {
        coro::Timer timer;
        timer.expires_at(boost::asio::steady_timer::time_point::max());
        waiting.insert(&timer);
        const utils::ScopeGuard unlisted([this, &timer] { waiting.erase(&timer); });
        try {
            coro::AsioTask::wait(timer);
        } catch (const std::system_error &) {
            // Cancelled by a change.
        }
    }
}

void ListeningPorts::refuse(const Which &which)
{
    // Each port is told of once, whatever the turns.
    std::set<std::uint16_t> told;
    for (;;) {
        const std::uint64_t seen = changes;
        std::vector<Lease> leases;
        for (auto &[port, held] : ports)
            if (!held->lent && (!which || which(port)))
                leases.emplace_back(held);
        // Each turn ends at the next change, its leases with it: a port let
        // go of closes, and the next turn takes in the ports bound.
        coro::CoroPool pool;
        for (const Lease &lease : leases) {
            const bool tell = told.insert(lease.port()).second;
            pool.exec([this, &lease, seen, tell] {
                const std::uint16_t port = lease.port();
                if (tell)
                    VRTTLS_LOG(info, "Connections to local port %u are closed while nobody may use it") % port;
                try {
                    coro::Acceptor acceptor(lease.duplicate());
                    // Each connection is closed as its handler returns.
                    acceptor.run([](ip::tcp::socket) {});
                } catch (const coro::CancelError &) {
                    throw;
                } catch (const std::exception &e) {
                    // The port stays held; its queue waits for the next
                    // acceptor, or the next turn.
                    VRTTLS_LOG(error, "Local port %u: %s") % port % e.what();
                }
                waitForChange(seen);
            });
        }
        pool.exec([this, seen] { waitForChange(seen); });
        pool.waitFirst();
    }
}

std::set<std::uint16_t> ListeningPorts::held() const
{
    std::set<std::uint16_t> numbers;
    for (const auto &entry : ports)
        numbers.insert(entry.first);
    return numbers;
}

} // namespace engine
