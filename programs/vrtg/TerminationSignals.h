// The GUI client's signal handling. A termination signal only writes its
// number into a pipe: the Qt main thread reads it and ends the program in
// an ordinary context (its log line, clean-up and exit status). A crash
// (SIGSEGV, SIGABRT, or a fault the processor raised) cannot wait for the
// main thread: its handler writes the back-trace and the termination line
// to standard error and ends the process at once.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vrtg {

// The termination signals, in the order their handlers are installed.
inline constexpr int kTerminationSignals[] = {4, 5, 8, 16, 31, 7, 15, 3, 2, 30};

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers (SIGUSR1, SIGHUP and, until the tray takes it,
    // SIGUSR2 ignored); the first signal that arrives calls `onSignal` on
    // this object's thread.
    explicit TerminationSignals(std::function<void(int)> onSignal, QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    void readSignal();

    std::function<void(int)> onSignal;
    QSocketNotifier *notifier = nullptr;
};

} // namespace vrtg
