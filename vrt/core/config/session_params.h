// The session parameters that begin every connection record and the
// client's parameter record. The block travels unchanged, byte for byte, in
// the client's messages: its layout is interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct _session_params {
    uint32_t extra = 0;               // carried along, never interpreted
    char serverAddress[128] = {};     // no terminator when 128 bytes long
    uint32_t localAddress = 0;        // IPv4, first octet most significant
    uint16_t serverPort = 4433;
    uint16_t localPort = 7500;
    uint32_t mtu = 1450;
    uint32_t logTraffic = 0;          // 0 or 1
    uint32_t connectTryCount = 5;     // below 99
    uint32_t connectTryInterval = 10;
    uint32_t reconnectOnLoss = 1;     // 0 or 1
    uint32_t disconnectOnTimeout = 0;
    uint32_t disableUnprotected = 0;
    uint32_t rasVersion = 4;          // 3 the older protocol, 4 the newer
};

static_assert(sizeof(_session_params) == 172, "the session block is 172 bytes on the wire");
static_assert(offsetof(_session_params, localAddress) == 132 && offsetof(_session_params, serverPort) == 136 &&
                  offsetof(_session_params, mtu) == 140 && offsetof(_session_params, rasVersion) == 168,
              "the session block's fields sit at their wire offsets");
