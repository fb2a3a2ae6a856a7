/*
 * Turns networks, addresses and interface names that callers pass into route lists, nftables
 * transactions and resolver file text, working on memory alone and keeping no state between calls.
 * The two check functions return an empty string for good input and have to run first, because
 * normalise, tunnelRoutes and resolverText use their arrays unchecked. Addresses stay in network
 * byte order until dotted prints them.
 */
#include "quillan_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace quillan {

namespace {

uint32_t maskOf(int prefix)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 has its own case. Prefix 16 gives
    // 0xFFFF0000, which htonl brings into the byte order of the addresses.
    return prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - prefix));
}

} // namespace

std::string dotted(uint32_t address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

std::string text(const Network &net)
{
    return dotted(net.address) + "/" + std::to_string(net.prefix);
}

std::string checkNets(const quillan_net *nets, size_t count)
{
    if (count > 0 && !nets)
        return "no network array";
    for (size_t i = 0; i < count; ++i) {
        if (nets[i].address == INADDR_NONE)
            return "network " + std::to_string(i) + ": not an IPv4 address";
        if (nets[i].prefix < 0 || nets[i].prefix > 32)
            return "network " + std::to_string(i) + ": prefix " + std::to_string(nets[i].prefix) +
                   " outside 0-32";
    }
    return {};
}

Network normalise(const quillan_net &net)
{
    return Network{net.address & maskOf(net.prefix), net.prefix};
}

std::vector<Network> tunnelRoutes(const quillan_net *nets, size_t count)
{
    std::vector<Network> routes;
    auto add = [&routes](Network n) {
        if (std::find(routes.begin(), routes.end(), n) == routes.end())
            routes.push_back(n);
    };
    for (size_t i = 0; i < count; ++i) {
        const Network n = normalise(nets[i]);
        if (n.prefix == 0) {
            add(Network{0, 1});
            add(Network{htonl(0x80000000u), 1});
        } else {
            add(n);
        }
    }
    return routes;
}

bool plainInterfaceName(const std::string &name)
{
    // Linux keeps an interface name in 16 bytes including the closing NUL, which leaves 15.
    if (name.empty() || name.size() > 15)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
}

std::string blockRuleset(const std::string &tunnel, const std::vector<Network> &allowed)
{
    const std::string table = std::string("inet ") + kTable;
    // Creating the table first lets the delete succeed when there was none;
    // the whole text is one transaction, so no packet sees a half-made table.
    std::string out = "table " + table + "\ndelete table " + table + "\ntable " + table + " {\n";
    out += "\tset allowed {\n\t\ttype ipv4_addr\n\t\tflags interval\n\t\tauto-merge\n";
    if (!allowed.empty()) {
        out += "\t\telements = { ";
        for (size_t i = 0; i < allowed.size(); ++i)
            out += (i ? ", " : "") + text(allowed[i]);
        out += " }\n";
    }
    out += "\t}\n";
    out += "\tchain output {\n\t\ttype filter hook output priority 0; policy drop;\n";
    out += "\t\toifname \"lo\" accept\n";
    if (!tunnel.empty())
        out += "\t\toifname \"" + tunnel + "\" accept\n";
    // This matches IPv4 only, so IPv6 outside loopback and the tunnel falls to the drop policy.
    out += "\t\tip daddr @allowed accept\n\t}\n}\n";
    return out;
}

std::string unblockRuleset()
{
    const std::string table = std::string("inet ") + kTable;
    return "table " + table + "\ndelete table " + table + "\n";
}

std::string allowRuleset(uint32_t address)
{
    return std::string("add element inet ") + kTable + " allowed { " + dotted(address) + " }\n";
}

std::string checkDnsServers(const char *const *dns, size_t count)
{
    if (count > 0 && !dns)
        return "no DNS server array";
    for (size_t i = 0; i < count; ++i) {
        unsigned char scratch[sizeof(in6_addr)];
        // inet_pton accepts nothing after the address, so a text with a line break and more behind
        // it fails both attempts.
        if (!dns[i] || (inet_pton(AF_INET, dns[i], scratch) != 1 && inet_pton(AF_INET6, dns[i], scratch) != 1))
            return "DNS server " + std::to_string(i) + ": not an IP address";
    }
    return {};
}

std::string resolverText(const char *const *dns, size_t count)
{
    std::string out = "# Written while the VPN tunnel is up; the previous file returns when it goes down.\n";
    for (size_t i = 0; i < count; ++i)
        out += std::string("nameserver ") + dns[i] + "\n";
    return out;
}

} // namespace quillan
