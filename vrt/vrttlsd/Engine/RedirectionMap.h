// Which remote address and port transparent mode diverts, and for which kind
// of resource. The engine fills it from the resolved addresses of the
// configured resources; the acceptors install the rules of their entries.
// Only clear() removes rules: destroying the map leaves the packet filter as
// it is. Used from the engine thread only.
#pragma once

#include "Engine/RedirectionFilterSetter.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace engine {

enum class ResourceType : int32_t { Proxy = 0, SoftUpdate = 1, ConfigUpdate = 2, Tunnel = 3 };

// "Proxy", "SoftUpdate", "ConfigUpdate", "Tunnel", or "Unknown" for any
// other value.
const char *resourceTypeName(ResourceType type);

class RedirectionMap {
public:
    using Endpoint = boost::asio::ip::tcp::endpoint;

    RedirectionMap() = default;
    explicit RedirectionMap(RedirectionFilterSetter setter);

    // An address text that is neither IPv6 nor IPv4 throws
    // utils::LogException<std::system_error> (EINVAL) and changes nothing.
    void addAddress(const std::string &address, uint16_t port, ResourceType type);
    void addAddresses(const std::vector<std::string> &addresses, uint16_t port, ResourceType type);
    // Erases the endpoint only when it is stored with `type`.
    void removeAddress(const std::string &address, uint16_t port, ResourceType type);
    void removeAddresses(const std::vector<std::string> &addresses, uint16_t port, ResourceType type);
    // Whether the endpoint is taken, whatever its type.
    bool isRedirected(const std::string &address, uint16_t port, ResourceType type) const;

    // Removes every entry's rules, then the entries.
    void clear();
    // Makes this map hold the endpoints of `newMap`: adds those it lacks,
    // removes (with their rules) those `newMap` lacks and keeps the rest with
    // their types. An empty `newMap` clears. Returns a copy of the result.
    RedirectionMap update(const RedirectionMap &newMap);

    void resetRules() const;
    // The ACCEPT rules for every address of the map.
    void applyFilterRules() const;
    // Each rule operation adds the missing diversions of its selection to
    // 127.0.0.1:localPort and tells whether it added one.
    // matchEndpoint false: every entry at port 80; true: the Proxy entry at
    // exactly address:port.
    bool setProxyRules(uint16_t localPort, bool matchEndpoint, const std::string &address, uint16_t port) const;
    bool setRulesForType(uint16_t localPort, ResourceType type) const;
    bool setTunnelRules(uint16_t localPort, const std::string &address, uint16_t port) const;

    // Same endpoints in the same order; types are not compared.
    bool operator==(const RedirectionMap &other) const;
    bool operator!=(const RedirectionMap &other) const { return !(*this == other); }

    // Every IPv4 address before every IPv6 one, then by port.
    const std::map<Endpoint, ResourceType> &entries() const { return map_; }
    bool empty() const { return map_.empty(); }
    std::size_t size() const { return map_.size(); }

private:
    template <class Select>
    bool installRules(uint16_t localPort, Select select) const;

    std::map<Endpoint, ResourceType> map_;
    RedirectionFilterSetter setter_;
};

} // namespace engine
