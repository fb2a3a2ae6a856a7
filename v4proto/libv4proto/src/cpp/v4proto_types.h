// Records that the newer tunnel protocol client shares with its host and with
// the credential providers: the connection settings, the client's error
// values and the key material.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace v4proto {

// The settings of one connection, copied into the client at construction.
struct V4PROTO_API ConnectionParams {
    std::string serverIp;          // access server host name or address
    int32_t serverPort = 0;
    bool useProxy = false;         // reach the server through an HTTP proxy with CONNECT
    int32_t authType = 0;          // proxy authentication: 0 NoAuth, 1 BasicAuth, 2 NTLMAuth
    std::string proxyIp;
    int32_t proxyPort = -1;
    std::string proxyLogin;        // for NTLM, "DOMAIN\\user" or "user"
    std::string proxyPassword;     // plain text
    int32_t reconnectCount = 0;
    int32_t reconnectDelaySec = 0;
    bool persistentConnect = false;
    int32_t inactiveTimeoutSec = 0; // 0 or less: no inactivity check
    bool needCrl = false;

    // One "name value" line per field for the debug log; the password shows
    // only as its length.
    std::string toString() const;
};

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

// Key material the host hands to the client; the providers only read it.
struct CryptoBundle_t {
    V4SecContainer password;        // password of the key container
    std::vector<char> keyContainer; // stored key-container bytes (certificate mode)
    V4SecContainer seed;            // stored 40-byte generator seed (login mode)
};

} // namespace v4proto
