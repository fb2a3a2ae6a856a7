// The newer tunnel protocol's client as its host (the VPN service) uses it:
// one object per connection. The host installs its callbacks, calls
// startConnect, and later disconnect; the client reaches the access server,
// receives the tunnel configuration, opens the host's tunnel through the
// host's TunnelFactory, carries IP packets both ways and reconnects on its
// own within the limits of its settings.
#pragma once

#include "client_types.h"
#include "v4proto_export.h"
#include "v4proto_types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class V4SecContainer;

namespace v4proto {

class IpConfig;

// The host's tun interface for one connect attempt.
class V4PROTO_API Tunnel {
public:
    // The client drops a tunnel when the next attempt replaces it.
    virtual ~Tunnel();
    // Allocates the interface.
    virtual bool open() = 0;
    // Configures the interface from the configuration and starts delivering
    // packets read from it through onData. The client passes an empty text.
    virtual bool up(const IpConfig &config, std::string options) = 0;
    // Undoes up and open; onData is not called after it returns. Called at
    // every end of a connection, whatever state the tunnel is in.
    virtual void down() = 0;
    // A descriptor the host handed to client::setTunFd.
    virtual void setFd(int fd) = 0;
    // One IP packet into the interface; negative on failure.
    virtual int write(const char *data, size_t length) = 0;
    // Keeps the connection to the server (or proxy) at `address` out of the
    // tunnel. The client does not look at the result.
    virtual bool protect(int fd, const std::string &address) = 0;
    virtual std::string getName() = 0;

    // The tunnel failed on its own.
    std::function<void(Errors, std::string)> onError;
    // Each packet read from the interface, on the tunnel's reader thread.
    std::function<void(const unsigned char *, size_t)> onData;
};

class V4PROTO_API TunnelFactory {
public:
    // A new tunnel for every connect attempt, reconnects included.
    virtual std::shared_ptr<Tunnel> create() = 0;
    virtual ~TunnelFactory();
};

class V4PROTO_API client {
public:
    using OnIpPacket = std::function<void(const std::vector<unsigned char> &)>;
    using OnSocketCreated = std::function<void(int, const std::string &)>;
    using OnIdle = std::function<void()>;
    using OnConnecting = std::function<void(ConnectingStage)>;
    using OnConnected = std::function<void(const IpConfig &)>;
    using OnVpnConnectionUp = std::function<void()>;
    using OnReconnecting = std::function<void(Errors)>;
    using OnDisconnected = std::function<void(Errors)>;
    using GetCryptoBundle = std::function<std::shared_ptr<CryptoBundle_t>()>;
    using GetSeedOnly = std::function<std::shared_ptr<CryptoBundle_t>()>;
    using OnNetworkAvailable = std::function<bool()>;
    using OnUpdateCryptoContainer = std::function<bool(const std::vector<char> &)>;
    using OnUpdateSeed = std::function<bool(const V4SecContainer &)>;
    using OnWipe = std::function<void()>;
    using OnServerVerify = std::function<bool(const std::vector<char> &)>;
    using OnServerVerified = std::function<bool(const std::vector<char> &)>;
    using OnServerUnavaible = std::function<void(std::vector<std::string>)>;
    using OnHeartbeat = std::function<void(unsigned long)>;
    using OnHeartbeatLost = std::function<void()>;
    using OnLog = std::function<void(const char *)>;

    // Certificate mode: TLS authenticates the client with its certificate.
    client(const ConnectionParams &params, const std::vector<char> &userCert, const std::vector<char> &rootCerts,
           const std::vector<char> &crls, std::shared_ptr<TunnelFactory> tunnelFactory);
    // Login mode: TLS authenticates the server only; the login and password
    // go in the upgrade request.
    client(const ConnectionParams &params, const std::vector<char> &rootCerts, const std::vector<char> &crls,
           const V4SecContainer &login, const V4SecContainer &password, std::shared_ptr<TunnelFactory> tunnelFactory);
    // With the last copy: waits for the session thread. The host ends the
    // session with disconnect and waits for onDisconnected first.
    ~client();

    // Starts the session thread and the first connect; once per client
    // (a second call returns false).
    bool startConnect();
    // Ends the session with NoError, on the session thread.
    bool disconnect();
    // Hands the descriptor to the current tunnel, on the session thread.
    bool setTunFd(int fd);
    // One IP packet to the server, on the caller's thread.
    void sendIpData(const std::vector<unsigned char> &packet);
    ConnectingStage getConnectingStage();
    void getSessionStat(SessionStat &stat);
    // The tunnel of the current connect; empty before the first.
    std::shared_ptr<Tunnel> getTunnel();
    int getBuildNumber();
    std::string getShaCommit();

    // All are set before startConnect.
    void setOnIpPacket(OnIpPacket f);
    void setOnSocketCreated(OnSocketCreated f);
    void setOnIdle(OnIdle f);
    void setOnConnecting(OnConnecting f);
    void setOnConnected(OnConnected f);
    void setOnVpnConnectionUp(OnVpnConnectionUp f);
    void setOnReconnecting(OnReconnecting f);
    void setOnDisconnected(OnDisconnected f);
    void setGetCryptoBundle(GetCryptoBundle f);
    void setGetSeedOnly(GetSeedOnly f);
    void setOnNetworkAvailable(OnNetworkAvailable f);
    void setOnUpdateCryptoContainer(OnUpdateCryptoContainer f);
    void setOnUpdateSeed(OnUpdateSeed f);
    void setOnWipe(OnWipe f);
    void setOnServerVerify(OnServerVerify f);
    void setOnServerVerified(OnServerVerified f);
    void setOnServerUnavaible(OnServerUnavaible f);
    void setOnHeartbeat(OnHeartbeat f);
    void setOnHeartbeatLost(OnHeartbeatLost f);
    // The library-wide log callback (every client's lines and the rest).
    void setOnLog(OnLog f);

    struct details;
    // A client over a driver built elsewhere (the white-box tests do).
    explicit client(std::shared_ptr<details> d);

private:
    std::shared_ptr<details> d;
};

} // namespace v4proto
