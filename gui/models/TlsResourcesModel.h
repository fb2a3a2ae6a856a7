// The TLS service's access servers and protected resources, from the GUI
// user's two per-user TLS settings files, for the resources page: a tree
// (each server with its resources) or a flat list. Every resource stands
// twice in the item store, under its server and at the top level; the
// visibility role tells the filter which copy the current presentation
// shows. Edits change the lists, the items and the files in one call.
#pragma once

#include "vrtgui_export.h"

#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>

class QStandardItem;
class QStandardItemModel;
class ResourcesRecognitionSource;

class VRTGUI_API TlsResourcesModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(bool treeMode READ treeMode WRITE setTreeMode NOTIFY treeModeChanged)

public:
    enum ItemType { Proxy = 1, Tunnel = 2, Server = 3 };
    Q_ENUM(ItemType)
    enum DataRole {
        TypeRole = Qt::UserRole + 1,
        IdRole,
        NameRole,
        HostRole,
        RemotePortRole,
        LocalPortRole,
        DescriptionRole,
        ServerIdRole,
        HostForHandshakeRole,
        HasStartPageRole,
        IsFavoriteRole,
        ServerDescriptionRole,
        StatusRole,
    };
    Q_ENUM(DataRole)
    enum SaveStatus { InfoSaved = 1, AlreadyExists = 2, FailedToSave = 3 };
    Q_ENUM(SaveStatus)
    enum ResourceStatus { ResourceIsOk = 1, ProblemWithResource = 2 };
    Q_ENUM(ResourceStatus)

    // The presentation flag of each item; it has no role name.
    static constexpr int kVisibilityRole = Qt::UserRole + 1313;
    static constexpr int kRecognitionRequestDelayMs = 5000;

    // Asks the registered source (ResourcesRecognitionSource::instance()).
    explicit TlsResourcesModel(QObject *parent = nullptr);
    // `requestDelayMs`: how long after an added resource the service is
    // asked again, once it has had time to resolve the new host.
    TlsResourcesModel(ResourcesRecognitionSource *source, QObject *parent = nullptr,
                      int requestDelayMs = kRecognitionRequestDelayMs);

    bool treeMode() const { return treeMode_; }
    void setTreeMode(bool on);

    // The favourite proxies, in list order: what the tray offers.
    QList<Resource> favourites() const;

    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int addServer(const QVariantMap &params);
    Q_INVOKABLE int setServerParams(const QModelIndex &idx, const QVariantMap &params);
    Q_INVOKABLE int addResource(const QVariantMap &params);
    Q_INVOKABLE int setResourceParams(const QModelIndex &idx, const QVariantMap &params);
    Q_INVOKABLE void toggleResourceIsFavorite(const QModelIndex &idx);
    Q_INVOKABLE void removeItem(const QModelIndex &idx);
    Q_INVOKABLE QVariantMap getItem(const QModelIndex &idx) const;
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void switchToTree();
    Q_INVOKABLE void switchToList();

signals:
    void favoritesUpdated();
    void treeModeChanged();
    void modelDataAboutToBeRefreshed();
    void modelDataRefreshed();
    // An index of the item store: the tree copy of the new resource.
    void resourceAddedByUser(QModelIndex index);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    // The outcome of one reload-change-save of a settings file.
    enum class FileResult { Saved, Unloadable, Unsaved };

    Q_INVOKABLE void onListOfResourcesAsRecognizedByService(QString data);

    QString makeServerDescriptionString(uint64_t serverId) const;
    QStandardItem *createServerItem(const TlsServer &server) const;
    QStandardItem *createResourceItem(const Resource &resource) const;
    QStandardItem *makeManualGroup();
    void requestRecognition();

    static Resource makeResource(const QVariantMap &params);
    static TlsServer makeServer(const QVariantMap &params);
    static void updateResource(Resource &resource, const QVariantMap &params);
    static void updateResourceItem(QStandardItem *item, const QVariantMap &params);
    // Every item below the root whose `role` reads `id` as text.
    QList<QStandardItem *> findItems(int role, uint64_t id) const;
    // Detaches and deletes `item` from its parent, or from the top level.
    void takeOut(QStandardItem *item);
    void removeServerItem(const QModelIndex &idx);
    void removeResourceItem(const QModelIndex &idx);
    // After a file operation other than Saved; a failed write leaves the
    // model out of step with the files, so it reloads them.
    // Returns the status an operation answers with.
    int reportFileFailure(FileResult result);
    // Reloads one settings file, lets `change` edit a copy of its record
    // (false: nothing to write) and saves it. A file that exists but cannot
    // be read is left as it was: writing only the changed copy over it would
    // lose what it held.
    template <class Settings, class Change>
    static FileResult rewrite(Change &&change);

    // The two adds raise the new record's id past every id the file holds:
    // entries the load dropped (or the service added since) keep theirs, and
    // a second entry with one id would take their edits and removals.
    FileResult addServerToFile(TlsServer &server);
    FileResult updateServerInFile(const TlsServer &server);
    FileResult removeServerFromFile(uint64_t id);
    FileResult removeServerResourcesFromFile(uint64_t id);
    FileResult addResourceToFile(Resource &resource);
    FileResult updateResourceInFile(const Resource &resource);
    FileResult removeResourceFromFile(uint64_t id);

    QList<Resource> resources_;
    QList<TlsServer> servers_;
    QStandardItemModel *store_;
    QStandardItem *manualGroup_ = nullptr;
    bool treeMode_ = true;
    // The service's last report of what it serves; before its first, no
    // resource is marked.
    bool serviceReported_ = false;
    QSet<QString> servedKeys_;
    QPointer<ResourcesRecognitionSource> source_;
    int requestDelayMs_;
};
