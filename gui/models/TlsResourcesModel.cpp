#include "models/TlsResourcesModel.h"

#include "models/ResourcesRecognitionSource.h"

#include "log/log.h"

#include <QCoreApplication>
#include <QHash>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string toUtf8(const QVariant &value)
{
    return value.toString().toStdString();
}

QVariant idValue(uint64_t id)
{
    return QVariant::fromValue<qulonglong>(id);
}

const QString kProxyKind = QStringLiteral("Proxy");
const QString kTunnelKind = QStringLiteral("Tunnel");
const QString kConfigKind = QStringLiteral("Config");

// How the service names what it serves: "<kind>\<host>:<port>", the port
// being the resource's remote one for both kinds. The kind follows the
// item's type, which the model takes from the list the entry sits in
// (`servedAs`): proxies in "resources", everything else in "tunnels".
QString servedKey(int type, const QString &host, int remotePort)
{
    return (type == TlsResourcesModel::Proxy ? kProxyKind : kTunnelKind) + QLatin1Char('\\') + host +
           QLatin1Char(':') + QString::number(remotePort);
}

// A port as the service writes it: decimal digits only, 0..65535.
bool parsePort(const QString &text, int &port)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    port = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        port = port * 10 + (c.unicode() - '0');
    }
    return port <= 65535;
}

// The entries of a served-resources report as `servedKey` spells them.
// The host runs to the last colon, so a bare IPv6 address keeps its own.
// The access servers' "Config" entries are well formed but name no
// resource; anything else that does not parse is skipped.
QSet<QString> servedKeysOf(const QString &data)
{
    QSet<QString> keys;
    for (const QString &part : data.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
        const int backslash = part.indexOf(QLatin1Char('\\'));
        const int colon = part.lastIndexOf(QLatin1Char(':'));
        const QString kind = backslash < 0 ? QString() : part.left(backslash);
        int port = 0;
        const bool known = kind == kProxyKind || kind == kTunnelKind || kind == kConfigKind;
        if (!known || colon <= backslash + 1 || !parsePort(part.mid(colon + 1), port)) {
            vrt::log::debug("%s: Skip \"%s\"") % "onListOfResourcesAsRecognizedByService" % part.toStdString();
            continue;
        }
        if (kind != kConfigKind)
            keys.insert(kind + QLatin1Char('\\') + part.mid(backslash + 1, colon - backslash - 1) + QLatin1Char(':') +
                        QString::number(port));
    }
    return keys;
}

// True when the resource belongs to the "resources" list of the user
// settings file; every other kind goes to "tunnels".
bool isProxyEntry(const Resource &resource)
{
    return resource.type == TlsResourcesModel::Proxy;
}

// The service serves an entry by the list it sits in, whatever its type
// field says (an older file or another writer may leave it 0): one of
// "resources" is a proxy, one of "tunnels" a tunnel. The model's copy takes
// that type, so the page marks, edits and writes back what is served.
Resource servedAs(Resource resource, bool proxyList)
{
    resource.type = proxyList ? TlsResourcesModel::Proxy : TlsResourcesModel::Tunnel;
    return resource;
}

// One more than the greatest id in the list, 1 for an empty one: id 0 is the
// manual group's.
template <class Record>
uint64_t nextId(const QList<Record> &list, uint64_t Record::*id)
{
    uint64_t greatest = 0;
    for (const Record &record : list)
        greatest = std::max(greatest, record.*id);
    return greatest + 1;
}

} // namespace

TlsResourcesModel::TlsResourcesModel(QObject *parent)
    : TlsResourcesModel(ResourcesRecognitionSource::instance(), parent)
{
}

TlsResourcesModel::TlsResourcesModel(ResourcesRecognitionSource *source, QObject *parent, int requestDelayMs)
    : QSortFilterProxyModel(parent), store_(new QStandardItemModel(this)), source_(source),
      requestDelayMs_(requestDelayMs)
{
    setSourceModel(store_);
    if (source_)
        connect(source_.data(), &ResourcesRecognitionSource::listOfResourcesAsRecognizedByService, this,
                &TlsResourcesModel::onListOfResourcesAsRecognizedByService, Qt::AutoConnection);
    refresh();
}

void TlsResourcesModel::setTreeMode(bool on)
{
    if (on == treeMode_)
        return;
    if (on)
        switchToTree();
    else
        switchToList();
    emit treeModeChanged();
}

void TlsResourcesModel::switchToTree()
{
    if (treeMode_)
        return;
    treeMode_ = true;
    invalidateFilter();
}

void TlsResourcesModel::switchToList()
{
    if (!treeMode_)
        return;
    treeMode_ = false;
    invalidateFilter();
}

QList<Resource> TlsResourcesModel::favourites() const
{
    QList<Resource> result;
    for (const Resource &resource : resources_)
        if (resource.type == Proxy && resource.isFavourite)
            result.append(resource);
    return result;
}

QHash<int, QByteArray> TlsResourcesModel::roleNames() const
{
    return {
        {TypeRole, "type"},
        {IdRole, "id"},
        {NameRole, "name"},
        {HostRole, "host"},
        {RemotePortRole, "remotePort"},
        {LocalPortRole, "localPort"},
        {DescriptionRole, "description"},
        {ServerIdRole, "tlsServerId"},
        {HostForHandshakeRole, "hostForHandshake"},
        {HasStartPageRole, "hasStartPage"},
        {IsFavoriteRole, "isFavorite"},
        {ServerDescriptionRole, "serverDescription"},
        {StatusRole, "status"},
    };
}

bool TlsResourcesModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return store_->index(sourceRow, 0, sourceParent).data(kVisibilityRole).toBool() == treeMode_;
}

QString TlsResourcesModel::makeServerDescriptionString(uint64_t serverId) const
{
    if (serverId == 0)
        return {};
    for (const TlsServer &server : servers_) {
        if (server.tlsServerId != serverId)
            continue;
        if (server.name.empty())
            return fromUtf8(server.host);
        if (server.host.empty())
            return fromUtf8(server.name);
        return QStringLiteral("%1 (%2)").arg(fromUtf8(server.name), fromUtf8(server.host));
    }
    return {};
}

QStandardItem *TlsResourcesModel::createServerItem(const TlsServer &server) const
{
    auto *item = new QStandardItem;
    item->setData(int(Server), TypeRole);
    item->setData(idValue(server.tlsServerId), IdRole);
    item->setData(fromUtf8(server.name), NameRole);
    item->setData(fromUtf8(server.host), HostRole);
    item->setData(int(ResourceIsOk), StatusRole);
    return item;
}

QStandardItem *TlsResourcesModel::createResourceItem(const Resource &resource) const
{
    auto *item = new QStandardItem;
    const QString host = fromUtf8(resource.host);
    item->setData(int(resource.type), TypeRole);
    item->setData(idValue(resource.id), IdRole);
    item->setData(fromUtf8(resource.name), NameRole);
    item->setData(host, HostRole);
    item->setData(int(resource.remotePort), RemotePortRole);
    item->setData(int(resource.localPort), LocalPortRole);
    item->setData(fromUtf8(resource.description), DescriptionRole);
    item->setData(idValue(resource.tlsServerId), ServerIdRole);
    item->setData(fromUtf8(resource.hostForHandshake), HostForHandshakeRole);
    item->setData(resource.isStartPage, HasStartPageRole);
    item->setData(resource.isFavourite, IsFavoriteRole);
    item->setData(makeServerDescriptionString(resource.tlsServerId), ServerDescriptionRole);
    // Until the service has reported, nothing counts as a problem; once it
    // has, a resource is fine only while the service serves it, so an empty
    // report marks them all.
    const bool problem =
        serviceReported_ && !servedKeys_.contains(servedKey(int(resource.type), host, int(resource.remotePort)));
    item->setData(int(problem ? ProblemWithResource : ResourceIsOk), StatusRole);
    return item;
}

QStandardItem *TlsResourcesModel::makeManualGroup()
{
    TlsServer group;
    group.name = QCoreApplication::translate("QObject", "Manually added").toStdString();
    manualGroup_ = createServerItem(group);
    manualGroup_->setData(true, kVisibilityRole);
    store_->appendRow(manualGroup_);
    return manualGroup_;
}

void TlsResourcesModel::requestRecognition()
{
    if (source_)
        source_->getResourcesAsRecognizedByService();
}

void TlsResourcesModel::refresh()
{
    emit modelDataAboutToBeRefreshed();
    store_->clear();
    manualGroup_ = nullptr;

    PublicSettings publicSettings;
    publicSettings.loadConfig();
    servers_.clear();
    for (const TlsServer &server : publicSettings.data.servers)
        if (server.tlsServerId != 0)
            servers_.append(server);

    QHash<uint64_t, QStandardItem *> serverItems;
    for (const TlsServer &server : servers_) {
        QStandardItem *item = createServerItem(server);
        item->setData(true, kVisibilityRole);
        store_->appendRow(item);
        // With two servers of one id, the later one holds the resources.
        serverItems.insert(server.tlsServerId, item);
    }

    UserSettings userSettings;
    userSettings.loadConfig();
    resources_.clear();
    bool anyManual = false;
    for (const auto *list : {&userSettings.data.resources, &userSettings.data.tunnels}) {
        const bool proxyList = list == &userSettings.data.resources;
        for (const Resource &resource : *list) {
            if (resource.tlsServerId != 0 && !serverItems.contains(resource.tlsServerId)) {
                vrt::log::debug("Skip resource (name: %s, host: %s, port: %u) with server id %u") % resource.name %
                    resource.host % resource.remotePort % resource.tlsServerId;
                continue;
            }
            anyManual = anyManual || resource.tlsServerId == 0;
            resources_.append(servedAs(resource, proxyList));
        }
    }
    if (anyManual)
        serverItems.insert(0, makeManualGroup());

    for (const Resource &resource : resources_) {
        QStandardItem *treeCopy = createResourceItem(resource);
        treeCopy->setData(true, kVisibilityRole);
        serverItems.value(resource.tlsServerId)->appendRow(treeCopy);
        QStandardItem *listCopy = createResourceItem(resource);
        listCopy->setData(false, kVisibilityRole);
        store_->appendRow(listCopy);
    }

    requestRecognition();
    emit modelDataRefreshed();
}

QVariantMap TlsResourcesModel::getItem(const QModelIndex &idx) const
{
    if (idx.model() != this || !store_->itemFromIndex(mapToSource(idx))) {
        vrt::log::warning("Cannot get tls resource: Model index is invalid");
        return {};
    }
    QVariantMap item{
        {"type", idx.data(TypeRole)},
        {"id", idx.data(IdRole)},
        {"name", idx.data(NameRole)},
        {"host", idx.data(HostRole)},
    };
    if (idx.data(TypeRole).toInt() == Server)
        return item;
    item.insert("remotePort", idx.data(RemotePortRole));
    item.insert("localPort", idx.data(LocalPortRole));
    item.insert("description", idx.data(DescriptionRole));
    item.insert("serverId", idx.data(ServerIdRole));
    item.insert("hostForHandshake", idx.data(HostForHandshakeRole));
    item.insert("hasStartPage", idx.data(HasStartPageRole));
    item.insert("isFavorite", idx.data(IsFavoriteRole));
    return item;
}

void TlsResourcesModel::onListOfResourcesAsRecognizedByService(QString data)
{
    emit modelDataAboutToBeRefreshed();
    servedKeys_ = servedKeysOf(data);
    serviceReported_ = true;
    const auto mark = [this](QStandardItem *item) {
        const bool known = servedKeys_.contains(servedKey(item->data(TypeRole).toInt(), item->data(HostRole).toString(),
                                                          item->data(RemotePortRole).toInt()));
        item->setData(int(known ? ResourceIsOk : ProblemWithResource), StatusRole);
    };
    for (int row = 0; row < store_->rowCount(); ++row) {
        QStandardItem *item = store_->item(row);
        if (item->data(TypeRole).toInt() != Server) {
            mark(item);
            continue;
        }
        for (int child = 0; child < item->rowCount(); ++child)
            mark(item->child(child));
    }
    emit modelDataRefreshed();
}

// Editing: every operation checks first, then writes the file, and changes
// the lists and items only once the file holds the change, so a refused or
// failed write leaves the model as the files are.

Resource TlsResourcesModel::makeResource(const QVariantMap &params)
{
    Resource resource;
    resource.id = params.value("id").toULongLong();
    resource.type = static_cast<uint32_t>(params.value("type").toInt());
    resource.name = toUtf8(params.value("name"));
    resource.host = toUtf8(params.value("host"));
    resource.remotePort = static_cast<uint16_t>(params.value("remotePort").toInt());
    resource.localPort = static_cast<uint16_t>(params.value("localPort").toInt());
    resource.description = toUtf8(params.value("description"));
    resource.tlsServerId = params.value("serverId").toULongLong();
    resource.hostForHandshake = toUtf8(params.value("hostForHandshake"));
    if (resource.hostForHandshake.empty())
        resource.hostForHandshake = resource.host;
    resource.isStartPage = params.value("hasStartPage").toBool();
    resource.isFavourite = params.value("isFavorite").toBool();
    return resource;
}

TlsServer TlsResourcesModel::makeServer(const QVariantMap &params)
{
    TlsServer server;
    server.tlsServerId = params.value("id").toULongLong();
    server.name = toUtf8(params.value("name"));
    server.host = toUtf8(params.value("host"));
    return server;
}

void TlsResourcesModel::updateResource(Resource &resource, const QVariantMap &params)
{
    if (params.contains("name"))
        resource.name = toUtf8(params.value("name"));
    if (params.contains("host")) {
        resource.host = toUtf8(params.value("host"));
        resource.hostForHandshake = resource.host;
    }
    if (params.contains("remotePort"))
        resource.remotePort = static_cast<uint16_t>(params.value("remotePort").toInt());
    if (params.contains("localPort"))
        resource.localPort = static_cast<uint16_t>(params.value("localPort").toInt());
    if (params.contains("description"))
        resource.description = toUtf8(params.value("description"));
    if (params.contains("hostForHandshake"))
        resource.hostForHandshake = toUtf8(params.value("hostForHandshake"));
    if (params.contains("hasStartPage"))
        resource.isStartPage = params.value("hasStartPage").toBool();
    if (params.contains("isFavorite"))
        resource.isFavourite = params.value("isFavorite").toBool();
}

void TlsResourcesModel::updateResourceItem(QStandardItem *item, const QVariantMap &params)
{
    static const std::pair<const char *, int> keys[] = {
        {"name", NameRole},
        {"host", HostRole},
        {"host", HostForHandshakeRole},
        {"remotePort", RemotePortRole},
        {"localPort", LocalPortRole},
        {"description", DescriptionRole},
        {"hostForHandshake", HostForHandshakeRole},
        {"hasStartPage", HasStartPageRole},
        {"isFavorite", IsFavoriteRole},
    };
    for (const auto &[key, role] : keys)
        if (params.contains(key))
            item->setData(params.value(key), role);
}

QList<QStandardItem *> TlsResourcesModel::findItems(int role, uint64_t id) const
{
    const QString wanted = QString::number(id);
    QList<QStandardItem *> found;
    QList<QStandardItem *> pending{store_->invisibleRootItem()};
    while (!pending.isEmpty()) {
        QStandardItem *parent = pending.takeFirst();
        for (int row = 0; row < parent->rowCount(); ++row) {
            QStandardItem *item = parent->child(row);
            const QVariant value = item->data(role);
            if (value.isValid() && value.toString() == wanted)
                found.append(item);
            if (item->hasChildren())
                pending.append(item);
        }
    }
    return found;
}

void TlsResourcesModel::takeOut(QStandardItem *item)
{
    if (QStandardItem *parent = item->parent())
        parent->removeRow(item->row());
    else
        store_->removeRow(item->row());
}

template <class Settings, class Change>
TlsResourcesModel::FileResult TlsResourcesModel::rewrite(Change &&change)
{
    Settings settings;
    if (!settings.loadConfig()) {
        const std::string path = settings.getPath();
        struct stat status {};
        // Missing, or the empty file the controller's start makes: nothing
        // to lose. Anything else that does not load is kept as it is.
        const bool present = lstat(path.c_str(), &status) == 0;
        const bool empty = present && S_ISREG(status.st_mode) && status.st_size == 0;
        if ((present && !empty) || (!present && errno != ENOENT)) {
            vrt::log::warning("Cannot change settings file \"%s\": it cannot be read, so it is left as it is") %
                path;
            return FileResult::Unloadable;
        }
        settings.setData({});
    }
    auto data = settings.data;
    if (!change(data))
        return FileResult::Saved;
    settings.setData(data);
    return settings.saveConfig() ? FileResult::Saved : FileResult::Unsaved;
}

int TlsResourcesModel::reportFileFailure(FileResult result)
{
    if (result == FileResult::Unsaved)
        refresh();
    return FailedToSave;
}

TlsResourcesModel::FileResult TlsResourcesModel::addServerToFile(TlsServer &server)
{
    return rewrite<PublicSettings>([&](PublicSettingsData &data) {
        for (const TlsServer &entry : data.servers)
            server.tlsServerId = std::max(server.tlsServerId, entry.tlsServerId + 1);
        data.servers.push_back(server);
        return true;
    });
}

TlsResourcesModel::FileResult TlsResourcesModel::updateServerInFile(const TlsServer &server)
{
    return rewrite<PublicSettings>([&](PublicSettingsData &data) {
        for (TlsServer &entry : data.servers) {
            if (entry.tlsServerId != server.tlsServerId)
                continue;
            entry.name = server.name;
            entry.host = server.host;
            entry.isConfigActual = server.isConfigActual;
        }
        return true;
    });
}

TlsResourcesModel::FileResult TlsResourcesModel::removeServerFromFile(uint64_t id)
{
    return rewrite<PublicSettings>([&](PublicSettingsData &data) {
        const auto it = std::find_if(data.servers.begin(), data.servers.end(),
                                     [&](const TlsServer &entry) { return entry.tlsServerId == id; });
        if (it == data.servers.end())
            return false;
        data.servers.erase(it);
        return true;
    });
}

TlsResourcesModel::FileResult TlsResourcesModel::removeServerResourcesFromFile(uint64_t id)
{
    return rewrite<UserSettings>([&](UserSettingsData &data) {
        const auto ofServer = [&](const Resource &entry) { return entry.tlsServerId == id; };
        for (auto *list : {&data.resources, &data.tunnels})
            list->erase(std::remove_if(list->begin(), list->end(), ofServer), list->end());
        const auto info = std::find_if(data.updateUserInfo.begin(), data.updateUserInfo.end(),
                                       [&](const UpdateUserInfo &entry) { return entry.tlsServerId == id; });
        if (info != data.updateUserInfo.end())
            data.updateUserInfo.erase(info);
        return true;
    });
}

TlsResourcesModel::FileResult TlsResourcesModel::addResourceToFile(Resource &resource)
{
    return rewrite<UserSettings>([&](UserSettingsData &data) {
        for (const auto *list : {&data.resources, &data.tunnels})
            for (const Resource &entry : *list)
                resource.id = std::max(resource.id, entry.id + 1);
        (isProxyEntry(resource) ? data.resources : data.tunnels).push_back(resource);
        return true;
    });
}

TlsResourcesModel::FileResult TlsResourcesModel::updateResourceInFile(const Resource &resource)
{
    return rewrite<UserSettings>([&](UserSettingsData &data) {
        for (Resource &entry : isProxyEntry(resource) ? data.resources : data.tunnels)
            if (entry.id == resource.id)
                entry = resource;
        return true;
    });
}

TlsResourcesModel::FileResult TlsResourcesModel::removeResourceFromFile(uint64_t id)
{
    return rewrite<UserSettings>([&](UserSettingsData &data) {
        for (auto *list : {&data.resources, &data.tunnels}) {
            const auto it =
                std::find_if(list->begin(), list->end(), [&](const Resource &entry) { return entry.id == id; });
            if (it != list->end()) {
                list->erase(it);
                break;
            }
        }
        return true;
    });
}

int TlsResourcesModel::addServer(const QVariantMap &params)
{
    const std::string host = toUtf8(params.value("host"));
    for (const TlsServer &server : servers_) {
        if (server.host == host) {
            vrt::log::warning("Cannot add server info: Server with address \"%s\" already exists") % host;
            return AlreadyExists;
        }
    }
    TlsServer server = makeServer(params);
    server.tlsServerId = nextId(servers_, &TlsServer::tlsServerId);

    const FileResult result = addServerToFile(server);
    if (result != FileResult::Saved)
        return reportFileFailure(result);

    servers_.append(server);
    QStandardItem *item = createServerItem(server);
    item->setData(true, kVisibilityRole);
    if (manualGroup_)
        store_->insertRow(manualGroup_->row(), item);
    else
        store_->appendRow(item);
    return InfoSaved;
}

int TlsResourcesModel::setServerParams(const QModelIndex &idx, const QVariantMap &params)
{
    QStandardItem *item = idx.model() == this ? store_->itemFromIndex(mapToSource(idx)) : nullptr;
    if (!item) {
        vrt::log::warning("Cannot update server info: Model index is invalid");
        return FailedToSave;
    }
    if (idx.data(TypeRole).toInt() != Server) {
        vrt::log::warning("Cannot update server info: Item is not server");
        return FailedToSave;
    }
    const uint64_t id = idx.data(IdRole).toULongLong();
    const auto record = std::find_if(servers_.begin(), servers_.end(),
                                     [&](const TlsServer &entry) { return entry.tlsServerId == id; });
    if (record == servers_.end()) {
        vrt::log::warning("Cannot update server info: Server with id \"%u\" is not found") % id;
        return FailedToSave;
    }
    TlsServer changed = *record;
    if (params.contains("host")) {
        const std::string host = toUtf8(params.value("host"));
        if (host != record->host) {
            for (const TlsServer &other : servers_) {
                if (other.host == host) {
                    vrt::log::warning("Cannot update server info: Server with address \"%s\" already exists") %
                        host;
                    return AlreadyExists;
                }
            }
        }
        changed.host = host;
    }
    if (params.contains("name"))
        changed.name = toUtf8(params.value("name"));
    changed.isConfigActual = false;

    const FileResult result = updateServerInFile(changed);
    if (result != FileResult::Saved)
        return reportFileFailure(result);

    *record = changed;
    if (params.contains("host"))
        item->setData(params.value("host"), HostRole);
    if (params.contains("name"))
        item->setData(params.value("name"), NameRole);
    return InfoSaved;
}

int TlsResourcesModel::addResource(const QVariantMap &params)
{
    const std::string host = toUtf8(params.value("host"));
    const int port = params.value("remotePort").toInt();
    for (const Resource &entry : resources_) {
        if (entry.remotePort == port && entry.host == host) {
            vrt::log::warning("Cannot add tls resource info: Resource with address \"%s\" and port \"%u\" already "
                              "exists") %
                entry.host % entry.remotePort;
            return AlreadyExists;
        }
    }
    const uint64_t serverId = params.contains("serverId") ? params.value("serverId").toULongLong() : 0;
    QStandardItem *serverItem = nullptr;
    if (serverId != 0) {
        for (QStandardItem *candidate : findItems(IdRole, serverId)) {
            if (candidate->data(TypeRole).toInt() == Server) {
                serverItem = candidate;
                break;
            }
        }
        if (!serverItem) {
            vrt::log::warning("Cannot add tls resource info: Server with id \"%u\" is not found") % serverId;
            return FailedToSave;
        }
    }

    Resource resource = makeResource(params);
    resource = servedAs(resource, isProxyEntry(resource));
    resource.id = nextId(resources_, &Resource::id);

    const FileResult result = addResourceToFile(resource);
    if (result != FileResult::Saved)
        return reportFileFailure(result);

    if (!serverItem)
        serverItem = manualGroup_ ? manualGroup_ : makeManualGroup();
    resources_.append(resource);
    QStandardItem *treeCopy = createResourceItem(resource);
    treeCopy->setData(true, kVisibilityRole);
    serverItem->appendRow(treeCopy);
    QStandardItem *listCopy = createResourceItem(resource);
    listCopy->setData(false, kVisibilityRole);
    store_->appendRow(listCopy);

    emit resourceAddedByUser(treeCopy->index());
    if (params.value("isFavorite").toBool())
        emit favoritesUpdated();
    // Later, once the service has had time to resolve the new host. Bound to
    // the source: a source gone by then is not called.
    if (source_)
        QTimer::singleShot(requestDelayMs_, Qt::CoarseTimer, source_.data(),
                           [source = source_] { source->getResourcesAsRecognizedByService(); });
    return InfoSaved;
}

int TlsResourcesModel::setResourceParams(const QModelIndex &idx, const QVariantMap &params)
{
    QStandardItem *item = idx.model() == this ? store_->itemFromIndex(mapToSource(idx)) : nullptr;
    if (!item) {
        vrt::log::warning("Cannot update tls resource info: Model index is invalid");
        return FailedToSave;
    }
    const int type = idx.data(TypeRole).toInt();
    if (type != Proxy && type != Tunnel) {
        vrt::log::warning("Cannot update tls resource info: Item is not proxy or tunnel");
        return FailedToSave;
    }
    const uint64_t id = idx.data(IdRole).toULongLong();
    const auto record =
        std::find_if(resources_.begin(), resources_.end(), [&](const Resource &entry) { return entry.id == id; });
    if (record == resources_.end()) {
        vrt::log::warning("Cannot update tls resource info: Resource with id \"%u\" not found") % id;
        return FailedToSave;
    }
    const std::string host = toUtf8(params.value("host"));
    const int port = params.value("remotePort").toInt();
    const bool favourite = params.value("isFavorite").toBool();
    const bool startPage = params.value("hasStartPage").toBool();
    for (const Resource &other : resources_) {
        if (other.id != id && other.remotePort == port && other.host == host && other.isFavourite == favourite &&
            other.isStartPage == startPage) {
            vrt::log::warning("Cannot update tls resource info: Resource with address \"%s\" and port \"%u\" "
                              "already exists") %
                other.host % other.remotePort;
            return AlreadyExists;
        }
    }
    const bool favouriteChanged = params.contains("isFavorite") && favourite != record->isFavourite;
    Resource changed = *record;
    updateResource(changed, params);

    const FileResult result = updateResourceInFile(changed);
    if (result != FileResult::Saved)
        return reportFileFailure(result);

    *record = changed;
    for (QStandardItem *copy : findItems(IdRole, id))
        if (copy->data(TypeRole).toInt() != Server)
            updateResourceItem(copy, params);
    if (favouriteChanged)
        emit favoritesUpdated();
    return InfoSaved;
}

void TlsResourcesModel::toggleResourceIsFavorite(const QModelIndex &idx)
{
    QStandardItem *item = idx.model() == this ? store_->itemFromIndex(mapToSource(idx)) : nullptr;
    if (!item || idx.data(TypeRole).toInt() != Proxy) {
        vrt::log::warning("Cannot set \"IsFavorite\" flag: Model index is invalid");
        return;
    }
    const uint64_t id = idx.data(IdRole).toULongLong();
    const auto record =
        std::find_if(resources_.begin(), resources_.end(), [&](const Resource &entry) { return entry.id == id; });
    if (record == resources_.end()) {
        vrt::log::warning("Cannot set \"IsFavorite\" flag: Resource with id \"%u\" not found") % id;
        return;
    }
    Resource changed = *record;
    changed.isFavourite = !changed.isFavourite;
    const FileResult result = updateResourceInFile(changed);
    if (result != FileResult::Saved) {
        reportFileFailure(result);
        return;
    }
    *record = changed;
    for (QStandardItem *copy : findItems(IdRole, id))
        if (copy->data(TypeRole).toInt() != Server)
            copy->setData(changed.isFavourite, IsFavoriteRole);
    emit favoritesUpdated();
}

void TlsResourcesModel::removeItem(const QModelIndex &idx)
{
    QStandardItem *item = idx.model() == this ? store_->itemFromIndex(mapToSource(idx)) : nullptr;
    // The manual group exists only here and holds resources of no server:
    // it goes only with a reload.
    if (!item || item == manualGroup_ ||
        (idx.data(TypeRole).toInt() == Server && idx.data(IdRole).toULongLong() == 0)) {
        vrt::log::warning("Cannot remove tls resource: Model index is invalid");
        return;
    }
    if (idx.data(TypeRole).toInt() == Server) {
        removeServerItem(idx);
        return;
    }
    const bool favourite = idx.data(IsFavoriteRole).toBool();
    removeResourceItem(idx);
    if (favourite)
        emit favoritesUpdated();
}

void TlsResourcesModel::removeResourceItem(const QModelIndex &idx)
{
    const uint64_t id = idx.data(IdRole).toULongLong();
    const FileResult result = removeResourceFromFile(id);
    if (result != FileResult::Saved) {
        reportFileFailure(result);
        return;
    }
    const auto record =
        std::find_if(resources_.begin(), resources_.end(), [&](const Resource &entry) { return entry.id == id; });
    if (record != resources_.end())
        resources_.erase(record);
    for (QStandardItem *copy : findItems(IdRole, id))
        if (copy->data(TypeRole).toInt() != Server)
            takeOut(copy);
}

void TlsResourcesModel::removeServerItem(const QModelIndex &idx)
{
    const uint64_t id = idx.data(IdRole).toULongLong();
    FileResult result = removeServerFromFile(id);
    if (result == FileResult::Unloadable)
        return;
    if (result == FileResult::Saved)
        result = removeServerResourcesFromFile(id);
    // One file may already have changed: show what the files now hold.
    if (result != FileResult::Saved) {
        refresh();
        return;
    }
    const auto record = std::find_if(servers_.begin(), servers_.end(),
                                     [&](const TlsServer &entry) { return entry.tlsServerId == id; });
    if (record != servers_.end())
        servers_.erase(record);
    resources_.erase(std::remove_if(resources_.begin(), resources_.end(),
                                    [&](const Resource &entry) { return entry.tlsServerId == id; }),
                     resources_.end());
    takeOut(store_->itemFromIndex(mapToSource(idx)));
    // Each remaining copy from the row it sits in: with two servers of one
    // id, the tree copies live under the other one.
    for (QStandardItem *copy : findItems(ServerIdRole, id))
        takeOut(copy);
}
