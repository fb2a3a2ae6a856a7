// The service's own bodies of what the engine pass starts and asks: the
// acceptors with the road of every local connection behind them (session
// selector, session start, per-connection handlers), the configuration
// update scheduler, the local CA's certificates, the user's CRL
// distribution points and the packet filter.
#include "Engine/EngineBackend.h"

#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateCreator.h"
#include "Daemon/LoginSessions.h"
#include "Engine/Acceptors.h"
#include "Engine/CommandHandlers.h"
#include "Engine/ListeningPorts.h"
#include "Engine/PortsRecord.h"
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "Utils/UserAccount.h"
#include "certs/crl_manager.h"
#include "settings/global_settings.h"
#include "ipc/name_owner.h"
#include "storage_loader/storage_loader.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>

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
    void sendSuccessMessage(const std::string &text, std::int32_t code) override
    {
        CmdHandler::instance().sendSuccessMessage(text, code);
    }
    // The GUI learns at once which tunnels it may use: its own question
    // may have come before this pass knew.
    void portServed(std::uint16_t port, bool served) override
    {
        engine.publishedLists().setPortServed(port, served);
        const std::string text = servedResourceListText(*engine.publishedLists().current());
        CmdHandler::instance().sendToClient(UserInterface::Message(kGetResourcesListResult, text.data(), text.size()),
                                            kGuiSocket);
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

// How long the login records are left between two looks where logind does
// not tell of its changes (and between two looks at logind's records, in
// case a change went untold); the ports another socket held are tried
// again at each.
constexpr std::chrono::milliseconds kSessionsLook = kPortLook;

void pauseFor(std::chrono::milliseconds duration)
{
    coro::Timer timer;
    timer.expires_after(duration);
    coro::AsioTask::wait(timer);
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
        proxyPorts.clear();
        if (global.data.port != 0)
            proxyPorts.insert(global.data.port);
        explicitMode = global.data.use_nontransparent_proxy;
        recordedPorts = readPortsRecord(kPortsRecordFile);
        accountPorts.clear();
        for (const auto &[account, named] : *recordedPorts) {
            // An account that is gone has no settings left to name a port.
            if (utils::uidOfUser(account))
                accountPorts.emplace(account, named);
            else
                VRTTLS_LOG(info, "Local ports of \"%s\", which is no account any more, are not held") % account;
        }
        loginSessions();
        holdAccountsPorts(ports);
    } catch (const std::exception &e) {
        // The passes bind what their settings name.
        VRTTLS_LOG(error, "The local ports are not held from the start: %s") % e.what();
    }
}

vrtdaemon::LoginSessions &EngineServices::loginSessions()
{
    if (!sessions) {
        sessions = std::make_unique<vrtdaemon::LoginSessions>();
        sessions->refresh();
    }
    return *sessions;
}

void EngineServices::followSessions(ListeningPorts &ports)
{
    loginSessions();
    for (;;) {
        const int changes = sessions->changes();
        if (changes >= 0)
            coro::waitFirst({[changes] { coro::waitReadable(changes); }, [] { pauseFor(kSessionsLook); }});
        else
            pauseFor(kSessionsLook);
        const std::set<uid_t> before = sessions->accounts();
        const bool changed = sessions->refresh() && sessions->accounts() != before;
        // A port another socket held at the last look is taken once free,
        // and a twin ::1 lacked once ::1 is there (only a twin another
        // socket has makes more of the look than a bind of ::1).
        const bool twins = ports.anyIncomplete() && !ports.bind(ports.held()).empty();
        if (changed || twins || !portsNotHeld.empty()) {
            try {
                holdAccountsPorts(ports);
            } catch (const std::exception &e) {
                // The next change or pass tries again.
                VRTTLS_LOG(error, "The local ports of the accounts are not followed: %s") % e.what();
            }
        }
    }
}

void EngineServices::frontendGone(ListeningPorts &ports)
{
    frontendUser.clear();
    frontendPorts.clear();
    // As the sessions are now, not at the follower's last look: a user who
    // is logged in keeps the ports its GUI had, not for a moment free.
    if (sessions)
        sessions->refresh();
    holdAccountsPorts(ports);
}

// An account's recorded ports are held while it could hold them itself:
// while it has a login session (something of its own may run and reach
// them) or is the GUI's user. Without either, nothing of the account's
// runs, and a port held for it would only keep another service from
// starting on it. The GUI's user's other ports (below 1024, beyond what is
// kept for an account) are held while it is the GUI's user alone.
void EngineServices::holdAccountsPorts(ListeningPorts &ports)
{
    ports.claim(kServiceClaimant, proxyPorts);
    for (const auto &[claimant, named] : ports.claims())
        if (claimant != kServiceClaimant && !accountPorts.count(claimant))
            ports.claim(claimant, {});
    std::set<std::string> present;
    for (const auto &[account, named] : accountPorts) {
        const std::optional<uid_t> uid = utils::uidOfUser(account);
        const bool here = account == frontendUser || (sessions && uid && sessions->accounts().count(*uid) != 0);
        ports.claim(account, here ? named : std::set<std::uint16_t>{});
        if (here)
            present.insert(account);
        if (here && !accountsPresent.count(account) && account != frontendUser)
            VRTTLS_LOG(info, "\"%s\" has a login session: its local ports are held") % account;
        if (!here && accountsPresent.count(account))
            VRTTLS_LOG(info, "\"%s\" has no login session and is not the frontend's user: its local ports are "
                             "let go of") %
                account;
    }
    accountsPresent = std::move(present);
    // The proxy port always (a browser may be set to use it in either
    // mode), the accounts' ports in explicit mode only (transparent mode
    // reaches tunnels through ports of its own).
    std::set<std::uint16_t> wanted = proxyPorts;
    if (explicitMode) {
        for (const auto &[claimant, named] : ports.claims())
            wanted.insert(named.begin(), named.end());
        wanted.insert(frontendPorts.begin(), frontendPorts.end());
    }
    // The GUI's user's own too: whether its pass can serve them or not,
    // each is held, or logged and tried again at every look. The pass tells
    // the window from the same record (Acceptors::tellNamed).
    std::map<std::uint16_t, PortFailure> failed = ports.bind(wanted);
    const ListeningPorts::Claims claims = ports.claims();
    const auto claimantsOf = [this, &claims](std::uint16_t port) {
        std::set<std::string> accounts;
        for (const auto &[claimant, named] : claims)
            if (named.count(port))
                accounts.insert(claimant.empty() ? "the service" : claimant);
        if (explicitMode && frontendPorts.count(port) && !frontendUser.empty())
            accounts.insert(frontendUser);
        std::string names;
        for (const std::string &account : accounts)
            names += (names.empty() ? "\"" : ", \"") + account + "\"";
        return names;
    };
    for (const auto &[port, failure] : failed) {
        // One line a holding account, whichever loopback or socket it holds
        // the port by.
        const auto before = portsNotHeld.find(port);
        if (before != portsNotHeld.end() && toldAlike(before->second, failure))
            continue;
        if (failure.heldElsewhere && before == portsNotHeld.end())
            VRTTLS_LOG(error, "Cannot open local port %u of %s: %s: on %s it is held by %s") % port %
                claimantsOf(port) % failure.reason % failure.address % holderText(failure);
        else if (failure.heldElsewhere)
            // Each further holder's line counts against its own records:
            // taking the port by turns costs nobody else's.
            VRTTLS_LOG_ABOUT(failure.holder, error, "Cannot open local port %u of %s: %s: on %s it is held now by %s") %
                port % claimantsOf(port) % failure.reason % failure.address % holderText(failure);
        else
            VRTTLS_LOG(error, "Cannot open local port %u of %s: %s") % port % claimantsOf(port) % failure.reason;
    }
    const std::set<std::uint16_t> held = ports.held();
    for (const auto &[port, failure] : portsNotHeld)
        if (!failed.count(port) && held.count(port))
            VRTTLS_LOG(info, "Local port %u is free again: the service holds it for %s") % port % claimantsOf(port);
    portsNotHeld = std::move(failed);
    // The new ports are bound before those nobody may use any more go.
    ports.releaseUnclaimed(frontendPorts);
}

void EngineServices::startAcceptors(EngineBackend &engine, coro::CoroPool &pool)
{
    auto road = std::make_shared<PassRoad>(engine);
    const EngineState &state = engine.engineState();
    ListeningPorts &ports = engine.listeningPorts();
    // The ports the settings name stay the service's from pass to pass: the
    // proxy port for the system's settings, a tunnel's port for the account
    // whose settings name it, whoever is the GUI's user meanwhile, as long
    // as that account has a session.
    std::set<std::uint16_t> tunnels;
    proxyPorts.clear();
    if (state.globalSettings.port != 0)
        proxyPorts.insert(state.globalSettings.port);
    for (const Resource &tunnel : state.userSettings.tunnels)
        if (tunnel.localPort != 0)
            tunnels.insert(tunnel.localPort);
    const bool transparent = !state.globalSettings.use_nontransparent_proxy;
    explicitMode = !transparent;
    frontendUser = CmdHandler::instance().getFrontendUserName();
    frontendPorts = tunnels;
    if (!frontendUser.empty()) {
        const std::set<std::uint16_t> kept = portsKeptForAccount(tunnels);
        if (kept.empty())
            accountPorts.erase(frontendUser);
        else
            accountPorts[frontendUser] = kept;
    }
    if (sessions)
        sessions->refresh();
    holdAccountsPorts(ports);
    if (accountPorts != recordedPorts && writePortsRecord(kPortsRecordFile, accountPorts))
        recordedPorts = accountPorts;

    if (transparent) {
        pool.exec([&ports] { ports.refuse(); });
        pool.exec([road] { road->acceptors.startTransparentAccept(); });
        // A child runs up to its first wait, and the HTTP acceptor opens its
        // port before it waits for anything.
        if (road->acceptors.updatePort() != 0)
            engine.updateRequests().updatePort = road->acceptors.updatePort();
        return;
    }
    // The held ports this pass does not serve (other accounts' tunnels,
    // and those bound later for an account that comes): their connections
    // are closed while the user's settings do not use them.
    pool.exec([&ports, served = proxyPorts, tunnels] {
        ports.refuse([&served, &tunnels](std::uint16_t port) { return !served.count(port) && !tunnels.count(port); });
    });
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

void EngineServices::removeSharedRoots()
{
    crypto_utils::CertificateCreator().removeSharedRoots();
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
