/*
 * Host names become IPv4 entries in two stages: a lookup lists raw results, then resolveHosts
 * filters them and merges them across the names. The lookup is a parameter and systemLookup is its
 * getaddrinfo form; a replacement must return the same error codes, because they go to
 * gai_strerror. Addresses stay in network byte order throughout, also on the way into
 * dottedAddress.
 */
#include "TunnelNet.h"

#include "messages/catalogue.h"

#include <logger.h>

#include <arpa/inet.h>
#include <libintl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace vrtd {

int systemLookup(const std::string &name, std::vector<ResolvedAddress> &out)
{
    addrinfo *list = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, nullptr, &list);
    if (result != 0)
        return result;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        // Results of other families stay in the list with address 0; resolveHosts drops them.
        ResolvedAddress r{a->ai_family, 0};
        if (a->ai_family == AF_INET && a->ai_addr)
            r.ipv4 = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
        out.push_back(r);
    }
    freeaddrinfo(list);
    return 0;
}

std::vector<TunnelNet> resolveHosts(const std::vector<std::string> &names, int32_t prefix, const HostLookup &lookup)
{
    std::vector<TunnelNet> out;
    for (const std::string &name : names) {
        if (name.empty())
            continue;
        v4proto::logger()->debug("getaddrinfo {}", name);
        std::vector<ResolvedAddress> found;
        const int result = lookup(name, found);
        if (result != 0) {
            v4proto::logger()->error("{} : {}", dgettext(vrt::messages::kTextDomain, "Failed to resolve hostname"),
                                     gai_strerror(result));
            continue;
        }
        for (const ResolvedAddress &r : found) {
            if (r.family != AF_INET || r.ipv4 == 0)
                continue;
            // Without hints getaddrinfo can list an address once per socket type, and two names
            // may share one. Comparing addresses is enough, since every entry gets the same
            // prefix.
            if (std::none_of(out.begin(), out.end(), [&r](const TunnelNet &n) { return n.address == r.ipv4; }))
                out.push_back(TunnelNet{r.ipv4, prefix});
        }
    }
    return out;
}

std::string dottedAddress(uint32_t address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

} // namespace vrtd
