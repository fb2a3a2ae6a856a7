// vrtd: the VPN service.
#include "VpnService.h"

int main(int argc, char **argv)
{
    // The connection control and the configuration service join the frame
    // as they are built; until then every command that needs the
    // connection control is answered with the system error.
    return vrtd::runVpnService(argc, argv, vrtd::ServiceParts{});
}
