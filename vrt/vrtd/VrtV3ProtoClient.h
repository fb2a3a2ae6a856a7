// The service's VPN client of the older tunnel protocol: the library's
// connection parameters built from the entry, the account and the proxy
// settings; the certificates of the mutual authentication; the library's
// client (which runs transport, PPP and authentication on threads of its
// own and reports back through the three interfaces implemented here) and
// the client's own tun device.
//
// Lifetime: the library refuses to be destroyed while it is connecting or
// connected, and it holds this object by reference. `create` therefore
// hands out an owner whose release asks the library to disconnect, waits a
// bounded time, and parks the client when the library is still busy; a
// parked client is deleted once the library reports it idle.
#pragma once

#include "VrtTunnel.h"
#include "VrtVpnClient.h"

#include <v3proto.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrtd {

class VrtV3ProtoClient final : public VrtVpnClient,
                               public V3Proto::IStatusMonitor,
                               public V3Proto::ICredProvider,
                               public V3Proto::IDataMonitor,
                               public NetworkConfigErrorReceiver {
public:
    struct Options {
        // What the tun device asks of the machine.
        TunnelSystem tunnel;
        // The release waits up to `stopRounds` pauses of `stopPoll` for the
        // library to become idle (5 s).
        int stopRounds = 50;
        std::chrono::milliseconds stopPoll{100};
        // The trusted-boot module's tool; its "-t" tests that the module is
        // present. A tool that has not ended within `moduleToolWait` is
        // killed, and the module counts as absent.
        std::string moduleTool = "/usr/bin/tarnvik";
        std::chrono::milliseconds moduleToolWait{3000};
    };

    // Throws the int32 error code of a failed construction.
    static std::shared_ptr<VrtV3ProtoClient> create(const _Account &account, const ConnectionConfigStruct &entry,
                                                    std::shared_ptr<vrt::ProfileData> profile);
    static std::shared_ptr<VrtV3ProtoClient> create(const _Account &account, const ConnectionConfigStruct &entry,
                                                    std::shared_ptr<vrt::ProfileData> profile, Options options);
    ~VrtV3ProtoClient() override;

    void onTick() override {}
    int32_t connect() override;
    int32_t stop(const std::string &user) override;
    void updateParams(const _session_params &) override {}
    bool isActive() override;
    session_state state() override;

    // The library's status monitor.
    void onIdle() override;
    void onSocketCreated(int fd) override;
    void onReconnecting(V3Proto::Error error) override;
    void onConnecting(V3Proto::ConnectingStage stage) override;
    void onConnected(const V3Proto::IpConfig &config) override;
    void onDisconnected(V3Proto::Error error) override;
    void onNotify(V3Proto::Error error) override;
    // The library's data monitor: one IP packet from the server.
    void onData(const char *data, size_t length) override;
    // The library's credential provider.
    bool getValue(const std::string &key, V3Proto::Credentials *out) override;
    void erase() override;
    bool updateKeyContainer(const char *data, size_t length) override;
    bool acceptServerCertificate(const std::string &rootCert, const std::string &rootDigest,
                                 const std::vector<std::string> &chain, bool verified) override;

    // The tun device's error report, on its reader thread.
    void onTunnelError(int code, const std::string &text);
    // libquillan's configuration errors. They are reported on the thread of
    // the tunnel operation that failed, with the tunnel's and the receiver's
    // locks held: the tunnel is taken down and the connection ended on a
    // thread of the client's own.
    void onNetworkConfigError(const std::string &what, const std::string &text) override;
    void disconnectWithError(const std::string &text);
    bool askServerCertificate(const std::vector<std::string> &chain);

    // The protocol version of a user certificate's key algorithm (the
    // crypto facade's `alg`), or -1035 when it has none.
    static int32_t protoVersionOf(int alg);
    static V3Proto::ProxyAuth proxyAuthFromName(std::string name);
    static V3Proto::Transport transportFromName(std::string name);
    // The connection control's failure class of a library error.
    static int32_t failureClass(V3Proto::Error error);

    const V3Proto::ConnectionParams &connectionParams() const { return m_connectionParams; }
    const std::string &rootCertificate() const { return m_rootCert; }
    const std::string &crl() const { return m_crl; }
    bool stopping() const { return m_stopping.load(); }
    std::string disconnectDetail() const;
    VrtTunnel &tunnel() { return *m_tunnel; }

private:
    VrtV3ProtoClient(const _Account &account, const ConnectionConfigStruct &entry,
                     std::shared_ptr<vrt::ProfileData> profile, Options options);
    // What the last owner's release does: request the disconnect, wait,
    // then delete the client or park it until onIdle.
    static void release(VrtV3ProtoClient *client);

    int32_t setParams();
    int32_t prepareCertificates();
    V3Proto::Status libraryStatus() const;
    bool busy() const;
    bool modulePresent() const;
    void setDisconnectDetail(const std::string &text);

    const Options m_options;
    V3Proto::ConnectionParams m_connectionParams;
    std::shared_ptr<V3Proto::Client> m_client;
    std::shared_ptr<VrtTunnel> m_tunnel;
    std::string m_userCert;
    std::string m_rootCert;
    std::string m_crl;
    std::atomic<bool> m_stopping{false};
    // Set by a release that found the library busy: onIdle deletes then.
    std::atomic<bool> m_parked{false};
    mutable std::mutex m_detailMutex;
    std::string m_disconnectDetail;
    // The one thread that answers a configuration error; joined by the
    // destructor.
    std::mutex m_configErrorMutex;
    bool m_configErrorSeen = false;
    std::thread m_configErrorThread;
};

} // namespace vrtd
