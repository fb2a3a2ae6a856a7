// The service's VPN client of the newer tunnel protocol: a v4proto::client in
// certificate or login mode over the service's tun devices, its callbacks
// (progress and failures to the command socket's users, the access server's
// certificate check, the key material and its renewals), the link quality
// from the heartbeats, and the state record.
#pragma once

#include "VrtVpnClient.h"

#include <client.h>
#include <ip_config.h>
#include <v4proto_types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CertStorage;

// The latest heartbeat response times and the link quality they give.
class HeartbeatQuality {
public:
    static constexpr size_t kSamples = 10;

    // Limits in milliseconds: latency good below, poor from; jitter fair
    // from, poor from.
    int64_t goodLatency = 100;
    int64_t badLatency = 250;
    int64_t goodJitter = 30;
    int64_t badJitter = 50;

    // One response time in nanoseconds; -1 stands for a lost heartbeat.
    void add(int64_t sample);
    // 0 without samples, else 1 good, 2 fair, 3 poor.
    int32_t quality() const;

private:
    mutable std::mutex m_heartbeatMutex;
    std::deque<int64_t> m_heartbeats;
};

class VrtV4ProtoClient final : public VrtVpnClient {
public:
    // Throws the int32 error code of a failed construction.
    static std::shared_ptr<VrtV4ProtoClient> create(const _Account &account, const ConnectionConfigStruct &entry,
                                                    std::shared_ptr<vrt::ProfileData> profile);
    VrtV4ProtoClient(const _Account &account, const ConnectionConfigStruct &entry,
                     std::shared_ptr<vrt::ProfileData> profile);
    // Asks the library to end the connection and waits for it, at most
    // kDisconnectWaits pauses of kDisconnectPause.
    ~VrtV4ProtoClient() override;

    void onTick() override {}
    int32_t connect() override;
    int32_t stop(const std::string &user) override;
    void updateParams(const _session_params &) override {}
    bool isActive() override;
    int32_t quality() override;
    session_state state() override;

    // Proxy authentication by name: 1 basic, 2 NTLM, else 0 (any letter case).
    static int32_t authTypeFromName(const std::string &name);
    // The state record's status for a library stage. Once a stop was
    // accepted, a live stage shows as disconnecting: the library ends the
    // session on its own thread, and until it gets there a window polling
    // the record would otherwise see the session connected again.
    static int32_t statusOf(v4proto::ConnectingStage stage, bool established, bool stopping = false);
    // The failure class the connection control acts on, for a library error.
    static int32_t failureClassOf(v4proto::Errors error);

    void setParams();
    int32_t createV4ClientCert();
    int32_t createV4ClientLogin(int index);
    // What both modes do with the root: its checks, its CRL (the user's
    // certificate, when given, checked against it), then the library client
    // that `make` builds from both.
    int32_t makeClient(const SecContainer &root, const SecContainer *userCert,
                       const std::function<std::shared_ptr<v4proto::client>(const std::vector<char> &root,
                                                                            const std::vector<char> &crl)> &make);
    int32_t loadRootCertificate(CertStorage &store, int index, SecContainer &certificate);
    void setCallbacks();

    // Connection callbacks.
    void OnConnecting(v4proto::ConnectingStage stage);
    void OnConnected(const v4proto::IpConfig &config);
    void OnReconnecting(v4proto::Errors error);
    void OnDisconnected(v4proto::Errors error);
    void OnIdle();
    void onSocketCreated(int socket, const std::string &address);
    bool OnNetworkAvailable();
    void OnWipe();
    bool OnServerVerified(const std::vector<char> &certificate);
    bool askServerCertificate(const std::vector<char> &certificate);

    // Key material callbacks.
    int32_t extractSeed(const vrt::ProfileData &profile);
    std::shared_ptr<v4proto::CryptoBundle_t> GetCryptoBundle();
    std::shared_ptr<v4proto::CryptoBundle_t> GetSeedOnly();
    bool OnUpdateCryptoContainer(const std::vector<char> &container);
    bool OnUpdateSeed(const V4SecContainer &seed);

    // A login account's seed container holding `seed` (40 bytes), under
    // the built-in password with the built-in placeholder key; empty when
    // it cannot be made (the generator refuses the seed or a salt).
    static std::vector<char> makeSeedContainer(const V4SecContainer &seed);

    static constexpr int kDisconnectWaits = 30;
    static constexpr int kDisconnectPauseMs = 100;

    std::shared_ptr<v4proto::client> m_client;
    v4proto::ConnectionParams m_connectionParams;
    HeartbeatQuality m_heartbeats;
    std::mutex m_detailMutex; // m_disconnectDetail
    std::string m_disconnectDetail;
    // The root certificates handed to the library (DER or a PKCS#7 bundle):
    // the one self-signed certificate of a server chain that needs no
    // consent is one of them.
    std::vector<char> m_rootCerts;
    std::atomic<bool> m_stopRequested{false};
};
