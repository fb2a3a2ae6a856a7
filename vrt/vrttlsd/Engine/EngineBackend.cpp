#include "Engine/EngineBackend.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Coro/FileWatcher.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CertificatesCache.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Daemon/Frame.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "Utils/Netfilter.h"
#include "Utils/Resolver.h"
#include "Utils/UserFiles.h"
#include "crypto/rand_adapter.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace engine {

namespace {

// How long the wait for the frontend lets the held ports' refusals run
// between two user-name requests, each of which blocks the thread.
constexpr std::chrono::milliseconds kRefusalTurn{20};

bool fileExists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The reset file lives in a folder everybody writes: it is made without
// following a link, and only a regular file of ours with one link is
// watched, and emptied only once it is known to be that: a hard link
// planted there names another file, which must not be cut.
bool makeResetFile(const char *path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        VRTTLS_LOG(error, "Cannot create \"%s\": %s") % path % std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool ours =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    if (ours && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
        VRTTLS_LOG(warning, "Cannot empty \"%s\": %s") % path % std::strerror(errno);
    ::close(fd);
    if (!ours)
        VRTTLS_LOG(error, "\"%s\" is not a regular file of this service: not watched") % path;
    return ours;
}

// The GUI's pid file lies in /tmp, where any account may make that name
// first: it tells of the frontend only when it is a regular file of the
// frontend's user (or root's) with one link, looked at without following a
// link. Another account's file there is neither watched nor believed.
bool frontendMarkerIsFrontends(uid_t frontend)
{
    const int fd = ::open(kFrontendPidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool theirs = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                        (st.st_uid == frontend || st.st_uid == 0);
    ::close(fd);
    return theirs;
}

// A missing settings file is made with its defaults, then watched. A
// user's file (`user` not empty) is made and watched with that user's
// rights; the system's files stay root's.
template <class Settings>
void watchSettingsFile(FileWatcher &watcher, Settings settings, const std::string &user = {})
{
    std::optional<utils::UserFiles> files;
    if (!user.empty()) {
        files.emplace(user);
        if (!files->ok())
            return;
    }
    const std::string path = settings.getPath();
    if (path.empty())
        return;
    if (!fileExists(path))
        settings.saveConfig();
    watcher.addPath(path, [path] { VRTTLS_LOG(info, "File \"%s\" changed") % path; });
}

} // namespace

std::atomic<int> &processStopFlag()
{
    return vrtdaemon::gStopRequested;
}

std::shared_ptr<crypto_utils::TlsCertificateVerification> serverCertificateVerification()
{
    return crypto_utils::OpenSslHelpers::getCertificateVerification();
}

EngineBackend::EngineBackend(std::shared_ptr<crypto_utils::CertificateUtils> utils,
                             std::shared_ptr<EngineServices> engineServices, EngineTiming engineTiming)
    : certificateList(utils),
      strand(coro::currentStrand()),
      redirectionMap(RedirectionFilterSetter(engineServices->filterCommands())),
      certificateUtils(std::move(utils)),
      services(std::move(engineServices)),
      timing(engineTiming)
{
}

EngineBackend::~EngineBackend()
{
    try {
        redirectionMap.clear();
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void EngineBackend::sleepFor(std::chrono::milliseconds duration)
{
    coro::Timer timer;
    timer.expires_after(duration);
    coro::AsioTask::wait(timer);
}

void EngineBackend::waitForDownloads()
{
    while (UpdateScheduler::isDownloadRunning())
        sleepFor(timing.downloadPoll);
}

void EngineBackend::loadEngineState()
{
    engine::loadEngineState(state);
    published.publish(state);
}

// The user counts only when the passwd database knows the name; the key
// folder then lies in that entry's home, not in a path built from the name.
bool EngineBackend::frontendUserIsKnown(std::string &user, std::string &home, uid_t &uid)
{
    user = CmdHandler::instance().getFrontendUserName();
    if (user.empty())
        return false;
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir) {
        VRTTLS_LOG(error, "Unknown frontend user \"%s\"") % user;
        CmdHandler::instance().resetFrontendUserName();
        return false;
    }
    home = found->pw_dir;
    uid = found->pw_uid;
    return true;
}

void EngineBackend::holdPortsAtStart()
{
    services->holdPortsAtStart(ports);
}

void EngineBackend::followSessions()
{
    services->followSessions(ports);
}

void EngineBackend::run()
{
    registerCommandHandlers();
    RANDAdapter::getInstance()->subscribeOnRandomSeedUpdate(&EngineBackend::saveEntropySeed);
    // The one the TLS connections' verification callback asks.
    crypto_utils::OpenSslHelpers::setCertificateVerification(
        std::make_shared<crypto_utils::TlsCertificateVerification>(certificateUtils));
    // Before any GUI comes, nothing trusts a local root that older
    // installations shared between all accounts; each account's own root
    // is made at its first refresh.
    try {
        services->removeSharedRoots();
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "The local roots were not checked: %s") % e.what();
    }

    for (;;) {
        std::string user, home;
        uid_t uid = static_cast<uid_t>(-1);
        if (!frontendUserIsKnown(user, home, uid)) {
            VRTTLS_LOG(info, "Waiting for frontend to start");
            // The ports stay the service's while nobody may use them: their
            // connections are closed, not left to another account's listener.
            coro::CoroPool refusing;
            refusing.exec([this] { ports.refuse(); });
            while (!frontendUserIsKnown(user, home, uid)) {
                CmdHandler::instance().requestFrontendUserName();
                if (frontendUserIsKnown(user, home, uid))
                    break;
                if (processStopFlag())
                    return;
                // The request blocks the thread: the refusals run meanwhile.
                sleepFor(std::max(timing.frontendRetry, kRefusalTurn));
            }
        }
        if (processStopFlag())
            return;
        VRTTLS_LOG(info, "Frontend is online (username: \"%s\")") % user;
        if (!services->addKeyFolder(home + "/.vqr")) {
            VRTTLS_LOG(info, "Failed to load Storage library");
            return;
        }

        auto loopPool = std::make_unique<coro::CoroPool>();
        loopPool->exec([this] { engineLoop(); });
        coro::CoroPool &pool = *loopPool;
        // The marker's event and the socket's look may both tell of one
        // end: it is told once.
        bool frontendGone = false;
        const auto frontendLeft = [this, &pool, &frontendGone] {
            if (frontendGone)
                return;
            frontendGone = true;
            peerGone("Frontend is offline", pool, false);
        };
        // A watcher of this turn: its callbacks know this turn's pool, which
        // goes at the turn's end (one kept across turns would keep the
        // first turn's callbacks for a file that was not made anew).
        FileWatcher pidWatcher;
        if (frontendMarkerIsFrontends(uid)) {
            pidWatcher.addPath(kFrontendPidFile, [&frontendLeft, uid] {
                if (!frontendMarkerIsFrontends(uid))
                    frontendLeft();
            });
        } else {
            VRTTLS_LOG(warning, "\"%s\" is not a file of the frontend user's: not watched; the GUI's socket "
                                "tells whether the frontend runs") %
                kFrontendPidFile;
        }
        pidWatcher.addPath(kVpnDaemonPidFile, [this, &pool] {
            if (!fileExists(kVpnDaemonPidFile))
                peerGone("vpn daemon is offline", pool, true);
        });
        // A shutdown request sets the stop flag without touching the VPN
        // service's pid file: it ends the wait as that file's removal would.
        // The GUI's socket tells when the frontend went, with its marker or
        // without: a GUI ended by SIGKILL or the out-of-memory killer
        // leaves its marker behind, but not its socket.
        coro::waitFirst({[&pidWatcher] { pidWatcher.wait(); },
                         [this, uid, user, &frontendLeft, &frontendGone] {
                             std::optional<vrt::ipc::NameHolder> gui;
                             while (!processStopFlag() && !frontendGone) {
                                 sleepFor(timing.stopPoll);
                                 if (processStopFlag() || frontendGone)
                                     continue;
                                 if (frontendStays(gui, uid, user))
                                     continue;
                                 frontendLeft();
                                 return;
                             }
                         }});
        loopPool.reset();
        // The pass's acceptors are gone with their pool.
        services->frontendGone(ports);
    }
}

// A listing of the kernel's socket table may leave out any one socket,
// whatever another account does to make that likely: a name missing from
// it ends nothing. Once found, the GUI's socket is asked for by itself; the
// frontend went when that socket is gone, when another account's socket
// holds the name, or when no listing shows one and the GUI does not answer
// its question. A socket of root's tells nothing of the user by itself: a
// GUI run as root may serve any user, and one may have taken the name
// after the user's own GUI ended. Unless the user is root, that GUI is
// asked whose it is.
bool EngineBackend::frontendStays(std::optional<vrt::ipc::NameHolder> &gui, uid_t uid, const std::string &user)
{
    if (gui) {
        // A kernel that could not be asked tells nothing: asked again at
        // the next look.
        if (services->frontendSocketHeld(*gui) != vrt::ipc::Holding::gone)
            return true;
        gui.reset();
        return false;
    }
    gui = services->findFrontendSocket();
    if (gui && gui->uid == uid)
        return true;
    if (gui && gui->uid != 0) {
        gui.reset();
        return false;
    }
    if (services->frontendAnswers(user))
        return true;
    gui.reset();
    return false;
}

void EngineBackend::peerGone(const char *line, coro::CoroPool &loopPool, bool stopProcess)
{
    VRTTLS_LOG(info, "%s") % line;
    waitForDownloads();
    loopPool.cancelAll();
    redirectionMap.clear();
    clear_resolve_cache();
    crypto_utils::TlsCertificateVerification::clearDeclinedCertificates();
    CmdHandler::instance().resetFrontendUserName();
    if (stopProcess)
        processStopFlag() = true;
}

void EngineBackend::engineLoop()
{
    loadEngineState();
    setSeedIntoConnectionRandom();
    const auto transparent = [this] { return !state.globalSettings.use_nontransparent_proxy; };
    if (transparent())
        refreshRedirectionFilterSetter();
    redirectionMap.resetRules();
    requests.updateRequestedWithShift = false;
    if (state.globalSettings.auto_update)
        requests.updateRequest = kFrontendStartup;

    for (;;) {
        coro::reschedule();
        if (transparent())
            refreshRedirectionFilterSetter();
        checkCertificateList();
        CertificatesCache::clear();
        refreshUserCertificates();

        auto passPool = std::make_unique<coro::CoroPool>();
        // A child of the pass that fails (an acceptor whose socket broke)
        // would leave its ports unserved until the next settings change: the
        // pass starts again instead, after the same pause. The pool hands
        // over one failure only, so a second one cannot end the loop.
        bool failed = false;
        try {
            services->startAcceptors(*this, *passPool);
            if (transparent()) {
                passPool->exec([this] {
                    sleepFor(timing.ruleDumpDelay);
                    VRTTLS_LOG(info, "netfilter rules: %s") % netfilter::dumpRules();
                });
            }
            services->startUpdateScheduler(*this, *passPool);

            waitForConfigFilesToChange();
            VRTTLS_LOG(info, "Config files changed");
            sleepFor(timing.restartPause);
            waitForDownloads();
        } catch (const std::exception &e) {
            VRTTLS_LOG(error, "The connection service failed (%s): starting it again") % e.what();
            failed = true;
        }
        if (failed) {
            sleepFor(timing.restartPause);
            waitForDownloads();
        }
        passPool->cancelAll();
        redirectionMap.clear();
        clear_resolve_cache();
        loadEngineState();
        if (state.globalSettings.auto_update && !failed)
            requests.updateRequest = requests.updateRequestedWithShift ? kRequestedByUser : kEngineStateReload;
        passPool.reset();
    }
}

void EngineBackend::waitForConfigFilesToChange()
{
    configWatcher.reset();
    configWatcher = std::make_unique<FileWatcher>();
    configWatcherMade = true;
    const std::string user = CmdHandler::instance().getFrontendUserName();
    watchSettingsFile(*configWatcher, PublicSettings(user), user);
    // The system's file: made root's, whoever the user is.
    watchSettingsFile(*configWatcher, GlobalSettings());
    watchSettingsFile(*configWatcher, GeneralSettings());
    watchSettingsFile(*configWatcher, UserSettings(user), user);
    watchSettingsFile(*configWatcher, ProxySettings(""));
    if (makeResetFile(kResetConnectionsFile)) {
        const std::string path = kResetConnectionsFile;
        configWatcher->addPath(path, [path] { VRTTLS_LOG(info, "File \"%s\" changed") % path; });
    }
    configWatcher->wait();
}

void EngineBackend::refreshRedirectionFilterSetter()
{
    RedirectionMap newMap(RedirectionFilterSetter(services->filterCommands()));
    coro::CoroPool pool;
    redirectionMap.clear();
    pool.exec([this, &newMap] {
        const auto addAll = [&newMap](const std::vector<std::string> &addresses, uint16_t port,
                                      ResourceType type) {
            for (const auto &address : addresses)
                if (!newMap.isRedirected(address, port, type))
                    newMap.addAddress(address, port, type);
        };
        for (const auto &resource : state.userSettings.resources) {
            const auto addresses = resolve_hostname(resource.host);
            if (addresses.empty()) {
                VRTTLS_LOG(error, "Cannot add redirection for proxy resource %s: Failed to resolve hostname") %
                    resource.host;
                continue;
            }
            addAll(addresses, resource.remotePort, ResourceType::Proxy);
            addAll(addresses, 80, ResourceType::Proxy);
        }
        for (const auto &tunnel : state.userSettings.tunnels) {
            const auto addresses = resolve_hostname(tunnel.host);
            if (addresses.empty()) {
                VRTTLS_LOG(error, "Cannot add redirection for tunnel %s: Failed to resolve hostname") % tunnel.host;
                continue;
            }
            addAll(addresses, tunnel.remotePort, ResourceType::Tunnel);
        }
        for (const auto &server : state.publicSettings.servers) {
            const auto addresses = resolve_hostname(server.host);
            if (addresses.empty()) {
                VRTTLS_LOG(error, "Cannot add redirection for server %s: Failed to resolve hostname") % server.host;
                continue;
            }
            addAll(addresses, 80, ResourceType::ConfigUpdate);
        }
    });
    pool.waitAll();
    redirectionMap.update(newMap);
    redirectionMap.applyFilterRules();
}

// Events.

void EngineBackend::postEvent(const EventPtr &event)
{
    coro::Coro *self = coro::Coro::current();
    const auto token = static_cast<std::size_t>(nextEventToken());
    boost::asio::post(strand, [this, event, self, token] {
        coro::detail::StrandScope scope(strand);
        for (EventListener *listener : listeners)
            listener->onEvent(event);
        self->resume(token);
    });
    // Only the dispatch resumes the poster: it holds the poster until then.
    self->yield({token});
}

void EngineBackend::subscribe(EventListener *listener)
{
    boost::asio::post(strand, [this, listener, alive = std::weak_ptr<int>(lifetime)] {
        if (alive.expired())
            return;
        coro::detail::StrandScope scope(strand);
        listeners.insert(listener);
        listener->onEvent(std::make_shared<EventSubscriptionActivated>());
    });
}

void EngineBackend::unsubscribe(EventListener *listener)
{
    boost::asio::post(strand, [this, listener, alive = std::weak_ptr<int>(lifetime)] {
        if (alive.expired())
            return;
        coro::detail::StrandScope scope(strand);
        listeners.erase(listener);
        listener->onEvent(std::make_shared<EventSubscriptionDeactivated>());
    });
}

void EngineBackend::checkHostsNontransparentMode()
{
    const auto resources = state.userSettings.resources;
    const auto servers = state.publicSettings.servers;
    coro::CoroPool pool;
    for (const auto &resource : resources) {
        pool.exec([this, resource] {
            if (!resolve_hostname(resource.host).empty())
                postEvent(std::make_shared<EventResourceFilterAdded>(resource.id));
            else
                postEvent(std::make_shared<EventErrorAddResourceFilter>(resource.id));
        });
    }
    for (const auto &server : servers) {
        pool.exec([this, server] {
            if (!resolve_hostname(server.host).empty())
                postEvent(std::make_shared<EventServerFilterAdded>(server.tlsServerId));
            else
                postEvent(std::make_shared<EventErrorAddServerFilter>(server.tlsServerId));
        });
    }
    pool.waitAll();
}

} // namespace engine
