// The TLS service's neighbours on the local datagram sockets, for the tests
// that start the service in the daemons' sandbox: the VPN service answers
// the start-up's integrity request and the sessions' background ones, and
// the GUI names root as its user.
#pragma once

#include "datagram_peer.h"

namespace service_test {

inline constexpr char kGui[] = "/tmp/vrtguicmdm.soc";
inline constexpr char kVpn[] = "/tmp/vrtcmdm.soc";
inline constexpr char kSelf[] = "/tmp/vrttlscmdm.soc";

struct Peers {
    Peers() : vpn(kVpn), gui(kGui)
    {
        vpn.script(72, {{66, "0"}});
        vpn.script(73, {{74, "0"}});
        gui.script(34, {{35, "root"}});
    }
    vrt::test::DatagramPeer vpn;
    vrt::test::DatagramPeer gui;
};

} // namespace service_test
