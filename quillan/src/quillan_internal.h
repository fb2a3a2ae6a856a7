// The pieces of libquillan that tests reach without root: the texts it
// hands to nftables and writes into the resolver file, and the checks of
// the arrays callers pass.
#pragma once

#include "quillan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillan {

// A network with the host bits cleared, as nftables and the kernel take it.
struct Network {
    uint32_t address; // network byte order
    int prefix;
    bool operator==(const Network &o) const { return address == o.address && prefix == o.prefix; }
};

// Empty when every entry is an IPv4 network with a prefix of 0 to 32, else
// the reason, naming the first bad entry. `nets` may be NULL only when
// `count` is 0.
std::string checkNets(const quillan_net *nets, size_t count);
Network normalise(const quillan_net &net);
std::string dotted(uint32_t address);
std::string text(const Network &net);

// The routes that carry `nets` through the interface, duplicates dropped. A
// default route goes in as its two halves, which win over the machine's own
// default route by length and leave it in place for the exempted server.
std::vector<Network> tunnelRoutes(const quillan_net *nets, size_t count);

// An interface name that is safe inside the ruleset text.
bool plainInterfaceName(const std::string &name);

// The whole nftables transaction that (re)creates the blocking table: output
// passes on loopback and `tunnel` (when not empty) and to the allowed
// networks; everything else is dropped, IPv6 included.
std::string blockRuleset(const std::string &tunnel, const std::vector<Network> &allowed);
// The transaction that removes the table, whether it exists or not.
std::string unblockRuleset();
// Adds one address to the allowed set of an existing table.
std::string allowRuleset(uint32_t address);
inline constexpr const char *kTable = "quillan";

// Empty when every text is an IPv4 or IPv6 address, else the reason.
std::string checkDnsServers(const char *const *dns, size_t count);
std::string resolverText(const char *const *dns, size_t count);

} // namespace quillan
