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
// Everything runs on the engine thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace engine {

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

        // A duplicate of the held socket on the calling coroutine's I/O
        // context: closing it leaves the socket and its queue as they are.
        boost::asio::ip::tcp::acceptor duplicate() const;
        std::uint16_t port() const;

    private:
        std::shared_ptr<Held> held;
    };

    // The listener of `port` on 127.0.0.1, bound now unless held already.
    // Throws boost::system::system_error named by the failed step ("bind:
    // Address already in use") when the port cannot be had, or when it is
    // lent already (two settings naming one port).
    Lease take(std::uint16_t port);
    // Who keeps which held ports: a claimant's name and its ports.
    using Claims = std::map<std::string, std::set<std::uint16_t>>;

    // Binds each port of `wanted` (but 0) that is not held yet. Gives the
    // ports that could not be had, each with the failed step's text ("bind:
    // Address already in use"); `take` tries them again. The refusals
    // running take in the ports bound.
    std::map<std::uint16_t, std::string> bind(const std::set<std::uint16_t> &wanted);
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

private:
    // Returns once the held ports changed after `seen` (a count of
    // changes); a cancellation comes out of it.
    void waitForChange(std::uint64_t seen);
    void changed();

    std::map<std::uint16_t, std::shared_ptr<Held>> ports;
    Claims claimed;
    // Counts the changes of the held ports: a refusal that looks at a
    // count it has seen knows nothing changed since.
    std::uint64_t changes = 0;
    // The waits of the refusals for the next change: each is woken by
    // cancelling its timer.
    std::set<boost::asio::steady_timer *> waiting;
};

} // namespace engine
