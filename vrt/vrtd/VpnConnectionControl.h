// The service's connection control: the VPN clients with their channel
// numbers, bound to the one logged-in user of the workstation; the connect
// with its profile load and the questions it asks the user; and the
// supervision that the main loop drives once a second (removal of ended
// clients, the user-password retry and the failover to the next server).
#pragma once

#include "ConnectionControl.h"
#include "ProfileData.h"
#include "VrtVpnClient.h"

#include "config/account.h"
#include "secrets/sec_container.h"
#include "storage/edo.h"

#include <paths.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class SystemUserInfo;

namespace vrtd {

struct ConnectRequest;

class VpnConnectionControl : public ConnectionControl {
public:
    // Makes the client of one connection entry for a protocol version (3
    // the older protocol, else the newer); may throw an int32 error code or
    // a standard exception, or give nothing.
    using ClientFactory = std::function<std::shared_ptr<VrtVpnClient>(
        int32_t version, const _Account &account, const ConnectionConfigStruct &entry,
        std::shared_ptr<vrt::ProfileData> profile)>;
    using ProfileInit = std::function<int(vrt::ProfileData &profile, const _Account &account,
                                          const std::string &password, const std::string &pin, bool storePassword,
                                          bool storePin)>;

    struct Options {
        // No maker: no client can be made (-1035).
        ClientFactory makeClient;
        // Empty: ProfileData::init.
        ProfileInit initProfile;
        // The logged-in users; false when they could not be read. Empty:
        // the session records of `utmpPath` with the account database.
        std::function<bool(std::set<std::string> &users)> loggedUsers;
        std::string utmpPath = _PATH_UTMP;
        // Where the users' key folders lie (empty: their home folders).
        std::string keyBase;
        // Empty: CryptoLoader::reinit.
        std::function<void()> reinitCrypto;
        // The storage library's PIN callback (entry 9 of its table). Empty:
        // through the loaded library's function table.
        std::function<void(edo_GetPINCode_F callback, unsigned long userWord)> installPinCallback;
        // A storage device's name by its identifier; false when not found.
        std::function<bool(const std::string &deviceId, std::string &name)> deviceName;
        // Logs out of a storage device by its identifier.
        std::function<bool(const std::string &deviceId)> logoutDevice;

        // A supervision step ends with this pause (1 s).
        std::chrono::milliseconds tickPause{1000};
        // A prompt looks for the answer this often (1 s), this many times.
        std::chrono::milliseconds answerPoll{1000};
        int answerRounds = 55;
        // Waiting for another user's connection to go: one poll every
        // 100 ms, up to 150 while it is disconnected or disconnecting and
        // up to 30 in its other states.
        std::chrono::milliseconds disconnectPoll{100};
        int idlePolls = 150;
        int busyPolls = 30;
    };

    static constexpr int kChannels = 16;
    static constexpr int kPasswordAttempts = 5;
    static constexpr int32_t kLoginRefused = 5;

    VpnConnectionControl();
    explicit VpnConnectionControl(Options options);
    ~VpnConnectionControl() override;

    // ConnectionControl
    void Tick() override;
    int OnCmdConnect(const UserInterface::Message &frame) override;
    void clearStop() override;
    bool waitingForAnswer() const override;
    int SendStatistics(const _session_params *params, const std::string &user) override;
    void UpdateParams(const _session_params *params, const std::string &user) override;
    void Disconnect(const _session_params &params, const _user_params &user) override;
    void requestStop() override;
    std::string connectionOwner() const override;
    void SetServerAnswer(const UserInterface::Message &request, bool accepted) override;
    void setNewEntropyAnswer(bool accepted) override;
    void setNewPasswdAnswer(bool accepted, const VrtSecContainer &password, bool store) override;
    void setNewPinAnswer(bool accepted, const VrtSecContainer &pin, bool store) override;

    // What a connection is made with: the account with its servers, the
    // entry of them in use, the profile loaded for it and the PIN its key's
    // storage is given. A connect request works on one of its own; the
    // connection keeps the one its client was made with, and its reconnect
    // and failover go on from that one, whatever another request did since.
    struct Attempt {
        _Account account;
        // Index into account.connections; past the end when none.
        size_t current = 0;
        std::shared_ptr<vrt::ProfileData> profile;
        std::shared_ptr<VrtPasswd> storagePin;
        // Made by a connect request: the supervision's counts of the
        // connection start again with its client.
        bool fresh = false;
    };

    // The connect itself, once the account is read.
    int createConnections(const _Account &account, const std::string &password, const std::string &pin,
                          bool storePassword, bool storePin, int32_t connectionIndex);
    // Makes the client of `attempt`'s current entry; once it connects, the
    // attempt is the connection's.
    int CreateConnection(Attempt &attempt);
    // With `lock` on the client list, held again on return: 0 when the
    // list is free for `user`'s client, 1 when `user`'s connection is up.
    int WaitPreviousDisconnection(std::unique_lock<std::mutex> &lock, const std::string &user);
    void CheckLoggedUsers();
    static void ApplyConnectionParams(Attempt &attempt);
    bool RemoveFailedClient();
    bool Reconnect();

    // The account a connect, server-answer or cancel frame names from its
    // user's configuration; an empty account for another code, a request
    // that does not parse, a user the account database lacks or an account
    // the configuration lacks (then `result` is -1004; -22 for a bad request).
    _Account makeConnectAccount(const UserInterface::Message &frame, int *result = nullptr) const;
    _Account accountOf(const ConnectRequest &request, int &result) const;

    // For tests and the supervision's callers.
    size_t clientCount() const;
    std::array<bool, kChannels> channels() const;
    void setChannelBusy(int channel, bool busy);
    // Lists a client made elsewhere on `channel`, as a connect would.
    void adoptClient(std::shared_ptr<VrtVpnClient> client, int channel);
    bool stopped() const { return m_stop.load(); }
    // The connection's: its client's account and profile.
    _Account account() const;
    std::shared_ptr<vrt::ProfileData> profile() const;

private:
    static int StoragePinCallback(unsigned long userWord, const char *deviceName, char *pin, unsigned int *length);
    void installPinCallback(edo_GetPINCode_F callback, unsigned long userWord);
    void removePinCallback();
    bool refreshUsers(std::set<std::string> &users);
    // Replaces the attempt's profile with a fresh one initialised as given,
    // its key's storage given the attempt's PIN.
    int loadProfile(Attempt &attempt, const std::string &password, const std::string &pin);
    int recover(Attempt &attempt, int error, const std::string &password, const std::string &pin);
    // The connection's attempt, as its client was made (under the list lock).
    Attempt connectionAttempt() const;

    int WaitForUserAnswer();
    bool TakePasswordAnswer(std::string &out);
    bool TakePinAnswer(std::string &out);
    bool AskStoragePin(const std::string &device, std::string &pin);
    bool AskKeyPasswordUpdate(const std::string &accountName, std::string &password);
    bool AskEntropyUpdate(const std::string &accountName);
    bool ReportIncorrectKeyPassword(const std::string &accountName, int remaining, std::string &password);
    bool ReportIncorrectUserPassword(const std::string &accountName, int remaining, std::string &password);
    void pause(std::chrono::milliseconds period) const;
    // Under the client-list lock, after the list or the account changed.
    void updateOwner();

    Options m_options;

    // Lock order: user check, then client list, then connected user; the
    // logged-users and answer locks are taken alone. The client-list lock
    // also guards the connection's account, profile, current entry and PIN,
    // the running request's user and the pending reconnect, so that the
    // supervision never sees a half-replaced account; the PIN-answer lock
    // also guards the storage PIN.
    std::mutex m_userCheckLock;
    mutable std::mutex m_listLock;
    mutable std::mutex m_connectedUserLock;
    std::mutex m_loggedUsersLock;
    std::mutex m_passwdAnswerLock;
    std::mutex m_pinAnswerLock;
    // Guards m_owner alone and is never held while anything is called: the
    // notices ask for the owner from under the other locks.
    mutable std::mutex m_ownerLock;
    std::string m_owner;

    // The connection's (see Attempt): written only when a client is made.
    _Account m_account;
    std::shared_ptr<vrt::ProfileData> m_profile;
    std::shared_ptr<VrtPasswd> m_connectionPin;
    std::list<std::shared_ptr<VrtVpnClient>> m_vclist;
    std::array<bool, kChannels> m_channels{};
    std::unique_ptr<SystemUserInfo> m_loggedUsers;
    std::string m_connectedUser;
    // Index into m_account.connections; past the end when none.
    size_t m_currentConnection = 0;
    // The user of the connect request that runs; empty when none runs.
    std::string m_requestUser;
    // A failed client was removed and its reconnect or failover is still
    // to come: its slot is not another account's meanwhile.
    bool m_reconnectPending = false;
    // The last removed client was followed by a connect of its own account,
    // which takes its place.
    bool m_lastClientSuperseded = false;

    std::atomic<int32_t> m_answer{-1};
    std::unique_ptr<VrtPasswd> m_passwdAnswer;
    std::unique_ptr<VrtPasswd> m_pinAnswer;
    // The PIN the storage library is given for the profile load that runs.
    std::shared_ptr<VrtPasswd> m_storagePin;
    std::atomic<bool> m_stop{false};
    // Set once when the service stops: m_stop then stays set.
    std::atomic<bool> m_serviceStopping{false};
    bool m_pinCallbackInstalled = false;
    std::atomic<bool> m_storePassword{false};
    std::atomic<bool> m_storePin{false};
    std::atomic<int> m_passwordAttempts{0};
    std::atomic<int32_t> m_lastClientError{0};
    std::atomic<bool> m_lastClientConnected{false};
    // The connection's owner or root disconnected it since its client was
    // made: its reconnect and failover start nothing.
    std::atomic<bool> m_connectionStopped{false};
    // Whether the last removed client was stopped by a disconnect.
    std::atomic<bool> m_lastClientStopped{false};
    // Connect requests in progress (createConnections). One of the removed
    // client's own account waits for it to leave and then makes its own
    // connection, so that removal starts nothing of the supervision's; one
    // of another account's changes nothing of it.
    std::atomic<int> m_connecting{0};
};

} // namespace vrtd
