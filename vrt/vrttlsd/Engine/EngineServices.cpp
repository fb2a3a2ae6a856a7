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
#include "Engine/SessionSelector.h"
#include "Engine/SessionStart.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "certs/crl_manager.h"
#include "ipc/name_owner.h"
#include "storage_loader/storage_loader.h"

#include <cstdint>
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

} // namespace

EngineServices::EngineServices(ConfigUpdaterFactory updaterFactory, UpdateSchedulerTiming timing)
    : makeUpdater(std::move(updaterFactory)), schedulerTiming(timing)
{
}

EngineServices::~EngineServices() = default;

void EngineServices::startAcceptors(EngineBackend &engine, coro::CoroPool &pool)
{
    auto road = std::make_shared<PassRoad>(engine);
    const EngineState &state = engine.engineState();
    // The ports the settings name stay the service's from pass to pass. The
    // new ones are bound before those the settings dropped are let go of;
    // in transparent mode none is bound anew, and those held are kept (an
    // application may still be set to use them) but serve nobody.
    std::set<std::uint16_t> named;
    if (state.globalSettings.port != 0)
        named.insert(state.globalSettings.port);
    for (const Resource &tunnel : state.userSettings.tunnels)
        if (tunnel.localPort != 0)
            named.insert(tunnel.localPort);
    const bool transparent = !state.globalSettings.use_nontransparent_proxy;
    engine.listeningPorts().keep(transparent ? std::set<std::uint16_t>() : named, named);
    if (transparent) {
        pool.exec([&engine] { engine.listeningPorts().refuse(); });
        pool.exec([road] { road->acceptors.startTransparentAccept(); });
        // A child runs up to its first wait, and the HTTP acceptor opens its
        // port before it waits for anything.
        if (road->acceptors.updatePort() != 0)
            engine.updateRequests().updatePort = road->acceptors.updatePort();
        return;
    }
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
