// The TLS service's process: command line, daemonising, logging, signals,
// storage library, integrity gate, the engine and the one-second
// main loop, then the orderly shut-down. The program's main is a call of
// runTlsService.
#pragma once

#include "Daemon/Frame.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace vrttlsd {

// What the shell asks of the engine side: the ports held from the start,
// the integrity answer of the VPN service and the engine's start and stop.
class ServiceEngine {
public:
    virtual ~ServiceEngine() = default;
    // Binds the ports the service holds from its start (the proxy port,
    // the accounts' tunnel ports) and closes their connections until
    // `start`: called first, so that they are the service's whatever
    // becomes of its socket names and before the integrity answer, and
    // kept until `stop`.
    virtual void holdPorts() {}
    // Makes the command handler and starts its receive thread, which takes
    // the handler's socket name, or waits for it while another account's
    // socket holds it.
    virtual void startCommands() {}
    // Whether the command handler's socket holds its name: the VPN
    // service's integrity answer can reach nothing else.
    virtual bool commandNameHeld() { return true; }
    // Starts the command handler's receive thread and asks the VPN service
    // for its integrity status: 0 intact.
    virtual int integrityStatus() = 0;
    // Starts the engine; it sets `stop` to 1 when the service must end.
    virtual void start(std::atomic<int> &stop) = 0;
    // Stops the engine and waits for its thread; nothing when none runs.
    virtual void stop() = 0;
};

struct ServiceOptions {
    std::string pidFile = "/var/run/vrttlsd.pid";
    std::string keyFolder = "/etc/vrt/key";
    std::string logFile = "/var/log/vrttls.log";
    std::string logSocket = "/tmp/vrttlslogm.soc";
    std::string loggerName = "vrt_tls_cli";
    vrtdaemon::LocaleSources locale;
    std::chrono::microseconds loopPeriod = std::chrono::seconds(1);
    // The packet-filter rules that SIGUSR2 logs (the program's: the
    // redirection chain's tables).
    std::function<std::string()> dumpRules;
};

// The service's main: 0 after a normal stop, 1 after a failed start or an
// exception, -1 when it could not become a daemon. "stop" and a bad
// argument end the process inside. The ports are held before anything
// else that may wait. The starter hears "ready" once the integrity gate
// passed and the engine started; while another account's socket holds the
// command name, it hears at once that the service waits for that name, and
// a failed integrity check after it comes is told to the system log alone
// (the service then stops as it does at any start).
int runTlsService(int argc, char **argv, ServiceEngine &engine, const ServiceOptions &options = {});

} // namespace vrttlsd
