#include "models/ModelCommand.h"

#include "SecretText.h"

#include "messages/error_codes.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

std::atomic<long long> timeoutMs{60000};

} // namespace

struct ModelCommand::Run {
    std::function<void(int)> done;
    bool finished = false;
    std::shared_ptr<UserInterface::RequestGiveUp> giveUp = std::make_shared<UserInterface::RequestGiveUp>();
};

ModelCommand::ModelCommand(QObject *parent) : QObject(parent) {}

ModelCommand::~ModelCommand()
{
    if (running)
        running->giveUp->giveUp();
}

std::chrono::milliseconds ModelCommand::timeout()
{
    return std::chrono::milliseconds(timeoutMs.load());
}

void ModelCommand::setTimeout(std::chrono::milliseconds value)
{
    timeoutMs = value.count();
}

QString ModelCommand::resultText(int result)
{
    if (result == 0)
        return {};
    if (result == kTimedOut)
        return tr("The service did not answer in time");
    return QString::fromStdString(vrt::messages::error_string(result));
}

bool ModelCommand::start(Executor *engine, int number, certmodels::Bag bag, std::function<void(int)> done)
{
    if (running) {
        // Refused: its texts (a password, a PIN) go now.
        vrtgui::wipeBag(bag);
        return false;
    }
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    running = run;
    emit busyChanged();
    // The thread reaches the model only through the application object's
    // queue, and the model only while it lives (checked on the GUI thread).
    QPointer<ModelCommand> self(this);
    Executor *raw = engine;
    std::thread([self, run, raw, number, token = run->giveUp, bag = std::move(bag)]() mutable {
        int result;
        {
            const UserInterface::RequestGiveUp::Scope scope(token);
            result = certmodels::sendCommand(raw, number, bag);
        }
        // Texts may carry a secret (the proxy password): gone with the command.
        vrtgui::wipeBag(bag);
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [self, run, result] {
                    if (self)
                        self->finish(run, result);
                },
                Qt::QueuedConnection);
    }).detach();
    QTimer::singleShot(timeout(), this, [this, run] {
        // Unanswered: the command stops waiting too, and frees the engine.
        if (!run->finished)
            run->giveUp->giveUp();
        finish(run, kTimedOut);
    });
    return true;
}

void ModelCommand::finish(const std::shared_ptr<Run> &run, int result)
{
    if (run->finished)
        return;
    run->finished = true;
    if (running == run) {
        running.reset();
        emit busyChanged();
    }
    auto done = std::move(run->done);
    if (done)
        done(result);
}
