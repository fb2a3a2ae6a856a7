// vrtd: the VPN service.
#include "ScheduledTasks.h"
#include "VpnConnectionControl.h"
#include "VpnService.h"

int main(int argc, char **argv)
{
    vrtd::ServiceParts parts;
    parts.makeConfigService = [] { return std::make_shared<vrtd::VpnConfigService>(); };
    // The protocol clients join the connection control's factory as they
    // are built; until then a connect ends with the client error.
    parts.makeConnectionControl = [] { return std::make_shared<vrtd::VpnConnectionControl>(); };
    return vrtd::runVpnService(argc, argv, parts);
}
