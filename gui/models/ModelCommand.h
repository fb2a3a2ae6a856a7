// How a model sends a configuration command without holding up the window:
// the command runs on a thread of its own (a stalled service keeps it for
// minutes), the model learns the result on the GUI thread, and a command
// that takes longer than the time-out is reported as unanswered and given
// up: its waits end, so the engine is free for the next command at once.
// One command at a time per model.
#pragma once

#include "models/CertificateModelEngine.h"
#include "vrtgui_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class VRTGUI_API ModelCommand : public QObject {
    Q_OBJECT

public:
    // The result a command gets when no answer came within the time-out.
    static constexpr int kTimedOut = -110;

    explicit ModelCommand(QObject *parent = nullptr);
    // A command still running is given up: nobody waits for it any more.
    ~ModelCommand() override;

    // Runs command `number` with `bag` on `engine` (none: result -4) off the
    // GUI thread; `done(result)` runs on the GUI thread, once, while this
    // object lives. False, with nothing started, while a command runs.
    bool start(Executor *engine, int number, certmodels::Bag bag, std::function<void(int)> done);
    bool busy() const { return running != nullptr; }

    // The user's text of a command's result: empty for success.
    static QString resultText(int result);

    // How long the window waits for a command; tests shorten it.
    static std::chrono::milliseconds timeout();
    static void setTimeout(std::chrono::milliseconds value);

signals:
    void busyChanged();

private:
    struct Run;
    void finish(const std::shared_ptr<Run> &run, int result);

    std::shared_ptr<Run> running;
};
