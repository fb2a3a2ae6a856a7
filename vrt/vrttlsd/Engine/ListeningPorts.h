// The listening sockets of the ports the settings name (the explicit proxy
// port, the tunnels' local ports), kept by the engine for the service's
// whole life. A loopback port the service let go of is any local account's
// to bind, and the user's applications would then speak, cookies and all, to
// that account's program: so a pass, a frontend that goes and comes back, or
// a settings change never closes them. Each pass's acceptors borrow them;
// while nobody may use a port, its connections are accepted and closed at
// once. A port is let go of only when the settings no longer name it (after
// the ports that replace it were bound) and when the engine goes. The
// sockets are kept as bare descriptors, tied to no I/O context: an acceptor
// works on a duplicate made on the I/O context of its coroutine.
// Everything runs on the engine thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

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
    // Binds each port of `wanted` that is not held yet, then lets go of the
    // held ports that `configured` no longer names: a changed port is bound
    // before the old one closes. A port that cannot be bound is left to
    // `take`, whose caller tells the user.
    void keep(const std::set<std::uint16_t> &wanted, const std::set<std::uint16_t> &configured);
    // Accepts and closes at once every connection on the held ports that
    // are not lent out (all of them, or those of `only`), until the calling
    // coroutine is cancelled. Returns at once when there is none.
    void refuse(const std::set<std::uint16_t> *only = nullptr);

    std::set<std::uint16_t> held() const;

private:
    std::map<std::uint16_t, std::shared_ptr<Held>> ports;
};

} // namespace engine
