// The engine of the TLS service. The daemon shell makes one on the engine
// thread, inside a coroutine, and calls `run`, which registers the command
// handlers, waits for the GUI's user and then runs the engine loop: pass
// after pass it loads the settings snapshot, prepares redirections and
// certificates, starts the acceptors and the update scheduler and sleeps
// until a settings file changes. Two pid files end the loop: the GUI's
// (/tmp/vrtg.pid, believed only when it is the frontend user's) and the
// VPN service's (/var/run/vrtd.pid). With the GUI's marker or without it,
// the GUI's socket tells too when the frontend went: a GUI that was killed
// leaves its marker.
#pragma once

#include "CryptoUtils/CertificateList.h"
#include "Engine/EngineState.h"
#include "Engine/Event.h"
#include "Engine/ListeningPorts.h"
#include "Engine/RedirectionMap.h"
#include "Engine/UpdateScheduler.h"
#include "ipc/name_owner.h"

#include <boost/asio/io_context_strand.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class FileWatcher;
class V4SecContainer;

namespace vrtdaemon {
class LoginSessions;
}

namespace coro {
class CoroPool;
}
namespace crypto_utils {
class CertificateUtils;
class TlsCertificateVerification;
} // namespace crypto_utils

namespace engine {

class EngineBackend;

inline constexpr char kFrontendPidFile[] = "/tmp/vrtg.pid";
inline constexpr char kVpnDaemonPidFile[] = "/var/run/vrtd.pid";
inline constexpr char kResetConnectionsFile[] = "/tmp/vrtfilewatchertemp";
inline constexpr char kIntegrityListFile[] = "/etc/vrt/filelist.json";

// The service's one stop flag (the signals set it too): set once the VPN
// service is gone or a shutdown was asked, `run` returns and the daemon
// stops.
std::atomic<int> &processStopFlag();

// The server-certificate verification of the current run; the TLS
// connections' verification callback uses it. Empty before the first run.
std::shared_ptr<crypto_utils::TlsCertificateVerification> serverCertificateVerification();

// The engine's waits; the defaults are the service's.
struct EngineTiming {
    // After a settings change, before the pass is torn down.
    std::chrono::milliseconds restartPause = std::chrono::seconds(5);
    // While a configuration download runs, before looking again.
    std::chrono::milliseconds downloadPoll = std::chrono::seconds(5);
    // Between two attempts at installing the stored seed.
    std::chrono::milliseconds seedRetry = std::chrono::seconds(15);
    // From the start of a transparent pass to the packet-filter rule dump.
    std::chrono::milliseconds ruleDumpDelay = std::chrono::seconds(5);
    // Between user-name requests, on top of the request's own wait.
    std::chrono::milliseconds frontendRetry = std::chrono::milliseconds(0);
    // How often a running loop looks at the stop flag.
    std::chrono::milliseconds stopPoll = std::chrono::seconds(1);
};

// What the engine starts or asks that lives in other parts of the service.
// The bodies here are the service's own (Engine/EngineServices.cpp); tests
// override what they stand in for.
class EngineServices {
public:
    // `makeUpdater` gives the update scheduler its updater for each check or
    // download; the daemon shell passes it. Without one no scheduler runs.
    explicit EngineServices(ConfigUpdaterFactory makeUpdater = {}, UpdateSchedulerTiming schedulerTiming = {});
    virtual ~EngineServices();
    // Binds, at the service's start and before any GUI is known, the proxy
    // port of the settings and the ports kept for the accounts
    // (PortsRecord.h) that have a login session now.
    virtual void holdPortsAtStart(ListeningPorts &ports);
    // Until cancelled: binds an account's kept ports when it comes to have
    // a login session, and lets them go when its last one ends unless it
    // is the GUI's user. A port another program holds is left to it, and
    // taken at the first look once it is free; a held port's missing ::1
    // twin at the first look once ::1 exists.
    virtual void followSessions(ListeningPorts &ports);
    // The frontend went: the ports held for its user alone go.
    virtual void frontendGone(ListeningPorts &ports);
    // The acceptors of a pass (the HTTP proxy port and tunnel ports, or the
    // transparent acceptor), started as children of `pool`.
    virtual void startAcceptors(EngineBackend &engine, coro::CoroPool &pool);
    // The configuration update scheduler of a pass.
    virtual void startUpdateScheduler(EngineBackend &engine, coro::CoroPool &pool);
    // At the service's start: the local roots older installations shared
    // between all accounts leave the service's store
    // (CertificateCreator::removeSharedRoots).
    virtual void removeSharedRoots();
    // The browser-side certificates: the local root, then one per host.
    virtual void refreshRootCertificate();
    virtual void refreshUserCertificate(const std::string &host);
    // The user's own CRL distribution points.
    virtual std::list<std::string> loadUserCdps();
    // Adds the user's key folder to the storage library; false when refused.
    virtual bool addKeyFolder(const std::string &folder);
    // The uid the kernel named as the sender of the command message being
    // handled (SO_PASSCRED); none when unknown.
    virtual std::optional<uid_t> commandSenderUid();
    // The packet-filter commands of transparent mode.
    virtual FilterCommands filterCommands();
    // The GUI's datagram socket, from listings of the kernel's socket
    // table; none when no listing showed it, which proves nothing.
    virtual std::optional<vrt::ipc::NameHolder> findFrontendSocket();
    // The kernel asked about that one socket: whether it still holds the
    // GUI's name.
    virtual vrt::ipc::Holding frontendSocketHeld(const vrt::ipc::NameHolder &gui);
    // Asks the GUI for its user again: true when it answered as `user`.
    virtual bool frontendAnswers(const std::string &user);

private:
    // Claims the proxy port and the kept ports of each account that has a
    // session or is the GUI's user, binds them and the GUI's user's other
    // tunnel ports, and lets go of the rest.
    void holdAccountsPorts(ListeningPorts &ports);
    // The accounts with a session, looked at once when first asked.
    vrtdaemon::LoginSessions &loginSessions();

    ConfigUpdaterFactory makeUpdater;
    UpdateSchedulerTiming schedulerTiming;
    // What the record of the accounts' ports holds, once known: a pass
    // writes it whenever the accounts' ports differ, a failed write
    // included.
    std::optional<ListeningPorts::Claims> recordedPorts;
    // The ports kept for each account: the record's, and a pass's user's
    // from its settings.
    ListeningPorts::Claims accountPorts;
    // The accounts whose ports were held at the last look.
    std::set<std::string> accountsPresent;
    // Of the settings of the last pass (or the start): the proxy port and
    // the mode; the GUI's user of a pass that runs and its tunnels' ports.
    std::set<std::uint16_t> proxyPorts;
    bool explicitMode = false;
    std::string frontendUser;
    std::set<std::uint16_t> frontendPorts;
    // The ports that could not be held wholly at the last look (the GUI's
    // user's own included), with their failures: each is logged when its
    // holding account changes, and tried again at every look.
    std::map<std::uint16_t, PortFailure> portsNotHeld;
    std::unique_ptr<vrtdaemon::LoginSessions> sessions;
};

class EngineBackend {
public:
    // Must run on the engine thread inside a coroutine: it keeps the
    // current strand for the event dispatch.
    explicit EngineBackend(std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils,
                           std::shared_ptr<EngineServices> services = std::make_shared<EngineServices>(),
                           EngineTiming timing = {});
    virtual ~EngineBackend();
    EngineBackend(const EngineBackend &) = delete;
    EngineBackend &operator=(const EngineBackend &) = delete;

    // The ports the service holds from its start (EngineServices::
    // holdPortsAtStart); before `run`, on the engine thread.
    void holdPortsAtStart();
    // The accounts' ports after their sessions (EngineServices::
    // followSessions), in a coroutine of the engine thread until cancelled.
    void followSessions();
    // Returns only when the storage library refuses the key folder or the
    // stop flag is seen.
    void run();

    void loadEngineState();
    void refreshRedirectionFilterSetter();
    void waitForConfigFilesToChange();

    // Certificates, seed and integrity.
    void checkCertificateList();
    void refreshUserCertificates();
    void setSeedIntoConnectionRandom();
    // Called by the random generator, on its own thread, with a new seed.
    static void saveEntropySeed(const std::shared_ptr<V4SecContainer> &seed);
    // Throws utils::LogException<std::runtime_error> unless the installed
    // files are intact.
    void checkIntegrity();

    // Events; on the engine thread, from a coroutine.
    void postEvent(const EventPtr &event);
    void subscribe(EventListener *listener);
    void unsubscribe(EventListener *listener);
    void checkHostsNontransparentMode();

    const EngineState &engineState() const { return state; }
    // Where update sessions leave the certificate they used; the file is not
    // written.
    UserSettingsData &userSettings() { return state.userSettings; }
    const std::shared_ptr<crypto_utils::CertificateUtils> &utilities() const { return certificateUtils; }
    UpdateRequests &updateRequests() { return requests; }
    const PublishedResourceLists &publishedLists() const { return published; }
    PublishedResourceLists &publishedLists() { return published; }
    CertificateList &certificates() { return certificateList; }
    RedirectionMap &redirections() { return redirectionMap; }
    // The ports the settings name, held from the service's start, the
    // pass that first bound them or an account's login, until nobody may
    // use them (EngineServices::followSessions) or the engine goes.
    ListeningPorts &listeningPorts() { return ports; }
    EngineServices &engineServices() { return *services; }
    const EngineTiming &engineTiming() const { return timing; }
    // Set once a pass has reached its wait for settings changes.
    bool hasConfigWatcher() const { return configWatcherMade.load(); }

private:
    void engineLoop();
    void registerCommandHandlers();
    // The frontend or the VPN service went: the engine loop ends and the
    // frontend is forgotten; with `stopProcess` the service stops too.
    void peerGone(const char *line, coro::CoroPool &loopPool, bool stopProcess);
    void sleepFor(std::chrono::milliseconds duration);
    void waitForDownloads();
    bool frontendUserIsKnown(std::string &user, std::string &home, uid_t &uid);
    // Whether the GUI of `user` (`uid`) still runs, by its socket. `gui`
    // keeps the socket once found.
    bool frontendStays(std::optional<vrt::ipc::NameHolder> &gui, uid_t uid, const std::string &user);

    EngineState state;
    CertificateList certificateList;
    std::set<EventListener *> listeners;
    boost::asio::io_context::strand &strand;
    UpdateRequests requests;
    PublishedResourceLists published;
    std::unique_ptr<FileWatcher> configWatcher;
    std::atomic<bool> configWatcherMade{false};
    RedirectionMap redirectionMap;
    ListeningPorts ports;
    std::shared_ptr<crypto_utils::CertificateUtils> certificateUtils;
    std::shared_ptr<EngineServices> services;
    EngineTiming timing;
    // Expires with the engine: a subscription job still queued on the strand
    // then does nothing.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

} // namespace engine
