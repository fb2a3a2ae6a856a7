#include "Shell/TlsService.h"

#include "Daemon/Logging.h"
#include "Utils/Log.h"
#include "config/crypto_loader.h"
#include "messages/catalogue.h"
#include "storage_loader/storage_loader.h"

#include <libintl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace vrttlsd {

namespace {

using namespace vrtdaemon;

constexpr char kStoppedText[] = "VQR Client TLS Service stopped";

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

// A start that fails after daemonising: the starter hears why, the pid
// file this process wrote goes, so that the next start is not blocked, and
// the exit says failure.
int failedStart(const ServiceOptions &options, const std::string &reason)
{
    report_start_failure(reason);
    teardown_signal_handlers();
    daemon_cleanup(options.pidFile);
    return 1;
}

// The work of each signal, on the frame's thread. SIGTERM stops the service
// as "vrttlsd stop" does: the main thread, woken by the flag, stops the
// engine (its connections and its redirection chain go with it) and
// removes the pid file. The flag is set (the frame's handler has set it
// already) before the signal is logged: the stop waits for no log line.
void onSignal(int signal, const std::function<std::string()> &dumpRules)
{
    if (signal == SIGUSR2) {
        VRTTLS_LOG(info, "Signal %d received") % signal;
        vrt::log::info("netfilter rules: %s") % (dumpRules ? dumpRules() : std::string());
        return;
    }
    gStopRequested.store(1);
    VRTTLS_LOG(info, "Signal %d received, terminating") % signal;
}

// Every local connection takes a descriptor, its upstream one more: the
// soft limit goes up to what the hard one allows (at most 16384), and the
// acceptors bound their connections below it.
void raiseOpenFileLimit()
{
    constexpr rlim_t kWanted = 16384;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    const rlim_t wanted = files.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, files.rlim_max);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
        files.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace

int runTlsService(int argc, char **argv, ServiceEngine &engine, const ServiceOptions &options)
{
    bool debug = parse_command_line(argc, argv, options.pidFile, "vrttlsd");
    vrt::log::reset_external_logger();
    if (debug) {
        umask(kServiceUmask);
    } else {
        int result = BecomeDaemonProcess(options.pidFile);
        if (result < 0) {
            std::printf("%s\n", tr("Failed to become daemon process"));
            std::fflush(stdout);
            return result;
        }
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
        return failedStart(options, e.what());
    }

    SignalSetup signals;
    signals.pidFile = options.pidFile;
    signals.logFile = options.logFile;
    signals.stoppedText = kStoppedText;
    signals.cleanup = [pidFile = options.pidFile] { release_process_files(pidFile); };
    signals.dumpRules = options.dumpRules;
    signals.onSignal = [dumpRules = options.dumpRules](int signal) { onSignal(signal, dumpRules); };
    setup_signal_handlers(signals);
    raiseOpenFileLimit();

    // No named semaphore: any local account could open one and hold it.
    // The questions to the GUI take turns through a lock of this process.

    setupLibraryLogger(options.loggerName, debug);

    LoadStorageLibrary();
    if (!isStorageLoaded()) {
        toSystemLog(LOG_LOCAL0 | LOG_CRIT, tr("Failed to load Storage library"));
        return failedStart(options, tr("Failed to load Storage library"));
    }
    if (StorageDeviceAddPath(options.keyFolder.c_str()) != STORAGE_SUCCESS) {
        toSystemLog(LOG_LOCAL0 | LOG_CRIT, tr("Failed to load Storage library"));
        failedStart(options, tr("Failed to load Storage library"));
        UnloadStorageLibrary();
        return 1;
    }

    VRTTLS_LOG(info, "VQR Client TLS Service is starting, version: %s") % vrt::messages::version();

    int result = 0;
    try {
        configure_locale(options.locale);
        CryptoLoader::init();
        // The ports first: a name another account holds may keep the
        // service waiting for as long as that account likes, and a port
        // left free meanwhile would be any account's to bind.
        engine.holdPorts();
        engine.startCommands();
        if (!engine.commandNameHeld()) {
            // Another account's socket holds the command name: the service
            // runs, its starter hears what it waits for, and the integrity
            // question and the engine wait for the name (a stop ends the
            // wait).
            report_ready();
            while (!gStopRequested.load() && !engine.commandNameHeld())
                std::this_thread::sleep_for(options.loopPeriod);
        }
        if (!gStopRequested.load()) {
            const bool intact = engine.integrityStatus() == 0;
            if (!intact) {
                toSystemLog(LOG_LOCAL0 | LOG_CRIT, tr("Failed to start tls daemon, integrity check failed."));
                report_start_failure(tr("Failed to start tls daemon, integrity check failed."));
                gStopRequested.store(1);
            }
            engine.start(gStopRequested);
            if (intact)
                report_ready();
        }
        do
            std::this_thread::sleep_for(options.loopPeriod);
        while (!gStopRequested.load());
    } catch (const std::exception &e) {
        vrt::log::error("Exception: %s") % e.what();
        report_start_failure(e.what());
        result = 1;
    } catch (...) {
        vrt::log::error("Exception");
        report_start_failure("Exception");
        result = 1;
    }

    engine.stop();
    teardown_signal_handlers();
    daemon_cleanup(options.pidFile);
    UnloadStorageLibrary();
    VRTTLS_LOG(info, "%s") % kStoppedText;
    return result;
}

} // namespace vrttlsd
