/*
 * Folds one server's downloaded proxies and tunnels into a copy of the user's settings and returns
 * that copy. Each list is first turned into settings entries marked with the server's id, then
 * compared with the entries that server already has, and rewritten only when the two differ.
 * Proxies go first, because choosing tunnel ports and new ids reads the settings as the proxy step
 * left them. Entries of other servers stay, except where a downloaded one has the same host and
 * remote port.
 */
#include "Engine/ConfigMerger.h"

#include "HttpClient/Url.h"
#include "Utils/Log.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace engine {

namespace {

// Entry types in the user settings.
constexpr std::uint32_t kProxyResourceType = 1;
constexpr std::uint32_t kTunnelResourceType = 2;
constexpr std::uint16_t kFirstTunnelPort = 2000;
constexpr std::uint16_t kLastPort = 65535;

// Identity is host and remote port alone: a difference in local port, id or start page flag does
// not make two entries different.
bool sameEndpoint(const Resource &a, const Resource &b)
{
    return a.host == b.host && a.remotePort == b.remotePort;
}

// The largest id plus one; 1 for an empty list, and 1 when the sum wraps.
std::uint64_t idAfter(const std::vector<Resource> &list)
{
    if (list.empty())
        return 1;
    std::uint64_t largest = 0;
    for (const Resource &r : list)
        largest = std::max(largest, r.id);
    const std::uint64_t next = largest + 1;
    return next == 0 ? 1 : next;
}

// The id is not set here; updateResources gives the entry a new one or that of the entry it
// replaces.
Resource entryFor(std::uint32_t type, const std::string &name, std::uint16_t remotePort, std::uint16_t localPort,
                  std::uint64_t serverId)
{
    Resource r;
    r.type = type;
    r.name = r.host = r.hostForHandshake = stripScheme(name);
    r.remotePort = remotePort;
    r.localPort = localPort;
    r.tlsServerId = serverId;
    return r;
}

} // namespace

std::string stripScheme(const std::string &text)
{
    if (http::isHttpUrl(text))
        return text.substr(7);
    if (http::isHttpsUrl(text))
        return text.substr(8);
    return text;
}

ConfigMerger::ConfigMerger(const UserSettingsData &current, const ResourceConfig &downloaded, std::uint64_t serverId)
    : userData(current),
      downloadedProxies(downloaded.proxies),
      downloadedTunnels(downloaded.tunnels),
      proxiesText(downloaded.proxiesText),
      tunnelsText(downloaded.tunnelsText),
      serverId(serverId)
{
}

UserSettingsData ConfigMerger::merge()
{
    const std::vector<Resource> proxies = parseProxies();
    if (!isAlreadyDownloaded(userData.resources, proxies))
        updateResources(userData.resources, proxies);
    // After the proxies: the tunnels' ports avoid those the new proxies use.
    const std::vector<Resource> tunnels = parseTunnels();
    if (!isAlreadyDownloaded(userData.tunnels, tunnels))
        updateResources(userData.tunnels, tunnels);
    return userData;
}

std::vector<Resource> ConfigMerger::parseProxies()
{
    std::vector<Resource> out;
    out.reserve(downloadedProxies.size());
    for (const ProxyResource &p : downloadedProxies) {
        out.push_back(entryFor(kProxyResourceType, p.frontendname, p.localport, p.localport, serverId));
        out.back().isStartPage = p.with_startpage;
    }
    return out;
}

// Gives each tunnel the lowest free local port from 2000 up, in download order: with 2000 and 2001
// in use, the first two tunnels get 2002 and 2003. Ports of this server's present tunnels count as
// used too, so a changed list moves to other ports.
std::vector<Resource> ConfigMerger::parseTunnels()
{
    std::set<std::uint16_t> used;
    for (const Resource &r : userData.resources)
        used.insert(r.localPort);
    for (const Resource &r : userData.tunnels)
        used.insert(r.localPort);

    std::vector<Resource> out;
    std::uint16_t port = kFirstTunnelPort;
    for (const TunnelResource &t : downloadedTunnels) {
        while (used.count(port)) {
            // Tested before the increment, since a 16-bit port would wrap from 65535 to 0. The
            // tunnels already given a port are returned and the rest are left out.
            if (port == kLastPort) {
                VRTTLS_LOG(info, "No more free port numbers available to assign");
                return out;
            }
            ++port;
        }
        out.push_back(entryFor(kTunnelResourceType, t.name, t.serverport, port, serverId));
        used.insert(port);
        if (port == kLastPort) {
            VRTTLS_LOG(info, "No more free port numbers available to assign");
            return out;
        }
        ++port;
    }
    return out;
}

// Takes both lists by value, so filtering and sorting leave the settings and their order
// untouched.
bool ConfigMerger::isAlreadyDownloaded(std::vector<Resource> current, std::vector<Resource> downloaded)
{
    VRTTLS_LOG(debug, "Server id: %u)") % serverId;
    current.erase(std::remove_if(current.begin(), current.end(),
                                 [this](const Resource &r) { return r.tlsServerId != serverId; }),
                  current.end());
    // std::equal below reads as many downloaded entries as there are current ones, so the sizes
    // must match first.
    if (current.size() != downloaded.size()) {
        VRTTLS_LOG(debug, "Configuration changed");
        return false;
    }
    const auto byEndpoint = [](const Resource &a, const Resource &b) {
        return std::tie(a.host, a.remotePort) < std::tie(b.host, b.remotePort);
    };
    // Sorting both sides makes the order of the download irrelevant.
    std::sort(current.begin(), current.end(), byEndpoint);
    std::sort(downloaded.begin(), downloaded.end(), byEndpoint);
    const bool same = std::equal(current.begin(), current.end(), downloaded.begin(), sameEndpoint);
    VRTTLS_LOG(debug, "Configuration %s") % (same ? "not changed" : "changed");
    return same;
}

void ConfigMerger::updateResources(std::vector<Resource> &target, const std::vector<Resource> &downloaded)
{
    VRTTLS_LOG(debug, "Server id: %u)") % serverId;
    // Dropping this server's entries first is what removes resources it no longer offers; an empty
    // download leaves none of them.
    target.erase(std::remove_if(target.begin(), target.end(),
                                [this](const Resource &r) { return r.tlsServerId == serverId; }),
                 target.end());

    // Unique across resources and tunnels, whichever of them `target` is.
    std::uint64_t nextId = idAfter(userData.resources);
    if (!userData.tunnels.empty())
        nextId = std::max(nextId, idAfter(userData.tunnels));

    for (const Resource &d : downloaded) {
        // A match is either another server's entry, which this server takes over, or an endpoint
        // repeated in the download, where the later one wins.
        const auto found = std::find_if(target.begin(), target.end(),
                                         [&d](const Resource &e) { return sameEndpoint(e, d); });
        if (found != target.end()) {
            VRTTLS_LOG(debug, "Update resource %s:%u in config") % d.host % d.remotePort;
            const std::uint64_t id = found->id;
            const bool favourite = found->isFavourite;
            *found = d;
            // The id and the favourite mark survive the overwrite.
            found->id = id;
            found->isFavourite = favourite;
            found->tlsServerId = serverId;
            // Removes further entries for the same endpoint; erasing behind `found` keeps it
            // valid.
            target.erase(std::remove_if(found + 1, target.end(), [&d](const Resource &e) { return sameEndpoint(e, d); }),
                         target.end());
        } else {
            VRTTLS_LOG(debug, "Add resource %s:%u to config") % d.host % d.remotePort;
            target.push_back(d);
            target.back().id = nextId++;
        }
    }
}

} // namespace engine
