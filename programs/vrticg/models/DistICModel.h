// The reference-software check: a folder of an unpacked installer checked
// against the ".csum" lists it carries, file by file, as a three-column
// table.
#pragma once

#include "integrity/container.h"

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QStringList>

#include <memory>

class QStorageInfo;

class DistICModel : public QAbstractTableModel {
    Q_OBJECT
    // The first home location: where the panel's path field starts.
    Q_PROPERTY(QString homeFolder READ homeFolder CONSTANT)

public:
    enum DistICRole { Name = Qt::UserRole + 1, State, CheckSum };
    Q_ENUM(DistICRole)
    enum DistICStatus { StatusSuccess = 0, StatusError = 1 };
    Q_ENUM(DistICStatus)

    explicit DistICModel(QObject *parent = nullptr);
    ~DistICModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString homeFolder();

    Q_INVOKABLE void clear();
    Q_INVOKABLE void refresh(QString path);
    Q_INVOKABLE QString selectFolder();

    // The folder dialog's side-bar places: the home folder first, then the
    // mounted volumes but tmpfs ones and snap package mounts.
    static QStringList sidebarPlaces(const QString &home, const QList<QStorageInfo> &volumes);

signals:
    void distICStarted();
    void distICCompleted();
    void distICFailed();

private:
    using Result = std::shared_ptr<vrt::integrity::Container>;
    void checked();

    vrt::integrity::Container container;
    QFutureWatcher<Result> watcher;
};
