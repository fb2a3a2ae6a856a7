#include "Engine/ListeningPorts.h"

#include "Coro/Acceptor.h"
#include "Coro/AsioTask.h"
#include "Coro/Application.h"
#include "Coro/CoroPool.h"
#include "Utils/Log.h"
#include "Utils/ScopeGuard.h"
#include "Utils/SocketOwner.h"
#include "ipc/served_name.h"
#include "utils/unique_fd.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace engine {

namespace ip = boost::asio::ip;

namespace {

// Where the machine has no IPv6 loopback: no IPv6 at all, or no ::1 (IPv6
// switched off on the loopback device).
bool noIpv6Loopback(const boost::system::system_error &e)
{
    const int code = e.code().value();
    return e.code().category() == boost::system::system_category() &&
           (code == EAFNOSUPPORT || code == EADDRNOTAVAIL || code == EPROTONOSUPPORT);
}

} // namespace

bool toldAlike(const PortFailure &one, const PortFailure &other)
{
    if (one.heldElsewhere != other.heldElsewhere)
        return false;
    // A holder no listing showed (it came or went meanwhile) is nothing
    // new after one that was named.
    return one.heldElsewhere ? one.holder == other.holder || !other.holder : one.reason == other.reason;
}

std::string holderText(const PortFailure &failure)
{
    std::optional<vrt::ipc::NameHolder> holder;
    if (failure.holder) {
        holder.emplace();
        holder->uid = *failure.holder;
    }
    return vrt::ipc::ServedName::describe(holder);
}

struct ListeningPorts::Held {
    std::uint16_t port = 0;
    // The listening sockets themselves, 127.0.0.1's first; an acceptor
    // works on duplicates of them, whose closing leaves the sockets and
    // their queues as they are.
    std::vector<vrt::UniqueFd> sockets;
    // Held on 127.0.0.1 alone: the machine had no ::1, or another socket
    // has [::1] of the port.
    bool twinMissing = false;
    bool lent = false;
};

PortFailure ListeningPorts::failureOf(const boost::system::system_error &e, const ip::address &address,
                                      std::uint16_t port) const
{
    PortFailure failure;
    failure.reason = e.what();
    failure.address = address.to_string();
    if (e.code() != boost::asio::error::address_in_use)
        return failure;
    failure.heldElsewhere = true;
    // The listener there is asked about at every try, which costs one
    // question about one socket: a holder that gives way to another
    // account's listener on the same loopback is told as the new holder.
    std::string error;
    if ((failure.holder = utils::listenerAt(address, port, error)))
        return failure;
    // A socket that holds the port without listening is found only in a
    // listing of the kernel's whole table: made when the failure is new,
    // its holder taken to be there still while the same step fails on the
    // same address.
    const auto before = failures.find(port);
    if (before != failures.end() && before->second.holder && before->second.address == failure.address &&
        before->second.reason == failure.reason) {
        failure.holder = before->second.holder;
        return failure;
    }
    failure.holder = utils::portHolder(address, port, error);
    if (!failure.holder)
        VRTTLS_LOG(debug, "The holder of local port %u on %s is not known: %s") % port % failure.address % error;
    return failure;
}

bool ListeningPorts::keepFailure(std::uint16_t port, const PortFailure &failure)
{
    const auto [kept, added] = failures.emplace(port, failure);
    if (!added && kept->second == failure)
        return false;
    kept->second = failure;
    changed();
    return true;
}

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

ip::tcp::acceptor ListeningPorts::Lease::duplicate(std::size_t index) const
{
    vrt::UniqueFd copy(::fcntl(held->sockets.at(index).get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.ok())
        throw boost::system::system_error(errno, boost::system::system_category(), "dup");
    ip::tcp::acceptor acceptor(IoService::current());
    boost::system::error_code ec;
    acceptor.assign(index == 0 ? ip::tcp::v4() : ip::tcp::v6(), copy.get(), ec);
    if (ec)
        throw boost::system::system_error(ec, "assign");
    copy.release();
    return acceptor;
}

std::vector<ip::tcp::acceptor> ListeningPorts::Lease::duplicates() const
{
    std::vector<ip::tcp::acceptor> acceptors;
    for (std::size_t index = 0; index < held->sockets.size(); ++index)
        acceptors.push_back(duplicate(index));
    return acceptors;
}

std::size_t ListeningPorts::Lease::count() const { return held->sockets.size(); }

std::uint16_t ListeningPorts::Lease::port() const { return held->port; }

ListeningPorts::Lease ListeningPorts::take(std::uint16_t port)
{
    const auto found = ports.find(port);
    if (found != ports.end()) {
        // As a second bind of the port would have failed.
        if (found->second->lent)
            throw PortUnavailable(PortFailure{
                boost::system::system_error(boost::asio::error::address_in_use, "bind").what(), false, {}, {}});
        return Lease(found->second);
    }
    auto held = std::make_shared<Held>();
    held->port = port;
    const ip::address_v4 v4 = ip::address_v4::loopback();
    try {
        held->sockets.emplace_back(coro::Acceptor::listen(ip::tcp::endpoint(v4, port)).release());
    } catch (const boost::system::system_error &e) {
        const PortFailure failure = failureOf(e, v4, port);
        keepFailure(port, failure);
        throw PortUnavailable(failure);
    }
    // Its twin: without it, "localhost" would lead the user's clients to
    // whoever takes [::1] of the port. Should another socket hold it, the
    // port is not the service's: 127.0.0.1 goes too (it was never held),
    // and both are tried again at the next bind.
    const ip::address_v6 v6 = ip::address_v6::loopback();
    try {
        held->sockets.emplace_back(coro::Acceptor::listen(ip::tcp::endpoint(v6, port)).release());
    } catch (const boost::system::system_error &e) {
        if (!noIpv6Loopback(e)) {
            const PortFailure failure = failureOf(e, v6, port);
            keepFailure(port, failure);
            throw PortUnavailable(failure);
        }
        held->twinMissing = true;
        VRTTLS_LOG(info, "Local port %u is held on 127.0.0.1 alone for now: %s (no IPv6 loopback)") % port % e.what();
    }
    ports.emplace(port, held);
    if (failures.erase(port))
        changed();
    VRTTLS_LOG(debug, "Local port %u is held") % port;
    return Lease(held);
}

void ListeningPorts::completeTwin(Held &held)
{
    const ip::address_v6 v6 = ip::address_v6::loopback();
    try {
        held.sockets.emplace_back(coro::Acceptor::listen(ip::tcp::endpoint(v6, held.port)).release());
    } catch (const boost::system::system_error &e) {
        if (noIpv6Loopback(e)) {
            // Still no ::1: nobody else can have it either.
            if (failures.erase(held.port))
                changed();
            return;
        }
        if (keepFailure(held.port, failureOf(e, v6, held.port)))
            VRTTLS_LOG(debug, "Local port %u is held on 127.0.0.1 alone: %s on ::1") % held.port % e.what();
        return;
    }
    held.twinMissing = false;
    failures.erase(held.port);
    VRTTLS_LOG(info, "Local port %u is held on ::1 too") % held.port;
    // The acceptors and refusals take in the twin.
    changed();
}

std::map<std::uint16_t, PortFailure> ListeningPorts::bind(const std::set<std::uint16_t> &wanted)
{
    std::map<std::uint16_t, PortFailure> failed;
    bool bound = false;
    for (const std::uint16_t port : wanted) {
        if (port == 0)
            continue;
        const auto found = ports.find(port);
        if (found != ports.end()) {
            if (found->second->twinMissing)
                completeTwin(*found->second);
            const auto failure = failures.find(port);
            if (failure != failures.end())
                failed.emplace(port, failure->second);
            continue;
        }
        try {
            take(port);
            bound = true;
        } catch (const PortUnavailable &e) {
            failed.emplace(port, e.failure());
        } catch (const std::exception &e) {
            PortFailure failure{e.what(), false, {}, {}};
            keepFailure(port, failure);
            failed.emplace(port, failure);
        }
    }
    if (bound)
        changed();
    return failed;
}

bool ListeningPorts::anyIncomplete() const
{
    for (const auto &entry : ports)
        if (entry.second->twinMissing)
            return true;
    return false;
}

std::optional<PortFailure> ListeningPorts::failure(std::uint16_t port) const
{
    const auto found = failures.find(port);
    if (found == failures.end())
        return std::nullopt;
    return found->second;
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
    const auto kept = [this, &inUse](std::uint16_t port) {
        if (inUse.count(port))
            return true;
        for (const auto &claim : claimed)
            if (claim.second.count(port))
                return true;
        return false;
    };
    bool released = false;
    for (auto it = ports.begin(); it != ports.end();) {
        const std::uint16_t port = it->first;
        if (kept(port)) {
            ++it;
            continue;
        }
        VRTTLS_LOG(info, "Local port %u is held for nobody any more: released") % port;
        it = ports.erase(it);
        released = true;
    }
    // A port nobody wants is nobody's failure.
    for (auto it = failures.begin(); it != failures.end();) {
        if (kept(it->first)) {
            ++it;
            continue;
        }
        it = failures.erase(it);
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
                    // Each connection is closed as its handler returns, on
                    // either loopback.
                    coro::CoroPool loopbacks;
                    for (ip::tcp::acceptor &duplicate : lease.duplicates())
                        loopbacks.exec([listening = std::make_shared<ip::tcp::acceptor>(std::move(duplicate))] {
                            coro::Acceptor acceptor(std::move(*listening));
                            acceptor.run([](ip::tcp::socket) {});
                        });
                    loopbacks.waitAll();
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
