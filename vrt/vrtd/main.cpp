// vrtd: the VPN service.
#include "ScheduledTasks.h"
#include "VpnConnectionControl.h"
#include "VpnService.h"
#include "VrtV4ProtoClient.h"

int main(int argc, char **argv)
{
    vrtd::ServiceParts parts;
    parts.makeConfigService = [] { return std::make_shared<vrtd::VpnConfigService>(); };
    parts.makeConnectionControl = [] {
        vrtd::VpnConnectionControl::Options options;
        options.makeClient = [](int32_t version, const _Account &account, const ConnectionConfigStruct &entry,
                                std::shared_ptr<vrt::ProfileData> profile) -> std::shared_ptr<VrtVpnClient> {
            // The newer protocol knows certificate (0) and login (1) accounts only.
            if (version != 3 && (account.authType == 0 || account.authType == 1))
                return VrtV4ProtoClient::create(account, entry, std::move(profile));
            return nullptr;
        };
        return std::make_shared<vrtd::VpnConnectionControl>(std::move(options));
    };
    return vrtd::runVpnService(argc, argv, parts);
}
