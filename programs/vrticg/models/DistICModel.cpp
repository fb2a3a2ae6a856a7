/*
 * Checks a chosen folder on a worker thread and presents the result as table rows. A path, such as
 * the one selectFolder returns, goes to refresh, which empties the table and starts the task;
 * checked then takes the finished container over and signals success or failure. Each replacement
 * of the container sits inside a model reset, so views drop their indexes into the old rows.
 */
#include "DistICModel.h"

#include "integrity/installation.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

DistICModel::DistICModel(QObject *parent) : QAbstractTableModel(parent)
{
    connect(&watcher, &QFutureWatcher<Result>::finished, this, &DistICModel::checked);
}

DistICModel::~DistICModel()
{
    // A task still running may outlive the model: it captured only the folder string, and its end
    // no longer calls checked.
    watcher.disconnect();
}

int DistICModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(container.components.size());
}

int DistICModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant DistICModel::data(const QModelIndex &index, int role) const
{
    // The column plays no part: a role alone picks the value, so cells of one row answer alike.
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= container.components.size())
        return {};
    const auto &component = container.components[size_t(index.row())];
    switch (role) {
    case Name:
        return QString::fromStdString(component.filepath());
    case State:
        return component.isTrusted() ? StatusSuccess : StatusError;
    case CheckSum:
        return QString::fromStdString(component.checksum.hex());
    default:
        return {};
    }
}

QHash<int, QByteArray> DistICModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{Name, "name"}, {State, "state"}, {CheckSum, "checkSum"}};
    return names;
}

void DistICModel::clear()
{
    beginResetModel();
    container.reset({});
    endResetModel();
}

void DistICModel::refresh(QString path)
{
    emit distICStarted();
    // The table the view reads stays the GUI thread's: the task fills a
    // container of its own, which the GUI thread takes over when it ends.
    clear();
    const std::string folder = path.toStdString();
    // A second refresh makes the watcher follow the new future; the earlier task runs on, but its
    // result is dropped.
    watcher.setFuture(QtConcurrent::run([folder]() -> Result {
        try {
            auto result = std::make_shared<vrt::integrity::Container>();
            vrt::integrity::DistControl dist(vrt::integrity::create_computer());
            dist.search.inDirectory(folder);
            dist.check(*result);
            return result;
        } catch (const std::exception &) {
            // An exception let out here would be thrown again by watcher.result() on the GUI
            // thread; null carries the failure instead.
            return nullptr;
        }
    }));
}

void DistICModel::checked()
{
    const Result result = watcher.result();
    // A folder that yields no components counts as failed too. The table stays empty then, since
    // refresh cleared it.
    if (!result || result->components.empty()) {
        emit distICFailed();
        return;
    }
    beginResetModel();
    container = std::move(*result);
    emit distICCompleted();
    endResetModel();
}

QStringList DistICModel::sidebarPlaces(const QString &home, const QList<QStorageInfo> &volumes)
{
    // With home "/home/u" and volumes "/" on ext4, "/run" on tmpfs and "/snap/core", the list is
    // "/home/u", "/".
    QStringList places{home};
    for (const auto &volume : volumes) {
        if (volume.rootPath().contains("snap") || volume.fileSystemType() == "tmpfs")
            continue;
        places.append(volume.rootPath());
    }
    return places;
}

QString DistICModel::homeFolder()
{
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    return homes.isEmpty() ? QString() : homes.first();
}

QString DistICModel::selectFolder()
{
    const QString home = homeFolder();
    QList<QUrl> sidebar;
    for (const auto &place : sidebarPlaces(home, QStorageInfo::mountedVolumes()))
        sidebar.append(QUrl::fromLocalFile(place));
    QFileDialog dialog(nullptr);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(home);
    dialog.setSidebarUrls(sidebar);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return {};
    // Fully decoded, so a folder "a b" comes back as such and not as "a%20b". An empty string
    // means the dialog was cancelled.
    return dialog.selectedUrls().first().path(QUrl::FullyDecoded);
}
