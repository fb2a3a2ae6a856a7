// The enumerations and value types of the older protocol's client. The
// numbers are part of the interface: the daemon and the message catalogue
// translate them by value.
#pragma once

#include "proto_version.h"
#include "v3proto_export.h"

#include <cstdint>
#include <string>
#include <vector>

// Each list is expanded into its enumeration here and into its names by
// enumToString.
#define V3PROTO_STATUS_LIST(X)                                                                         \
    X(StatusIdle, 0)                                                                                   \
    X(StatusConnecting, 1)                                                                             \
    X(StatusConnected, 2)

#define V3PROTO_STAGE_LIST(X)                                                                          \
    X(InitialConnecting, 0)                                                                            \
    X(SearchingServer, 1)                                                                              \
    X(Authenticating, 2)                                                                               \
    X(VerifyingServer, 3)                                                                              \
    X(ConfiguringNetwork, 4)

#define V3PROTO_TRANSPORT_LIST(X)                                                                      \
    X(Udp, 0)                                                                                          \
    X(Tcp, 1)

#define V3PROTO_PROXY_AUTH_LIST(X)                                                                     \
    X(NoAuth, 0)                                                                                       \
    X(Basic, 1)                                                                                        \
    X(NTLM, 2)                                                                                         \
    X(Negotiate, 3)                                                                                    \
    X(Kerberos, 4)

// 12 is reserved and never produced.
#define V3PROTO_ERROR_LIST(X)                                                                          \
    X(ServerUnreach, 0)                                                                                \
    X(PortUnreach, 1)                                                                                  \
    X(ServerTimeout, 2)                                                                                \
    X(BindVpnFail, 3)                                                                                  \
    X(PppdFail, 4)                                                                                     \
    X(RouteNotSet, 5)                                                                                  \
    X(LoginFail, 6)                                                                                    \
    X(UserAccessDeniedByTime, 7)                                                                       \
    X(UserBlocked, 8)                                                                                  \
    X(InvalidServerCert, 9)                                                                            \
    X(UnknownClient, 10)                                                                               \
    X(ServerBlocked, 11)                                                                               \
    X(MultipleConnectionsNotAllowed, 13)                                                               \
    X(TooManyConnections, 14)                                                                          \
    X(TcpConnectionsNotAllowed, 15)                                                                    \
    X(VerifyServerCertChain, 16)                                                                       \
    X(CheckValidationValue, 17)                                                                        \
    X(RootCertNotFound, 18)                                                                            \
    X(ClientCertExpired, 19)                                                                           \
    X(ClientCertRevoked, 20)                                                                           \
    X(DecryptFail, 21)                                                                                 \
    X(MacFail, 22)                                                                                     \
    X(UpdateSeedFail, 23)                                                                              \
    X(IpNegotiationFail, 24)                                                                           \
    X(DisconnectedByServer, 25)                                                                        \
    X(ServerNotResponding, 26)                                                                         \
    X(InactivityTimeout, 27)                                                                           \
    X(InternalNonfatalError, 28)                                                                       \
    X(InternalFatalError, 29)                                                                          \
    X(CrlOrRootFileParseFail, 30)                                                                      \
    X(LoginFailOnProxy, 31)                                                                            \
    X(TimeOutOnProxy, 32)                                                                              \
    X(UnknownError, 33)

namespace V3Proto {

#define V3PROTO_ENUMERATOR(name, value) name = value,
enum Status : int { V3PROTO_STATUS_LIST(V3PROTO_ENUMERATOR) };
enum ConnectingStage : int { V3PROTO_STAGE_LIST(V3PROTO_ENUMERATOR) };
enum Transport : int { V3PROTO_TRANSPORT_LIST(V3PROTO_ENUMERATOR) };
enum ProxyAuth : int { V3PROTO_PROXY_AUTH_LIST(V3PROTO_ENUMERATOR) };
// Besides these, the PPP node reports 34 (the server requires a trusted boot
// module) and 35 (it does, but the requirement may be ignored); they have no
// name.
enum Error : int { V3PROTO_ERROR_LIST(V3PROTO_ENUMERATOR) };
#undef V3PROTO_ENUMERATOR

// The enumerator's name; "unknown status", "unknown stage", "unknown error",
// "unknown transport" or "unknown auth" for a value outside the enumeration.
template <typename Enum>
const char *enumToString(Enum value);
template <> V3PROTO_API const char *enumToString<Status>(Status value);
template <> V3PROTO_API const char *enumToString<ConnectingStage>(ConnectingStage value);
template <> V3PROTO_API const char *enumToString<Error>(Error value);
template <> V3PROTO_API const char *enumToString<Transport>(Transport value);
template <> V3PROTO_API const char *enumToString<ProxyAuth>(ProxyAuth value);

struct ProxyParams {
    std::string address;
    int port = 0;
    ProxyAuth auth = NoAuth;
    std::string login;
    std::string password;
};

// The settings of one connection; copied wherever the library keeps them.
struct ConnectionParams {
    std::string serverAddress; // host name or dotted IPv4, resolved at each attempt
    int localPort = 0;         // 0: no bind
    int serverPort = 0;
    Transport transport = Udp;
    bool useProxy = false; // then the transport must be Tcp
    ProxyParams proxyParams;
    std::string vpnServerName;
    bool alwaysOn = false;
    std::vector<std::string> dnsServers;
    ProtoVersion protoVersion = ProtoVersion0;
};

struct Route {
    std::string address; // dotted network address
    int prefix = 0;      // 0 to 32
};

// The network configuration of an established connection.
struct IpConfig {
    std::string clientAddress;
    std::string serverAddress;
    std::vector<std::string> dnsServers; // zero to two
    std::vector<Route> tunnelNets;       // routed into the tunnel
    std::vector<Route> trustNets;        // stay reachable outside it
    bool onlyProtectNet = false;         // only tunnelNets may enter the tunnel
};

struct SessionStat {
    uint64_t sentPackets = 0;
    uint64_t receivedPackets = 0;
    uint64_t droppedPackets = 0;
    uint64_t sentBytes = 0;
    uint64_t receivedBytes = 0;
    uint64_t droppedBytes = 0;
};

// A table the library carries for its callers; nothing here reads it.
struct PlatformSetup {
    static constexpr size_t entryCount = 512;
    void *entries[entryCount];
};

} // namespace V3Proto
