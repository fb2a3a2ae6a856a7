/*
 * Turns host names into IPv4 texts and tests texts for being addresses. A lookup goes to the
 * shared cache first, then to the uncached query, whose errors become a log line and an empty
 * list. The address tests are pure text scans that use neither cache nor resolver.
 */
#include "Utils/Resolver.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/Coro.h"
#include "Utils/Log.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <stdexcept>

namespace {

// Touched only by the coroutines of the one I/O thread: no lock.
std::map<std::string, std::vector<std::string>> &resolveCache()
{
    static std::map<std::string, std::vector<std::string>> cache;
    return cache;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::vector<std::string> resolve_hostname_uncached(const std::string &host)
{
    using boost::asio::ip::tcp;
    // An address needs no query. The resolver's "configured families only"
    // would even refuse it on a machine whose only IPv4 address is the
    // loopback one, and every connection to 127.0.0.1 would fail there.
    boost::system::error_code notAddress;
    const boost::asio::ip::address_v4 literal = boost::asio::ip::make_address_v4(host, notAddress);
    if (!notAddress)
        return {literal.to_string()};
    // The service "0" only fills the port of the endpoints; the loop below keeps their addresses
    // alone.
    tcp::resolver resolver(IoService::current());
    coro::AsioTask2<tcp::resolver::results_type> task;
    // tcp::v4(): AF_INET, SOCK_STREAM, IPPROTO_TCP.
    resolver.async_resolve(tcp::v4(), host, "0", tcp::resolver::address_configured, task.callback());
    task.doWait(resolver);
    std::vector<std::string> addresses;
    for (const tcp::resolver::results_type::value_type &entry : task.analyzeAndGetResult())
        addresses.push_back(entry.endpoint().address().to_string());
    if (addresses.empty())
        throw std::runtime_error("no address");
    return addresses;
}

std::vector<std::string> resolve_hostname(const std::string &host)
{
    std::map<std::string, std::vector<std::string>> &cache = resolveCache();
    const auto found = cache.find(host);
    if (found != cache.end())
        return found->second;
    try {
        // The coroutine may wait here while others fill or clear the cache, so `found` is not used
        // afterwards and emplace searches afresh.
        std::vector<std::string> addresses = resolve_hostname_uncached(host);
        // Another coroutine may have stored the name meanwhile: its list stays.
        cache.emplace(host, addresses);
        return addresses;
    } catch (const coro::CancelError &) {
        // The engine cancels its work as a whole; a resolution must not let
        // the cancelled coroutine carry on as if the name were unknown.
        throw;
    } catch (...) {
        VRTTLS_LOG(error, "Cannot resolve hostname \"%s\"") % host;
        return {};
    }
}

void clear_resolve_cache()
{
    resolveCache().clear();
}

bool is_ipv4_address(const std::string &text)
{
    if (text.empty())
        return false;
    int parts = 0;
    int value = 0;
    bool inPart = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (!inPart) {
                if (++parts > 4)
                    return false;
                value = 0;
                inPart = true;
            }
            // Checking after each digit keeps the number small: at most 255 * 10 + 9 = 2559 is
            // ever reached, so long digit runs cannot overflow.
            value = value * 10 + (c - '0');
            if (value > 255)
                return false;
        } else if (c == '.') {
            // Refuses a leading dot, two dots in a row and a dot after the fourth part.
            if (!inPart || parts >= 4)
                return false;
            inPart = false;
        } else {
            return false;
        }
    }
    return parts == 4;
}

bool is_ipv6_address(const std::string &text)
{
    constexpr int kBytes = 16;
    const char *p = text.c_str();
    if (*p == '\0')
        return false;
    // A leading colon must be a double one. `p` then rests on the second colon, so for "::1" the
    // loop meets a colon outside a group and records the gap at 0.
    if (*p == ':' && *++p != ':')
        return false;
    const char *group = p;
    // Bytes of the address accounted for so far: two for a hex group, four for a dotted tail.
    int filled = 0;
    int gap = -1; // where "::" stands
    bool inGroup = false;
    unsigned value = 0;
    while (const char c = *p++) {
        const int digit = hexValue(c);
        if (digit >= 0) {
            value = (value << 4) | static_cast<unsigned>(digit);
            if (value > 0xffff)
                return false;
            inGroup = true;
            continue;
        }
        if (c == ':') {
            // Remembers where the next group starts, because the first digits of a dotted tail are
            // read as hex before its dot shows up.
            group = p;
            if (!inGroup) {
                if (gap >= 0)
                    return false;
                gap = filled;
                continue;
            }
            // A single colon at the end is refused, whereas "1::" passes: another colon follows
            // the first one.
            if (*p == '\0' || filled + 2 > kBytes)
                return false;
            filled += 2;
            inGroup = false;
            value = 0;
            continue;
        }
        if (c == '.' && filled + 4 <= kBytes && is_ipv4_address(group)) {
            filled += 4;
            inGroup = false;
            break;
        }
        return false;
    }
    if (inGroup) {
        if (filled + 2 > kBytes)
            return false;
        filled += 2;
    }
    // The gap must stand for at least one group, so eight written groups plus "::" fail; without a
    // gap all 16 bytes must be written.
    if (gap >= 0)
        return filled < kBytes;
    return filled == kBytes;
}

bool is_ip_address(const std::string &text)
{
    return is_ipv4_address(text) || is_ipv6_address(text);
}
