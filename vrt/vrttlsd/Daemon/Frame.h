// The process frame that both service daemons share: the pid lock file,
// daemonising, the stop command, the signal set and the locale rule. No
// named semaphore: any local account could open one and hold it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vrtdaemon {

// Set once by a stop signal, the integrity gate or the engine; never
// cleared. Lock-free, so that a signal handler may set it.
extern std::atomic<int> gStopRequested;
// The pid file this process created and holds, -1 when none.
extern int gLockFileDescriptor;

// A pid file's content as a process id: a decimal integer above 1 that fits
// pid_t, optionally followed by one newline. Anything else names nobody.
std::optional<pid_t> parsePid(const std::string &text);

// The "stop" command: SIGUSR1 to the process that holds the lock of
// `pidFile` (the running service). Ends the process: 0 after the signal,
// 255 when the file is missing or nobody holds it (a stale file names a
// pid that may belong to anyone now: it is never signalled).
[[noreturn]] void stop_running_instance(const std::string &pidFile);

// The command line "[stop|debug]": true for debug mode. "stop" runs
// stop_running_instance as soon as it is reached; any other word prints
// the usage line with the program's name and ends the process with 1.
bool parse_command_line(int argc, char **argv, const std::string &pidFile, const char *defaultName);

// The descriptor of the pid file at `path`, opened but not yet locked, or
// -1 (said on the standard output and logged) when a running service holds
// its lock or it is no regular file of this user. A file that nobody holds
// (left by a killed service) is taken over; take_start_notes tells it.
int check_if_another_instance_exists(const std::string &path);

// The services run as root on a machine shared with other accounts: what
// they create is never writable by others unless it says so itself (the
// writers that share a file give its mode explicitly).
inline constexpr mode_t kServiceUmask = 022;

// 0 in the daemon child, which holds the locked pid file; -1 on failure. The
// parent process (the starter) waits inside until the daemon calls
// report_ready (it ends with 0) or report_start_failure, or ends, or stays
// silent for two minutes (it ends with 1 and prints the reason).
int BecomeDaemonProcess(const std::string &path);

// The daemon's word to its starter, once; nothing in debug mode or after
// the first word. The reason is printed by the starter as it is. Ready is
// a service that runs and serves every socket name it can have: the names
// that other accounts' sockets hold then (vrt::ipc::ServedName) are waited
// for, and the starter prints one line for each, naming its holder, and
// ends with 0.
void report_ready();
void report_start_failure(const std::string &reason);

// What the start found worth logging before the log was set up (a stale
// pid file replaced); empty after the first call.
std::vector<std::string> take_start_notes();

// What the signal set needs of its daemon.
struct SignalSetup {
    std::string pidFile;         // removed by a fatal stop
    std::string logFile;         // where a crash writes its backtrace
    std::string stoppedText;     // "VQR Client TLS Service stopped"
    // Runs after the logged stop of SIGTERM, before the process ends; the
    // engine still runs then.
    std::function<void()> cleanup;
    // The packet-filter rules that SIGUSR2 logs.
    std::function<std::string()> dumpRules;
    // A daemon with signal work of its own: the frame's thread hands it
    // SIGTERM, SIGUSR2 and the stop signals instead of doing the above.
    // SIGTERM and the termSignals are then stops too: gStopRequested is set
    // by the handler, as for the stop signals, before the thread hears of
    // them.
    std::function<void(int signal)> onSignal;
    // Signals of the crash set (SIGQUIT, SIGPWR) that this daemon takes as
    // SIGTERM instead: they wake the frame's thread, which stops the
    // service as it stops on SIGTERM, rather than ending the process
    // inside the handler.
    std::vector<int> termSignals;
};

// Blocks the signals sent to stop the service or to ask for its rules
// (SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2) in the calling thread, so
// that every thread it starts afterwards leaves them to the frame's own
// thread, which waits for them in a read: called first, before any thread
// starts. None lands on a thread busy elsewhere, and a stop sent before the
// handlers are in place waits for them. A forked child gets them back
// before it runs anything; a program started with posix_spawn gets an
// empty mask of its own.
void hold_stop_signals();

// Installs the signal set. Handlers only set gStopRequested and wake a
// thread of the frame's own, which does the logging, the rule dump and the
// fatal stop of SIGTERM (and of the daemon's termSignals); a crash (SIGSEGV
// and its kind) writes its backtrace to the log file, removes the pid file
// and ends with 1 inside the handler. Returns 0.
int setup_signal_handlers(const SignalSetup &setup);
// Ends that thread and puts the default dispositions back.
void teardown_signal_handlers();

// Where the system's language is looked up.
struct LocaleSources {
    std::string localectl = "/usr/bin/localectl";
    std::string i18nFile = "/etc/sysconfig/i18n";
};

// The LANG value of localectl's output, else of the i18n file, without
// surrounding blanks and quotes; `fallback` when neither gives one.
std::string get_system_lang(const std::string &fallback, const LocaleSources &sources = {});
// Takes the locale from the environment; the system's language, or
// "ru_RU.UTF-8", when that is unset or C.
void configure_locale(const LocaleSources &sources = {});

// Closes and removes the pid file this process holds and stops the crypto
// library.
void daemon_cleanup(const std::string &pidFile);
// The pid file alone: what a fatal stop releases while
// the engine may still be using the crypto library.
void release_process_files(const std::string &pidFile);

} // namespace vrtdaemon
