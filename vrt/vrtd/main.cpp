// vrtd: the VPN service.
#include "ScheduledTasks.h"
#include "VpnService.h"

int main(int argc, char **argv)
{
    // The connection control joins the frame as it is built; until then
    // every command that needs it is answered with the system error.
    vrtd::ServiceParts parts;
    parts.makeConfigService = [] { return std::make_shared<vrtd::VpnConfigService>(); };
    return vrtd::runVpnService(argc, argv, parts);
}
