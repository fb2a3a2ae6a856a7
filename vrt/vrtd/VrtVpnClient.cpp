/*
 * Turns an account and its connection entry into a client's parameter block and does the work that
 * the protocol clients share. The general and proxy settings are loaded while the block is built,
 * so a client keeps the values of that moment. A consent answer crosses threads through the atomic
 * m_serverAnswer: askServerAnswer clears and polls it, setServerAnswer fills it. Passwords and
 * announced servers go back to the user's account through vrt::modifyUserAccount, in a record that
 * starts from the account's name and carries just what is to change.
 */
#include "VrtVpnClient.h"

#include "Notifications.h"

#include "hui/codes.h"
#include "log/log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

namespace {

GeneralSettingsData loadGeneralSettings(int protocolVersion)
{
    GeneralSettings settings;
    settings.loadConfig();
    // The older protocol never consults CRLs.
    if (protocolVersion == 3)
        settings.data.cert_check_against_crl = false;
    return settings.data;
}

ProxySettingsData loadProxySettings()
{
    ProxySettings settings("");
    settings.loadConfig();
    return settings.data;
}

// A port part: its leading decimal digits, when they give 1 to 65535.
bool portOf(const std::string &part, int32_t &port)
{
    size_t digits = 0;
    // The cast keeps bytes from 0x80 up from reaching isdigit as negative numbers, for which its
    // behaviour is undefined.
    while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits])))
        ++digits;
    if (digits == 0)
        return false;
    // At most six digits are converted, so std::stol cannot overflow; a longer run counts as 0 and
    // is refused. "443abc" gives 443 and "000443" gives 443, but "0000443" has seven digits and
    // keeps the default, as does "70000".
    const std::string number = part.substr(0, std::min<size_t>(digits, 6));
    const long value = digits > 6 ? 0 : std::stol(number);
    if (value < 1 || value > 65535) {
        vrt::log::warning("Server port %s is out of range, the default is kept") % part;
        return false;
    }
    port = static_cast<int32_t>(value);
    return true;
}

} // namespace

// Members are initialised in the order of their declaration, not of this list: protocolVersion has
// to stay declared above generalSettings, whose loading reads it.
VpnClientParams::VpnClientParams(const _Account &account, const ConnectionConfigStruct &entry)
    : Context(account.user),
      channel(static_cast<int32_t>(entry.extra)),
      protocolVersion(static_cast<int32_t>(account.params.rasVersion)),
      authType(account.authType),
      serverAddress(entry.serverAddressText),
      serverPort(entry.serverPort),
      localPort(entry.localPort),
      transport(entry.tcp ? "TCP" : "UDP"),
      userLogin(account.userLogin),
      profileName(account.name),
      password(account.password),
      connectTryCount(static_cast<int32_t>(entry.connectTryCount)),
      connectTryInterval(static_cast<int32_t>(entry.connectTryInterval)),
      inactivityTimeout(static_cast<int32_t>(entry.disconnectOnTimeout)),
      generalSettings(loadGeneralSettings(protocolVersion)),
      proxySettings(loadProxySettings())
{
}

VrtVpnClient::VrtVpnClient(const _Account &account, const ConnectionConfigStruct &entry,
                           std::shared_ptr<vrt::ProfileData> profile)
    : m_params(account, entry), m_profile(std::move(profile))
{
}

VrtVpnClient::~VrtVpnClient() { m_params.password.wipe(); }

void VrtVpnClient::sendState()
{
    const session_state record = state();
    vrtd::send_statistics(&record);
}

int32_t VrtVpnClient::getState(session_state &out)
{
    out = state();
    return 0;
}

int32_t VrtVpnClient::quality() { return 0; }

_session_params VrtVpnClient::getSessionParams() const
{
    _session_params p;
    p.extra = static_cast<uint32_t>(m_params.channel);
    std::memset(p.serverAddress, 0, sizeof p.serverAddress);
    // The field was zeroed first, so a shorter address is followed by zeros; a longer one is cut
    // to the field's size.
    std::memcpy(p.serverAddress, m_params.serverAddress.data(),
                std::min(m_params.serverAddress.size(), sizeof p.serverAddress));
    p.localAddress = 0;
    p.serverPort = static_cast<uint16_t>(m_params.serverPort);
    p.localPort = static_cast<uint16_t>(m_params.localPort);
    p.mtu = 1450;
    p.logTraffic = 0;
    p.connectTryCount = static_cast<uint32_t>(m_params.connectTryCount);
    p.connectTryInterval = static_cast<uint32_t>(m_params.connectTryInterval);
    p.reconnectOnLoss = 1;
    p.disconnectOnTimeout = static_cast<uint32_t>(m_params.inactivityTimeout);
    p.disableUnprotected = 0;
    p.rasVersion = 4;
    return p;
}

void VrtVpnClient::setServerAnswer(int32_t answer) { m_serverAnswer.store(answer); }

// The old answer is cleared before the question goes out: cleared afterwards, a quick reply could
// be lost, and left in place, an earlier reply would count for this question. With the default
// pause the wait lasts up to 40 x 1000 ms, or 40 s.
int32_t VrtVpnClient::askServerAnswer(const std::string &question)
{
    m_serverAnswer.store(0);
    vrtd::ask_user_action(question, REPLY_NEED_AS_CERT_ACT_TYPE);
    for (int round = 0; round < kAnswerRounds; ++round) {
        vrt::log::debug("waiting for user answer...");
        const int32_t answer = m_serverAnswer.load();
        // Both the member's initial -1 and the 0 stored above mean that no answer has come yet.
        if (answer != -1 && answer != 0)
            break;
        std::this_thread::sleep_for(answerPoll);
    }
    // Read once more, so an answer that arrives during the last pause still counts.
    return m_serverAnswer.load();
}

// Returns 0 also when the profile asks for nothing to be stored; otherwise the result is that of
// modifyUserAccount.
int32_t VrtVpnClient::savePasswords()
{
    if (!m_profile || (!m_profile->storeKeyPassword && !m_profile->storePin))
        return 0;
    _Account record(m_profile->account.name);
    if (m_profile->storeKeyPassword) {
        record.password = m_profile->keyPassword;
        // One field carries either kind of password, and the mask bit tells which: a login
        // password for type 1, a key password for type 0.
        if (m_params.authType == 1)
            record.presenceMask |= _Account::UserPassword;
        else if (m_params.authType == 0)
            record.presenceMask |= _Account::KeyPassword;
    }
    if (m_profile->storePin && m_params.authType == 0) {
        record.pin = m_profile->pin;
        record.presenceMask |= _Account::KeyPin;
    }
    const int r = vrt::modifyUserAccount(m_profile->username, record);
    record.password.wipe();
    record.pin.wipe();
    return r;
}

void VrtVpnClient::updateServerList(const std::vector<std::string> &servers)
{
    // Without a user name there is no account to update, and the list is dropped silently.
    if (!m_profile || m_profile->username.empty())
        return;
    _Account record(m_profile->account.name);
    for (const std::string &text : servers) {
        const ServerAddress parsed = parseServerAddress(text);
        ConnectionConfigStruct c;
        c.serverAddressText = parsed.host;
        std::memset(c.serverAddress, 0, sizeof c.serverAddress);
        std::memcpy(c.serverAddress, parsed.host.data(), std::min(parsed.host.size(), sizeof c.serverAddress));
        c.tcpPort = static_cast<uint16_t>(parsed.tcpPort);
        c.udpPort = static_cast<uint16_t>(parsed.udpPort);
        c.tcp = parsed.tcp != 0;
        record.connections.push_back(c);
    }
    vrt::modifyUserAccount(m_profile->username, record);
}

// Splits "host:tcpPort:udpPort:transport", in which the parts after the host may be absent or
// empty. "gw:8443::udp" gives TCP port 8443, keeps UDP port 4433 because its part is empty, and
// sets tcp to 0.
ServerAddress VrtVpnClient::parseServerAddress(const std::string &text)
{
    ServerAddress out;
    if (text.find(':') == std::string::npos) {
        out.host = text;
        return out;
    }
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        // A trailing colon adds an empty last part, and at least one part is pushed in any case,
        // so parts[0] below exists.
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    out.host = parts[0];
    if (parts.size() > 1)
        portOf(parts[1], out.tcpPort);
    if (parts.size() > 2)
        portOf(parts[2], out.udpPort);
    // Only the exact text "udp" selects UDP; "UDP" or an empty part means TCP, and parts after the
    // fourth are ignored.
    if (parts.size() > 3)
        out.tcp = parts[3] == "udp" ? 0 : 1;
    return out;
}
