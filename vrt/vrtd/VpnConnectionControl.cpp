#include "VpnConnectionControl.h"

#include "Notifications.h"

#include "Daemon/system_user_info.h"
#include "hui/codes.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"

#include <libintl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace vrtd {

namespace {

constexpr int32_t kClientFailed = -1035;
constexpr int32_t kNoChannel = -1036;
constexpr int32_t kPreviousStayed = -1022;
constexpr int32_t kUsersUnknown = -1200;
constexpr int32_t kMultiLogin = -1201;
constexpr int32_t kOtherUser = -1202;

constexpr int32_t kDisconnected = 0;
constexpr int32_t kDisconnecting = 3;

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

std::string fieldText(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// An empty server name selects every client.
bool selects(const _session_params *params, const VrtVpnClient &client)
{
    if (!params || params->serverAddress[0] == '\0')
        return true;
    return fieldText(params->serverAddress, sizeof params->serverAddress) == client.m_params.serverAddress;
}

std::string ownerOf(const VrtVpnClient &client)
{
    return client.m_params.username;
}

// Root commands every connection; another user only their own.
bool commands(const std::string &user, const VrtVpnClient &client)
{
    return user == "root" || user == ownerOf(client);
}

// What a connect ends with when the service stops in the middle of it.
constexpr int32_t kTerminated = -3000;

// A client that is up or on its way up, neither stopped nor ending.
bool live(VrtVpnClient &client)
{
    if (client.m_stopped.load() || !client.isActive())
        return false;
    session_state state{};
    return client.getState(state) == 0 && state.status != kDisconnected && state.status != kDisconnecting;
}

} // namespace

VpnConnectionControl::VpnConnectionControl() : VpnConnectionControl(Options()) {}

VpnConnectionControl::VpnConnectionControl(Options options) : m_options(std::move(options))
{
    m_currentConnection = m_account.connections.size();
    if (!m_options.loggedUsers)
        m_loggedUsers = std::make_unique<SystemUserInfo>(m_options.utmpPath);
}

VpnConnectionControl::~VpnConnectionControl()
{
    removePinCallback();
    std::list<std::shared_ptr<VrtVpnClient>> clients;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        clients.swap(m_vclist);
    }
    clients.clear();
    if (m_passwdAnswer)
        m_passwdAnswer->wipe();
    if (m_pinAnswer)
        m_pinAnswer->wipe();
    if (m_storagePin)
        m_storagePin->wipe();
    if (m_connectionPin)
        m_connectionPin->wipe();
}

void VpnConnectionControl::pause(std::chrono::milliseconds period) const
{
    std::this_thread::sleep_for(period);
}

bool VpnConnectionControl::refreshUsers(std::set<std::string> &users)
{
    std::lock_guard<std::mutex> lock(m_loggedUsersLock);
    if (m_options.loggedUsers)
        return m_options.loggedUsers(users);
    if (!m_loggedUsers->RefreshLoggedInUsers())
        return false;
    users = m_loggedUsers->logged_users;
    return true;
}

size_t VpnConnectionControl::clientCount() const
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_vclist.size();
}

std::array<bool, VpnConnectionControl::kChannels> VpnConnectionControl::channels() const
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_channels;
}

void VpnConnectionControl::setChannelBusy(int channel, bool busy)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    if (channel >= 0 && channel < kChannels)
        m_channels[static_cast<size_t>(channel)] = busy;
}

void VpnConnectionControl::adoptClient(std::shared_ptr<VrtVpnClient> client, int channel)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    if (channel >= 0 && channel < kChannels)
        m_channels[static_cast<size_t>(channel)] = true;
    m_vclist.push_back(std::move(client));
    updateOwner();
}

_Account VpnConnectionControl::account() const
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_account;
}

std::shared_ptr<vrt::ProfileData> VpnConnectionControl::profile() const
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_profile;
}

VpnConnectionControl::Attempt VpnConnectionControl::connectionAttempt() const
{
    std::lock_guard<std::mutex> lock(m_listLock);
    Attempt attempt;
    attempt.account = m_account;
    attempt.current = m_currentConnection;
    attempt.profile = m_profile;
    attempt.storagePin = m_connectionPin;
    return attempt;
}

void VpnConnectionControl::clearStop()
{
    // A connect that comes while the service stops is stopped too.
    m_stop = m_serviceStopping.load();
}

void VpnConnectionControl::requestStop()
{
    m_serviceStopping = true;
    m_stop = true;
}

std::string VpnConnectionControl::connectionOwner() const
{
    std::lock_guard<std::mutex> lock(m_ownerLock);
    return m_owner;
}

void VpnConnectionControl::updateOwner()
{
    // The listed connection's, or the one whose reconnect is due; else the
    // connect request's that runs.
    std::string owner;
    if (!m_vclist.empty())
        owner = ownerOf(*m_vclist.front());
    else if (m_reconnectPending || m_connecting.load() == 0)
        owner = m_account.user;
    else
        owner = m_requestUser;
    std::lock_guard<std::mutex> lock(m_ownerLock);
    m_owner = owner;
}

bool VpnConnectionControl::waitingForAnswer() const
{
    return m_answer.load() == 0;
}

// ---- users -------------------------------------------------------------

void VpnConnectionControl::CheckLoggedUsers()
{
    std::lock_guard<std::mutex> userCheck(m_userCheckLock);
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        if (m_vclist.empty())
            return;
        const std::shared_ptr<VrtVpnClient> &first = m_vclist.front();
        if (!first->isActive())
            return;
        session_state state{};
        if (first->getState(state) != 0) {
            vrt::log::debug("Get session state error");
            return;
        }
        if (state.status == kDisconnecting) {
            vrt::log::debug("Connection just finishing, wait a bit");
            return;
        }
    }
    std::set<std::string> users;
    if (!refreshUsers(users)) {
        vrt::log::debug("users_info_got error");
        return;
    }
    const _session_params everyClient;
    _user_params root;
    std::strncpy(root.userName, "root", sizeof root.userName);

    if (users.size() > 1) {
        vrt::log::debug("MULTILOGIN, closing connections");
        notify_connection_info(vrt::messages::multi_login_disconnect());
        Disconnect(everyClient, root);
    }
    bool listed = false;
    std::string owner;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        if (!m_vclist.empty()) {
            listed = true;
            owner = ownerOf(*m_vclist.front());
        }
    }
    if (users.size() == 1 && listed && *users.begin() != owner) {
        vrt::log::debug("User changed, closing connections");
        notify_connection_info(vrt::messages::user_changed_disconnect());
        Disconnect(everyClient, root);
    }
    bool someoneConnected;
    {
        std::lock_guard<std::mutex> lock(m_connectedUserLock);
        someoneConnected = !m_connectedUser.empty();
    }
    if (users.empty() && someoneConnected) {
        vrt::log::debug("No logged user, closing connections");
        Disconnect(everyClient, root);
    }
}

// ---- client creation ---------------------------------------------------

void VpnConnectionControl::ApplyConnectionParams(Attempt &attempt)
{
    _Account &account = attempt.account;
    if (attempt.current >= account.connections.size())
        return;
    ConnectionConfigStruct &entry = account.connections[attempt.current];
    // The account's parameter block, then what belongs to the entry itself.
    static_cast<_session_params &>(entry) = static_cast<const _session_params &>(account.params);
    std::memset(entry.serverAddress, 0, sizeof entry.serverAddress);
    std::memcpy(entry.serverAddress, entry.serverAddressText.data(),
                std::min(entry.serverAddressText.size(), sizeof entry.serverAddress));
    const uint16_t port = entry.tcp ? entry.tcpPort : entry.udpPort;
    if (port != 0)
        entry.serverPort = port;
    // An account-level proxy applies to every entry; without one, each
    // entry keeps its own.
    if (!account.params.proxyIp.empty())
        static_cast<_proxy_params &>(entry) = static_cast<const _proxy_params &>(account.params);
}

int VpnConnectionControl::WaitPreviousDisconnection(std::unique_lock<std::mutex> &lock, const std::string &user)
{
    // A failed client whose reconnect is due keeps its slot from other
    // accounts: their connect waits for that connection as for a listed one.
    const auto free = [&] { return m_vclist.empty() && !(m_reconnectPending && user != m_account.user); };
    vrt::log::debug("Connections count %d") % static_cast<int>(m_vclist.size());
    if (free())
        return 0;
    // The account's own connection is reported as it stands; one that a
    // disconnect stopped, or that is ending on its own, is on its way out
    // and is waited for as another account's is.
    if (!m_vclist.empty() && ownerOf(*m_vclist.front()) == user && live(*m_vclist.front()))
        return 1;
    const std::string text = tr("Awaiting for the previous connection close");
    lock.unlock();
    notify_connection_info(text);
    vrt::log::debug(text);
    lock.lock();
    int idle = 0;
    int busy = 0;
    while (!free()) {
        // A reconnect that is due counts as a connection on its way up.
        session_state state{};
        state.status = -1;
        if (!m_vclist.empty() && m_vclist.front()->getState(state) != 0)
            return kClientFailed;
        const bool going = state.status == kDisconnected || state.status == kDisconnecting;
        int &used = going ? idle : busy;
        const int allowed = going ? m_options.idlePolls : m_options.busyPolls;
        if (used >= allowed)
            return kPreviousStayed;
        // The supervision that removes the old client ends with the service;
        // a disconnect ends the connect that waits.
        if (m_serviceStopping || m_stop)
            return kTerminated;
        ++used;
        lock.unlock();
        pause(m_options.disconnectPoll);
        lock.lock();
    }
    return 0;
}

int VpnConnectionControl::CreateConnection(Attempt &attempt)
{
    // A reconnect leaves alone the question a connect request may be
    // waiting on.
    if (attempt.fresh)
        m_answer = -1;
    const _Account &account = attempt.account;
    const int authType = account.authType;
    const bool olderProtocolEntry =
        attempt.current < account.connections.size() && account.connections[attempt.current].rasVersion == 3;
    vrt::log::debug("CreateConnection() auth_type %d") % authType;
    if (authType > 1 || authType < 0) {
        vrt::log::error("Authentication type not implemented");
        return kClientFailed;
    }
    if (authType == 1 && olderProtocolEntry) {
        vrt::log::error("Incorrect authentication type for RASv3");
        return kClientFailed;
    }

    CheckLoggedUsers();

    std::set<std::string> users;
    if (!refreshUsers(users)) {
        vrt::log::debug("users_info_got error");
        return kUsersUnknown;
    }
    if (users.size() > 1) {
        vrt::log::debug("logged_users.size() > 1 - MULTILOGIN");
        return kMultiLogin;
    }
    if (users.size() == 1 && *users.begin() != account.user) {
        vrt::log::debug("Users not equal: %s != %s") % *users.begin() % account.user;
        return kOtherUser;
    }

    {
        // Held from the wait's end to the client's listing: nothing else
        // takes the slot between them.
        std::unique_lock<std::mutex> lock(m_listLock);
        const int previous = WaitPreviousDisconnection(lock, account.user);
        if (previous < 0)
            return previous;
        if (previous == 1) {
            lock.unlock();
            notify_success(tr("Connection to the access server has been already established"));
            return 0;
        }
        int channel = 0;
        while (channel < kChannels && m_channels[static_cast<size_t>(channel)])
            ++channel;
        vrt::log::debug("channels count %d") % channel;
        if (channel == kChannels)
            return kNoChannel;
        if (attempt.current >= account.connections.size()) {
            vrt::log::error("Failed to create client");
            return kClientFailed;
        }
        ConnectionConfigStruct &entry = attempt.account.connections[attempt.current];
        entry.extra = static_cast<uint32_t>(channel);
        const int32_t version = static_cast<int32_t>(entry.rasVersion);
        vrt::log::debug(version == 3 ? "create_v3_client" : "create_v4_client");
        std::shared_ptr<VrtVpnClient> client;
        try {
            if (m_options.makeClient)
                client = m_options.makeClient(version, account, entry, attempt.profile);
        } catch (int32_t code) {
            vrt::log::error("%s, %s %d") % "Failed to create client" % "error code" % code;
            return code;
        } catch (const std::exception &e) {
            vrt::log::error("%s: %s") % "Failed to create client" % e.what();
            return kClientFailed;
        }
        if (!client) {
            vrt::log::error("Failed to create client");
            return kClientFailed;
        }
        // A disconnect of the connection's since its client failed ends its
        // reconnect here.
        if (!attempt.fresh && m_connectionStopped)
            return kTerminated;
        if (const int32_t result = client->connect())
            return result;
        m_channels[static_cast<size_t>(channel)] = true;
        m_vclist.push_back(std::move(client));
        // The connection's from now on: its reconnect and failover go on
        // with this account, these servers and this profile.
        m_account = account;
        m_currentConnection = attempt.current;
        m_profile = attempt.profile;
        m_connectionPin = attempt.storagePin;
        m_connectionStopped = false;
        if (attempt.fresh) {
            m_passwordAttempts = 0;
            m_lastClientConnected = false;
        }
        updateOwner();
    }
    std::lock_guard<std::mutex> lock(m_connectedUserLock);
    m_connectedUser = users.size() == 1 ? *users.begin() : std::string();
    return 0;
}

// ---- commands ----------------------------------------------------------

void VpnConnectionControl::Disconnect(const _session_params &params, const _user_params &user)
{
    const std::string commander = fieldText(user.userName, sizeof user.userName);
    const std::string wanted = fieldText(params.serverAddress, sizeof params.serverAddress);
    std::vector<int32_t> failures;
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        vrt::log::debug("m_vclist size = %d") % static_cast<int>(m_vclist.size());
        // Another user's disconnect leaves alone what is not theirs: the
        // connections of others, and a connect that another user started.
        const bool ownsConnection = commander == "root" || (!commander.empty() && commander == m_account.user);
        const bool ownsConnect = m_connecting.load() > 0
                                     ? commander == "root" || (!commander.empty() && commander == m_requestUser)
                                     : ownsConnection;
        for (const std::shared_ptr<VrtVpnClient> &client : m_vclist) {
            if (!selects(&params, *client) || !commands(commander, *client))
                continue;
            vrt::log::debug("searching for %s, found %s") % wanted % client->m_params.serverAddress;
            const int32_t result = client->stop(commander);
            if (result == 0) {
                client->m_stopped = true;
                const std::string text = vrt::messages::disconnecting_user(client->m_params.serverAddress);
                texts.push_back(text);
                vrt::log::info("<%s> %s") % commander % text;
            } else {
                failures.push_back(result);
            }
        }
        if (ownsConnect)
            m_stop = true;
        if (ownsConnection) {
            m_connectionStopped = true;
            m_currentConnection = m_account.connections.size();
            std::lock_guard<std::mutex> connected(m_connectedUserLock);
            m_connectedUser.clear();
        }
    }
    // Sent outside the list lock: a client of the socket may be slow.
    for (const std::string &text : texts)
        notify_connection_info(text);
    for (int32_t failure : failures)
        notify_connection_info(vrt::messages::titled_error_string(failure));
    if (failures.empty())
        send_finish();
}

int VpnConnectionControl::SendStatistics(const _session_params *params, const std::string &user)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    int selected = 0;
    for (const std::shared_ptr<VrtVpnClient> &client : m_vclist) {
        if (!selects(params, *client) || !commands(user, *client))
            continue;
        client->sendState();
        ++selected;
    }
    return selected;
}

void VpnConnectionControl::UpdateParams(const _session_params *params, const std::string &user)
{
    const _session_params none;
    std::lock_guard<std::mutex> lock(m_listLock);
    for (const std::shared_ptr<VrtVpnClient> &client : m_vclist)
        if (selects(params, *client) && commands(user, *client))
            client->updateParams(params ? *params : none);
}

void VpnConnectionControl::SetServerAnswer(const UserInterface::Message &request, bool accepted)
{
    const _Account answering = makeConnectAccount(request);
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        vrt::log::debug("m_vclist size = %d") % static_cast<int>(m_vclist.size());
        for (const std::shared_ptr<VrtVpnClient> &client : m_vclist) {
            vrt::log::debug("connecting user %s, answering user %s") % m_account.user % answering.user;
            // An account the configuration lacks answers nobody.
            if (!answering.name.empty() && answering.name == m_account.name) {
                client->setServerAnswer(accepted ? 2 : 1);
                answered = true;
            }
        }
    }
    if (!answered) {
        notify_connection_info(tr("Connection to the access server has not been established"));
        send_finish();
    }
}

// ---- answers -----------------------------------------------------------

// The prompt set m_answer to 0 before it asked, so that an answer that
// comes before this wait begins is not lost.
int VpnConnectionControl::WaitForUserAnswer()
{
    for (int round = 0; round < m_options.answerRounds; ++round) {
        vrt::log::debug("waiting for user answer...");
        const int32_t answer = m_answer.load();
        vrt::log::debug("user_answered_passwd = %d") % answer;
        if (answer == 1 || answer == 2)
            return answer;
        if (m_stop)
            return 1;
        pause(m_options.answerPoll);
    }
    return m_answer.load();
}

namespace {

bool takeSecret(int answer, std::mutex &lock, std::unique_ptr<VrtPasswd> &stored, std::string &out)
{
    if (answer == 0)
        notify_connection_info(dgettext(vrt::messages::kTextDomain, "User action timeout expired"));
    if (answer != 2)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    out.clear();
    if (stored) {
        VrtSecContainer bytes;
        stored->getPasswdContainer(bytes);
        out.assign(bytes.begin(), bytes.end());
        bytes.wipeBytes();
        stored->wipe();
        stored.reset();
    }
    return true;
}

void storeSecret(bool accepted, const VrtSecContainer &secret, std::mutex &lock, std::unique_ptr<VrtPasswd> &stored)
{
    std::lock_guard<std::mutex> guard(lock);
    if (stored)
        stored->wipe();
    stored.reset();
    if (accepted) {
        stored = std::make_unique<VrtPasswd>();
        stored->assign(secret);
    }
}

} // namespace

bool VpnConnectionControl::TakePasswordAnswer(std::string &out)
{
    return takeSecret(WaitForUserAnswer(), m_passwdAnswerLock, m_passwdAnswer, out);
}

bool VpnConnectionControl::TakePinAnswer(std::string &out)
{
    return takeSecret(WaitForUserAnswer(), m_pinAnswerLock, m_pinAnswer, out);
}

bool VpnConnectionControl::AskStoragePin(const std::string &device, std::string &pin)
{
    m_answer = 0;
    ask_pin_correction(device, REPLY_INCORRECT_STORAGEPIN_ACT_TYPE);
    return TakePinAnswer(pin);
}

bool VpnConnectionControl::AskKeyPasswordUpdate(const std::string &accountName, std::string &password)
{
    m_answer = 0;
    ask_user_action(accountName, REPLY_NEED_KEYPASS_UPD_ACT_TYPE);
    return TakePasswordAnswer(password);
}

bool VpnConnectionControl::AskEntropyUpdate(const std::string &accountName)
{
    m_answer = 0;
    ask_user_action(accountName, REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE);
    const int answer = WaitForUserAnswer();
    if (answer == 0)
        notify_connection_info(tr("User action timeout expired"));
    return answer == 2;
}

bool VpnConnectionControl::ReportIncorrectKeyPassword(const std::string &accountName, int remaining,
                                                      std::string &password)
{
    m_answer = 0;
    ask_password_correction(accountName, REPLY_INCORRECT_KEYPASS_ACT_TYPE, remaining);
    return TakePasswordAnswer(password);
}

bool VpnConnectionControl::ReportIncorrectUserPassword(const std::string &accountName, int remaining,
                                                       std::string &password)
{
    m_answer = 0;
    ask_password_correction(accountName, REPLY_INCORRECT_USERPASS_ACT_TYPE, remaining);
    return TakePasswordAnswer(password);
}

void VpnConnectionControl::setNewEntropyAnswer(bool accepted)
{
    vrt::log::debug("ConnectionControl::setNewEntropyAnswer %d") % static_cast<int>(accepted);
    m_answer = accepted ? 2 : 1;
}

void VpnConnectionControl::setNewPasswdAnswer(bool accepted, const VrtSecContainer &password, bool store)
{
    vrt::log::debug("ConnectionControl::setNewPasswdAnswer %d, store_password %d") % static_cast<int>(accepted) %
        static_cast<int>(store);
    m_storePassword = store;
    // The secret is in place before the waiting prompt can see the answer.
    storeSecret(accepted, password, m_passwdAnswerLock, m_passwdAnswer);
    m_answer = accepted ? 2 : 1;
}

void VpnConnectionControl::setNewPinAnswer(bool accepted, const VrtSecContainer &pin, bool store)
{
    vrt::log::debug("ConnectionControl::setNewPinAnswer %d") % static_cast<int>(accepted);
    m_storePin = store;
    storeSecret(accepted, pin, m_pinAnswerLock, m_pinAnswer);
    m_answer = accepted ? 2 : 1;
}

// ---- supervision -------------------------------------------------------

void VpnConnectionControl::Tick()
{
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        for (const std::shared_ptr<VrtVpnClient> &client : m_vclist)
            client->onTick();
    }
    CheckLoggedUsers();
    if (RemoveFailedClient()) {
        // A connect request of the removed client's own account waits for
        // it to leave and then makes its own connection: nothing is started
        // or ended here. Another account's request changes nothing of it.
        if (!m_lastClientSuperseded && !Reconnect()) {
            // A client that failed ends its command with the failure: the
            // current result may have been cleared meanwhile by another
            // command, or by the end of the connect that made the client.
            if (m_lastClientError.load() != 0)
                send_failure();
            else
                send_finish();
        }
        std::lock_guard<std::mutex> lock(m_listLock);
        m_reconnectPending = false;
        updateOwner();
    }
    pause(m_options.tickPause);
}

bool VpnConnectionControl::RemoveFailedClient()
{
    std::shared_ptr<VrtVpnClient> failed;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        for (const std::shared_ptr<VrtVpnClient> &client : m_vclist)
            if (!client->isActive()) {
                failed = client;
                break;
            }
        if (!failed)
            return false;
        vrt::log::info("Connection to %s failed, error %d") % failed->m_params.serverAddress %
            failed->m_failureClass.load();
        const int32_t channel = static_cast<int32_t>(failed->getSessionParams().extra);
        if (channel >= 0 && channel < kChannels)
            m_channels[static_cast<size_t>(channel)] = false;
        m_lastClientError = failed->m_failureClass.load();
        m_lastClientConnected = failed->m_wasConnected.load();
        m_lastClientStopped = failed->m_stopped.load();
        m_lastClientSuperseded = m_connecting.load() > 0 && m_requestUser == ownerOf(*failed);
        m_reconnectPending = !m_lastClientStopped && !m_lastClientSuperseded;
        m_vclist.remove(failed);
        updateOwner();
    }
    vrt::log::debug("removed vpn_client");
    // The client's own threads may still run: it goes outside the lock.
    failed.reset();
    return true;
}

bool VpnConnectionControl::Reconnect()
{
    auto nothing = [this] {
        m_passwordAttempts = 0;
        m_lastClientConnected = false;
        return false;
    };
    // A client that a disconnect stopped is followed by nothing, even when
    // a connect came since and cleared the stop; so is a connection that
    // its owner or root disconnected since. Another account's disconnect,
    // which ends that account's connect, ends nothing of it.
    const auto stopped = [this] { return m_serviceStopping || m_connectionStopped || m_lastClientStopped; };
    if (stopped())
        return nothing();

    // Whatever connect requests ran since, the connection goes on as its
    // client was made.
    Attempt next = connectionAttempt();
    next.fresh = false;
    if (m_lastClientError.load() == kLoginRefused && next.account.authType == 1) {
        const int attempt = ++m_passwordAttempts;
        if (attempt > kPasswordAttempts) {
            vrt::log::info(tr("Number of password attempts has been exceeded"));
        } else if (m_connecting.load() > 0) {
            // The one question the users can answer at a time is the
            // running connect's.
            vrt::log::info(tr("User did not provide the correct password"));
        } else {
            std::string password;
            if (!ReportIncorrectUserPassword(next.account.name, kPasswordAttempts - attempt, password)) {
                vrt::log::info(tr("User did not provide the correct password"));
            } else {
                m_answer = -1;
                const int loaded = loadProfile(next, password, std::string());
                std::fill(password.begin(), password.end(), '\0');
                if (loaded == 0) {
                    CreateConnection(next);
                    return true;
                }
                vrt::log::info(tr("Failed to initialize profile data with password provided by user"));
            }
        }
        if (stopped())
            return nothing();
    }

    const size_t entries = next.account.connections.size();
    if (next.current < entries)
        ++next.current;
    if (next.current >= entries) {
        // An established connection was lost: the list is tried again
        // from the top, unless it holds one entry only.
        next.current = m_lastClientConnected && entries > 1 ? 0 : entries;
    }
    if (next.current >= entries)
        return nothing();
    vrt::log::info("Reconnect: Trying connection to %s") % next.account.connections[next.current].serverAddressText;
    ApplyConnectionParams(next);
    m_passwordAttempts = 0;
    m_lastClientConnected = false;
    CreateConnection(next);
    return true;
}

} // namespace vrtd
