// The base of the service's VPN clients (older and newer tunnel protocol):
// the parameter block built from the account and its connection entry, the
// profile data of the connect, the flags the connection control reads, and
// the services the protocol clients share: the user's consent to an access
// server, remembering typed passwords, the server list the access server
// announces, and the certificate checks.
#pragma once

#include "ProfileData.h"

#include "config/account.h"
#include "config/session_params.h"
#include "hui/session_state.h"
#include "keystorage/context.h"
#include "secrets/sec_container.h"
#include "settings/general_settings.h"
#include "settings/proxy_settings.h"

#include <auth/scontainer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto {
class x509Cert;
}
namespace UserInterface {
class CertProcessor;
}

// The client's parameters; the block is the context (the user) of the
// certificate stores the checks open.
struct VpnClientParams : Context {
    VpnClientParams(const _Account &account, const ConnectionConfigStruct &entry);

    int32_t channel = 0;
    int32_t protocolVersion = 4;
    int32_t authType = 0;
    std::string serverAddress;
    uint32_t serverPort = 0;
    uint32_t localPort = 0;
    std::string transport;
    std::string userLogin;
    std::string profileName;
    VrtPasswd password;
    int32_t connectTryCount = 0;
    int32_t connectTryInterval = 0;
    bool persistentConnection = false;
    int32_t inactivityTimeout = 0;
    GeneralSettingsData generalSettings;
    ProxySettingsData proxySettings;
};

struct ServerAddress {
    std::string host;
    int32_t tcpPort = 443;
    int32_t udpPort = 4433;
    int32_t tcp = 1;
};

enum CertKind : int { CertKindUser = 0, CertKindServer = 1, CertKindRoot = 2 };

class VrtVpnClient {
public:
    VrtVpnClient(const _Account &account, const ConnectionConfigStruct &entry,
                 std::shared_ptr<vrt::ProfileData> profile);
    virtual ~VrtVpnClient();
    VrtVpnClient(const VrtVpnClient &) = delete;
    VrtVpnClient &operator=(const VrtVpnClient &) = delete;

    // Once a second from the connection control's supervision.
    virtual void onTick() = 0;
    virtual int32_t connect() = 0;
    // `user` names the commanding user.
    virtual int32_t stop(const std::string &user) = 0;
    virtual void updateParams(const _session_params &request) = 0;
    virtual void sendState();
    virtual bool isActive() = 0;
    virtual int32_t getState(session_state &out);
    virtual int32_t quality();
    virtual session_state state() = 0;

    _session_params getSessionParams() const;
    // Asks the user to accept the access server: 2 accepted, 1 refused, 0
    // no answer in time. Blocks its caller for up to 40 rounds of
    // `answerPoll`.
    int32_t askServerAnswer(const std::string &question);
    // Written by the connection control when the user answers.
    void setServerAnswer(int32_t answer);
    int32_t savePasswords();
    void updateServerList(const std::vector<std::string> &servers);
    // The server texts come from the access server: a port that is not a
    // number from 1 to 65535 keeps its default.
    static ServerAddress parseServerAddress(const std::string &text);

    int32_t checkCertificate(const SecContainer &certificate, int kind);
    int32_t checkServerCertificate(const SecContainer &certificate);
    int32_t checkUserCertificate();
    int32_t verifyCertWithCrls(UserInterface::CertProcessor &processor, const SecContainer &certificate);
    int32_t verifyCertCrl(UserInterface::CertProcessor &processor, crypto::x509Cert &certificate);

    static constexpr int kAnswerRounds = 40;
    // The pause of one round of askServerAnswer (1 s).
    std::chrono::milliseconds answerPoll{1000};

    VpnClientParams m_params;
    std::shared_ptr<vrt::ProfileData> m_profile;
    std::atomic<bool> m_wasConnected{false};
    std::atomic<bool> m_ended{false};
    // Set by the connection control when a disconnect stopped the client:
    // it is on its way out, and its end starts nothing.
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_userActionsLocked{false};
    std::atomic<int32_t> m_serverAnswer{-1};
    std::atomic<int32_t> m_failureClass{0};
    std::atomic<int32_t> m_reconnectAttempts{0};
};
