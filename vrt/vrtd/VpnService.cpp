#include "VpnService.h"

#include "ConnectionControl.h"
#include "ServiceObjects.h"

#include "Daemon/Logging.h"
#include "config/crypto_loader.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <boost/format.hpp>

#include <fcntl.h>
#include <libintl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vrtd {

namespace {

using namespace vrtdaemon;

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

std::string gPidFile = "/var/run/vrtd.pid";
std::atomic<bool> gStopped{false};

// The watch over a stop: the signal's thread waits for the main thread's
// stop to end, and undoes the tunnels' leftovers itself when it overruns.
std::mutex gStopLock;
std::condition_variable gStopDone;
bool gStopFinished = false;
std::chrono::milliseconds gStopLimit = std::chrono::seconds(10);
std::function<TunnelLeftovers(int waitMs)> gRemoveLeftovers;

const char *stoppingText()
{
    return tr("Varmonde Terminal Service is stopping");
}

// The stopping line and the pid file; true for the one caller that stops.
bool beginStop()
{
    if (gStopped.exchange(true))
        return false;
    vrt::log::info("%s") % stoppingText();
    if (gLockFileDescriptor != -1) {
        close(gLockFileDescriptor);
        unlink(gPidFile.c_str());
        gLockFileDescriptor = -1;
    }
    return true;
}

void logLeftovers(const TunnelLeftovers &found, const char *when)
{
    if (found.blocking)
        vrt::log::info("%s: the blocking of unprotected networks removed") % when;
    if (found.hooks > 0)
        vrt::log::info("%s: %d iptables hook(s) of the redirection chain removed") % when % found.hooks;
    if (found.resolver)
        vrt::log::info("%s: the resolver file restored") % when;
    if (found.routes)
        vrt::log::info("%s: the exemption routes of the access server removed") % when;
    if (found.failed)
        vrt::log::error("%s: the network settings could not all be restored") % when;
}

void finishStop()
{
    std::lock_guard<std::mutex> lock(gStopLock);
    gStopFinished = true;
    gStopDone.notify_all();
}

// On the frame's signal thread: the stop runs on the main thread; this only
// watches its time, from `deadline` on, set when the signal came. A stop
// that overruns still leaves the machine's network as it found it before
// the process ends.
void watchStop(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(gStopLock);
    if (gStopDone.wait_until(lock, deadline, [] { return gStopFinished; }))
        return;
    lock.unlock();
    vrt::log::error("The stop did not end within %d s: restoring the network and ending") %
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(gStopLimit).count());
    if (gRemoveLeftovers)
        logLeftovers(gRemoveLeftovers(1000), "Stop overran");
    beginStop();
    release_process_files(gPidFile);
    _exit(1);
}

// The check SIGUSR2 asks for runs on a thread of its own: the frame's
// thread must stay free for a stop, whose time starts when it comes. A
// request while a check runs is done by one more check right after it.
std::mutex gRequestedCheckLock;
std::thread gRequestedCheck;
bool gRequestedCheckRunning = false;
bool gRequestedCheckAgain = false;
// Set once the stop has joined the thread: a later SIGUSR2 starts none.
bool gRequestedChecksClosed = false;

void requestIntegrityCheck()
{
    std::lock_guard<std::mutex> lock(gRequestedCheckLock);
    if (gRequestedChecksClosed)
        return;
    if (gRequestedCheckRunning) {
        gRequestedCheckAgain = true;
        return;
    }
    if (gRequestedCheck.joinable())
        gRequestedCheck.join();
    gRequestedCheckRunning = true;
    gRequestedCheck = std::thread([] {
        for (;;) {
            run_integrity_check();
            std::lock_guard<std::mutex> lock(gRequestedCheckLock);
            if (!gRequestedCheckAgain || gStopRequested.load()) {
                gRequestedCheckRunning = false;
                return;
            }
            gRequestedCheckAgain = false;
        }
    });
}

// After the stop: a requested check still running ends with its handler.
void joinRequestedCheck()
{
    std::thread check;
    {
        std::lock_guard<std::mutex> lock(gRequestedCheckLock);
        gRequestedChecksClosed = true;
        check = std::move(gRequestedCheck);
    }
    if (check.joinable())
        check.join();
}

// The work of each signal, on the frame's thread. A stop signal only wakes
// the main loop (gStopRequested), whose thread stops the service in order.
// SIGQUIT (Ctrl+\ in debug mode) and SIGPWR (the power-failure notice)
// stop the same way: a stop that ended the process at once would leave the
// connections open and the machine without its network until the next
// start.
//
// The stop is set, and its time starts, before the signal is logged: a log
// line is the last thing a stop may wait for.
void onSignal(int signal)
{
    switch (signal) {
    case SIGUSR2:
        vrt::log::info("Signal %d received") % signal;
        requestIntegrityCheck();
        break;
    case SIGTERM:
    case SIGQUIT:
    case SIGPWR:
    case SIGINT:
    case SIGHUP:
    case SIGUSR1: {
        gStopRequested.store(1);
        const auto deadline = std::chrono::steady_clock::now() + gStopLimit;
        if (std::shared_ptr<ConnectionControl> control = connectionControl())
            control->requestStop();
        vrt::log::info("Signal %d received") % signal;
        watchStop(deadline);
        break;
    }
    default:
        vrt::log::info("Signal %d received") % signal;
        break;
    }
}

// The locale as the frame sets it, with the service's own line (no source
// prefix).
void configureLocale(const LocaleSources &sources)
{
    const char *current = setlocale(LC_ALL, "");
    if (!current || std::strcmp(current, "C") == 0)
        setlocale(LC_ALL, get_system_lang("ru_RU.UTF-8", sources).c_str());
    const char *now = setlocale(LC_ALL, nullptr);
    vrt::log::info("%s") % (boost::format(tr("Current locale: %s")) % (now ? now : "")).str();
}

// Every account whose home lies under "/home/" gets its key folder.
bool registerKeyFolders(const ServiceOptions &options)
{
    std::vector<std::string> folders;
    std::unique_lock<std::mutex> walk(Personals::databaseCursors());
    setpwent();
    while (passwd *entry = getpwent()) {
        if (entry->pw_dir && std::strstr(entry->pw_dir, "/home/"))
            folders.push_back(std::string(entry->pw_dir) + "/.vqr");
    }
    endpwent();
    walk.unlock();
    for (const std::string &folder : folders) {
        int result = options.addKeyFolder ? options.addKeyFolder(folder) : StorageDeviceAddPath(folder.c_str());
        if (result != STORAGE_SUCCESS)
            return false;
    }
    return true;
}

int failedStart(const std::string &reason)
{
    report_start_failure(reason);
    stop_service();
    joinRequestedCheck();
    finishStop();
    teardown_signal_handlers();
    return 1;
}

} // namespace

void stop_service()
{
    if (!beginStop())
        return;
    // Every connection is closed towards its server first, and a connect
    // or question in progress ends, so that the command handler's threads
    // can end; the clients that go with the connection control take their
    // tunnels down (blocking, hook and resolver file restored).
    if (std::shared_ptr<ConnectionControl> control = connectionControl()) {
        control->requestStop();
        _session_params all;
        _user_params root;
        std::strncpy(root.userName, "root", sizeof root.userName - 1);
        control->Disconnect(all, root);
    }
    takeCmdHandler().reset();
    takeConnectionControl().reset();
    release_process_files(gPidFile);
    CryptoLoader::destroy();
}

void run_integrity_check()
{
    std::shared_ptr<CmdHandler> handler = cmdHandler();
    if (!handler)
        return;
    handler->StartIntegrityCheckIfIdle();
    handler->SetBlockError(handler->WaitIntegrityCheck() == 1032 ? -1032 : 0);
}

int runVpnService(int argc, char **argv, const ServiceParts &parts, const ServiceOptions &options)
{
    gPidFile = options.pidFile;
    bool debug = parse_command_line(argc, argv, options.pidFile, "vrtd");
    vrt::log::reset_external_logger();
    if (debug) {
        umask(kServiceUmask);
    } else if (BecomeDaemonProcess(options.pidFile) < 0) {
        std::printf("%s\n", tr("Failed to become daemon process"));
        std::fflush(stdout);
        return 255;
    }

    // In the process that serves (a forked child gets the signals back).
    hold_stop_signals();
    // Before any thread starts: the priority is each thread's own, and a
    // thread has its maker's.
    setpriority(PRIO_PROCESS, 0, -8);

    LogTargets logs;
    try {
        logs = setupLogTargets({options.logFile, options.logSocket, options.loggerName});
    } catch (const std::exception &e) {
        toSystemLog(LOG_LOCAL0 | LOG_CRIT, e.what());
        report_start_failure(e.what());
        release_process_files(options.pidFile);
        return 1;
    }

    gStopLimit = options.stopLimit;
    gRemoveLeftovers = parts.removeTunnelLeftovers;
    SignalSetup signals;
    signals.pidFile = options.pidFile;
    signals.logFile = options.logFile;
    signals.stoppedText = stoppingText();
    signals.onSignal = onSignal;
    signals.termSignals = {SIGQUIT, SIGPWR};
    setup_signal_handlers(signals);

    setupLibraryLogger(options.loggerName, debug);
    configureLocale(options.locale);

    std::shared_ptr<ConfigService> config;
    try {
        if (parts.makeConnectionControl)
            setConnectionControl(parts.makeConnectionControl());
        CmdHandler::Options command = options.command;
        command.connectionControl = connectionControl;
        command.otherRecords = logs.intake;
        setCmdHandler(std::make_shared<CmdHandler>(command));
        if (parts.makeConfigService)
            config = parts.makeConfigService();
    } catch (const std::exception &e) {
        vrt::log::error("%s") % e.what();
        return failedStart(e.what());
    }

    // A predecessor that was killed while a blocking tunnel was up left the
    // machine without its network: what carries the tunnel's names goes.
    // Only now, with the service's sockets bound: a second instance (a
    // debug run takes no pid file) stops before it could undo the running
    // one's tunnel.
    if (parts.removeTunnelLeftovers)
        logLeftovers(parts.removeTunnelLeftovers(0), "Left by an earlier run");

    run_integrity_check();
    if (config) {
        config->applyStoredSettings();
        config->registerCallbacks();
    }

    LoadStorageLibrary();
    if (!isStorageLoaded() || !registerKeyFolders(options)) {
        std::perror(tr("Failed to load Storage library"));
        int result = failedStart(tr("Failed to load Storage library"));
        UnloadStorageLibrary();
        return result;
    }

    vrt::log::info("%s") % tr("Varmonde Terminal Service is starting");

    try {
        CryptoLoader::init();
        if (std::shared_ptr<CmdHandler> handler = cmdHandler())
            handler->startThread();
        if (config)
            config->start();
    } catch (const std::exception &e) {
        vrt::log::error("%s") % e.what();
        int result = failedStart(e.what());
        UnloadStorageLibrary();
        return result;
    }
    report_ready();

    while (!gStopRequested.load()) {
        try {
            if (std::shared_ptr<ConnectionControl> control = connectionControl())
                control->Tick();
            else
                std::this_thread::sleep_for(options.loopPeriod);
        } catch (const std::exception &e) {
            // One failed step; the next one supervises again.
            vrt::log::error("%s") % e.what();
            std::this_thread::sleep_for(options.loopPeriod);
        }
    }

    stop_service();
    joinRequestedCheck();
    config.reset();
    UnloadStorageLibrary();
    finishStop();
    teardown_signal_handlers();
    return 0;
}

} // namespace vrtd
