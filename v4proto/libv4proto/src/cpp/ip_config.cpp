/*
 * Parses the server's JSON into tunnel settings and decides, packet by packet, whether a
 * destination may be reached. The parse stores each accepted route twice: as text for readers, and
 * as a numeric address range that the packet check scans when unprotected networks are blocked.
 * One mutex per object covers the settings and the ranges, and the parse holds it from start to
 * end. It is not recursive, so code that holds it must not call a method that locks it again.
 */
#include "ip_config.h"

#include "logger.h"
#include "platform/linux/platform.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace v4proto {

using json = nlohmann::json;

// Allocated by both constructors and never shared between objects, so the pointer to it is
// non-null in every method.
struct IpConfig::details {
    mutable std::mutex mutex;
    // Destinations the server protects: {low, high}, host order, inclusive.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

namespace {

// A key of an object; a missing key reads as null, which then fails the type
// its reader asks for.
const json &field(const json &object, const char *key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const json null;
    if (!object.is_object())
        throw std::invalid_argument(std::string("not an object where \"") + key + "\" is read");
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// A number of the JSON as int32. Out-of-range numbers fail instead of being
// cast, which would be undefined for floating-point ones.
int32_t toInt32(const json &v, const char *key)
{
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    bool inRange = true;
    // Unsigned comes first because the library's is_number_integer() is also true for unsigned
    // values. Read as int64, 18446744073709551615 would become -1 and pass the range test.
    if (v.is_number_unsigned())
        inRange = v.get<uint64_t>() <= static_cast<uint64_t>(hi);
    else if (v.is_number_integer())
        inRange = v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
    else if (v.is_number_float())
        inRange = std::isfinite(v.get<double>()) && v.get<double>() > lo - 1.0 && v.get<double>() < hi + 1.0;
    // The float bounds are exclusive and one beyond the limits, since conversion drops the
    // fraction: 2147483647.9 passes and becomes 2147483647, while 2147483648.0 is refused. Null
    // and strings leave inRange true and fail in get() below.
    if (!inRange)
        throw std::out_of_range(std::string("\"") + key + "\" out of range");
    return v.get<int32_t>(); // a type error for anything but a number
}

// The elements of an optional array: missing means none.
const json &optionalArray(const json &root, const char *key)
{
    static const json none = json::array();
    const json &v = field(root, key);
    // An explicit null in the JSON counts as missing too; any other non-array value fails the
    // parse.
    if (v.is_null())
        return none;
    if (!v.is_array())
        throw std::invalid_argument(std::string("\"") + key + "\" is not an array");
    return v;
}

std::string dotted(uint32_t hostOrder)
{
    // inet_ntop reads network byte order, so 0x0A000001 must be swapped first to print as
    // 10.0.0.1.
    in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

IpConfig::IpConfig() : d(std::make_shared<details>()) {}

// The details must exist before the assignment runs, because operator= locks this object's mutex
// as well.
IpConfig::IpConfig(const IpConfig &other) : d(std::make_shared<details>())
{
    *this = other;
}

IpConfig &IpConfig::operator=(const IpConfig &other)
{
    // Without this test, self-assignment would lock the same mutex twice.
    if (this == &other)
        return *this;
    // Taking both locks together avoids a deadlock when two threads run a = b and b = a at once.
    std::scoped_lock lock(d->mutex, other.d->mutex);
    d->ranges = other.d->ranges;
    m_clientAddress = other.m_clientAddress;
    m_serverAddress = other.m_serverAddress;
    m_mask = other.m_mask;
    m_dnsServers = other.m_dnsServers;
    m_tunnelNets = other.m_tunnelNets;
    m_trustNets = other.m_trustNets;
    m_onlyProtectNet = other.m_onlyProtectNet;
    m_allowedDomains = other.m_allowedDomains;
    m_otherServers = other.m_otherServers;
    return *this;
}

IpConfig::~IpConfig() = default;

// Takes no lock, which lets the parse call it while holding the mutex.
bool IpConfig::validateDns(const std::string &&dns)
{
    return dns.find("0.0.0.0") == std::string::npos;
}

bool IpConfig::fromJsonString(const std::string &text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    m_dnsServers.clear();
    m_tunnelNets.clear();
    m_trustNets.clear();
    d->ranges.clear();
    try {
        const json root = json::parse(text);

        m_mask = toInt32(field(root, "mask"), "mask");
        m_clientAddress = field(root, "clientAddress").get<std::string>();
        m_serverAddress = field(root, "serverAddress").get<std::string>();
        // All three keys must be present as strings; a missing one reads as null and ends the
        // parse.
        for (const char *key : {"primaryDns", "secondaryDns", "thirdDns"}) {
            std::string dns = field(root, key).get<std::string>();
            if (validateDns(std::string(dns)))
                m_dnsServers.push_back(std::move(dns));
        }
        // Stored before the routes are read, so if a later route fails, the new policy applies
        // with only the ranges gathered so far.
        m_onlyProtectNet = field(root, "blockUnprotectedConnections").get<bool>();

        for (const json &r : optionalArray(root, "routes")) {
            Route route;
            route.ip = field(r, "ip").get<std::string>();
            route.mask = toInt32(field(r, "mask"), "mask");
            // A prefix longer than 32 bits or negative names no network:
            // neither the tunnel nor the packet check could use it.
            if (route.mask < 0 || route.mask > 32) {
                logger()->error("IpConfig::fromJsonString skip route {}/{}: prefix outside 0-32", route.ip,
                                route.mask);
                continue;
            }
            in_addr a{};
            if (inet_pton(AF_INET, route.ip.c_str(), &a) != 1)
                a.s_addr = 0;
            const uint32_t addr = ntohl(a.s_addr);
            const uint32_t netmask = route.mask == 0 ? 0 : 0xFFFFFFFFu << (32 - route.mask);
            d->ranges.emplace_back(addr & netmask, addr | ~netmask);
            m_tunnelNets.push_back(std::move(route));
        }

        // These are only stored: they add no range, so they have no effect on the packet check.
        for (const json &t : optionalArray(root, "trustedNetworks")) {
            Route route;
            route.mask = toInt32(field(t, "mask"), "mask");
            route.ip = field(t, "ip").get<std::string>();
            m_trustNets.push_back(std::move(route));
        }

        // Without this key the earlier list stays. The vector is built in full before the
        // assignment, so a wrong element type also leaves the old list.
        if (root.is_object() && root.contains("other_servers"))
            m_otherServers = root["other_servers"].get<std::vector<std::string>>();
    } catch (const std::exception &e) {
        logger()->error("IpConfig::fromJsonString {}", e.what());
        return false;
    }
    return true;
}

bool IpConfig::validateIpPacket(const char *data, size_t len)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    uint32_t destination = 0;
    if (!isIpPacketValidPlatform(data, len, &destination)) {
        logger()->error("IpConfig::isIpPacketValid error");
        return false;
    }
    if (!m_onlyProtectNet)
        return true;
    // Both ends count, so a /32 route matches its single address. Overlapping routes do no harm,
    // and with no routes every packet that gets here is dropped.
    for (const auto &[low, high] : d->ranges)
        if (low <= destination && destination <= high)
            return true;
    logger()->error("IpConfig::isIpPacketValid drop {} ", dotted(destination));
    return false;
}

// The lock is released on return and does not cover the caller's use of the reference; the same
// holds for the other getters that return references.
const std::string &IpConfig::clientAddress() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_clientAddress;
}

const std::string &IpConfig::serverAddress() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_serverAddress;
}

const std::vector<std::string> &IpConfig::dnsServers() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_dnsServers;
}

const std::vector<Route> &IpConfig::tunnelNets() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_tunnelNets;
}

const std::vector<Route> &IpConfig::trustNets() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_trustNets;
}

// Gives -1 until a parse or an assignment stores a value.
int IpConfig::mask() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_mask;
}

bool IpConfig::onlyProtectNet() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_onlyProtectNet;
}

// The two lists below are also written by the parse (other_servers) and by
// the driver on the connector's thread while the host may read them: the
// lock keeps each copy whole.
std::vector<std::string> IpConfig::allowedDomains() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_allowedDomains;
}

std::vector<std::string> IpConfig::otherServers() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return m_otherServers;
}

void IpConfig::setAllowedDomains(const std::vector<std::string> &domains)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    m_allowedDomains = domains;
}

// Replaces the whole list; a later parse overwrites it only if its JSON carries other_servers.
void IpConfig::setOtherServers(const std::vector<std::string> &servers)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    m_otherServers = servers;
}

} // namespace v4proto
