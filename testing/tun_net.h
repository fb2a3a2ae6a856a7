// The network of the tun-device tests and benchmarks inside a network
// namespace of their own, and a peer that answers the packets read from a
// tun device.
#pragma once

#include <cstddef>
#include <string>

namespace vrt::test {

// lo up, and a veth pair (wan0 192.0.2.1/24, wan1) with the default route
// via 192.0.2.254 standing in for the machine's network. Only inside a
// network namespace of the caller's own (runIsolated). Empty, or the command
// that failed.
std::string setUpTunnelTestNetwork();

// Turns an IPv4 packet read from a tun device into the answer its
// destination would give, in place: a UDP datagram goes back with
// addresses and ports swapped, an ICMP echo request becomes its reply.
// False for anything else (left unchanged).
bool reflectPacket(unsigned char *packet, size_t length);

} // namespace vrt::test
