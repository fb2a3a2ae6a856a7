// How a service daemon wires its logging at start: the system log, its own
// log file, a log server that writes other processes' records into that
// file, and the logger it hands to the newer tunnel protocol library.
#pragma once

#include "log/server.h"
#include "log/targets.h"

#include <memory>
#include <string>

namespace vrtdaemon {

struct LogNames {
    std::string logFile;    // "/var/log/vrttls.log"
    std::string logSocket;  // "/tmp/vrttlslogm.soc"
    std::string loggerName; // "vrt_tls_cli"
};

// What main keeps until it returns.
struct LogTargets {
    std::shared_ptr<vrt::log::targets::File> file;
    // Where other processes' records go: the log server's, and those that
    // a command of another process carries.
    std::shared_ptr<vrt::log::Intake> intake;
    std::unique_ptr<vrt::log::Server> server;
    // While held, the service's lines about other accounts go to `intake`
    // (vrt::log::About); the first member to go.
    std::shared_ptr<void> about;
};

// Registers the system log and the file, logs the start notes of the frame,
// and starts the log server whose records go to the file alone (other
// accounts' to their files beside it, see vrt::log::Intake). While another
// account's socket holds the log socket's name, the server waits for it
// (logged); when it cannot be had otherwise (a socket of the service's own
// account holds it), the service goes on without it (logged, and `server`
// stays null).
LogTargets setupLogTargets(const LogNames &names);

// A line for the system log alone (the failures of a start that the log
// file may not see), through the same target as the service's records:
// never waiting on the log, counted when it cannot take the line.
void toSystemLog(int priority, const std::string &text);

// Hands the library a logger named `name` whose only sink is the bridge, at
// debug level in debug mode and info otherwise; debug mode also lets the
// service's own DEBUG records through.
void setupLibraryLogger(const std::string &name, bool debug);

} // namespace vrtdaemon
