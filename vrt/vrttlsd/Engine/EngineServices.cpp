// The service's own bodies of what the engine pass starts and asks: the
// acceptors with the road of every local connection behind them (session
// selector, session start, per-connection handlers), the configuration
// update scheduler, the local CA's certificates, the user's CRL
// distribution points and the packet filter.
#include "Engine/EngineBackend.h"

#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateCreator.h"
#include "Engine/Acceptors.h"
#include "Engine/CommandHandlers.h"
#include "Engine/ListeningPorts.h"
#include "Engine/PortsRecord.h"
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "certs/crl_manager.h"
#include "settings/global_settings.h"
#include "ipc/name_owner.h"
#include "storage_loader/storage_loader.h"

#include <pwd.h>

#include <cstdint>
#include <exception>
#include <set>
#include <vector>

namespace engine {

namespace {

// Session start over the engine backend.
class BackendStartServices : public SessionStartServices {
public:
    explicit BackendStartServices(EngineBackend &backend) : engine(backend) {}

    const EngineState &engineState() const override { return engine.engineState(); }
    UserSettingsData &userSettings() override { return engine.userSettings(); }
    void checkIntegrity() override { engine.checkIntegrity(); }
    void sendErrorMessage(const std::string &text, std::int32_t code) override
    {
        CmdHandler::instance().sendErrorMessage(text, code);
    }
    crypto_utils::CertState storedCertState(const std::string &subject, const std::string &serial) override
    {
        return engine.certificates().getCertState(subject, serial);
    }
    crypto_utils::CertificateUtils &certificateUtils() override { return *engine.utilities(); }

private:
    EngineBackend &engine;
};

// Everything one pass's acceptors need, alive while any of them runs: the
// selector reads the engine's snapshot at every connection, so a pass's
// objects never outlive the snapshot they were made for.
struct PassRoad {
    explicit PassRoad(EngineBackend &engine)
        : start(engine),
          selector(engine.engineState(), engine.utilities()),
          starter(start),
          handlers(engine.engineState(), selector, starter, engine.utilities(),
                   [&engine] {
                       engine.checkHostsNontransparentMode();
                       // Called once the proxy port is open: the updater may
                       // use it from now on.
                       engine.updateRequests().updatePort = engine.engineState().globalSettings.port;
                   }),
          acceptors(engine.engineState(), engine.redirections(), engine.listeningPorts(), handlers)
    {
    }

    BackendStartServices start;
    SessionSelector selector;
    SessionStarter starter;
    SessionHandlers handlers;
    Acceptors acceptors;
};

// The claimant of the ports of the system's own settings (the proxy port):
// no account has an empty name.
constexpr char kServiceClaimant[] = "";

bool accountExists(const std::string &name)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// What the claims have bound: the proxy port always (a browser may be set
// to use it in either mode), the accounts' tunnel ports in explicit mode
// only (transparent mode reaches tunnels through ports of its own).
std::set<std::uint16_t> portsToBind(const ListeningPorts &ports, bool explicitMode)
{
    std::set<std::uint16_t> wanted;
    for (const auto &[claimant, named] : ports.claims())
        if (claimant == kServiceClaimant || explicitMode)
            wanted.insert(named.begin(), named.end());
    return wanted;
}

// The accounts' claims, as the record keeps them.
ListeningPorts::Claims accountClaims(const ListeningPorts &ports)
{
    ListeningPorts::Claims claims = ports.claims();
    claims.erase(kServiceClaimant);
    return claims;
}

} // namespace

EngineServices::EngineServices(ConfigUpdaterFactory updaterFactory, UpdateSchedulerTiming timing)
    : makeUpdater(std::move(updaterFactory)), schedulerTiming(timing)
{
}

EngineServices::~EngineServices() = default;

void EngineServices::holdPortsAtStart(ListeningPorts &ports)
{
    try {
        GlobalSettings global;
        global.loadConfig();
        std::set<std::uint16_t> proxy;
        if (global.data.port != 0)
            proxy.insert(global.data.port);
        ports.claim(kServiceClaimant, proxy);
        recordedPorts = readPortsRecord(kPortsRecordFile);
        for (const auto &[account, named] : *recordedPorts) {
            // An account that is gone has no settings left to name a port.
            if (accountExists(account))
                ports.claim(account, named);
            else
                VRTTLS_LOG(info, "Local ports of \"%s\", which is no account any more, are not held") % account;
        }
        for (const auto &[port, reason] : ports.bind(portsToBind(ports, global.data.use_nontransparent_proxy)))
            VRTTLS_LOG(error, "Cannot open local port %u: %s") % port % reason;
    } catch (const std::exception &e) {
        // The passes bind what their settings name.
        VRTTLS_LOG(error, "The local ports are not held from the start: %s") % e.what();
    }
}

void EngineServices::startAcceptors(EngineBackend &engine, coro::CoroPool &pool)
{
    auto road = std::make_shared<PassRoad>(engine);
    const EngineState &state = engine.engineState();
    ListeningPorts &ports = engine.listeningPorts();
    // The ports the settings name stay the service's from pass to pass: the
    // proxy port for the system's settings, a tunnel's port for the account
    // whose settings name it, whoever is the GUI's user meanwhile. The new
    // ones are bound before those no settings name any more are let go of.
    std::set<std::uint16_t> proxy, tunnels;
    if (state.globalSettings.port != 0)
        proxy.insert(state.globalSettings.port);
    for (const Resource &tunnel : state.userSettings.tunnels)
        if (tunnel.localPort != 0)
            tunnels.insert(tunnel.localPort);
    const bool transparent = !state.globalSettings.use_nontransparent_proxy;
    ports.claim(kServiceClaimant, proxy);
    const std::string user = CmdHandler::instance().getFrontendUserName();
    if (!user.empty())
        ports.claim(user, portsKeptForAccount(tunnels));
    std::set<std::uint16_t> wanted = portsToBind(ports, !transparent);
    if (!transparent)
        wanted.insert(tunnels.begin(), tunnels.end());
    ports.bind(wanted);
    // The user's tunnel ports beyond those kept for the account are held
    // while the user's passes run.
    ports.releaseUnclaimed(tunnels);
    const ListeningPorts::Claims accounts = accountClaims(ports);
    if (accounts != recordedPorts && writePortsRecord(kPortsRecordFile, accounts))
        recordedPorts = accounts;

    if (transparent) {
        pool.exec([&ports] { ports.refuse(); });
        pool.exec([road] { road->acceptors.startTransparentAccept(); });
        // A child runs up to its first wait, and the HTTP acceptor opens its
        // port before it waits for anything.
        if (road->acceptors.updatePort() != 0)
            engine.updateRequests().updatePort = road->acceptors.updatePort();
        return;
    }
    // The held ports this pass does not serve (other accounts' tunnels):
    // their connections are closed while the user's settings do not use
    // them.
    std::set<std::uint16_t> idle;
    for (const std::uint16_t port : ports.held())
        if (!proxy.count(port) && !tunnels.count(port))
            idle.insert(port);
    if (!idle.empty())
        pool.exec([&ports, idle] { ports.refuse(&idle); });
    pool.exec([road] { road->acceptors.nonTransparentHttp(); });
    for (const Resource &tunnel : state.userSettings.tunnels)
        pool.exec([road, tunnel] { road->acceptors.nonTransparentTunnel(tunnel); });
}

void EngineServices::startUpdateScheduler(EngineBackend &engine, coro::CoroPool &pool)
{
    if (!makeUpdater) {
        VRTTLS_LOG(info, "No configuration updater: updates are not checked");
        return;
    }
    pool.exec([&engine, factory = makeUpdater, timing = schedulerTiming] {
        UpdateScheduler scheduler(engine.engineState(), engine.updateRequests(), factory, timing);
        scheduler.runUpdateScheduler();
    });
}

void EngineServices::removeRootsKeptElsewhere()
{
    crypto_utils::CertificateCreator().removeRootsKeptElsewhere();
}

void EngineServices::refreshRootCertificate()
{
    crypto_utils::CertificateCreator().refreshRootCertificate();
}

void EngineServices::refreshUserCertificate(const std::string &host)
{
    crypto_utils::CertificateCreator().refreshUserCertificate(host);
}

std::list<std::string> EngineServices::loadUserCdps()
{
    return CrlManager().loadUserCdps();
}

bool EngineServices::addKeyFolder(const std::string &folder)
{
    return StorageDeviceAddPath(folder.c_str()) == 1;
}

std::optional<uid_t> EngineServices::commandSenderUid()
{
    return CmdHandler::instance().commandSenderUid();
}

FilterCommands EngineServices::filterCommands()
{
    return FilterCommands::iptables();
}

std::optional<vrt::ipc::NameHolder> EngineServices::findFrontendSocket()
{
    return vrt::ipc::findNameHolder(kGuiSocket);
}

vrt::ipc::Holding EngineServices::frontendSocketHeld(const vrt::ipc::NameHolder &gui)
{
    return vrt::ipc::stillHeld(gui, kGuiSocket);
}

bool EngineServices::frontendAnswers(const std::string &user)
{
    return CmdHandler::instance().requestFrontendUserName() && CmdHandler::instance().getFrontendUserName() == user;
}

} // namespace engine
