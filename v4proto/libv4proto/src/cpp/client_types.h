// Records of the newer tunnel protocol client that its host reads: the names
// of the error values, the session stages and the traffic counters.
#pragma once

#include "v4proto_export.h"
#include "v4proto_types.h"

#include <cstdint>

namespace v4proto {

// Name of an error value for the logs ("NoError" ... "Unknow"); a value
// outside the enumeration is a programming error.
V4PROTO_API const char *errToStr(Errors e);

// Stage of a session; the connection state machine moves it.
enum ConnectingStage : int32_t {
    Initial = 0,
    Connecting = 1,
    VerifyServer = 2,
    WebsocketConnected = 3,
    ConfiguringNetwork = 4,
    VpnConnectionUp = 5,
    Disconnecting = 6,
    Reconnecting = 7,
    Idle = 8
};

// Traffic counters of a session, from the client's construction on.
struct SessionStat {
    uint64_t sentPackets = 0;
    uint64_t receivedPackets = 0;
    uint64_t droppedPackets = 0;
    uint64_t sentBytes = 0;
    uint64_t receivedBytes = 0;
    uint64_t droppedBytes = 0;
};

} // namespace v4proto
