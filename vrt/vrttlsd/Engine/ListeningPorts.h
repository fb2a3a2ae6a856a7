// The listening sockets of the ports the settings name (the explicit proxy
// port, the tunnels' local ports), kept by the engine while someone may use
// them. A loopback port the service let go of is any local account's to
// bind, and the user's applications would then speak, cookies and all, to
// that account's program: so a pass, a frontend that goes and comes back, a
// settings change or another account's GUI never closes them. Each port is
// held for its claimants (the service's own settings, the accounts that may
// use it now); each pass's acceptors borrow them; while nobody may use a
// port, its connections are accepted and closed at once. A port is let go
// of only when no claimant names it any more (after the ports that replace
// it were bound) and when the engine goes; the refusals take in the ports
// bound while they run and close those let go of at once. The sockets are
// kept as bare descriptors, tied to no I/O context: an acceptor works on a
// duplicate made on the I/O context of its coroutine.
// A port is held on 127.0.0.1 and, where the machine has an IPv6 loopback,
// on ::1 as well: "localhost" names both, and a client tries ::1 first, so
// a twin left free would be another account's to take. The port is the
// service's only with both; one whose twin another socket holds when it is
// first bound is not held at all, and is reported as a port taken on
// 127.0.0.1 is. One held on 127.0.0.1 alone because the machine had no ::1
// then gets its twin at the first `bind` once ::1 exists; should another
// socket have [::1] of it first, 127.0.0.1 stays held (what the service
// holds it never lets go of for another's sake: the user's IPv4 clients
// still reach the service), and the port is reported as not held until the
// twin is the service's too.
// Here too are the failures of the ports wanted and not (wholly) held,
// the one record those who tell of them read. Each failure's holder is
// the listener the kernel names for the address, asked about at every try
// (one socket, no listing); a holder that does not listen is looked up in
// a listing of the kernel's table only when the failure is new (the port
// was held, or the failing address or step changed), not at every try.
// Everything runs on the engine thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Why a port could not be had: the failed step's text ("bind: Address
// already in use"), and where another socket holds it, on which loopback
// and whose socket the kernel names there.
struct PortFailure {
    std::string reason;
    bool heldElsewhere = false;
    // "127.0.0.1" or "::1".
    std::string address;
    // The holder's uid; none when no listing of the kernel's table showed
    // it.
    std::optional<uid_t> holder;

    bool operator==(const PortFailure &other) const
    {
        return reason == other.reason && heldElsewhere == other.heldElsewhere && address == other.address &&
               holder == other.holder;
    }
    bool operator!=(const PortFailure &other) const { return !(*this == other); }
};

// How often a port the service should hold but could not (another socket
// holds it) is tried again: it is taken at the first look after it is free.
inline constexpr std::chrono::milliseconds kPortLook{2000};

// Whether `other`, after `one`, makes no new notice: the same holding
// account (on whichever loopback, by whichever socket) or one no listing
// showed, or the same failed step where no other socket stands in the way.
bool toldAlike(const PortFailure &one, const PortFailure &other);

// The holder as the log and the user are told of it: "the socket of uid
// 1000 (account alice)", or that no listing showed it.
std::string holderText(const PortFailure &failure);

// Thrown by ListeningPorts::take.
class PortUnavailable : public std::runtime_error {
public:
    explicit PortUnavailable(PortFailure failure)
        : std::runtime_error(failure.reason), what_(std::move(failure))
    {
    }
    const PortFailure &failure() const { return what_; }

private:
    PortFailure what_;
};

class ListeningPorts {
    struct Held;

public:
    ListeningPorts();
    ~ListeningPorts();
    ListeningPorts(const ListeningPorts &) = delete;
    ListeningPorts &operator=(const ListeningPorts &) = delete;

    // One held port lent to one acceptor: nobody else accepts on it until
    // the lease goes. A port let go of meanwhile closes with its lease.
    // Made and ended in a coroutine.
    class Lease {
    public:
        explicit Lease(std::shared_ptr<Held> held);
        ~Lease();
        Lease(Lease &&) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        // Duplicates of the held sockets (127.0.0.1, then ::1 where held)
        // on the calling coroutine's I/O context: closing them leaves the
        // sockets and their queues as they are.
        std::vector<boost::asio::ip::tcp::acceptor> duplicates() const;
        // The duplicate of the `index`th alone, and how many are held now:
        // a twin bound later comes second.
        boost::asio::ip::tcp::acceptor duplicate(std::size_t index) const;
        std::size_t count() const;
        std::uint16_t port() const;

    private:
        std::shared_ptr<Held> held;
    };

    // The listeners of `port` on both loopbacks, bound now unless held
    // already. Throws PortUnavailable, its text named by the failed step
    // ("bind: Address already in use"), when the port cannot be had on
    // either (another socket's holder looked up in the kernel's table), or
    // when it is lent already (two settings naming one port).
    Lease take(std::uint16_t port);
    // Who keeps which held ports: a claimant's name and its ports.
    using Claims = std::map<std::string, std::set<std::uint16_t>>;

    // Binds each port of `wanted` (but 0) that is not held yet, and the
    // missing ::1 twin of each held one once ::1 exists. Gives the ports
    // that could not be had wholly, each with its failure; `take` and the
    // next `bind` try them again. The refusals running take in the ports
    // bound.
    std::map<std::uint16_t, PortFailure> bind(const std::set<std::uint16_t> &wanted);
    // Whether a held port still lacks its ::1 twin (the machine had no ::1,
    // or another socket has it): the next `bind` tries it again.
    bool anyIncomplete() const;
    // The last failure of a port wanted and not wholly held; none once it
    // is held whole, or nobody claims it any more.
    std::optional<PortFailure> failure(std::uint16_t port) const;
    // The ports of `named` (but 0) become `claimant`'s, in place of what it
    // claimed before: those held stay held for it whoever else comes, and
    // one not held (another program had it) stays claimed for the next
    // `bind`.
    void claim(const std::string &claimant, const std::set<std::uint16_t> &named);
    // Lets go of every held port that no claimant names and `inUse` does
    // not hold; one a refusal has is closed at once.
    void releaseUnclaimed(const std::set<std::uint16_t> &inUse = {});
    // The claims, claimants without a port left out.
    Claims claims() const;
    // Accepts and closes at once every connection on the held ports that
    // are not lent out and that `which` names (all of them without it),
    // until the calling coroutine is cancelled: ports bound meanwhile are
    // refused too, and a port let go of meanwhile is closed at once.
    using Which = std::function<bool(std::uint16_t)>;
    void refuse(const Which &which = {});

    std::set<std::uint16_t> held() const;

    // The count of changes of the held ports and their failures, and a
    // wait that returns once it passed `seen`; a cancellation comes out of
    // it.
    std::uint64_t changeCount() const { return changes; }
    void waitForChange(std::uint64_t seen);

private:
    void changed();
    // Binds ::1 of a port held on 127.0.0.1 alone; the failure is kept
    // where another socket has it.
    void completeTwin(Held &held);
    // Keeps `failure` as the port's failure; true when it differs from the
    // one kept before.
    bool keepFailure(std::uint16_t port, const PortFailure &failure);
    // The failure of a bind of `address`:`port`: its holder the listener
    // there, or, listed only when the port's last failure was not this one,
    // a socket that holds it without listening.
    PortFailure failureOf(const boost::system::system_error &e, const boost::asio::ip::address &address,
                          std::uint16_t port) const;

    std::map<std::uint16_t, std::shared_ptr<Held>> ports;
    Claims claimed;
    std::map<std::uint16_t, PortFailure> failures;
    // Counts the changes of the held ports: a refusal that looks at a
    // count it has seen knows nothing changed since.
    std::uint64_t changes = 0;
    // The waits of the refusals for the next change: each is woken by
    // cancelling its timer.
    std::set<boost::asio::steady_timer *> waiting;
};

} // namespace engine
