// PPP protocol numbers of the frames the older protocol carries.
#pragma once

#include <cstdint>

namespace PPP {

enum Proto : int {
    ProtoNone = 0x0000, // not set: a stream still holding it must not be used
    ProtoLcp = 0xC021,
    ProtoPap = 0xC023,
    ProtoEap = 0xC227,
    ProtoIpcp = 0x8021,
    ProtoIp = 0x0021
};

// The readers check the value, not its meaning: 0 passes too, and the PPP
// node ignores it.
inline bool isAcceptedProto(unsigned value)
{
    switch (value) {
    case ProtoNone:
    case ProtoLcp:
    case ProtoPap:
    case ProtoEap:
    case ProtoIpcp:
    case ProtoIp:
        return true;
    default:
        return false;
    }
}

} // namespace PPP
