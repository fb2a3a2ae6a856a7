// The record a service sends with REPLY_STATE_TYPE: the state of one
// connection as the GUI and the console tools show it.
#pragma once

#include <cstdint>

// Packed, little-endian, 376 bytes on the wire.
#pragma pack(push, 1)
struct session_state {
    char serverAddress[128];
    char accountName[65];
    uint32_t reserved1;
    uint64_t bytesReceived;
    uint64_t bytesSent;
    uint64_t packetsReceived;
    uint64_t packetsSent;
    int32_t status; // 0 disconnected, 1 connecting, 2 connected, 3 disconnecting, 4 reconnecting, -1 unknown
    uint8_t stopping;
    uint64_t reserved2;
    char ownerName[65];
    char reserved3[65];
    int32_t quality;
};
#pragma pack(pop)
static_assert(sizeof(session_state) == 376, "the state record is 376 bytes on the wire");
