// A stand-in of the profiles model for the window's QML tests and
// screenshots ("import WindowFakes 1.0" once registered).
#pragma once

#include "models/ProfilesModel.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml>

// The profiles model as the window uses it, over rows a test sets: each row
// is a profile map as ProfilesModel::get gives it, plus "status". Every
// call that would change something is recorded in `calls` as [name,
// arguments...]; the edited connection list is the row's own copy.
class FakeProfilesModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows)
    Q_PROPERTY(QVariantList calls READ calls)
    Q_PROPERTY(QString defaultProfile READ defaultProfile WRITE setDefaultProfile NOTIFY defaultProfileChanged)
    Q_PROPERTY(int currentProfile READ currentProfile WRITE setCurrentProfile)
    Q_PROPERTY(bool is_profile_locked MEMBER locked)
    Q_PROPERTY(bool setResult MEMBER setResult)
#define FAKE_PROFILES_KEY(name) \
    Q_PROPERTY(QString name READ name##_key CONSTANT) \
    static QString name##_key() { return ProfilesModel::name##_key(); }
    FAKE_PROFILES_KEY(profile_name)
    FAKE_PROFILES_KEY(profile_new_name)
    FAKE_PROFILES_KEY(version_as)
    FAKE_PROFILES_KEY(local_port)
    FAKE_PROFILES_KEY(connect_interval)
    FAKE_PROFILES_KEY(connect_try_count)
    FAKE_PROFILES_KEY(protocol)
    FAKE_PROFILES_KEY(auth_type)
    FAKE_PROFILES_KEY(certificate_index)
    FAKE_PROFILES_KEY(device_id)
    FAKE_PROFILES_KEY(key_storage_type)
    FAKE_PROFILES_KEY(key_container)
    FAKE_PROFILES_KEY(key_index)
    FAKE_PROFILES_KEY(fqcn)
    FAKE_PROFILES_KEY(key_password)
    FAKE_PROFILES_KEY(key_storage_pin)
    FAKE_PROFILES_KEY(login)
    FAKE_PROFILES_KEY(password)
#undef FAKE_PROFILES_KEY

public:
    // QML delegates reach these roles by the strings in roleNames(), so a new role needs an entry
    // there and a case in data().
    enum Roles { NameRole = Qt::UserRole + 2, AddressRole, StatusRole, IsDefaultRole };

    QVariantList rows() const { return rowMaps; }
    // The reset makes attached views reread every row. The connections under edit are not reloaded
    // here: they stay as the last setCurrentProfile() or edit call left them.
    void setRows(const QVariantList &value)
    {
        beginResetModel();
        rowMaps = value;
        endResetModel();
        emit profilesChanged();
    }
    QVariantList calls() const { return recorded; }
    QString defaultProfile() const { return defaultName; }
    // Whether a row is the default is worked out from this name when it is read, so every row is
    // announced as changed. An empty model has no first or last index to announce.
    void setDefaultProfile(const QString &name)
    {
        defaultName = name;
        emit defaultProfileChanged();
        if (!rowMaps.isEmpty())
            emit dataChanged(index(0), index(rowMaps.size() - 1));
    }
    int currentProfile() const { return current; }
    // Selecting a row copies its connections anew and drops earlier edits to the copy, even when
    // the same row is chosen again. A row of -1 leaves the copy empty.
    void setCurrentProfile(int row)
    {
        current = row;
        edited = connectionsOf(row);
    }

    // A flat list: only the invisible root has rows, so a valid parent has none.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : rowMaps.size();
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{NameRole, "name"}, {AddressRole, "address"}, {StatusRole, "status"}, {IsDefaultRole, "isDefault"}};
    }
    QVariant data(const QModelIndex &at, int role) const override
    {
        if (!at.isValid() || at.row() >= rowMaps.size())
            return {};
        const QVariantMap row = rowMaps.at(at.row()).toMap();
        switch (role) {
        case NameRole: return row.value(profile_name_key());
        // All of the row's connection addresses in one string: "a" and "b" give "a; b", and a row
        // without connections gives an empty string.
        case AddressRole: {
            QStringList addresses;
            for (const QVariant &c : row.value(QStringLiteral("connections")).toList())
                addresses.append(c.toMap().value(QStringLiteral("address")).toString());
            return addresses.join(QStringLiteral("; "));
        }
        case StatusRole: return row.value(QStringLiteral("status"));
        case IsDefaultRole: return row.value(profile_name_key()).toString() == defaultName;
        default: return {};
        }
    }

    Q_INVOKABLE int count() const { return rowMaps.size(); }
    // A negative row gives an empty map, while a row past the end gives a map that holds only
    // "isDefault". The flag goes into the returned copy, not into the stored row.
    Q_INVOKABLE QVariantMap get(int row) const
    {
        QVariantMap map = row >= 0 && row < rowMaps.size() ? rowMaps.at(row).toMap() : QVariantMap();
        if (row >= 0)
            map.insert(QStringLiteral("isDefault"), map.value(profile_name_key()).toString() == defaultName);
        return map;
    }
    Q_INVOKABLE QString getProfileName(int row) const { return get(row).value(profile_name_key()).toString(); }
    Q_INVOKABLE void clearCalls() { recorded.clear(); }
    Q_INVOKABLE int refresh() { record({"refresh"}); return rowMaps.size(); }
    Q_INVOKABLE void remove(int row) { record({"remove", row}); }
    // The stored rows stay as they are; a test sets the setResult property to false to play a
    // refused save.
    Q_INVOKABLE bool set(int row, const QVariantMap &values)
    {
        record({"set", row, values});
        return setResult;
    }
    // Only recorded: the default name stays and no signal goes out until a test writes
    // defaultProfile itself.
    Q_INVOKABLE void setProfileAsDefault(const QString &name, const QString &password = QString(),
                                         const QString &pin = QString())
    {
        record({"setProfileAsDefault", name, password, pin});
    }
    Q_INVOKABLE void unsetProfileAsDefault() { record({"unsetProfileAsDefault"}); }
    // The new entry goes to the list under edit whatever the row is. The type is seen only in the
    // recorded call, and the port is stored directly under "port", the key that connectionsOf()
    // fills for loaded entries.
    Q_INVOKABLE void addConnection(int row, const QString &name, const QString &address, const QString &port,
                                   int type, const QString &note)
    {
        record({"addConnection", row, name, address, port, type, note});
        edited.append(QVariantMap{{"connectionName", name}, {"address", address}, {"port", port}, {"note", note}});
    }
    // The name is the key and so cannot be changed here. A match is replaced as a whole, losing
    // keys not listed below; an unknown name changes nothing but is still recorded.
    Q_INVOKABLE void setConnectionParams(int row, const QString &name, const QString &address, const QString &port,
                                         int type, const QString &note)
    {
        record({"setConnectionParams", row, name, address, port, type, note});
        for (QVariant &c : edited)
            if (c.toMap().value("connectionName") == name)
                c = QVariantMap{{"connectionName", name}, {"address", address}, {"port", port}, {"note", note}};
    }
    Q_INVOKABLE void removeConnection(int row, const QString &name)
    {
        record({"removeConnection", row, name});
        // Stepping back after a removal keeps the entry that moved into the gap from being
        // skipped: with names x, x, y, removing x at 0 checks index 0 again and finds the second
        // x.
        for (int i = 0; i < edited.size(); ++i)
            if (edited.at(i).toMap().value("connectionName") == name)
                edited.removeAt(i--);
    }
    // Moves are only recorded; the order getConnections() returns stays the same.
    Q_INVOKABLE void upConnection(int row, int at) { record({"upConnection", row, at}); }
    Q_INVOKABLE void downConnection(int row, int at) { record({"downConnection", row, at}); }
    // Looks for another connection with the same address and port. Entries with the given name are
    // passed over, so a connection being edited does not clash with itself.
    Q_INVOKABLE bool hasConnection(int, const QString &name, const QString &address, const QString &port) const
    {
        for (const QVariant &c : edited) {
            const QVariantMap m = c.toMap();
            if (m.value("address") == address && m.value("port").toString() == port && m.value("connectionName") != name)
                return true;
        }
        return false;
    }
    // Each connection becomes a list read by position: name, address, port, note.
    Q_INVOKABLE QVariantList getConnections() const
    {
        QVariantList out;
        for (const QVariant &c : edited) {
            const QVariantMap m = c.toMap();
            out.append(QStringList{m.value("connectionName").toString(), m.value("address").toString(),
                                   m.value("port").toString(), m.value("note").toString()});
        }
        return out;
    }

signals:
    void profilesChanged();
    void defaultProfileChanged();

private:
    // The row's connections as the panel's list holds them.
    QVariantList connectionsOf(int row) const
    {
        QVariantList out;
        for (const QVariant &c : get(row).value(QStringLiteral("connections")).toList()) {
            QVariantMap m = c.toMap();
            // The port follows the protocol: with protocol 1, tcpPort 443 and udpPort 500 the
            // entry shows 443. Any other protocol, or none (read as 0), takes udpPort.
            m.insert("port", m.value(m.value("protocol").toInt() == 1 ? "tcpPort" : "udpPort"));
            out.append(m);
        }
        return out;
    }
    // Wrapping the call in a QVariant keeps it as one element; appending the bare list would
    // splice its name and arguments into the record one by one.
    void record(const QVariantList &call) { recorded.append(QVariant(call)); }

    QVariantList rowMaps;
    QVariantList recorded;
    // Working copy of the selected row's connections; edits never reach rowMaps.
    QVariantList edited;
    QString defaultName;
    int current = -1;
    bool locked = false;
    bool setResult = true;
};

// Has to run before the engine loads QML that imports WindowFakes 1.0.
inline void registerFakeProfilesModel()
{
    qmlRegisterType<FakeProfilesModel>("WindowFakes", 1, 0, "FakeProfilesModel");
}
