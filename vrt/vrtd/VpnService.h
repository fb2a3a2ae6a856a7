// The VPN service's process: command line, daemonising, logging, signals,
// the process-wide objects, the first integrity check, the
// stored settings, the storage library with every user's key folder, and
// the supervision loop, then the stop function. The program's main is a
// call of runVpnService.
#pragma once

#include "CmdHandler.h"
#include "Daemon/Frame.h"
#include "TunnelLeftovers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vrtd {

class ConnectionControl;

// The configuration socket and the scheduler, as the process frame starts
// them.
class ConfigService {
public:
    virtual ~ConfigService() = default;
    // The stored integrity settings, then the general settings, read from
    // their files into the scheduler.
    virtual void applyStoredSettings() = 0;
    // The callbacks of the configuration commands 13, 12 and 5.
    virtual void registerCallbacks() = 0;
    // The configuration socket's receive thread, then the scheduler.
    virtual void start() = 0;
};

// Makers of the objects the frame owns; an empty maker makes nothing.
struct ServiceParts {
    std::function<std::shared_ptr<ConnectionControl>()> makeConnectionControl;
    std::function<std::shared_ptr<ConfigService>()> makeConfigService;
    // Undoes what a tunnel left on the machine, waiting at most the given
    // milliseconds for a tunnel operation of another thread: at start-up
    // for a predecessor that was killed, and when a stop overran its time.
    // Empty: nothing is undone.
    std::function<TunnelLeftovers(int waitMs)> removeTunnelLeftovers;
};

struct ServiceOptions {
    std::string pidFile = "/var/run/vrtd.pid";
    std::string logFile = "/var/log/vrt.log";
    std::string logSocket = "/tmp/vrtlogm.soc";
    std::string loggerName = "vrt_cli";
    vrtdaemon::LocaleSources locale;
    // The command socket; its connection control is the process's.
    CmdHandler::Options command;
    // One turn of the main loop when no connection control supervises.
    std::chrono::microseconds loopPeriod = std::chrono::seconds(1);
    // Registers a key folder with the storage library: 1 on success.
    std::function<int(const std::string &folder)> addKeyFolder;
    // A stop signal (SIGTERM, SIGQUIT, SIGPWR, SIGINT, SIGHUP, SIGUSR1)
    // only wakes the main thread, which stops the service in order. A stop
    // still running after this time restores the network, releases the pid
    // file and ends the process with 1.
    std::chrono::milliseconds stopLimit = std::chrono::seconds(10);
};

// The service's main: 0 after a normal stop (the stop command, SIGTERM,
// SIGQUIT, SIGPWR, SIGINT, SIGHUP), 1 after a failed start or a stop that overran its time,
// 255 when it could not become a daemon. "stop" and a bad argument end the
// process inside; a crash ends it with 1.
int runVpnService(int argc, char **argv, const ServiceParts &parts, const ServiceOptions &options = {});

// Logs the stopping line, removes the pid file, closes every connection
// towards its server, releases the command handler and then the
// connection control (whose clients take their tunnels down) and stops the
// crypto library. Once per process.
void stop_service();

// One integrity check through the command handler, waited for; the block
// error follows its outcome. Nothing without a command handler.
void run_integrity_check();

} // namespace vrtd
