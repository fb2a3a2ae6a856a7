// The local account behind a loopback TCP socket, as the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) name it: the other end of a connection
// that one of the service's ports accepted (a connection carries no user of
// its own), or the listener that holds a port the service could not bind.
// IPv4 and IPv6 alike: the service listens on 127.0.0.1 and ::1.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace utils {

// The one form addresses are compared in: an IPv4-mapped IPv6 address
// (::ffff:127.0.0.1, a dual-stack socket's IPv4 peer) is its IPv4 address.
boost::asio::ip::address oneForm(const boost::asio::ip::address &address);

// The uid that owns the socket at `remote` connected to `local`, both in
// this network namespace and of one family (in one form: a dual-stack
// client's socket, which the kernel names by the IPv4-mapped form of the
// addresses, is the connection asked for); none when the kernel names none
// (the peer is gone, its process closed it, it waits out its time-wait, or
// the endpoints are of two families), with the reason in `error`.
std::optional<uid_t> connectionOwner(const boost::asio::ip::tcp::endpoint &local,
                                     const boost::asio::ip::tcp::endpoint &remote, std::string &error);

// The same for an accepted socket, also when the packet filter diverted it
// to us (the connecting side knows it by the address it was meant for).
std::optional<uid_t> connectionOwner(boost::asio::ip::tcp::socket &accepted, std::string &error);

// The uid of the listener that a connection to `address`:`port` would
// reach now, as the kernel's own lookup finds it (one question about one
// socket, no listing: cheap enough for every look): a listener on that
// address, on its IPv4-mapped form or on a wildcard that takes it in. None
// when no socket listens there (one may hold the port without listening),
// with the reason in `error`.
std::optional<uid_t> listenerAt(const boost::asio::ip::address &address, std::uint16_t port, std::string &error);

// The uid of a process's socket that holds `port` at `address` (its
// listener before any other, asked as `listenerAt` asks), or at a wildcard
// address that takes in `address` (a bind there holds it too; for an IPv4
// address, an IPv6 socket's bind to its mapped form or to a [::] that takes
// IPv4 as well), from listings of the kernel's table; none when no listing
// shows one (a listing may leave out a socket that came or went meanwhile)
// or the kernel cannot be asked, with the reason in `error`.
std::optional<uid_t> portHolder(const boost::asio::ip::address &address, std::uint16_t port, std::string &error);

// "address:port" of the socket's peer, for the log.
std::string peerText(const boost::asio::ip::tcp::socket &socket);

} // namespace utils
