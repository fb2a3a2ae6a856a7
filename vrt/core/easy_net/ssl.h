// Blocking TCP connections, plain or TLS through OpenSSL, for the HTTP
// client. TLS always verifies the server: the system's trust store plus the
// product's CA folder, and the certificate must name the host asked for.
#pragma once

#include "vrtcore_export.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct addrinfo;
struct sockaddr;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace easy_net::ssl {

// The folder of CA certificates (PEM, one or more per file) trusted besides
// the system's store: a private CA is trusted by placing it there.
inline constexpr char kDefaultCaFolder[] = "/etc/vrt/cert/ca";
// Send and receive time-out of every connection.
inline constexpr unsigned kDefaultTimeoutMs = 9000;
// How often a wait asks whether its owner wants it stopped.
inline constexpr unsigned kStopCheckMs = 100;

// Prepares OpenSSL once per process; any thread may call it.
VRTCORE_API void initialize();

// A TLS failure: the message, then OpenSSL's queued errors (": " before the
// first, "; " between them); reading empties the queue.
class VRTCORE_API Error : public std::exception {
public:
    explicit Error(const std::string &message);
    const char *what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

struct Bounds;

class VRTCORE_API Address {
public:
    // Raises std::runtime_error "Failed to resolve hostname <host>: <reason>".
    Address(const std::string &host, const std::string &service);
    Address(const std::string &host, unsigned short port);
    // The same within an exchange's bounds: a resolver that does not answer
    // is left at the deadline ("Response not received in time") or when the
    // owner asks to stop ("The exchange was stopped"), asked at least every
    // kStopCheckMs. While 16 look-ups so left still wait for the resolver,
    // the next fails at once.
    Address(const std::string &host, unsigned short port, const Bounds &bounds);
    ~Address();
    Address(const Address &) = delete;
    Address &operator=(const Address &) = delete;

    int getFamily() const;
    const sockaddr *getNative() const;
    unsigned getLength() const;
    unsigned short getPort() const;
    std::string getHostname() const;

private:
    addrinfo *list = nullptr;
};

struct VRTCORE_API TlsOptions {
    // Sent as the server name and checked against the certificate; the
    // resolver's canonical name when empty.
    std::string serverName;
    std::string caFolder = kDefaultCaFolder;
};

// What ends the waits of the connect and the TLS handshake besides a
// silence of the connection's time-out: the exchange's deadline (a peer
// that drips its handshake meets it; raises "Response not received in
// time") and the owner's request to stop, asked at least every
// kStopCheckMs (raises "The exchange was stopped").
struct VRTCORE_API Bounds {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::function<bool()> stop;
};

class VRTCORE_API Connection {
public:
    enum Mode { Auto = 0, Plain = 1, Secure = 2 };

    // Auto: TLS for the ports 22 and 443, plain otherwise.
    Connection(const Address &address, Mode mode, const TlsOptions &tls = {}, unsigned timeoutMs = kDefaultTimeoutMs,
               Bounds bounds = {});
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&) = delete;
    Connection(const Connection &) = delete;
    ~Connection();

    void establish(const Address &address, unsigned timeoutMs = kDefaultTimeoutMs);
    void setTimeout(unsigned int ms);
    void secure(const TlsOptions &tls);
    bool isSecure() const { return session != nullptr; }

    unsigned int transmitSome(const char *data, unsigned int n) const;
    void transmit(const std::string &text) const;
    // One read of up to the buffer's capacity; size 0 when the peer closed
    // the connection, the read timed out or TLS had nothing ready. True
    // when the read ended by its time-out (or TLS had nothing ready), false
    // when it read bytes or the peer closed.
    bool receive(std::vector<char> &buffer) const;
    void shutdown();

private:
    // Waits until the socket is ready for `events`: false after `silenceMs`
    // without; raises past the bounds.
    bool await(short events, unsigned silenceMs) const;
    void setBlocking(bool blocking) const;

    int socketFd = -1;
    SSL_CTX *context = nullptr;
    SSL *session = nullptr;
    unsigned silenceMs = kDefaultTimeoutMs;
    Bounds bounds;
};

} // namespace easy_net::ssl
