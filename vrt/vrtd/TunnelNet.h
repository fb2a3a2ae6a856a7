// The network entry the tunnel hands to libquillan, and the resolution of
// host names into such entries.
#pragma once

#include "quillan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vrtd {

// An IPv4 network: the address as inet_addr gives it (network byte order;
// INADDR_NONE for a text that does not parse) and its prefix length.
struct TunnelNet {
    uint32_t address;
    int32_t prefix;
};
static_assert(sizeof(TunnelNet) == sizeof(quillan_net) && offsetof(TunnelNet, address) == offsetof(quillan_net, address) &&
                  offsetof(TunnelNet, prefix) == offsetof(quillan_net, prefix),
              "libquillan reads TunnelNet arrays as its own");

// libquillan's view of an array of entries (NULL when empty).
inline const quillan_net *quillanNets(const std::vector<TunnelNet> &nets)
{
    return nets.empty() ? nullptr : reinterpret_cast<const quillan_net *>(nets.data());
}

// One result of a host name lookup: its family, and the IPv4 address in
// network byte order when it is AF_INET.
struct ResolvedAddress {
    int family;
    uint32_t ipv4;
};
// Looks `name` up: 0 with the results in `out`, or a getaddrinfo error code
// (EAI_*). May throw std::runtime_error.
using HostLookup = std::function<int(const std::string &name, std::vector<ResolvedAddress> &out)>;
// getaddrinfo with no service and no hints.
int systemLookup(const std::string &name, std::vector<ResolvedAddress> &out);

// The IPv4 addresses of `names` with `prefix`, each once, in the order
// found; empty names are skipped, and a name that does not resolve is logged
// and contributes nothing. A std::runtime_error of the lookup passes on.
std::vector<TunnelNet> resolveHosts(const std::vector<std::string> &names, int32_t prefix, const HostLookup &lookup);

std::string dottedAddress(uint32_t address);

} // namespace vrtd
