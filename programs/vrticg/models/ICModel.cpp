/*
 * Runs integrity checks and recalculations on a thread pool and turns their outcomes into table
 * rows, signals and notices. A check's outcome normally comes back through CallbackNotify, which
 * hands it to the GUI thread, where integrityChecked reloads the stored result list; only a
 * time-out or short send is taken from the task's return value. A recalculation is judged by its
 * return value and, on success, starts a new check. Notices share one widget, one queue and one
 * tick counter, driven by the timer.
 */
#include "ICModel.h"

#include "PopUp.h"
#include "hui/codes.h"
#include "integrity/storage.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "settings/gui_settings.h"
#include "settings/personals.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// LOG_LOCAL1: the integrity records apart from the rest.
constexpr int kIntegrityFacility = 136;
// A check that never reached the service: time-out and short send.
constexpr int kTimeout = 1022;
constexpr int kShortSend = 1080;
// The notice kinds of PopUp::setPopupText.
constexpr int kNoticeInformation = 1;
constexpr int kNoticeError = 3;
// A lone notice stays this many ticks after its last refresh; queued ones
// follow each other after this many.
constexpr int kLoneNoticeTicks = 4;
// Both limits are compared with ">": at the default tick of 1000 ms a lone notice hides on the
// fifth tick, about 5 s, and a queued one takes over on the second.
constexpr int kQueuedNoticeTicks = 1;

QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

} // namespace

ICModel::ICModel(QObject *parent) : ICModel(Options{}, parent) {}

ICModel::ICModel(const Options &options, QObject *parent)
    : QAbstractTableModel(parent), QuietFrontEnd(options.engine), notice(new PopUp()), timer(this)
{
    GuiSettings settings;
    settings.loadConfig();
    // Theme and root state are read once; the property getters return these copies.
    theme = settings.data.color_theme;
    root = Personals::IsRoot();
    timer.setInterval(int(options.tick.count()));
    connect(&timer, &QTimer::timeout, this, &ICModel::onMessageTimerTimeout);
    connect(&checkWatcher, &QFutureWatcher<int>::finished, this, &ICModel::onIntegrityCheckFinished);
    connect(&computeWatcher, &QFutureWatcher<int>::finished, this, &ICModel::onComputeFinished);
    // Deferred to the event loop, so handlers connected right after construction still receive
    // icStart.
    QTimer::singleShot(0, this, &ICModel::refresh);
}

ICModel::~ICModel()
{
    // Goes first: a task ending during the wait below must not call slots of a model being torn
    // down.
    checkWatcher.disconnect();
    computeWatcher.disconnect();
    // Every task, a replaced one too, uses the engine's channels: they all
    // end before the channels go.
    tasks.waitForDone();
    // The receiving threads call CallbackNotify of this object.
    stopClients();
    container.reset({});
    queue.clear();
    // Created without a parent, so the model owns the widget and has to delete it.
    delete notice;
}

int ICModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(container.components.size());
}

int ICModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant ICModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= container.components.size())
        return {};
    const auto &component = container.components[size_t(index.row())];
    switch (role) {
    case Name:
        return fromUtf8(component.filepath());
    case State:
        switch (component.state) {
        case vrt::integrity::missing:
            return StatusMissing;
        case vrt::integrity::invalid:
            return StatusInvalid;
        case vrt::integrity::trusted:
            return StatusTrusted;
        default:
            return StatusUnknown;
        }
    case FileType:
        return int(component.type);
    default:
        return {};
    }
}

QHash<int, QByteArray> ICModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{Name, "name"}, {State, "state"}, {FileType, "fileType"}};
    return names;
}

QString ICModel::version() const { return fromUtf8(vrt::messages::version()); }

void ICModel::refresh()
{
    emit icStart();
    // The task uses this model through the captured pointer, which is why it runs on the model's
    // own pool, the one the destructor waits for.
    checkWatcher.setFuture(QtConcurrent::run(&tasks, [this] { return checkIntegrity(); }));
}

void ICModel::compute()
{
    emit computeStart();
    computeWatcher.setFuture(QtConcurrent::run(&tasks, [this] { return computeIntegrity(false); }));
}

void ICModel::onIntegrityCheckFinished()
{
    const int result = checkWatcher.result();
    // Only a request that never reached the service ends here; the outcome
    // of any other arrives as the service's notification.
    const int magnitude = std::abs(result);
    // The sign is ignored: 1022 and -1022 both count as a time-out. With 0 or another code nothing
    // is emitted here, and icComplete waits for the notification.
    if (magnitude != kTimeout && magnitude != kShortSend)
        return;
    emit showMessageBox(tr("Error"), fromUtf8(vrt::messages::error_string(result)));
    updateIntegrityStatus(result);
}

int ICModel::CallbackNotify(UserInterface::Message &message)
{
    if (message.code() != REPLY_FINISH_CHECK_CHECKSUMS) {
        vrt::log::debug("Received message with unknown ID: %d") % message.code();
        return 0;
    }
    // This constructor copies the bytes, so the queued call doesn't depend on the message after
    // the return.
    const QByteArray payload(reinterpret_cast<const char *>(message.payload()), int(message.payloadSize()));
    // Dropped with the model if it is gone before the GUI thread gets to it.
    QMetaObject::invokeMethod(this, [this, payload] { integrityChecked(payload); }, Qt::QueuedConnection);
    return 0;
}

void ICModel::integrityChecked(const QByteArray &payload)
{
    bool parsed = false;
    int result = 0;
    beginResetModel();
    try {
        container.reset({});
        vrt::integrity::JsonStorage storage;
        // The payload carries only the overall result; the state of each file comes from the
        // stored list.
        storage.restore(options.integrityPaths.resultList).get(container);
        if (!storage.good())
            throw std::runtime_error(storage.lastError());
        // The payload is decimal text: "0" gives the success notice. Text without leading digits
        // throws, and the status then stays as it was.
        result = std::stoi(payload.toStdString());
        parsed = true;
    } catch (const std::exception &e) {
        vrt::log::error("Failed to process message: %s") % e.what();
    }
    // Closed before updateIntegrityStatus, which opens a reset of its own; the two must not nest.
    endResetModel();
    if (parsed)
        updateIntegrityStatus(result);
}

void ICModel::updateIntegrityStatus(int result)
{
    const QString title = tr("Varmonde VQR Client. Integrity check");
    if (result != 0)
        showPopup(title, fromUtf8(vrt::messages::error_string(result)), kNoticeError);
    else
        showPopup(title, tr("Integrity check completed"), kNoticeInformation);
    beginResetModel();
    error = result != 0;
    emit icErrorChanged();
    emit icComplete();
    endResetModel();
}

void ICModel::onComputeFinished()
{
    const int result = computeWatcher.result();
    // Emitted ahead of the result test, so a failed recalculation also ends the running state.
    emit computeComplete();
    if (result != 0) {
        const std::string text = vrt::messages::error_string(result);
        vrt::log::critical("%s") % text;
        emit showMessageBox(tr("Error"), fromUtf8(text));
        return;
    }
    vrt::log::info("%s").facility(kIntegrityFacility) % vrt::messages::integrity_compute_success();
    showPopup(tr("Varmonde VQR Client. Integrity check"), tr("Checksum update completed"), kNoticeInformation);
    // The reference checksums have changed, so the states in the table are out of date. The new
    // check's notice queues behind this one if it is still visible.
    refresh();
}

void ICModel::showNow(const Notice &next)
{
    notice->setPopupText(next.type, next.title, next.text);
    notice->allowTextResizing(true);
    notice->show();
    // Counter and timer restart together, so the new notice gets its full time whatever was left
    // of the previous one's.
    ticks = 0;
    timer.start();
}

void ICModel::showPopup(QString title, QString text, int type)
{
    if (!notice->isVisible()) {
        showNow({type, text, title});
        return;
    }
    // Repeating the visible text extends its stay instead of queuing a copy.
    if (notice->currentText() == text) {
        ticks = 0;
        return;
    }
    // Only the last entry is compared: with X visible, A, A, B, A queues as A, B, A.
    if (!queue.isEmpty() && queue.last().text == text)
        return;
    queue.append({type, text, title});
}

void ICModel::onMessageTimerTimeout()
{
    ++ticks;
    if (queue.isEmpty()) {
        // The timer stops with the last notice, and showNow starts it again for the next.
        if (ticks > kLoneNoticeTicks) {
            notice->hide();
            timer.stop();
        }
        return;
    }
    // Ticks counted while the notice was alone still apply: if one is queued after three ticks,
    // the next tick makes four and shows it at once.
    if (ticks > kQueuedNoticeTicks)
        showNow(queue.takeFirst());
}
