// Folds what one access server delivered into a copy of the user's resource
// settings: when the set of (host, remote port) pairs of that server changed,
// its entries are replaced by the downloaded ones, new entries get ids above
// every id in use and tunnels get free local ports from 2000 up; the entries
// of other servers stay. Writes no file.
#pragma once

#include "EngineDataTypes/UpdateDataTypes.h"

#include "settings/user_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// The text without a leading "http://" or, failing that, "https://"
// (letter case counts); a path or trailing slash stays.
std::string stripScheme(const std::string &text);

class ConfigMerger {
public:
    ConfigMerger(const UserSettingsData &current, const ResourceConfig &downloaded, std::uint64_t serverId);

    // The merged copy; `updateUserInfo` comes back unchanged.
    UserSettingsData merge();

    std::vector<Resource> parseProxies();
    // Local ports are taken from 2000 up, skipping every port the resources
    // and tunnels already use; tunnels that find no port are left out.
    std::vector<Resource> parseTunnels();
    // True when `current` holds, for this server, the same (host, remote
    // port) pairs as `downloaded`, in any order.
    bool isAlreadyDownloaded(std::vector<Resource> current, std::vector<Resource> downloaded);
    void updateResources(std::vector<Resource> &target, const std::vector<Resource> &downloaded);

private:
    UserSettingsData userData;
    std::vector<ProxyResource> downloadedProxies;
    std::vector<TunnelResource> downloadedTunnels;
    std::string proxiesText;
    std::string tunnelsText;
    std::uint64_t serverId;
};

} // namespace engine
