// The GUI client's signal handling. A termination signal only writes its
// number into a pipe: a thread of this object's reads it, ends at once
// whatever waits could hold the main thread (a stalled service), and the
// Qt main thread then ends the program in an ordinary context (its log
// line, clean-up and exit status). A crash
// (SIGSEGV, SIGABRT, or a fault the processor raised) cannot wait for the
// main thread: its handler removes the client's locks that it still holds
// (vrt::crash::removeNotedFiles), writes the back-trace and the termination
// line to standard error and ends the process at once.
#pragma once

#include <QObject>

#include <functional>
#include <thread>

namespace vrtg {

// The termination signals, in the order their handlers are installed.
inline constexpr int kTerminationSignals[] = {4, 5, 8, 16, 31, 7, 15, 3, 2, 30};

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers (SIGUSR1, SIGHUP and, until the tray takes it,
    // SIGUSR2 ignored); the first signal that arrives calls `urgent` on the
    // reading thread at once, then `onSignal` on this object's thread.
    explicit TerminationSignals(std::function<void(int)> onSignal, std::function<void(int)> urgent = {},
                                QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    void readSignals();

    std::function<void(int)> onSignal;
    std::function<void(int)> urgent;
    std::thread reader;
};

} // namespace vrtg
