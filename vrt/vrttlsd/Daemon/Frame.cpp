#include "Daemon/Frame.h"

#include "Utils/Log.h"
#include "config/crypto_loader.h"
#include "ipc/served_name.h"
#include "messages/catalogue.h"
#include "utils/crash_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <libintl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace vrtdaemon {

std::atomic<int> gStopRequested{0};
int gLockFileDescriptor = -1;

namespace {

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

} // namespace

std::optional<pid_t> parsePid(const std::string &text)
{
    std::string digits = text;
    if (!digits.empty() && digits.back() == '\n')
        digits.pop_back();
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // 0 and 1 would signal the caller's group or init; -1 every process.
    if (value <= 1 || value > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

namespace {

// How long the starter waits for its daemon to say that it serves: the
// start includes the integrity question to the other service.
constexpr int kStartReportSeconds = 120;

// The write end of the pipe on which the daemon tells its starter how the
// start went; -1 in the starter, in debug mode and once told.
int gReadyFd = -1;
// What the pid file check found worth logging once the log is set up.
std::vector<std::string> gStartNotes;

// At most 15 bytes of the pid file, as the pid it names.
std::optional<pid_t> readPidFile(int fd)
{
    char buffer[16] = {};
    ssize_t n = pread(fd, buffer, 15, 0);
    if (n <= 0)
        return std::nullopt;
    return parsePid(std::string(buffer, static_cast<size_t>(n)));
}

// The process that holds the write lock of the pid file, as the kernel
// reports it: only a running service holds one (a file that a killed
// service left is not locked), and only a writer of the root-owned file
// can take one.
std::optional<pid_t> lockHolder(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_WRLCK || probe.l_pid <= 1)
        return std::nullopt;
    return probe.l_pid;
}

void say(const std::string &text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// The starter's side: waits for the daemon's word and ends with 0 when it
// serves, 1 with the reason when it failed.
[[noreturn]] void awaitStart(pid_t child, int readFd)
{
    std::string word;
    pollfd p{readFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartReportSeconds);
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buffer[512];
        ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;
        else if (word.size() < 4096)
            word.append(buffer, static_cast<size_t>(n));
    }
    close(readFd);
    if (!word.empty() && word[0] == 'R') {
        // The service runs; what it still waits for follows the word.
        if (word.size() > 1) {
            std::fputs(word.c_str() + 1, stdout);
            std::fflush(stdout);
        }
        _exit(0);
    }
    if (!word.empty() && word[0] == 'F') {
        say((boost::format(tr("The service failed to start: %s")) % word.substr(1)).str());
        _exit(1);
    }
    if (!ended) {
        say((boost::format(tr("The service did not report its start within %d seconds")) % kStartReportSeconds).str());
        _exit(1);
    }
    int status = 0;
    std::string how;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        how = (boost::format(tr("The service ended during its start with status %d")) % WEXITSTATUS(status)).str();
    else if (WIFSIGNALED(status))
        how = (boost::format(tr("The service ended during its start by signal %d")) % WTERMSIG(status)).str();
    else
        how = tr("The service ended during its start");
    say(how);
    _exit(1);
}

void tellStarter(const std::string &word)
{
    if (gReadyFd < 0)
        return;
    const char *bytes = word.data();
    size_t left = word.size();
    while (left > 0) {
        ssize_t n = write(gReadyFd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    close(gReadyFd);
    gReadyFd = -1;
}

} // namespace

void report_ready()
{
    // A name another account holds is no failure of the start: the
    // service serves it once it is free, and the starter says so.
    std::string word = "R";
    for (const vrt::ipc::ServedName::Awaited &name : vrt::ipc::ServedName::awaited())
        word += (boost::format(tr("The service waits for its socket name %s, which %s holds; it serves it once it "
                                  "is free")) %
                 name.path % name.holder)
                    .str() +
                "\n";
    tellStarter(word);
}

void report_start_failure(const std::string &reason)
{
    tellStarter("F" + reason);
}

std::vector<std::string> take_start_notes()
{
    std::vector<std::string> notes;
    notes.swap(gStartNotes);
    return notes;
}

void stop_running_instance(const std::string &pidFile)
{
    int fd = open(pidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        say(tr("Lock file not found. May be the service is not running?"));
        _exit(255);
    }
    // Only the process that holds the file's lock is signalled, whatever
    // the file says: a file a killed service left may name anyone now.
    std::optional<pid_t> holder = lockHolder(fd);
    std::optional<pid_t> named = readPidFile(fd);
    close(fd);
    if (!holder) {
        say((boost::format(tr("The lock file %s is stale: the service is not running")) % pidFile).str());
        _exit(255);
    }
    if (named && *named != *holder)
        say((boost::format(tr("The lock file names process %ld, but process %ld holds it")) %
             static_cast<long>(*named) % static_cast<long>(*holder))
                .str());
    kill(*holder, SIGUSR1);
    std::fflush(stdout);
    _exit(0);
}

bool parse_command_line(int argc, char **argv, const std::string &pidFile, const char *defaultName)
{
    bool debug = false;
    bool unknown = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "stop") == 0)
            stop_running_instance(pidFile);
        else if (std::strcmp(argv[i], "debug") == 0)
            debug = true;
        else
            unknown = true;
    }
    if (unknown) {
        std::printf(tr("Usage: %s [stop|debug]"), argc > 0 ? argv[0] : defaultName);
        std::printf("\n");
        std::fflush(stdout);
        _exit(1);
    }
    return debug;
}

int check_if_another_instance_exists(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        if (fd >= 0)
            close(fd);
        say(tr("Failed to open lockfile"));
        VRTTLS_LOG(error, "%s") % tr("Failed to open lockfile");
        return -1;
    }
    if (std::optional<pid_t> holder = lockHolder(fd)) {
        const std::string text = (boost::format(tr("\n\nError\n\nDetected lock file %s owned by the process %lu\n\n")) %
                                  path % static_cast<unsigned long>(*holder))
                                     .str();
        say(text);
        VRTTLS_LOG(error, "%s") % text;
        close(fd);
        return -1;
    }
    if (st.st_size > 0) {
        // A service killed before it could remove its file: nobody holds
        // it, so it is replaced.
        std::optional<pid_t> named = readPidFile(fd);
        gStartNotes.push_back((boost::format(tr("Replaced the stale lock file %s of process %s, which no longer runs")) %
                               path % (named ? std::to_string(*named) : std::string("(unreadable)")))
                                  .str());
    }
    return fd;
}

int BecomeDaemonProcess(const std::string &path)
{
    int fd = check_if_another_instance_exists(path);
    if (fd < 0)
        return -1;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(fd);
        return -1;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "%s: %s\n", tr("Error: initial fork failed"), std::strerror(errno));
        close(fd);
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    if (child > 0) {
        close(fd);
        close(ready[1]);
        awaitStart(child, ready[0]);
    }
    close(ready[0]);
    gReadyFd = ready[1];
    // The daemon takes the lock itself: record locks belong to a process,
    // and the kernel names this one as the holder to "stop".
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (setsid() < 0 || fcntl(fd, F_SETLK, &lock) != 0) {
        report_start_failure(tr("Failed to lock lockfile"));
        close(fd);
        return -1;
    }
    char text[24];
    int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(n), 0) != n) {
        report_start_failure(tr("Failed to write lock file"));
        unlink(path.c_str());
        close(fd);
        return -1;
    }
    gLockFileDescriptor = fd;
    // Every descriptor but the pid file's and the starter's pipe: the
    // daemon inherits nothing.
    const int low = std::min(fd, gReadyFd), high = std::max(fd, gReadyFd);
    if (low > 0)
        close_range(0, static_cast<unsigned>(low - 1), 0);
    if (high > low + 1)
        close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
    close_range(static_cast<unsigned>(high + 1), ~0u, 0);
    umask(kServiceUmask);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        while (null < 2) {
            null = dup(null);
            if (null < 0)
                break;
        }
    }
    setpgrp();
    return 0;
}

namespace {

// What the handlers and the signal thread share. The paths and the crash
// lines are made at set-up, so that a crash handler reads no heap object and
// formats nothing.
char gPidPath[PATH_MAX];
char gLogPath[PATH_MAX];
char gStoppedText[128];
int gSignalPipe[2] = {-1, -1};
std::unique_ptr<SignalSetup> gSetup;
std::thread gSignalThread;

constexpr int kCrashes[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT, SIGPWR, SIGSYS};
// "Signal <n> received, terminating\n<stopped text>\n" of each crash signal.
char gCrashLines[std::size(kCrashes)][192];

void copyText(char *to, size_t size, const std::string &from)
{
    std::snprintf(to, size, "%s", from.c_str());
}

void wake(int signal)
{
    unsigned char byte = static_cast<unsigned char>(signal);
    int saved = errno;
    (void)!write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// A crash: only what vrt::crash offers (system calls made directly, the
// unwinder bound at set-up), since the crashed thread may hold any lock,
// the allocator's and a sanitizer's included. The backtrace goes straight
// into the log file, the pid file is removed and the process ends.
VRT_CRASH_PATH void CrashHandler(int signal)
{
    const int fd = vrt::crash::openToAppend(gLogPath);
    if (fd >= 0) {
        vrt::crash::writeBacktrace(fd);
        for (size_t i = 0; i < std::size(kCrashes); ++i)
            if (kCrashes[i] == signal)
                vrt::crash::writeText(fd, gCrashLines[i]);
        vrt::crash::closeFile(fd);
    }
    if (gPidPath[0])
        vrt::crash::removeFile(gPidPath);
    vrt::crash::endProcess(1);
}

void StopHandler(int signal)
{
    gStopRequested.store(1);
    wake(signal);
}

void WakeHandler(int signal)
{
    wake(signal);
}

// The work of each signal, on the frame's thread (any lock may be taken).
void TermHandler(int signal)
{
    gStopRequested.store(1);
    VRTTLS_LOG(info, "Signal %d received, terminating") % signal;
}

void Usr2Handler(int signal)
{
    VRTTLS_LOG(info, "Signal %d received") % signal;
    std::string rules = gSetup->dumpRules ? gSetup->dumpRules() : std::string();
    vrt::log::info("netfilter rules: %s") % rules;
}

[[noreturn]] void FatalHandler(int signal)
{
    void *frames[25];
    int depth = backtrace(frames, 25);
    char **lines = backtrace_symbols(frames, depth);
    for (int i = 0; lines && i < depth; ++i) {
        int status = -1;
        char *plain = abi::__cxa_demangle(lines[i], nullptr, nullptr, &status);
        vrt::log::info("%s") % (status == 0 && plain ? plain : lines[i]);
        std::free(plain);
    }
    std::free(lines);
    VRTTLS_LOG(info, "Signal %d received, terminating") % signal;
    if (gSetup->cleanup)
        gSetup->cleanup();
    VRTTLS_LOG(info, "%s") % gStoppedText;
    _exit(1);
}

bool isTermSignal(int signal)
{
    return signal == SIGTERM || std::find(gSetup->termSignals.begin(), gSetup->termSignals.end(), signal) !=
                                    gSetup->termSignals.end();
}

// The stop signals, taken by the frame's thread alone (hold_stop_signals).
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, s);
    return set;
}

// A child starts with the stop signals as the process found them: a
// program it runs must stop on SIGTERM.
void releaseInChild()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void signalLoop()
{
    {
        const sigset_t set = stopSignals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    for (;;) {
        unsigned char byte;
        ssize_t n = read(gSignalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == 0)
            return;
        if (gSetup->onSignal) {
            gSetup->onSignal(byte);
            continue;
        }
        if (isTermSignal(byte))
            FatalHandler(byte);
        switch (byte) {
        case SIGUSR2:
            Usr2Handler(byte);
            break;
        default:
            TermHandler(byte);
        }
    }
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

constexpr int kIgnored[] = {SIGPIPE, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,
                            SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO};
constexpr int kStops[] = {SIGUSR1, SIGHUP, SIGINT};

} // namespace

void hold_stop_signals()
{
    static std::once_flag atFork;
    std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, releaseInChild); });
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int setup_signal_handlers(const SignalSetup &setup)
{
    copyText(gPidPath, sizeof gPidPath, setup.pidFile);
    copyText(gLogPath, sizeof gLogPath, setup.logFile);
    copyText(gStoppedText, sizeof gStoppedText, setup.stoppedText);
    for (size_t i = 0; i < std::size(kCrashes); ++i)
        std::snprintf(gCrashLines[i], sizeof gCrashLines[i], "Signal %d received, terminating\n%s\n", kCrashes[i],
                      gStoppedText);
    gSetup = std::make_unique<SignalSetup>(setup);
    vrt::crash::prepare();
    const bool piped = gSignalPipe[0] >= 0 || pipe2(gSignalPipe, O_CLOEXEC) == 0;
    for (int s : kIgnored)
        signal(s, SIG_IGN);
    // A daemon that takes SIGTERM as a stop has the stop set in the handler
    // itself: the frame's thread may still be at an earlier signal's work.
    void (*const term)(int) = setup.onSignal ? StopHandler : WakeHandler;
    for (int s : kCrashes)
        install(s, isTermSignal(s) ? term : CrashHandler);
    install(SIGTERM, term);
    for (int s : kStops)
        install(s, StopHandler);
    install(SIGUSR2, WakeHandler);
    // Last: the thread takes the held signals, one that waits among them,
    // once their handlers are in place.
    if (piped && !gSignalThread.joinable())
        gSignalThread = std::thread(signalLoop);
    return 0;
}

void teardown_signal_handlers()
{
    for (int s : {SIGTERM, SIGUSR1, SIGHUP, SIGINT, SIGUSR2})
        signal(s, SIG_DFL);
    if (gSetup)
        for (int s : gSetup->termSignals)
            signal(s, SIG_DFL);
    if (gSignalPipe[1] >= 0) {
        unsigned char stop = 0;
        (void)!write(gSignalPipe[1], &stop, 1);
    }
    if (gSignalThread.joinable())
        gSignalThread.join();
    for (int &fd : gSignalPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

namespace {

// What follows "LANG=" in the first line of `lines` that holds it.
std::optional<std::string> langOf(std::istream &lines)
{
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 511)
            line.resize(511);
        size_t at = line.find("LANG=");
        if (at != std::string::npos)
            return line.substr(at + 5);
    }
    return std::nullopt;
}

// localectl's standard output, run without a shell; empty when it cannot
// run.
std::string runLocalectl(const std::string &program)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Only the first lines matter; a chatty program cannot grow this.
        if (text.size() < 65536)
            text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return text;
}

bool blankOrQuote(char c)
{
    return c == '"' || c == '\'' || std::isspace(static_cast<unsigned char>(c));
}

} // namespace

std::string get_system_lang(const std::string &fallback, const LocaleSources &sources)
{
    std::istringstream output(runLocalectl(sources.localectl));
    std::optional<std::string> lang = langOf(output);
    if (!lang) {
        std::ifstream file(sources.i18nFile);
        if (file)
            lang = langOf(file);
    }
    if (!lang)
        return fallback;
    std::string value = *lang;
    while (!value.empty() && blankOrQuote(value.back()))
        value.pop_back();
    size_t start = 0;
    while (start < value.size() && blankOrQuote(value[start]))
        ++start;
    value.erase(0, start);
    return value.empty() ? fallback : value;
}

void configure_locale(const LocaleSources &sources)
{
    const char *current = setlocale(LC_ALL, "");
    if (!current || std::strcmp(current, "C") == 0)
        setlocale(LC_ALL, get_system_lang("ru_RU.UTF-8", sources).c_str());
    const char *now = setlocale(LC_ALL, nullptr);
    VRTTLS_LOG(info, "%s") % (boost::format(tr("Current locale: %s")) % (now ? now : "")).str();
}

void daemon_cleanup(const std::string &pidFile)
{
    release_process_files(pidFile);
    CryptoLoader::destroy();
}

void release_process_files(const std::string &pidFile)
{
    if (gLockFileDescriptor != -1) {
        // Removed while still locked: no stopper finds it unlocked first.
        unlink(pidFile.c_str());
        close(gLockFileDescriptor);
        gLockFileDescriptor = -1;
    }
}

} // namespace vrtdaemon
