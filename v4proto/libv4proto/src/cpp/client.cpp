/*
 * Gives the host its public face of a connection: calls and callbacks go straight to a shared
 * driver, the details object, which holds the session's state and does the work. Copies of a
 * client share that driver, so they act on one session. Loading the library also starts the crypto
 * layer through a static object, before a host can build its first client.
 */
#include "client.h"

#include "client_details.h"
#include "crypto/crypto_helpers.h"
#include "logger.h"

#include <mutex>

namespace v4proto {

namespace {

// Starts the library's crypto layer once per process when the library is
// loaded, and stops it when the library is unloaded.
class Loader {
public:
    Loader()
    {
        static std::once_flag once;
        // Only the Loader whose call runs this body gets a handle, so start-up and shutdown stay
        // paired even if another Loader were built.
        std::call_once(once, [this] {
            // Static objects of one library start in no fixed order: the
            // crypto start-up may log before the library's logger exists.
            if (!logger())
                LogInitializer();
            crypto::init();
            // A shared_ptr with a custom deleter runs it even for a null pointer, so dropping the
            // last copy calls deinit. It is set after init has returned: if init throws, there is
            // nothing to undo.
            handle_ = std::shared_ptr<void>(nullptr, [](void *) { crypto::deinit(); });
        });
    }

private:
    std::shared_ptr<void> handle_;
};

const Loader loader;

} // namespace

Tunnel::~Tunnel() = default;
TunnelFactory::~TunnelFactory() = default;

client::client(const ConnectionParams &params, const std::vector<char> &userCert, const std::vector<char> &rootCerts,
               const std::vector<char> &crls, std::shared_ptr<TunnelFactory> tunnelFactory)
    : d(details::create(params, userCert, rootCerts, crls, std::move(tunnelFactory)))
{
}

client::client(const ConnectionParams &params, const std::vector<char> &rootCerts, const std::vector<char> &crls,
               const V4SecContainer &login, const V4SecContainer &password,
               std::shared_ptr<TunnelFactory> tunnelFactory)
    : d(details::create(params, rootCerts, crls, login, password, std::move(tunnelFactory)))
{
}

// Takes the driver as it is, with whatever deleter its maker gave the pointer.
client::client(std::shared_ptr<details> driver) : d(std::move(driver)) {}

client::~client() = default;

bool client::startConnect() { return d->startConnect(); }
// True says only that the request was queued; the end of the session is reported later through
// onDisconnected.
bool client::disconnect() { return d->startDisconnect(); }
bool client::setTunFd(int fd) { return d->setTunFd(fd); }
void client::sendIpData(const std::vector<unsigned char> &packet) { d->sendIpData(packet); }
ConnectingStage client::getConnectingStage() { return d->getConnectingStage(); }
void client::getSessionStat(SessionStat &stat) { d->getSessionStat(stat); }
std::shared_ptr<Tunnel> client::getTunnel() { return d->getTunnel(); }
int client::getBuildNumber() { return 0; }
std::string client::getShaCommit() { return "fffffff"; }

// This setter and those below assign a plain function field without a lock, while the session
// thread reads the same fields. Setting one after startConnect would race with that thread.
void client::setOnIpPacket(OnIpPacket f) { d->onIpPacket = std::move(f); }
void client::setOnSocketCreated(OnSocketCreated f) { d->onSocketCreated = std::move(f); }
void client::setOnIdle(OnIdle f) { d->onIdle = std::move(f); }
void client::setOnConnecting(OnConnecting f) { d->onConnecting = std::move(f); }
void client::setOnConnected(OnConnected f) { d->onConnected = std::move(f); }
void client::setOnVpnConnectionUp(OnVpnConnectionUp f) { d->onVpnConnectionUp = std::move(f); }
void client::setOnReconnecting(OnReconnecting f) { d->onReconnecting = std::move(f); }
void client::setOnDisconnected(OnDisconnected f) { d->onDisconnected = std::move(f); }
void client::setGetCryptoBundle(GetCryptoBundle f) { d->getCryptoBundle = std::move(f); }
void client::setGetSeedOnly(GetSeedOnly f) { d->getSeedOnly = std::move(f); }
void client::setOnNetworkAvailable(OnNetworkAvailable f) { d->onNetworkAvailable = std::move(f); }
void client::setOnUpdateCryptoContainer(OnUpdateCryptoContainer f) { d->onUpdateCryptoContainer = std::move(f); }
void client::setOnUpdateSeed(OnUpdateSeed f) { d->onUpdateSeed = std::move(f); }
void client::setOnWipe(OnWipe f) { d->onWipe = std::move(f); }
void client::setOnServerVerify(OnServerVerify f) { d->onServerVerify = std::move(f); }
void client::setOnServerVerified(OnServerVerified f) { d->onServerVerified = std::move(f); }
void client::setOnServerUnavaible(OnServerUnavaible f) { d->onServerUnavaible = std::move(f); }
void client::setOnHeartbeat(OnHeartbeat f) { d->onHeartbeat = std::move(f); }
void client::setOnHeartbeatLost(OnHeartbeatLost f) { d->onHeartbeatLost = std::move(f); }
// Goes to the logger and not to the driver, so dropping this client does not remove the callback.
void client::setOnLog(OnLog f) { set_on_log(std::move(f)); }

} // namespace v4proto
