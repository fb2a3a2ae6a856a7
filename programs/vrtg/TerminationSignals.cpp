#include "TerminationSignals.h"

#include "utils/crash_report.h"

#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vrtg {

namespace {

int pipeEnds[2] = {-1, -1};
// Written by the destructor: the reading thread ends.
constexpr unsigned char kStopReading = 0;

// The handlers below call only what vrt::crash offers: a signal the
// processor raised, or one that a sanitizer's runtime takes for such
// (SIGILL, SIGBUS, SIGSYS ... even when sent by kill), runs its handler at
// once on a thread that may hold any lock, the allocator's and the
// sanitizer's included.

// "Varmonde VQR GUI Client terminated on signal N\n" of each signal, made
// before the handlers are installed.
char terminationLines[NSIG][64];

// The locks go as in the ordinary end, so that the TLS service sees the
// client gone and the next start of any account finds the names free; they
// go first, since a stack too broken to walk may fault again.
[[noreturn]] VRT_CRASH_PATH void crash(int sig)
{
    vrt::crash::removeNotedFiles();
    vrt::crash::writeBacktrace(STDERR_FILENO);
    if (sig > 0 && sig < NSIG)
        vrt::crash::writeText(STDERR_FILENO, terminationLines[sig]);
    vrt::crash::endProcess(sig);
}

// True for a signal the processor raised on an instruction: returning
// would run that instruction again.
VRT_CRASH_PATH bool raisedByFault(int sig, const siginfo_t *info)
{
    switch (sig) {
    case SIGILL:
    case SIGTRAP:
    case SIGFPE:
    case SIGBUS:
    case SIGSYS:
        return info && info->si_code > 0 && info->si_code != SI_KERNEL;
    default:
        return false;
    }
}

VRT_CRASH_PATH void onTerminationSignal(int sig, siginfo_t *info, void *)
{
    if (raisedByFault(sig, info))
        crash(sig);
    const int saved = errno;
    const char number = static_cast<char>(sig);
    vrt::crash::writeBytes(pipeEnds[1], &number, 1);
    errno = saved;
}

VRT_CRASH_PATH void onCrashSignal(int sig) { crash(sig); }

void install(int sig, void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction action = {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(sig, &action, nullptr);
}

void installPlain(int sig, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> handler, std::function<void(int)> urgentPart,
                                       QObject *parent)
    : QObject(parent), onSignal(std::move(handler)), urgent(std::move(urgentPart))
{
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        pipeEnds[0] = pipeEnds[1] = -1;
    if (pipeEnds[0] >= 0)
        reader = std::thread([this] { readSignals(); });
    vrt::crash::prepare();
    for (int sig = 1; sig < NSIG; ++sig)
        std::snprintf(terminationLines[sig], sizeof terminationLines[sig],
                      "Varmonde VQR GUI Client terminated on signal %d\n", sig);
    for (int sig : kTerminationSignals)
        install(sig, onTerminationSignal);
    installPlain(SIGABRT, onCrashSignal, 0);
    installPlain(SIGSEGV, onCrashSignal, 0);
    installPlain(SIGUSR1, SIG_IGN, 0);
    installPlain(SIGHUP, SIG_IGN, 0);
    // A second start asks with SIGUSR2, whose default ends the process: a
    // client still starting or showing the attention window stays. The
    // tray of the main mode takes the signal over (SystemTray::publish).
    installPlain(SIGUSR2, SIG_IGN, 0);
}

TerminationSignals::~TerminationSignals()
{
    if (!reader.joinable())
        return;
    vrt::crash::writeBytes(pipeEnds[1], reinterpret_cast<const char *>(&kStopReading), 1);
    reader.join();
}

// The main thread may be held in a command to a stalled service, where no
// event of its own is looked at: the urgent part ends that wait from here.
void TerminationSignals::readSignals()
{
    bool ended = false;
    for (;;) {
        pollfd ready{pipeEnds[0], POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        unsigned char number = 0;
        const ssize_t n = ::read(pipeEnds[0], &number, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n != 1 || number == kStopReading)
            return;
        // One ending: later signals find the program already on its way out.
        if (ended)
            continue;
        ended = true;
        if (urgent)
            urgent(number);
        const int sig = number;
        QMetaObject::invokeMethod(
            this, [this, sig] {
                if (onSignal)
                    onSignal(sig);
            },
            Qt::QueuedConnection);
    }
}

} // namespace vrtg
