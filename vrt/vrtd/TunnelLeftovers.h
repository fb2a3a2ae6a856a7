// What a tunnel leaves on the machine when its process ends without taking
// it down (killed, or a stop that overran its time): the blocking of the
// networks outside the tunnel, the iptables hook of the redirection chain
// and the resolver file with the tunnel's DNS servers.
#pragma once

namespace vrtd {

struct TunnelLeftovers {
    bool blocking = false; // the blocking table was found and removed
    bool resolver = false; // the kept resolver file was found and put back
    bool routes = false;   // the server's exemption routes were found and removed
    int hooks = 0;         // hooks found and removed
    bool failed = false;   // something found could not be undone
    bool any() const { return blocking || resolver || routes || hooks > 0; }
};

} // namespace vrtd
