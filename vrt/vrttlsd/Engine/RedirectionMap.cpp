/*
 * Keeps a sorted table of the remote endpoints to divert and turns it into packet filter rules
 * through its setter. Table and rules change in separate steps: adding or removing an address
 * touches the table alone, the rule operations read it, and clear() and update() take diversions
 * out along with their entries. Address texts are parsed into endpoints on the way in and printed
 * back for the setter, so two spellings of one address share an entry. After update() the caller
 * still has to install the rules of new endpoints.
 */
#include "Engine/RedirectionMap.h"

#include "Utils/Exceptions.h"
#include "Utils/Log.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace engine {

namespace {

using Endpoint = RedirectionMap::Endpoint;

boost::asio::ip::address parseAddress(const std::string &text)
{
    boost::system::error_code error;
    const auto v6 = boost::asio::ip::make_address_v6(text, error);
    if (!error)
        return v6;
    const auto v4 = boost::asio::ip::make_address_v4(text, error);
    if (!error)
        return v4;
    throw utils::LogException<std::system_error>(__FILE__, "parseAddress", __LINE__,
                                                 std::make_error_code(std::errc::invalid_argument));
}

Endpoint endpointOf(const std::string &address, uint16_t port)
{
    return Endpoint(parseAddress(address), port);
}

} // namespace

const char *resourceTypeName(ResourceType type)
{
    switch (type) {
    case ResourceType::Proxy:
        return "Proxy";
    case ResourceType::SoftUpdate:
        return "SoftUpdate";
    case ResourceType::ConfigUpdate:
        return "ConfigUpdate";
    case ResourceType::Tunnel:
        return "Tunnel";
    }
    return "Unknown";
}

RedirectionMap::RedirectionMap(RedirectionFilterSetter setter) : setter_(std::move(setter)) {}

void RedirectionMap::addAddress(const std::string &address, uint16_t port, ResourceType type)
{
    // Adding an endpoint again overwrites its type, so the last one given stays.
    map_[endpointOf(address, port)] = type;
    VRTTLS_LOG(debug, "%s:%u added to list of redirections (resource type: %s)") % address % port %
        resourceTypeName(type);
}

void RedirectionMap::addAddresses(const std::vector<std::string> &addresses, uint16_t port, ResourceType type)
{
    // A bad text throws out of the loop with the addresses before it already stored.
    for (const std::string &address : addresses)
        addAddress(address, port, type);
}

void RedirectionMap::removeAddress(const std::string &address, uint16_t port, ResourceType type)
{
    const auto it = map_.find(endpointOf(address, port));
    if (it != map_.end() && it->second == type)
        map_.erase(it);
}

void RedirectionMap::removeAddresses(const std::vector<std::string> &addresses, uint16_t port, ResourceType type)
{
    for (const std::string &address : addresses)
        removeAddress(address, port, type);
}

bool RedirectionMap::isRedirected(const std::string &address, uint16_t port, ResourceType type) const
{
    const auto it = map_.find(endpointOf(address, port));
    if (it == map_.end())
        return false;
    if (it->second != type)
        VRTTLS_LOG(debug, "Address %s and port %u is already in use for redirection to resource of type \"%s\"") %
            address % port % resourceTypeName(it->second);
    return true;
}

void RedirectionMap::clear()
{
    // Rules go before entries, because the entries are what tells which diversions to delete.
    for (const auto &[endpoint, type] : map_)
        setter_.removeRedirection(endpoint.address().to_string(), endpoint.port());
    map_.clear();
}

// With A:80 and B:443 held and B:443 and C:80 wanted, C:80 is added, B:443 keeps its type, and
// A:80 goes together with its rule.
RedirectionMap RedirectionMap::update(const RedirectionMap &newMap)
{
    if (newMap.empty()) {
        clear();
        return *this;
    }
    if (*this == newMap)
        return *this;

    std::set<Endpoint> added;
    for (const auto &[endpoint, type] : newMap.map_) {
        if (map_.count(endpoint))
            continue;
        addAddress(endpoint.address().to_string(), endpoint.port(), type);
        added.insert(endpoint);
    }
    // Entries that the new map no longer holds go, with their rules; those it
    // still holds keep their type, as equal maps do.
    std::vector<std::pair<Endpoint, ResourceType>> gone;
    for (const auto &[endpoint, type] : map_) {
        if (!added.count(endpoint) && !newMap.map_.count(endpoint))
            gone.emplace_back(endpoint, type);
    }
    // Erasing during the scan above would invalidate its iterator, hence the separate list. The
    // stored type is passed along because removeAddress() leaves an entry of another type alone.
    for (const auto &[endpoint, type] : gone) {
        const std::string address = endpoint.address().to_string();
        removeAddress(address, endpoint.port(), type);
        setter_.removeRedirection(address, endpoint.port());
    }
    return *this;
}

void RedirectionMap::resetRules() const
{
    setter_.resetNatRules();
    setter_.resetFilterRules();
}

void RedirectionMap::applyFilterRules() const
{
    std::vector<std::string> addresses;
    for (const auto &entry : map_)
        addresses.push_back(entry.first.address().to_string());
    // An address diverted at ports 80 and 443 has two entries but needs one ACCEPT rule;
    // std::unique drops neighbours only, which the sort guarantees.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    setter_.setFilterRules(addresses);
}

template <class Select>
bool RedirectionMap::installRules(uint16_t localPort, Select select) const
{
    bool added = false;
    for (const auto &[endpoint, type] : map_) {
        if (!select(endpoint, type))
            continue;
        const std::string address = endpoint.address().to_string();
        // Asking first keeps repeated calls from stacking the same rule. The result says that a
        // rule was requested; the setter reports no iptables failure back.
        if (!setter_.hasRedirection(address, endpoint.port())) {
            setter_.addRedirection(localPort, address, endpoint.port());
            added = true;
        }
    }
    return added;
}

bool RedirectionMap::setProxyRules(uint16_t localPort, bool matchEndpoint, const std::string &address,
                                   uint16_t port) const
{
    return installRules(localPort, [&](const Endpoint &endpoint, ResourceType type) {
        if (!matchEndpoint)
            return endpoint.port() == 80;
        // The comparison is with the printed form of the endpoint, so the caller must pass that
        // form: "::1" matches, "0:0:0:0:0:0:0:1" does not.
        return type == ResourceType::Proxy && endpoint.port() == port && endpoint.address().to_string() == address;
    });
}

bool RedirectionMap::setRulesForType(uint16_t localPort, ResourceType type) const
{
    return installRules(localPort, [&](const Endpoint &, ResourceType entryType) { return entryType == type; });
}

bool RedirectionMap::setTunnelRules(uint16_t localPort, const std::string &address, uint16_t port) const
{
    return installRules(localPort, [&](const Endpoint &endpoint, ResourceType type) {
        return type == ResourceType::Tunnel && endpoint.port() == port && endpoint.address().to_string() == address;
    });
}

bool RedirectionMap::operator==(const RedirectionMap &other) const
{
    // The sizes must be compared first: std::equal with three iterators would read past the end of
    // a shorter other map.
    return map_.size() == other.map_.size() &&
           std::equal(map_.begin(), map_.end(), other.map_.begin(),
                      [](const auto &a, const auto &b) { return a.first == b.first; });
}

} // namespace engine
