// The local account behind the other end of a loopback TCP connection that
// one of the service's ports accepted. A connection carries no user of its
// own; the kernel's socket diagnostics (NETLINK_SOCK_DIAG) name the owner of
// the connecting socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace utils {

// The uid that owns the socket at `remote` connected to `local`, both in
// this network namespace; none when the kernel names none (the peer is
// gone, its process closed it, it waits out its time-wait, or the
// endpoints are not IPv4), with the reason in `error`.
std::optional<uid_t> connectionOwner(const boost::asio::ip::tcp::endpoint &local,
                                     const boost::asio::ip::tcp::endpoint &remote, std::string &error);

// The same for an accepted socket, also when the packet filter diverted it
// to us (the connecting side knows it by the address it was meant for).
std::optional<uid_t> connectionOwner(boost::asio::ip::tcp::socket &accepted, std::string &error);

// "address:port" of the socket's peer, for the log.
std::string peerText(const boost::asio::ip::tcp::socket &socket);

} // namespace utils
