/*
 * Presents the key storages as rows of a flat one-column list and keeps the PIN and key password
 * typed for them. A refresh gathers the list either on the calling thread or on a worker, and both
 * ways end in applyStorages, which replaces all rows at once. The worker path hands its result
 * over as a queued call, so the rows change on the model's thread. Workers capture the model
 * itself, so destruction signals stop and joins them before the members go.
 */
#include "models/StoragesModel.h"

#include "Executor.h"
#include "IdentifierWait.h"

#include "keystorage/context.h"

#include <hlcrypt/hlc_instance.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <vector>

StoragesModel::StoragesModel(QObject *parent) : QAbstractListModel(parent) {}

StoragesModel::~StoragesModel()
{
    {
        // Set under the lock that the waiter holds while testing the flag; otherwise the notify
        // could fall between its test and its sleep and be missed.
        std::lock_guard<std::mutex> guard(stopLock);
        stopping = true;
    }
    stopSignal.notify_all();
    // A thread still at work holds this model; its queued result is
    // discarded with the model's pending events.
    std::list<Worker> running;
    {
        // The list is moved out so that the joins run without workersLock; a worker that needed
        // the lock while being joined would deadlock.
        std::lock_guard<std::mutex> guard(workersLock);
        running.swap(workers);
    }
    for (Worker &w : running)
        if (w.thread.joinable())
            w.thread.join();
    pinSecret.wipe();
    keyPasswordSecret.wipe();
}

void StoragesModel::startThread(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(workersLock);
    // The done flag is a worker's last step, so joining a flagged thread hardly blocks.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is shared because the thread may finish before its list entry is complete; it
    // touches only this flag, not the entry.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{std::thread([work = std::move(work), done]() mutable {
                                 work();
                                 done->store(true);
                             }),
                             done});
}

bool StoragesModel::pauseUnlessStopping(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> guard(stopLock);
    // wait_for returns the predicate's value: a full pause gives true, while a stop, even one set
    // beforehand, ends the wait and gives false.
    return !stopSignal.wait_for(guard, pause, [this] { return stopping; });
}

Context *StoragesModel::context() const
{
    return userContext ? userContext : static_cast<Context *>(Executor::instance());
}

int StoragesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : storages.size();
}

int StoragesModel::columnCount(const QModelIndex &) const { return 1; }

QVariant StoragesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !validRow(index.row()))
        return {};
    const StoragesManager::StorageInfo &s = storages[index.row()];
    const QString name = QString::fromStdString(s.name);
    switch (role) {
    case Qt::DisplayRole:
    case TableDataRole:
        return QVariantList{QVariantMap{{"text", name}, {"icon", QString()}}};
    case TextRole:
        return name;
    case IconRole:
        return QString();
    case KSTypeRole:
        return s.type;
    default:
        return {};
    }
}

QHash<int, QByteArray> StoragesModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {TableDataRole, "tabledata"}, {TextRole, "text"}, {IconRole, "icon"}, {KSTypeRole, "kstype"}};
    return names;
}

// The secrets are kept as the UTF-8 the user typed and read back as such.
QString StoragesModel::readSecret(const VrtPasswd &secret)
{
    VrtSecContainer plain;
    secret.getPasswdContainer(plain);
    const char *bytes = reinterpret_cast<const char *>(plain.data());
    size_t length = 0;
    // The text ends at the first zero byte or at the container's end: bytes 31 32 00 00 give
    // length 2.
    while (length < plain.size() && bytes[length] != '\0')
        ++length;
    QString text = QString::fromUtf8(bytes, static_cast<int>(length));
    if (!plain.empty())
        hlc_memreset_s(plain.data(), static_cast<int64_t>(plain.size()));
    return text;
}

void StoragesModel::writeSecret(VrtPasswd &secret, const QString &value)
{
    QByteArray utf8 = value.toUtf8();
    if (!secret.assign(reinterpret_cast<const uint8_t *>(utf8.constData()), static_cast<size_t>(utf8.size())))
        secret.wipe(); // longer than a secret can be: nothing of it is kept
    // The array is freshly made and unshared, so data() reaches the original bytes and not a
    // detached copy.
    hlc_memreset_s(utf8.data(), utf8.size());
}

QString StoragesModel::pin() const { return readSecret(pinSecret); }
void StoragesModel::setPin(const QString &value) { writeSecret(pinSecret, value); }
QString StoragesModel::keyPassword() const { return readSecret(keyPasswordSecret); }
void StoragesModel::setKeyPassword(const QString &value) { writeSecret(keyPasswordSecret, value); }

void StoragesModel::setImportedKeys(bool value)
{
    // exchange returns the previous value, so setting the same value again emits nothing.
    if (importedKeysFlag.exchange(value) != value)
        emit importedKeysChanged();
}

void StoragesModel::applyStorages(const StorageList &list)
{
    beginResetModel();
    storages = QVector<StoragesManager::StorageInfo>(list.begin(), list.end());
    endResetModel();
}

void StoragesModel::refreshStoragesList(bool without_system)
{
    StorageList list;
    StoragesManager().getStoragesList(list, without_system || importedKeys());
    applyStorages(list);
}

void StoragesModel::asyncRefresh(bool without_system)
{
    // Busy until the list is in the rows, so that calls in a row give one
    // refresh and one signal.
    if (refreshBusy.exchange(true))
        return;
    // Read before the thread starts, so a later change of importedKeys does not affect a refresh
    // under way.
    const bool withoutSystem = without_system || importedKeys();
    startThread([this, withoutSystem] {
        auto list = std::make_unique<StorageList>();
        StoragesManager().getStoragesList(*list, withoutSystem);
        // The step owns the list: run, it fills the rows; discarded with the
        // model's pending events, it frees the list and nothing else.
        QMetaObject::invokeMethod(
            this,
            [this, list = std::shared_ptr<StorageList>(std::move(list))] {
                // The busy flag is cleared after the rows are filled but before the signal, so a
                // directly connected slot sees the new rows and can start another refresh.
                applyStorages(*list);
                refreshBusy.store(false);
                emit modelDataRefreshed();
            },
            Qt::QueuedConnection);
    });
}

QByteArray StoragesModel::getStoragePath(int modelIndex) const
{
    if (!validRow(modelIndex))
        return {};
    return QByteArray::fromStdString(storages[modelIndex].id);
}

int StoragesModel::getStorageType(int modelIndex) const
{
    return validRow(modelIndex) ? storages[modelIndex].type : -1;
}

int StoragesModel::askiButton() const
{
    // The interface makes this method const, but emitting the signals needs a non-const model.
    auto *self = const_cast<StoragesModel *>(this);
    return vrtgui::waitForIdentifier([this] { return checkiButton() == 0; },
                                     [self] { emit self->showIButtonRequest(QObject::tr("Touch identificator...")); },
                                     [self](bool) { emit self->closeIButtonRequest(); })
               ? 0
               : -1;
}
