// vrtd: the VPN service.
#include "ScheduledTasks.h"
#include "VpnConnectionControl.h"
#include "VpnService.h"
#include "VrtV3ProtoClient.h"
#include "VrtTunnel.h"
#include "VrtV4ProtoClient.h"

int main(int argc, char **argv)
{
    vrtd::ServiceParts parts;
    parts.makeConfigService = [] { return std::make_shared<vrtd::VpnConfigService>(); };
    // The connection control's factory makes the client of the account's
    // protocol version; a version without one ends the connect with the
    // client error.
    parts.makeConnectionControl = [] {
        vrtd::VpnConnectionControl::Options options;
        options.makeClient = [](int32_t version, const _Account &account, const ConnectionConfigStruct &entry,
                                std::shared_ptr<vrt::ProfileData> profile) -> std::shared_ptr<VrtVpnClient> {
            if (version == 3)
                return vrtd::VrtV3ProtoClient::create(account, entry, std::move(profile));
            // The newer protocol knows certificate (0) and login (1) accounts only.
            if (account.authType == 0 || account.authType == 1)
                return VrtV4ProtoClient::create(account, entry, std::move(profile));
            return nullptr;
        };
        return std::make_shared<vrtd::VpnConnectionControl>(std::move(options));
    };
    parts.removeTunnelLeftovers = [](int waitMs) { return vrtd::removeTunnelLeftovers(waitMs); };
    return vrtd::runVpnService(argc, argv, parts);
}
