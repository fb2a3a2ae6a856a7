/*
 * Runs one session of the older protocol: it builds the connection parameters and certificates,
 * drives the library's client and ties it to a tun device. The constructor prepares everything or
 * throws, connect starts the library, and the library's callbacks then bring the tunnel up and
 * down and report to the user. Packets go from the tunnel's reader to the library's client and
 * back through onData. The m_stopping flag lets just one of the user's stop, the error paths and
 * the release ask for the disconnect. Release and onIdle settle through m_parked which of them
 * deletes the object.
 */
#include "VrtV3ProtoClient.h"

#include "ChildProcess.h"
#include "Notifications.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/proxy_settings.h"

#include <core/x509cert.h>

#include <libintl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>

extern char **environ;

namespace vrtd {

namespace {

// The negative values are results handed back to the caller, from the constructor as a thrown
// int32_t or from stop as a return value. The positive ones are compared with certificate check
// results or turned into message texts.
constexpr int32_t kNoProtocolVersion = -1035;
constexpr int32_t kNoRoot = -1088;
constexpr int32_t kNoCrl = -1210;
constexpr int32_t kRevoked = -1025;
constexpr int32_t kNoUserName = -1001;
constexpr int32_t kNotPermitted = -13;
constexpr int32_t kNotConnected = -4;
constexpr int kCrlNotFound = 1210;
constexpr int kRevokedByCrl = 1030;
constexpr int kServerNotAllowed = 1011;
constexpr int kCertNotStored = 1005;
constexpr int kStorageError = 1008;
// Errors beyond the library's own list: the server requires the trusted-boot
// module, without or with the right to ignore the requirement.
constexpr int kModuleRequired = 34;
// What the module's tool may print on its "-t"; read and dropped.
constexpr size_t kModuleToolOutputLimit = 64 * 1024;

// When the catalogue has no translation, dgettext returns its argument, so the result is usable
// either way. It must not be freed.
const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

std::string lowered(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char of a non-ASCII byte can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

SecContainer secOf(const std::string &bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    return SecContainer(p, p + bytes.size());
}

std::string stringOf(const SecContainer &bytes)
{
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Copies at most `limit` bytes of the text into the field.
void copyText(char *field, const std::string &text, size_t limit)
{
    // No terminator is written: the caller has to zero the field first and pass a limit one below
    // its size if it needs a terminated string.
    std::memcpy(field, text.data(), std::min(text.size(), limit));
}

} // namespace

std::shared_ptr<VrtV3ProtoClient> VrtV3ProtoClient::create(const _Account &account,
                                                           const ConnectionConfigStruct &entry,
                                                           std::shared_ptr<vrt::ProfileData> profile)
{
    return create(account, entry, std::move(profile), Options{});
}

// The shared pointer gets release as its deleter, so dropping the last reference first stops the
// library and may block for a while. Deleting the object directly would skip that wait.
std::shared_ptr<VrtV3ProtoClient> VrtV3ProtoClient::create(const _Account &account,
                                                           const ConnectionConfigStruct &entry,
                                                           std::shared_ptr<vrt::ProfileData> profile, Options options)
{
    return std::shared_ptr<VrtV3ProtoClient>(
        new VrtV3ProtoClient(account, entry, std::move(profile), std::move(options)), &VrtV3ProtoClient::release);
}

// Failures leave as a thrown int32_t, not as a std::exception, so a caller must catch that type.
// Both preparing steps run before the library client and the tunnel are made, so a throw leaves
// neither behind.
VrtV3ProtoClient::VrtV3ProtoClient(const _Account &account, const ConnectionConfigStruct &entry,
                                   std::shared_ptr<vrt::ProfileData> profile, Options options)
    : VrtVpnClient(account, entry, std::move(profile)), m_options(std::move(options))
{
    // Provisional: setParams replaces it with the version that fits the user certificate's
    // algorithm, or returns an error that ends the construction.
    m_connectionParams.protoVersion = V3Proto::ProtoVersion1;
    int32_t r = setParams();
    if (r < 0)
        throw r;
    r = prepareCertificates();
    if (r < 0)
        throw r;
    m_client = std::make_shared<V3Proto::Client>(false, *this, *this, this);
    m_tunnel = std::make_shared<VrtTunnel>(m_options.tunnel);
    // Has to follow the line that makes the tunnel, because each tunnel construction clears the
    // process-wide receiver.
    ErrorReceiver::set(this);
    m_tunnel->setAllowedDomains({m_params.serverAddress, m_params.proxySettings.address});
    // The callbacks hold a bare pointer to this object. That works because the destructor takes
    // the tunnel down, which ends its reader, before it resets m_client.
    m_tunnel->onData = [this](const unsigned char *data, size_t length) {
        return m_client->sendData(reinterpret_cast<const char *>(data), length);
    };
    m_tunnel->onError = [this](unsigned long code, std::string text) {
        onTunnelError(static_cast<int>(code), text);
    };
}

// Waits for the library to leave the connecting and connected states, for at most stopRounds times
// stopPoll. If it is still busy then, the object is parked instead of deleted and onIdle takes
// over.
void VrtV3ProtoClient::release(VrtV3ProtoClient *client)
{
    vrt::log::debug("VrtV3ProtoClient::~VrtV3ProtoClient()");
    // Configuration errors from now on reach nobody.
    ErrorReceiver::clear(client);
    if (client->m_client) {
        for (int round = 0; round < client->m_options.stopRounds && client->busy(); ++round) {
            // If stop or an error path has already asked for the disconnect, the flag is set and
            // the loop just waits.
            if (!client->m_stopping.exchange(true))
                client->m_client->disconnect();
            std::this_thread::sleep_for(client->m_options.stopPoll);
        }
        if (client->busy()) {
            // The library still runs on its threads and calls this object:
            // onIdle deletes it. The check after parking catches an onIdle
            // that came in between.
            vrt::log::info("VPN client of %s still connecting: released when the library is idle") %
                client->m_params.serverAddress;
            client->m_parked = true;
            // Whoever changes m_parked from true to false owns the deletion. Still busy means
            // onIdle is yet to come and will find the flag. Not busy and the flag already false
            // means onIdle has taken it, and deleting here too would free the object twice.
            if (client->busy() || !client->m_parked.exchange(false))
                return;
        }
    }
    delete client;
}

VrtV3ProtoClient::~VrtV3ProtoClient()
{
    // Joined outside the lock: the thread's own tunnel calls may report
    // again, and the report takes that lock.
    std::thread configErrorThread;
    {
        std::lock_guard<std::mutex> lock(m_configErrorMutex);
        // Moving the thread out under the lock leaves an empty one behind. No new one can start,
        // since release has already cleared the error receiver.
        configErrorThread = std::move(m_configErrorThread);
    }
    if (configErrorThread.joinable())
        configErrorThread.join();
    // The tunnel's reader hands packets to the library client, and the
    // library's last callbacks (onIdle may still be on its way after the
    // status turned idle) use the tunnel: the reader stops first, the
    // library's threads end next, the tunnel goes last.
    m_tunnel->down();
    m_client.reset();
    m_tunnel.reset();
    m_ended = true;
    vrt::log::debug("VrtV3ProtoClient released");
}

int32_t VrtV3ProtoClient::setParams()
{
    V3Proto::ConnectionParams &p = m_connectionParams;
    p.vpnServerName.clear();
    p.alwaysOn = false;
    p.serverAddress = m_params.serverAddress;
    p.serverPort = static_cast<int>(m_params.serverPort);
    p.localPort = static_cast<int>(m_params.localPort);

    const ProxySettingsData &proxy = m_params.proxySettings;
    // Three outcomes: no proxy, or a server listed in the exceptions, keeps the transport named in
    // the profile, while a proxy in use forces TCP whatever the profile says.
    p.useProxy = proxy.enabled;
    if (proxy.enabled) {
        if (proxy.exceptions.find(m_params.serverAddress) != std::string::npos) {
            vrt::log::info("Ignore proxy settings for \"%s\" (address found exceptions)") % m_params.serverAddress;
            p.useProxy = false;
            p.transport = transportFromName(m_params.transport);
        } else {
            // The ProxySettings object is made just for getFullLogin, which works on the data
            // assigned to it.
            ProxySettings settings("");
            settings.data = proxy;
            p.proxyParams.address = proxy.address;
            p.proxyParams.port = proxy.port;
            p.proxyParams.auth = proxyAuthFromName(proxy.auth_type);
            p.proxyParams.login = settings.getFullLogin();
            p.proxyParams.password = proxy.auth_password;
            p.transport = V3Proto::Tcp;
        }
    } else {
        p.proxyParams.address.clear();
        p.transport = transportFromName(m_params.transport);
    }
    vrt::log::debug("user cert assigned");

    const SecContainer &der = m_profile->certificate;
    // Stays -1 when the certificate is empty, does not parse or makes the parser throw.
    // protoVersionOf then answers kNoProtocolVersion, so all these cases end the same way.
    int alg = -1;
    try {
        const auto cert = Crypto::load_cert(der.data(), der.size());
        if (cert)
            alg = cert->alg();
        else
            vrt::log::debug("The user certificate does not parse: no protocol version");
    } catch (const std::exception &e) {
        vrt::log::debug("The user certificate does not parse: %s") % e.what();
    }
    const int32_t version = protoVersionOf(alg);
    if (version < 0)
        return version;
    p.protoVersion = static_cast<V3Proto::ProtoVersion>(version);
    vrt::log::debug("VrtV3ProtoClient Params set OK proto ver %d") % static_cast<int>(p.protoVersion);
    return 0;
}

// Finds the root of the user's certificate, checks it and, if the settings ask for it, fetches the
// revocation list and checks the user's certificate against it. The results stay in m_userCert,
// m_rootCert and m_crl, which connect hands to the library.
int32_t VrtV3ProtoClient::prepareCertificates()
{
    m_userCert = stringOf(m_profile->certificate);
    try {
        UserInterface::CertProcessor processor;
        processor.ctx = PContext(static_cast<Context &>(m_params));
        const SecContainer root = processor.getRootForCert(m_profile->certificate);
        // A nonzero result is passed on unchanged, while an exception from any step in this block
        // becomes kNoRoot.
        const int32_t checked = checkCertificate(root, CertKindRoot);
        if (checked != 0)
            return checked;
        m_rootCert = stringOf(root);
        vrt::log::debug("root root certs size = %d") % m_rootCert.size();
    } catch (const std::exception &e) {
        vrt::log::debug("cert verification error: %s") % e.what();
        return kNoRoot;
    }
    if (m_rootCert.empty())
        return kNoRoot;
    // With the check switched off m_crl is not filled here, and connect passes it to the library
    // as it is.
    if (!m_params.generalSettings.cert_check_against_crl)
        return 0;

    PContext ctx(static_cast<Context &>(*m_profile));
    const SecContainer crl = UserInterface::CertProcessor::getCrlForCurrentRoot(ctx, secOf(m_rootCert), true);
    vrt::log::debug("CRL size for srv = %d") % crl.size();
    if (crl.empty())
        return kNoCrl;
    if (UserInterface::CertProcessor::checkCertAgainstCrl(m_profile->certificate, crl) == kRevokedByCrl)
        return kRevoked;
    m_crl = stringOf(crl);
    return 0;
}

// The library's enumerators are counted from 0 and the algorithms from 1: algorithm 2 gives
// ProtoVersion1. The error value is negative, which is how setParams tells it from a version.
int32_t VrtV3ProtoClient::protoVersionOf(int alg)
{
    switch (alg) {
    case 1:
        return V3Proto::ProtoVersion0;
    case 2:
        return V3Proto::ProtoVersion1;
    case 3:
        return V3Proto::ProtoVersion2;
    default:
        return kNoProtocolVersion;
    }
}

// Case does not matter: "NTLM" and "ntlm" give the same method. An empty or unknown name means no
// authentication, not an error.
V3Proto::ProxyAuth VrtV3ProtoClient::proxyAuthFromName(std::string name)
{
    name = lowered(std::move(name));
    if (name == "basic")
        return V3Proto::Basic;
    if (name == "ntlm")
        return V3Proto::NTLM;
    if (name == "negotiate")
        return V3Proto::Negotiate;
    if (name == "kerberos")
        return V3Proto::Kerberos;
    return V3Proto::NoAuth;
}

V3Proto::Transport VrtV3ProtoClient::transportFromName(std::string name)
{
    // Everything but "tcp" in any case, the empty name included, selects UDP.
    return lowered(std::move(name)) == "tcp" ? V3Proto::Tcp : V3Proto::Udp;
}

V3Proto::Status VrtV3ProtoClient::libraryStatus() const { return m_client->getStatus(); }

// Busy means the library has something to disconnect. The answer can be outdated at once, because
// the library's threads change the status, so callers pair it with the exchange on m_stopping.
bool VrtV3ProtoClient::busy() const
{
    const V3Proto::Status s = libraryStatus();
    return s == V3Proto::StatusConnecting || s == V3Proto::StatusConnected;
}

int32_t VrtV3ProtoClient::connect()
{
    // Checked at each connect, not just at construction; a nonzero result goes to the caller
    // before the library is touched.
    const int32_t checked = checkUserCertificate();
    if (checked != 0)
        return checked;
    // A session already under way is left alone and counts as success, so a repeated connect
    // starts nothing new.
    if (libraryStatus() != V3Proto::StatusIdle)
        return 0;
    // Returns before the connection is made: progress and failure arrive later through
    // onConnecting, onConnected and onDisconnected.
    m_client->connect(m_connectionParams, m_params.username, m_userCert, m_rootCert, m_crl,
                      m_params.inactivityTimeout, m_params.connectTryCount, m_params.connectTryInterval, false,
                      false);
    return 0;
}

// Just asks for the end of the session; the tunnel goes down later in the library's callbacks. The
// checks run in order: a missing name first, then the right to stop, then the state.
int32_t VrtV3ProtoClient::stop(const std::string &user)
{
    vrt::log::debug("on VpnClient::stop() username = %s, command by %s") % m_params.username % user;
    if (user.empty())
        return kNoUserName;
    // Root may stop any session, other users just the one that runs under their own name.
    if (user != "root" && user != m_params.username)
        return kNotPermitted;
    // A stop already in progress counts as success, so a second call does not get kNotConnected
    // while the library winds down.
    if (!m_client || m_stopping)
        return 0;
    if (!busy())
        return kNotConnected;
    // exchange: a concurrent error path must not disconnect a second time.
    if (!m_stopping.exchange(true))
        m_client->disconnect();
    return 0;
}

bool VrtV3ProtoClient::isActive() { return m_client && !m_ended; }

// Builds a snapshot from the library's live counters and status. Values may change between two
// reads, so the fields need not belong to exactly the same moment.
session_state VrtV3ProtoClient::state()
{
    session_state s;
    // The zeroing also supplies the terminators that copyText leaves out.
    std::memset(&s, 0, sizeof s);
    if (!m_client) {
        s.status = -1;
        return s;
    }
    // The address may fill its field to the last byte and then has no terminator, which is why the
    // log line below measures it with strnlen. The two names keep one byte free.
    copyText(s.serverAddress, m_params.serverAddress, sizeof s.serverAddress);
    copyText(s.accountName, m_params.profileName, sizeof s.accountName - 1);
    const V3Proto::SessionStat &stat = m_client->getSessionStat();
    s.bytesReceived = stat.receivedBytes;
    s.bytesSent = stat.sentBytes;
    s.packetsReceived = stat.receivedPackets;
    s.packetsSent = stat.sentPackets;
    const V3Proto::Status library = libraryStatus();
    int32_t status = -1;
    switch (library) {
    case V3Proto::StatusIdle:
        status = 0;
        break;
    case V3Proto::StatusConnecting:
        // Connecting after an earlier onConnected is shown as a reconnect (4), a first attempt as
        // 1.
        status = m_wasConnected ? 4 : 1;
        break;
    case V3Proto::StatusConnected:
        status = 2;
        break;
    }
    // Overrides the library's status: while it still says connected (2), a session asked to stop
    // is reported as 3.
    if (m_stopping)
        status = 3;
    s.status = status;
    s.stopping = m_stopping ? 1 : 0;
    copyText(s.ownerName, m_params.username, sizeof s.ownerName - 1);
    vrt::log::debug("%s") % ("ras " + std::string(s.serverAddress, strnlen(s.serverAddress, sizeof s.serverAddress)) +
                             "; status " + std::to_string(status) + " (cur_state " +
                             std::to_string(static_cast<int>(library)) + ");");
    return s;
}

// Groups the library's errors into a small number that onDisconnected keeps in m_failureClass. For
// example, ServerTimeout gives 1 and LoginFail gives 5. An error not listed falls into 10, so a
// new library error needs a case here to be told apart; 0 is what onReconnecting sets for no
// failure.
int32_t VrtV3ProtoClient::failureClass(V3Proto::Error error)
{
    switch (error) {
    case V3Proto::ServerUnreach:
    case V3Proto::PortUnreach:
    case V3Proto::ServerTimeout:
    case V3Proto::ServerNotResponding:
        return 1;
    case V3Proto::LoginFailOnProxy:
    case V3Proto::TimeOutOnProxy:
        return 2;
    case V3Proto::RootCertNotFound:
    case V3Proto::ClientCertExpired:
    case V3Proto::ClientCertRevoked:
    case V3Proto::CrlOrRootFileParseFail:
        return 3;
    case V3Proto::DecryptFail:
    case V3Proto::MacFail:
    case V3Proto::UpdateSeedFail:
        return 4;
    case V3Proto::LoginFail:
    case V3Proto::UserAccessDeniedByTime:
    case V3Proto::UserBlocked:
    case V3Proto::UnknownClient:
    case V3Proto::MultipleConnectionsNotAllowed:
    case V3Proto::TooManyConnections:
    case V3Proto::TcpConnectionsNotAllowed:
        return 5;
    case V3Proto::InvalidServerCert:
    case V3Proto::ServerBlocked:
    case V3Proto::VerifyServerCertChain:
    case V3Proto::CheckValidationValue:
        return 6;
    case V3Proto::InternalNonfatalError:
        return 8;
    case V3Proto::InternalFatalError:
        return 9;
    default:
        return 10;
    }
}

std::string VrtV3ProtoClient::disconnectDetail() const
{
    // The text is written on the library's threads and may be read from another one, so it is
    // copied out under the lock.
    std::lock_guard<std::mutex> lock(m_detailMutex);
    return m_disconnectDetail;
}

void VrtV3ProtoClient::setDisconnectDetail(const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_detailMutex);
    m_disconnectDetail = text;
}

// ---- the library's callbacks and the tunnel's reports ----

void VrtV3ProtoClient::disconnectWithError(const std::string &text)
{
    notify_error(text);
    // The message above goes out even when nothing is connected. The exchange is reached just for
    // a busy library, so an error while idle does not leave m_stopping set.
    if (busy() && !m_stopping.exchange(true))
        m_client->disconnect();
}

// Exempts the library's own socket from the tunnel; otherwise the packets that carry the tunnel
// would be routed back into it.
void VrtV3ProtoClient::onSocketCreated(int fd)
{
    vrt::log::debug("onSocketCreated");
    m_tunnel->protect(fd, m_params.serverAddress);
}

void VrtV3ProtoClient::onConnecting(V3Proto::ConnectingStage stage)
{
    const std::string text =
        vrt::messages::connecting(m_params.serverAddress, static_cast<unsigned short>(m_params.serverPort)) + ": " +
        vrt::messages::v3proto_enum_string(stage);
    vrt::log::info("%s") % text;
    savePasswords();
    notify_connection_info(text);
    notify_connecting_server(m_params.serverAddress);
    // From these stages on the user's actions are locked. onConnected, onReconnecting,
    // onDisconnected and onIdle each unlock them, so whichever way the attempt ends the lock is
    // lifted.
    if (stage == V3Proto::Authenticating || stage == V3Proto::VerifyingServer ||
        stage == V3Proto::ConfiguringNetwork)
        lock_user_actions();
}

void VrtV3ProtoClient::onConnected(const V3Proto::IpConfig &config)
{
    vrt::log::info("%s: %s %s, %s %s") % tr("Connected") % tr("client address") % config.clientAddress %
        tr("server address") % config.serverAddress;
    unlock_user_actions();
    // A tunnel that is already up is kept. After a reconnect it is down, because onReconnecting
    // took it down, so it is allocated and configured again with the new addresses.
    if (!m_tunnel->isUp()) {
        // A failed allocation leaves no device: bringing it up would only
        // fail again (and report twice).
        if (!m_tunnel->allocate(VrtTunnel::kOlderProtocol)) {
            vrt::log::error("Failed to open VPN tunnel");
            disconnectWithError(tr("Failed to open VPN tunnel"));
        } else if (m_tunnel->up(config, std::string())) {
            vrt::log::info("Tunnel is up");
            const std::string text = vrt::messages::connected(m_params.serverAddress);
            vrt::log::info("<%s> %s") % m_params.username % text;
            notify_success(text);
        } else {
            vrt::log::error("Failed to up VPN tunnel");
            disconnectWithError(tr("Failed to up VPN tunnel"));
        }
    }
    m_wasConnected = true;
}

void VrtV3ProtoClient::onReconnecting(V3Proto::Error error)
{
    // Has to come before the new attempt succeeds: onConnected skips the setup for a tunnel that
    // is still up, and the old addresses would stay.
    m_tunnel->down();
    const int attempt = ++m_reconnectAttempts;
    const std::string text = vrt::messages::reconnecting(static_cast<unsigned>(attempt), m_params.serverAddress,
                                                         vrt::messages::v3proto_enum_string(error));
    notify_warning(text);
    unlock_user_actions();
    // Clears what an earlier failure left, so that a later disconnect does not show an outdated
    // detail.
    m_failureClass = 0;
    setDisconnectDetail(std::string());
}

void VrtV3ProtoClient::onDisconnected(V3Proto::Error error)
{
    m_reconnectAttempts = 0;
    m_tunnel->down();
    unlock_user_actions();
    std::string reason = vrt::messages::v3proto_enum_string(error);
    // The detail comes from acceptServerCertificate. With the reason "X" and the detail "declined"
    // the user reads "X (declined)"; without a detail just "X".
    const std::string detail = disconnectDetail();
    if (!detail.empty())
        reason += " (" + detail + ")";
    const std::string text = vrt::messages::connection_lost(reason);
    vrt::log::error("<%s> %s") % m_params.username % text;
    notify_error(text);
    m_failureClass = failureClass(error);
    // From here on isActive answers false, although m_client still exists until the destructor
    // runs.
    m_ended = true;
}

void VrtV3ProtoClient::onIdle()
{
    vrt::log::debug("onIdle");
    m_tunnel->down();
    unlock_user_actions();
    // The goodbye is sent just for a session that reached onConnected; a failed first attempt has
    // been reported by onDisconnected.
    if (m_wasConnected) {
        const std::string text = vrt::messages::disconnected();
        vrt::log::info("<%s> %s") % m_params.username % text;
        notify_success(text);
    }
    m_ended = true;
    // Last: a parked client is deleted on a thread of its own, which waits
    // for the library's threads (this one included) to end.
    if (m_parked.exchange(false))
        std::thread([this] { delete this; }).detach();
}

bool VrtV3ProtoClient::modulePresent() const
{
    // A tool that hangs (a module that does not answer) must not hold the
    // library's thread that reported the notice: it gets a few seconds, is
    // then killed and reaped, and the module counts as absent.
    std::string tool = m_options.moduleTool;
    // execve takes an array of non-const char pointers, so the arguments are local strings that
    // outlive the call.
    std::string flag = "-t";
    char *argv[] = {tool.data(), flag.data(), nullptr};
    const ChildResult r = runChild(
        [&] {
            // execve returns just when it fails. The 127 then becomes the child's exit status, so
            // a tool that cannot be started counts as an absent module.
            execve(argv[0], argv, environ);
            return 127;
        },
        kModuleToolOutputLimit, m_options.moduleToolWait);
    if (!r.finished)
        vrt::log::debug("%s -t did not end within %d ms") % tool % static_cast<int>(m_options.moduleToolWait.count());
    return r.finished && r.exitStatus == 0;
}

void VrtV3ProtoClient::onNotify(V3Proto::Error error)
{
    const std::string text = vrt::messages::v3proto_enum_string(error);
    vrt::log::warning("%s") % text;
    notify_warning(text);
    // The user has been warned by now. Going on makes sense just for the module notice, and not
    // when the session is ending anyway, which also spares the wait for the tool.
    if (static_cast<int>(error) != kModuleRequired || m_stopping || !busy())
        return;
    // The state is checked again after modulePresent, which can take until the tool's time limit:
    // by then the session may have ended or been stopped.
    if (!modulePresent() && busy() && !m_stopping.exchange(true)) {
        vrt::log::debug("Disconnecting: Tarnvik is required");
        m_client->disconnect();
    }
}

// The requested name is ignored, since the session has a single key. Container and password are
// read from the profile at each call, so a container renewed through updateKeyContainer can be
// picked up.
bool VrtV3ProtoClient::getValue(const std::string &, V3Proto::Credentials *out)
{
    out->keyContainer = stringOf(m_profile->keyContainer);
    VrtSecContainer plain;
    m_profile->keyPassword.getPasswdContainer(plain);
    out->password.assign(reinterpret_cast<const char *>(plain.data()), plain.size());
    return true;
}

void VrtV3ProtoClient::erase() {}

bool VrtV3ProtoClient::updateKeyContainer(const char *data, size_t length)
{
    const SecContainer renewed(reinterpret_cast<const uint8_t *>(data), reinterpret_cast<const uint8_t *>(data) + length);
    // A container equal to the stored one is refused, so the library learns that no renewal took
    // place.
    if (renewed == m_profile->keyContainer) {
        vrt::log::error("Cannot store new Key Container - Container has not been changed!");
        return false;
    }
    const int r = m_profile->updateKey(renewed);
    if (r == 0)
        return true;
    vrt::log::error("%s %d") % "Failed to update cryptocontainer" % r;
    vrt::log::error("Failed to load user key infrastructure");
    return false;
}

// Decides in two steps. The server's certificate is checked unless the library has verified it,
// then some certificate of the chain must be in the user's store or be accepted by the user. A
// missing revocation list is held back in pending until the end, so it refuses the server just
// when the settings demand the revocation check.
bool VrtV3ProtoClient::acceptServerCertificate(const std::string &, const std::string &,
                                               const std::vector<std::string> &chain, bool verified)
{
    int pending = 0;
    // Captures by reference, so it reports the value pending has when it is called. The message
    // has up to three parts split by "|||": the error text, the printed certificate and the
    // certificate itself.
    auto fail = [&] {
        std::string text = vrt::messages::titled_error_string(pending);
        vrt::log::error("%s: %s") % "Server verification failed" % text;
        text += ".\n";
        text += tr("Failed to connect");
        if (!chain.empty())
            text += "|||" + UserInterface::CertProcessor::printCert4("\n", secOf(chain.front())) + "|||" +
                    chain.front();
        notify_error(text);
        return false;
    };
    // The library passes the server's certificate first; an empty chain
    // has nothing to check and is found in no store below.
    if (!verified && !chain.empty()) {
        pending = checkServerCertificate(secOf(chain.front()));
        if (pending != 0 && pending != kCrlNotFound)
            return fail();
    }
    const auto stored = std::find_if(chain.begin(), chain.end(), [&](const std::string &cert) {
        return UserInterface::CertProcessor::checkIfCertPresent(secOf(cert), m_params.username);
    });
    if (stored != chain.end()) {
        vrt::log::info("Received server certificate has been found in allowed");
    } else if (!m_params.generalSettings.cert_ask_for_adding) {
        vrt::log::error("Received server certificate has not been found in allowed");
        notify_connection_info(vrt::messages::received_cert_not_allowed());
        return false;
    } else if (askServerCertificate(chain)) {
        vrt::log::info("User accepted the certificate");
    } else {
        const std::string declined = tr("User declined the certificate");
        // Stored for onDisconnected, which appends it to the library's reason. An unanswered
        // question takes this path too, since askServerCertificate returns false for it.
        setDisconnectDetail(declined);
        vrt::log::info("%s") % declined;
        return false;
    }
    // Reached with a pending value just when the revocation list was not found: with the
    // revocation check off that is accepted, otherwise the connection is refused even though the
    // certificate is stored.
    if (pending == 0 || !m_params.generalSettings.cert_check_against_crl)
        return true;
    return fail();
}

// Blocks the library's calling thread until askServerAnswer returns. The question carries the
// text, the printed chain and the first certificate itself, split by "|||".
bool VrtV3ProtoClient::askServerCertificate(const std::vector<std::string> &chain)
{
    std::string question = vrt::messages::titled_error_string(kServerNotAllowed) + ".\n" +
                           tr("Add server certificate to the trusted storage and proceed the connection?") + "|||";
    for (const std::string &cert : chain)
        question += UserInterface::CertProcessor::printCert4(tr("Server certificate"), secOf(cert));
    if (!chain.empty())
        question += "|||" + chain.front();

    const int32_t answer = askServerAnswer(question);
    // Answer 2 accepts and 1 declines; other values are treated as an expired question. Accepting
    // lets the connection go on even if the certificate could not be stored, but the user is told,
    // and without the stored copy the question can come again.
    if (answer == 2) {
        vrt::log::info("User has accepted AS certificate, saving certificate as trusted");
        CertStorage *store = CertStorage::Open(m_params.username, CertStorage::CT_AS);
        if (store) {
            PContext ctx(static_cast<Context &>(m_params));
            for (const std::string &cert : chain)
                if (store->Add(secOf(cert), &ctx) < 0)
                    notify_error(vrt::messages::titled_error_string(kCertNotStored));
            CertStorage::Close(store);
        } else {
            notify_error(vrt::messages::titled_error_string(kStorageError));
        }
        return true;
    }
    if (answer == 1)
        return false;
    notify_connection_info(vrt::messages::action_timeout_expired());
    return false;
}

void VrtV3ProtoClient::onData(const char *data, size_t length) { m_tunnel->write(data, length); }

// Called through the tunnel's onError; the text goes to the user unchanged and the library is
// asked to disconnect if it is busy.
void VrtV3ProtoClient::onTunnelError(int code, const std::string &text)
{
    vrt::log::error("%s: %d %s") % "Tunnel error" % code % text;
    disconnectWithError(text);
}

void VrtV3ProtoClient::onNetworkConfigError(const std::string &what, const std::string &text)
{
    vrt::log::info("Failed to configure interface %s: %s") % what % text;
    std::lock_guard<std::mutex> lock(m_configErrorMutex);
    // The first report ends the connection; later ones are only logged.
    if (m_configErrorSeen)
        return;
    m_configErrorSeen = true;
    // The work gets its own thread so that the reporting tunnel call can return and this lock is
    // free again. Taking the tunnel down may report once more, and that report needs the same
    // lock. The destructor joins the thread, so the captured pointer stays valid.
    m_configErrorThread = std::thread([this] {
        m_tunnel->down();
        const std::string setupError = vrt::messages::network_setup_error();
        vrt::log::error("<%s> %s") % m_params.username % setupError;
        disconnectWithError(setupError);
    });
}

} // namespace vrtd
