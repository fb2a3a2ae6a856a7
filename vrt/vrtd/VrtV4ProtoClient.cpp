// The newer protocol's client: parameters, the library client in either
// mode with its root certificates and CRL, the operations of the connection
// control, the link quality and the state record.
#include "VrtV4ProtoClient.h"

#include "VrtTunnel.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "log/log.h"
#include "messages/catalogue.h"

#include <crypto/hlcrypt_random.h>
#include <crypto/p7b.h>
#include <crypto/x509cert.h>
#include <quillan.h>

#include <libintl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <stdexcept>
#include <thread>

namespace {

// Builds a library client for one account and runs it for the connection control. The constructor
// fills the parameters, makes sure seed material is ready, picks a root certificate in certificate
// or login mode, and lets makeClient apply the CRL rules before the library client is created; the
// callbacks are attached last. Afterwards connect and stop only start or request things, while the
// progress arrives through callbacks that set the flags read by state, isActive and the
// destructor. Heartbeat callbacks fill a small window of samples, from which the link quality in
// the state record is computed.
constexpr int32_t kNoRoot = -1088;
constexpr int32_t kCrlNotFound = -1210;
constexpr int32_t kUserRevoked = -1025;
constexpr int32_t kStartRefused = -1035;
constexpr int32_t kNoUser = -1001;
constexpr int32_t kNotPermitted = -13;
constexpr int kVerifyStoreError = 1008;
constexpr int kRevokedByCrl = 1030;

const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

std::vector<char> charsOf(const SecContainer &bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

// A root counts as self-signed when it is a PKCS#7 bundle whose first
// certificate is.
bool selfSignedRoot(const std::vector<char> &root)
{
    crypto::p7b bundle;
    if (!bundle.load(root))
        return false;
    // Null entries are skipped, and the first real certificate decides for the whole bundle. Bytes
    // that are not a bundle, such as a single DER certificate, gave false above, so makeClient
    // keeps the CRL check for them.
    for (const auto &certificate : bundle.getCerts())
        if (certificate)
            return certificate->isSelfSigned();
    return false;
}

void quillanError(const char *what, const char *text)
{
    vrt::log::error("%s: %s %s") % tr("Failed to configure tunnel") % (what ? what : "") % (text ? text : "");
}

// Copies at most `room` bytes and writes no terminator: 10 characters into a room of 8 fill it
// completely. The caller must zero the record first and pass one byte less than the field where a
// terminating zero is needed.
void copyField(char *to, size_t room, const std::string &from)
{
    std::memcpy(to, from.data(), std::min(room, from.size()));
}

} // namespace

void HeartbeatQuality::add(int64_t sample)
{
    std::lock_guard<std::mutex> lock(m_heartbeatMutex);
    // The window holds kSamples values, so the eleventh pushes out the oldest. The lock is needed
    // because the library's callbacks add samples while state() may be reading them.
    if (m_heartbeats.size() >= kSamples)
        m_heartbeats.pop_front();
    m_heartbeats.push_back(sample);
}

int32_t HeartbeatQuality::quality() const
{
    std::lock_guard<std::mutex> lock(m_heartbeatMutex);
    if (m_heartbeats.empty())
        return 0;
    // Samples are in nanoseconds and the limits in milliseconds; this factor brings the limits to
    // the samples' unit, so 250 ms becomes 250000000.
    constexpr int64_t kMs = 1000000;
    int32_t latency = 1;
    for (const int64_t sample : m_heartbeats) {
        // One lost heartbeat anywhere in the window makes the latency poor, and with it the whole
        // result, since the larger of the two grades is returned.
        if (sample < 0) {
            latency = 3;
            break;
        }
        latency = sample >= badLatency * kMs ? 3 : sample < goodLatency * kMs ? 1 : 2;
    }
    int32_t jitter = 1;
    // A single sample has no spread, so its jitter stays at 1.
    if (m_heartbeats.size() > 1) {
        double sum = 0, squares = 0;
        for (const int64_t sample : m_heartbeats) {
            sum += static_cast<double>(sample);
            squares += static_cast<double>(sample) * static_cast<double>(sample);
        }
        const double n = static_cast<double>(m_heartbeats.size());
        const double mean = sum / n;
        // This is the standard deviation, taken as the mean of the squares minus the square of the
        // mean. Rounding can push that difference slightly below zero, and the square root would
        // then be NaN, hence the floor of 0. Samples of 100 ms and 200 ms have a mean of 150 ms
        // and a deviation of 50 ms, which reaches badJitter and gives 3.
        const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
        jitter = deviation >= static_cast<double>(badJitter * kMs)    ? 3
                 : deviation >= static_cast<double>(goodJitter * kMs) ? 2
                                                                      : 1;
    }
    return std::max(latency, jitter);
}

std::shared_ptr<VrtV4ProtoClient> VrtV4ProtoClient::create(const _Account &account,
                                                           const ConnectionConfigStruct &entry,
                                                           std::shared_ptr<vrt::ProfileData> profile)
{
    return std::make_shared<VrtV4ProtoClient>(account, entry, std::move(profile));
}

VrtV4ProtoClient::VrtV4ProtoClient(const _Account &account, const ConnectionConfigStruct &entry,
                                   std::shared_ptr<vrt::ProfileData> profile)
    : VrtVpnClient(account, entry, std::move(profile))
{
    // Must come first: both creation paths pass m_connectionParams to the library client, and
    // makeClient still adjusts needCrl in it.
    setParams();
    // While the connection's random generator is not ready, it needs the seed from the user's
    // profile; without a profile the construction fails.
    if (!crypto::getConnectionRandom(false)->isReady()) {
        if (!m_profile)
            throw int32_t(-1085);
        if (const int32_t r = extractSeed(*m_profile))
            throw r;
    }
    int32_t r = 0;
    // Authentication type 0 uses the user's certificate; any other type logs in by name and
    // password, where -1 asks for the first usable root in the store.
    if (m_params.authType == 0) {
        vrt::log::debug("createV4ClientCert");
        r = createV4ClientCert();
    } else {
        vrt::log::debug("createV4ClientLogin");
        r = createV4ClientLogin(-1);
    }
    if (r != 0)
        throw r;
    // Only possible now, since setCallbacks dereferences m_client, which the successful creation
    // above has set.
    setCallbacks();
}

VrtV4ProtoClient::~VrtV4ProtoClient()
{
    if (!m_client)
        return;
    // Each request to disconnect is answered by a change of stage on the
    // library's thread; the pause bounds the repeats too, so that a
    // library that never leaves a connected stage cannot hold the caller.
    for (int waits = 0; !m_ended.load() && waits < kDisconnectWaits;) {
        switch (m_client->getConnectingStage()) {
        case v4proto::Initial:
        case v4proto::Idle:
            m_ended.store(true);
            break;
        case v4proto::Disconnecting:
            std::this_thread::sleep_for(std::chrono::milliseconds(kDisconnectPauseMs));
            ++waits;
            break;
        default:
            m_client->disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(kDisconnectPauseMs));
            ++waits;
            break;
        }
    }
    // Released here by hand because m_client is declared before the heartbeats, the mutex and the
    // detail text. Left to the automatic order it would be destroyed after them, although its
    // callbacks use them through `this`.
    m_client.reset();
}

int32_t VrtV4ProtoClient::authTypeFromName(const std::string &name)
{
    std::string lower = name;
    // The character is taken as unsigned char because std::tolower is undefined for negative
    // values, which a plain char may hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "basic")
        return 1;
    if (lower == "ntlm")
        return 2;
    return 0;
}

void VrtV4ProtoClient::setParams()
{
    // Starts from default values, so the proxy fields stay at their defaults when no proxy is to
    // be used.
    m_connectionParams = v4proto::ConnectionParams();
    m_connectionParams.serverIp = m_params.serverAddress;
    m_connectionParams.serverPort = static_cast<int32_t>(m_params.serverPort);
    const ProxySettingsData &proxy = m_params.proxySettings;
    if (proxy.enabled) {
        if (proxy.exceptions.find(m_params.serverAddress) == std::string::npos) {
            // getFullLogin belongs to the wrapper type, so the plain proxy data is put into one to
            // obtain the login.
            ProxySettings settings("");
            settings.data = proxy;
            m_connectionParams.useProxy = true;
            m_connectionParams.proxyIp = proxy.address;
            m_connectionParams.proxyPort = proxy.port;
            m_connectionParams.proxyLogin = settings.getFullLogin();
            m_connectionParams.proxyPassword = proxy.auth_password;
            m_connectionParams.authType = authTypeFromName(proxy.auth_type);
        } else {
            vrt::log::info("Ignore proxy settings for \"%s\" (address found exceptions)") % m_params.serverAddress;
        }
    }
    m_connectionParams.reconnectCount = m_params.connectTryCount;
    m_connectionParams.reconnectDelaySec = m_params.connectTryInterval;
    m_connectionParams.persistentConnect = m_params.persistentConnection;
    m_connectionParams.inactiveTimeoutSec = m_params.inactivityTimeout;
    // Only the user's setting at this point; makeClient switches it off again for a self-signed
    // root.
    m_connectionParams.needCrl = m_params.generalSettings.cert_check_against_crl;
}

int32_t VrtV4ProtoClient::createV4ClientCert()
{
    const SecContainer userCert = m_profile ? m_profile->certificate : SecContainer();
    SecContainer root;
    // Both a failed check and an exception end the creation: the check returns its own code, an
    // exception is logged and becomes kNoRoot.
    try {
        UserInterface::CertProcessor processor;
        processor.ctx = PContext(static_cast<Context &>(m_params));
        root = processor.getRootForCert(userCert);
        if (const int32_t r = checkCertificate(root, CertKindRoot))
            return r;
    } catch (const std::exception &e) {
        vrt::log::error("%s: %s") % tr("Certificate verification failed") % e.what();
        return kNoRoot;
    }
    // The lambda may refer to the local userCert because makeClient calls it before returning and
    // does not keep it.
    return makeClient(root, &userCert, [&](const std::vector<char> &rootBytes, const std::vector<char> &crl) {
        return std::make_shared<v4proto::client>(m_connectionParams, charsOf(userCert), rootBytes, crl,
                                                 std::make_shared<vrtd::VrtTunnelFactory>());
    });
}

// With index -1 the roots of the CA store are tried in listed order and the first that passes its
// check is used; any other index names one root. If none passes, the code of the last one tried is
// returned.
int32_t VrtV4ProtoClient::createV4ClientLogin(int index)
{
    SecContainer root;
    {
        PContext ctx(static_cast<Context &>(m_params));
        // The enclosing block closes the store before makeClient opens a context of its own for
        // the CRL. Inside it, the store is declared after ctx and so is closed first.
        std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, CertStorage::CT_CA),
                                                                    CertStorage::Close);
        if (!store)
            return kNoRoot;
        try {
            if (index == -1) {
                std::list<int> indexes;
                store->List(indexes);
                if (indexes.empty())
                    return kNoRoot;
                int32_t r = kNoRoot;
                for (const int i : indexes) {
                    r = loadRootCertificate(*store, i, root);
                    // A failure of the verification store would not be cured by another root, so
                    // the search stops here instead of going on to the next index.
                    if (r == kVerifyStoreError)
                        return kNoRoot;
                    if (r == 0)
                        break;
                }
                if (r != 0)
                    return r;
            } else if (const int32_t r = loadRootCertificate(*store, index, root)) {
                return r;
            }
        } catch (const std::exception &e) {
            vrt::log::error("%s: %s") % tr("Failed to load root certificate") % e.what();
            return kNoRoot;
        }
    }
    return makeClient(root, nullptr, [&](const std::vector<char> &rootBytes, const std::vector<char> &crl) {
        V4SecContainer login, password;
        // With a profile, login name and password both come from it. Without one, the name comes
        // from the parameters and the password stays empty.
        const std::string &user = m_profile ? m_profile->account.userLogin : m_params.userLogin;
        login.assign(reinterpret_cast<const uint8_t *>(user.data()), user.size());
        if (m_profile) {
            VrtSecContainer plain;
            m_profile->keyPassword.getPasswdContainer(plain);
            password.assign(plain.data(), plain.size());
        }
        return std::make_shared<v4proto::client>(m_connectionParams, rootBytes, crl, login, password,
                                                 std::make_shared<vrtd::VrtTunnelFactory>());
    });
}

// Refuses an empty root, settles the CRL, and only then calls `make`. The order matters: needCrl
// and m_rootCerts have to be final before the client exists, since `make` reads the parameters and
// OnServerVerified later compares against those roots.
int32_t VrtV4ProtoClient::makeClient(const SecContainer &root, const SecContainer *userCert,
                                     const std::function<std::shared_ptr<v4proto::client>(
                                         const std::vector<char> &root, const std::vector<char> &crl)> &make)
{
    vrt::log::debug("root certs size = %d") % root.size();
    if (root.size() == 0)
        return kNoRoot;
    const std::vector<char> rootBytes = charsOf(root);
    const bool selfSigned = selfSignedRoot(rootBytes);
    std::vector<char> crl;
    // A CRL is fetched only when the setting asks for it and the root is not self-signed. In that
    // case an empty list is an error, and a user certificate found revoked stops the creation
    // before a client is built.
    if (!selfSigned && m_params.generalSettings.cert_check_against_crl) {
        PContext ctx(static_cast<Context &>(m_params));
        const SecContainer list = UserInterface::CertProcessor::getCrlForCurrentRoot(ctx, root, true);
        vrt::log::debug("CRL size for srv = %d") % list.size();
        if (list.size() == 0)
            return kCrlNotFound;
        if (userCert && UserInterface::CertProcessor::checkCertAgainstCrl(*userCert, list) == kRevokedByCrl)
            return kUserRevoked;
        crl = charsOf(list);
    }
    // Keeps the library's own CRL demand in line with the above: for a self-signed root no list
    // was fetched, so `crl` is empty and must not be required.
    m_connectionParams.needCrl = m_connectionParams.needCrl && !selfSigned;
    m_rootCerts = rootBytes;
    m_client = make(rootBytes, crl);
    return 0;
}

int32_t VrtV4ProtoClient::loadRootCertificate(CertStorage &store, int index, SecContainer &certificate)
{
    if (store.getContainer(certificate, index) < 0)
        return kNoRoot;
    return checkCertificate(certificate, CertKindRoot);
}

void VrtV4ProtoClient::setCallbacks()
{
    // The callbacks hold a bare `this`, so the library client must not outlive this object; the
    // destructor takes care of that. They are attached during construction and so are in place
    // before connect can start the library.
    v4proto::client &c = *m_client;
    c.setOnIdle([this] { OnIdle(); });
    c.setOnHeartbeat([this](unsigned long ns) { m_heartbeats.add(static_cast<int64_t>(ns)); });
    // The value -1 marks a lost heartbeat, which quality() recognises as a negative sample.
    c.setOnHeartbeatLost([this] { m_heartbeats.add(-1); });
    c.setOnConnecting([this](v4proto::ConnectingStage stage) { OnConnecting(stage); });
    c.setOnConnected([this](const v4proto::IpConfig &config) { OnConnected(config); });
    c.setOnVpnConnectionUp([] {});
    c.setOnReconnecting([this](v4proto::Errors error) { OnReconnecting(error); });
    c.setOnSocketCreated([this](int socket, const std::string &address) { onSocketCreated(socket, address); });
    c.setOnDisconnected([this](v4proto::Errors error) { OnDisconnected(error); });
    c.setGetCryptoBundle([this] { return GetCryptoBundle(); });
    c.setOnNetworkAvailable([this] { return OnNetworkAvailable(); });
    c.setOnServerUnavaible([this](std::vector<std::string> servers) { updateServerList(servers); });
    c.setOnWipe([this] { OnWipe(); });
    c.setOnUpdateCryptoContainer([this](const std::vector<char> &bytes) { return OnUpdateCryptoContainer(bytes); });
    c.setOnServerVerify([](const std::vector<char> &) { return true; });
    c.setOnServerVerified([this](const std::vector<char> &bytes) { return OnServerVerified(bytes); });
    c.setOnUpdateSeed([this](const V4SecContainer &seed) { return OnUpdateSeed(seed); });
    c.setGetSeedOnly([this] { return GetSeedOnly(); });
    // A plain function without access to this object, so tunnel configuration errors reported
    // through it reach only the log.
    quillan_register_error_clbk(quillanError);
}

int32_t VrtV4ProtoClient::quality() { return m_heartbeats.quality(); }

// Connecting gives 1 on a first attempt, 4 once the session has been established before, and 3
// after a stop request. Disconnecting and Idle are reported as they are, whatever the two flags
// say.
int32_t VrtV4ProtoClient::statusOf(v4proto::ConnectingStage stage, bool established, bool stopping)
{
    switch (stage) {
    case v4proto::Connecting:
    case v4proto::VerifyServer:
    case v4proto::WebsocketConnected:
    case v4proto::ConfiguringNetwork:
        return stopping ? 3 : established ? 4 : 1;
    case v4proto::VpnConnectionUp:
        return stopping ? 3 : 2;
    case v4proto::Disconnecting:
        return 3;
    case v4proto::Reconnecting:
        return stopping ? 3 : 4;
    case v4proto::Idle:
        return 0;
    case v4proto::Initial:
    default:
        return -1;
    }
}

session_state VrtV4ProtoClient::state()
{
    session_state s;
    // The zeroed record supplies the terminators that copyField does not write, and zeros for
    // whatever is not filled in below.
    std::memset(&s, 0, sizeof s);
    if (!m_client) {
        s.status = -1;
        return s;
    }
    copyField(s.serverAddress, sizeof s.serverAddress, m_params.serverAddress);
    copyField(s.accountName, sizeof s.accountName - 1, m_params.profileName);
    v4proto::SessionStat stat;
    m_client->getSessionStat(stat);
    s.bytesReceived = stat.receivedBytes;
    s.bytesSent = stat.sentBytes;
    s.packetsReceived = stat.receivedPackets;
    s.packetsSent = stat.sentPackets;
    const v4proto::ConnectingStage stage = m_client->getConnectingStage();
    s.status = statusOf(stage, m_wasConnected.load(), m_stopRequested.load());
    copyField(s.ownerName, sizeof s.ownerName - 1, m_params.username);
    // Quality is reported only while the connection is up, so old heartbeats do not show a grade
    // during a reconnect.
    s.quality = s.status == 2 ? quality() : 0;
    // The address may fill its field to the last byte with no terminator, so its length is bounded
    // by the size of the field.
    const std::string server(s.serverAddress, strnlen(s.serverAddress, sizeof s.serverAddress));
    vrt::log::debug("ras %s; status %s (cur_state %s);") % server % static_cast<int>(s.status) % static_cast<int>(stage);
    return s;
}

int32_t VrtV4ProtoClient::connect()
{
    // In certificate mode the user's certificate is checked at every connect, and a non-zero code
    // is returned before the library is started.
    if (m_params.authType == 0)
        if (const int32_t r = checkUserCertificate())
            return r;
    // Success means only that the library accepted the start; the outcome arrives later through
    // the callbacks.
    return m_client && m_client->startConnect() ? 0 : kStartRefused;
}

int32_t VrtV4ProtoClient::stop(const std::string &user)
{
    const std::string &owner = m_params.username;
    vrt::log::debug("on VrtV4ProtoClient::stop() username = %s, command by %s") % owner % user;
    // Callers are checked in this order: an empty name gives kNoUser, and a name that is neither
    // root nor the session's owner gives kNotPermitted.
    if (user.empty())
        return kNoUser;
    if (user != "root" && user != owner)
        return kNotPermitted;
    if (m_client) {
        // Set before the disconnect request, so that a poll of the state in between already shows
        // the session as disconnecting. The call returns without waiting for the end.
        m_stopRequested = true;
        m_client->disconnect();
    }
    return 0;
}

// Turns false once OnDisconnected or OnIdle has set m_ended, not when a stop is merely requested.
bool VrtV4ProtoClient::isActive() { return m_client && !m_ended.load(); }
