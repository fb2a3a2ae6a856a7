// The transport of the newer tunnel protocol: one connector makes one
// connection to the access server (TCP, an optional HTTP proxy, TLS, the
// upgrade) and carries its frames until it ends. It reports through the
// callback members, which the session driver sets before startConnect.
// A connector is not reused: the driver makes a new one for every attempt
// and calls doDisconnect before releasing it.
#pragma once

#include "connection/heartbeat.h"
#include "v4proto_export.h"
#include "v4proto_types.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class V4SecContainer;

namespace crypto {
class x509Cert;
class credProvider;
} // namespace crypto

namespace v4proto::connection {

// The connector's waits; tests shorten them.
struct V4PROTO_API ConnectorTimings {
    // Counted from the start of the TCP connect (resolution included); runs
    // until the configuration frame follows the upgrade's answer.
    std::chrono::milliseconds connectTimeout{30000};
    HbConfig heartbeat;
};

class V4PROTO_API connector {
public:
    // Certificate mode: two-sided TLS with the user's certificate.
    static std::shared_ptr<connector> createWssConnectror(const ConnectionParams &params,
                                                         const ConnectorTimings &timings = {});
    // Login mode: the server is authenticated by TLS, the user by the login
    // and password of the upgrade request.
    static std::shared_ptr<connector> createWssConnectror(const ConnectionParams &params, const V4SecContainer &login,
                                                         const V4SecContainer &password,
                                                         const ConnectorTimings &timings = {});

    explicit connector(const ConnectionParams &params);
    connector(const connector &) = delete;
    connector &operator=(const connector &) = delete;

    // Starts the io thread and returns 0; 17 (InternalFatalError) when it
    // was already started.
    virtual int startConnect(std::shared_ptr<crypto::credProvider> provider) = 0;
    // Closes (when not yet closed), stops the io thread and the send thread
    // and waits for both. Never called from a callback of this connector.
    virtual bool doDisconnect() = 0;
    // One IP packet, framed and queued; never waits for the network.
    virtual void sendBinary(const std::vector<uint8_t> &packet) = 0;
    virtual void sendBinary(const uint8_t *data, size_t length) = 0;
    // Not supported by the WebSocket connector.
    virtual void sendText(const std::string &text) = 0;
    // Starts the pings; once the IP configuration has been applied.
    virtual void startHeartbeat() = 0;
    virtual ~connector();

    // The payload of one binary frame (an IP packet), valid during the call.
    std::function<void(const uint8_t *data, size_t length)> onBinaryData;
    // A text frame: the IP configuration.
    std::function<void(const std::string &text)> onTextData;
    // The TCP connection is made; the numeric address reached (the proxy's
    // when a proxy is used).
    std::function<void(int socket, const std::string &address)> onSocketCreated;
    std::function<void(int socket)> onSocketConnected;
    // The TLS handshake succeeded and the upgrade request is written.
    std::function<void()> onConnected;
    // Once, when the connection is closed.
    std::function<void(v4proto::Errors)> onDisconnecting;
    // For each certificate of the server's chain during the handshake;
    // needApprove is true when TLS could not verify it by itself.
    std::function<bool(crypto::x509Cert &certificate, bool needApprove)> onStartVerifyServer;
    std::function<bool(crypto::x509Cert &certificate)> onFinishVerifyServer;
    // The upgrade was answered 503 with other servers.
    std::function<void(const std::vector<std::string> &servers)> onServerUnavaible;
    std::function<void()> onHeartbeatLost;
    std::function<void(long roundTripNs)> onHeartbeat;

protected:
    const ConnectionParams params;
};

} // namespace v4proto::connection
