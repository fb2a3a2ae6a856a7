// Records that the newer tunnel protocol client shares with its host and with
// the credential providers: the client's error values, session stages and
// traffic counters, and the key material.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <cstdint>
#include <vector>

namespace v4proto {

// Why a session ended or is reconnecting.
enum Errors : int {
    NoError = 0,
    ServerUnreach = 1,
    PortUnreach = 2,
    ServerTimeout = 3,
    LoginFail = 4,
    VerifyServerCertChain = 5,
    CheckValidationValue = 6,
    RootCertNotFound = 7,
    ClientCertExpired = 8,
    DecryptFail = 9,
    UpdateSeedFail = 10,
    IpNegotiationFail = 11,
    TlsNegotiationFail = 12,
    DisconnectedByServer = 13,
    ServerNotResponding = 14,
    InactivityTimeout = 15,
    InternalNonfatalError = 16,
    InternalFatalError = 17,
    CrlOrRootFileParseFail = 18,
    UserCertificateRevoke = 19,
    RootCertificateRevoke = 20,
    ServerCertificateRevoke = 21,
    LoginFailOnProxy = 22,
    TimeOutOnProxy = 23,
    RandomBroken = 24,
    Unknow = 25
};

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

// Key material the host hands to the client; the providers only read it.
struct CryptoBundle_t {
    V4SecContainer password;        // password of the key container
    std::vector<char> keyContainer; // stored key-container bytes (certificate mode)
    V4SecContainer seed;            // stored 40-byte generator seed (login mode)
};

} // namespace v4proto
