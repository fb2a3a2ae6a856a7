// An in-process stand-in for the access server of the newer tunnel protocol,
// for the tests of the connector, the session driver and the VPN daemon, and
// for the benchmarks.
//
// It listens on 127.0.0.1 (or another loopback address) at an ephemeral port
// and, for each connection: TLS 1.2 with the given GOST certificate (and, when asked, a client
// certificate issued by a given CA); reads the upgrade request up to its
// blank line; answers it as scripted (101, 400, 403 or 503 with
// "Other-Servers"); after a 101, sends the configured JSON as the first text
// frame, then echoes every binary frame and answers every ping with a pong
// carrying the same payload. Frames are those of the tunnel protocol: never
// masked, lengths of 65536 and more in a 4-byte field.
//
// On demand it drops the TCP connection without a TLS close notification,
// sends a close notification, stalls (the TLS handshake, the upgrade answer,
// or everything once open) and sends frames of its own. It records the server
// name (SNI) each client asked for, the upgrade requests, the client
// certificate's subject and what it received.
//
// The process must have OpenSSL's GOST engine loaded (libv4proto's
// initialisation does it). The server runs on a thread of its own; its
// methods may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

class AccessServer {
public:
    enum class Answer { Upgrade101, BadRequest400, Forbidden403, Unavailable503 };
    enum class Stall {
        None,
        Tls,     // the TCP connection is accepted; the TLS handshake never answered
        Upgrade, // TLS completes; the upgrade request is read and never answered
    };
    enum OpCode : uint8_t { Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

    struct Options {
        std::string address = "127.0.0.1";  // where it listens, on an ephemeral port
        std::string certPem;                // the server's certificate, PEM
        std::string keyPem;                 // its private key, PEM
        std::vector<std::string> chainPems; // certificates sent after it, in order
        std::string clientCaPem;            // set: a client certificate issued by it is required
        // The answer of the n-th connection's upgrade is answers[n], the last
        // one repeated for later connections.
        std::vector<Answer> answers{Answer::Upgrade101};
        std::string otherServers = "alt1.example.test,alt2.example.test:4443"; // 503's header value
        std::string configJson; // after a 101, the first text frame; empty: none
        Stall stall = Stall::None;
        bool recordPayloads = true; // keep every binary payload (tests); off for benchmarks
        // An ICMP echo request inside a binary frame is answered with its
        // reply (as a host at the request's destination would) instead of
        // being echoed unchanged.
        bool answerIcmpEcho = false;
    };

    struct Stats {
        int connections = 0;           // TCP connections accepted
        int handshakes = 0;            // TLS handshakes completed
        std::vector<std::string> snis; // per completed handshake, "" when none was sent
        std::vector<std::string> upgradeRequests;
        std::string clientSubject;     // one-line subject of the last client certificate
        uint64_t binaryFrames = 0;
        uint64_t binaryBytes = 0;
        std::vector<std::vector<uint8_t>> binaryPayloads; // with recordPayloads
        std::vector<std::string> texts;
        int pings = 0, pongs = 0, closes = 0;
        std::vector<std::vector<uint8_t>> pongPayloads;
        int ended = 0; // connections the client ended or that failed
    };

    // Throws std::runtime_error when the certificate, key or port is refused.
    explicit AccessServer(Options options);
    ~AccessServer();
    AccessServer(const AccessServer &) = delete;
    AccessServer &operator=(const AccessServer &) = delete;

    uint16_t port() const;
    Stats stats() const;
    // Waits until `done` holds for the statistics or `timeout` passes.
    bool waitUntil(const std::function<bool(const Stats &)> &done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // These act on the newest connection.
    void sendFrame(OpCode op, const std::vector<uint8_t> &payload);
    // Raw bytes inside TLS (e.g. a malformed frame).
    void sendRaw(const std::vector<uint8_t> &bytes);
    // Ends TCP (FIN) without a TLS close notification.
    void drop();
    // Sends the TLS close notification, then closes.
    void closeNotify();
    // While stalled nothing more is read (no echo, no pongs).
    void setStalled(bool stalled);

private:
    struct details;
    std::shared_ptr<details> d;
};

} // namespace vrt::test
