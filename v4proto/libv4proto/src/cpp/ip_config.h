// The tunnel configuration the access server sends as its first text frame:
// addresses, DNS servers, routes and network policy, kept for the host's
// tunnel, and the check of every packet read from the tunnel against the
// networks the server protects.
#pragma once

#include "v4proto_export.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace v4proto {

struct V4PROTO_API Route {
    std::string ip; // dotted IPv4 address
    int32_t mask = 0; // prefix length
};

class V4PROTO_API IpConfig {
public:
    IpConfig();
    // A copy gets its own lock and its own copy of the protected ranges.
    IpConfig(const IpConfig &other);
    IpConfig &operator=(const IpConfig &other);
    ~IpConfig();

    // Parses the server's JSON and stores it. Values stored before a failing
    // key stay stored; the DNS servers, routes and trusted networks are
    // emptied first in any case.
    bool fromJsonString(const std::string &text);
    // True for an IPv4 packet the tunnel may pass to the server: any one
    // unless unprotected networks are blocked, else one whose destination
    // lies in a route of the configuration.
    bool validateIpPacket(const char *data, size_t len);
    // The server writes "0.0.0.0" for a DNS server it does not have.
    bool validateDns(const std::string &&dns);

    // The references stay valid until the next parse, which the host does
    // not overlap with its reading.
    const std::string &clientAddress() const;
    const std::string &serverAddress() const;
    const std::vector<std::string> &dnsServers() const;
    const std::vector<Route> &tunnelNets() const;
    const std::vector<Route> &trustNets() const;
    int mask() const;
    bool onlyProtectNet() const;
    std::vector<std::string> allowedDomains() const;
    std::vector<std::string> otherServers() const;

    void setAllowedDomains(const std::vector<std::string> &domains);
    void setOtherServers(const std::vector<std::string> &servers);

private:
    struct details;
    std::shared_ptr<details> d;
    std::string m_clientAddress;
    std::string m_serverAddress;
    int32_t m_mask = -1;
    std::vector<std::string> m_dnsServers;
    std::vector<Route> m_tunnelNets;
    std::vector<Route> m_trustNets;
    bool m_onlyProtectNet = false;
    std::vector<std::string> m_allowedDomains;
    std::vector<std::string> m_otherServers;
};

} // namespace v4proto
