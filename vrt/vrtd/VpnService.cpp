#include "VpnService.h"

#include "ConnectionControl.h"
#include "ServiceObjects.h"

#include "Daemon/Logging.h"
#include "config/crypto_loader.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "storage_loader/storage_loader.h"

#include <libintl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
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

// The work of each signal, on the frame's thread. SIGTERM does no more than
// a signal may: no destructor runs while another thread may hold a lock
// that it would wait for.
void onSignal(int signal)
{
    vrt::log::info("Signal %d received") % signal;
    if (signal == SIGTERM) {
        beginStop();
        release_process_files(gPidFile);
        _exit(0);
    }
    if (signal == SIGUSR2)
        run_integrity_check();
}

// Every account whose home lies under "/home/" gets its key folder.
bool registerKeyFolders(const ServiceOptions &options)
{
    std::vector<std::string> folders;
    setpwent();
    while (passwd *entry = getpwent()) {
        if (entry->pw_dir && std::strstr(entry->pw_dir, "/home/"))
            folders.push_back(std::string(entry->pw_dir) + "/.vqr");
    }
    endpwent();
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
    teardown_signal_handlers();
    return 1;
}

} // namespace

void stop_service()
{
    if (!beginStop())
        return;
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
        umask(0);
    } else if (BecomeDaemonProcess(options.pidFile) < 0) {
        std::printf("%s\n", tr("Failed to become daemon process"));
        std::fflush(stdout);
        return 255;
    }

    LogTargets logs;
    try {
        logs = setupLogTargets({options.logFile, options.logSocket, options.loggerName});
    } catch (const std::exception &e) {
        syslog(LOG_LOCAL0 | LOG_CRIT, "%s", e.what());
        report_start_failure(e.what());
        release_process_files(options.pidFile);
        return 1;
    }

    SignalSetup signals;
    signals.pidFile = options.pidFile;
    signals.logFile = options.logFile;
    signals.stoppedText = stoppingText();
    signals.onSignal = onSignal;
    setup_signal_handlers(signals);

    if (!open_service_semaphore(options.semaphore))
        return failedStart(tr("Failed to create semaphore, error code"));
    setupLibraryLogger(options.loggerName, debug);
    configure_locale(options.locale);

    std::shared_ptr<ConfigService> config;
    try {
        if (parts.makeConnectionControl)
            setConnectionControl(parts.makeConnectionControl());
        CmdHandler::Options command = options.command;
        command.connectionControl = connectionControl;
        setCmdHandler(std::make_shared<CmdHandler>(command));
        if (parts.makeConfigService)
            config = parts.makeConfigService();
    } catch (const std::exception &e) {
        vrt::log::error("%s") % e.what();
        return failedStart(e.what());
    }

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
    setpriority(PRIO_PROCESS, 0, -8);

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
    teardown_signal_handlers();
    config.reset();
    UnloadStorageLibrary();
    return 0;
}

} // namespace vrtd
