// The connection profiles of the GUI user for QML: a list model over the
// accounts of the user's XML configuration, the maps the profile panel reads
// and hands back, the in-memory connection edits of the profile being
// edited, the default profile and the saved passwords. The model reads the
// configuration and the certificate store itself but never writes them:
// every change is a command of the GUI's engine, after which it reloads.
//
// No stored secret leaves this class: the maps say whether a password, key
// password or PIN is saved, and a save sends a secret only when one was
// typed, so the stored one stays otherwise.
#pragma once

#include "vrtgui_export.h"

#include "certs/vrt_dn.h"
#include "config/account.h"
#include "hui/hui.h"

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CertStatusCache;
class CertStorage;
class GeneralSettings;
class WatchedCertStorage;

class VRTGUI_API ProfilesModel : public QAbstractListModel {
    Q_OBJECT

    // The key texts of the maps, as constant properties.
    Q_PROPERTY(QString isDefault READ isDefault_key CONSTANT)
    Q_PROPERTY(QString profile_name READ profile_name_key CONSTANT)
    Q_PROPERTY(QString profile_new_name READ profile_new_name_key CONSTANT)
    Q_PROPERTY(QString connection_name READ connection_name_key CONSTANT)
    Q_PROPERTY(QString connections READ connections_key CONSTANT)
    Q_PROPERTY(QString address_ras READ address_ras_key CONSTANT)
    Q_PROPERTY(QString version_as READ version_as_key CONSTANT)
    Q_PROPERTY(QString remote_port READ remote_port_key CONSTANT)
    Q_PROPERTY(QString tcp_port READ tcp_port_key CONSTANT)
    Q_PROPERTY(QString udp_port READ udp_port_key CONSTANT)
    Q_PROPERTY(QString note READ note_key CONSTANT)
    Q_PROPERTY(QString local_port READ local_port_key CONSTANT)
    Q_PROPERTY(QString protocol READ protocol_key CONSTANT)
    Q_PROPERTY(QString auth_type READ auth_type_key CONSTANT)
    Q_PROPERTY(QString login READ login_key CONSTANT)
    Q_PROPERTY(QString password READ password_key CONSTANT)
    Q_PROPERTY(QString certificate READ certificate_key CONSTANT)
    Q_PROPERTY(QString certificate_index READ certificate_index_key CONSTANT)
    Q_PROPERTY(QString certificate_path READ certificate_path_key CONSTANT)
    Q_PROPERTY(QString is_def_password READ is_def_password_key CONSTANT)
    Q_PROPERTY(QString def_password READ def_password_key CONSTANT)
    Q_PROPERTY(QString connect_try_count READ connect_try_count_key CONSTANT)
    Q_PROPERTY(QString connect_interval READ connect_interval_key CONSTANT)
    Q_PROPERTY(QString time_to_disconnect READ time_to_disconnect_key CONSTANT)
    Q_PROPERTY(QString key_storage_type READ key_storage_type_key CONSTANT)
    Q_PROPERTY(QString device_id READ device_id_key CONSTANT)
    Q_PROPERTY(QString fqcn READ fqcn_key CONSTANT)
    Q_PROPERTY(QString key_storage_pin READ key_storage_pin_key CONSTANT)
    Q_PROPERTY(QString key_container READ key_container_key CONSTANT)
    Q_PROPERTY(QString key_password READ key_password_key CONSTANT)
    Q_PROPERTY(QString key_index READ key_index_key CONSTANT)
    Q_PROPERTY(QString use_proxy READ use_proxy_key CONSTANT)
    Q_PROPERTY(QString proxy_server_address READ proxy_server_address_key CONSTANT)
    Q_PROPERTY(QString proxy_server_port READ proxy_server_port_key CONSTANT)
    Q_PROPERTY(QString proxy_authentification READ proxy_authentification_key CONSTANT)
    Q_PROPERTY(QString proxy_login READ proxy_login_key CONSTANT)
    Q_PROPERTY(QString proxy_password READ proxy_password_key CONSTANT)
    Q_PROPERTY(QString has_stored_password READ has_stored_password_key CONSTANT)
    Q_PROPERTY(QString has_stored_key_password READ has_stored_key_password_key CONSTANT)
    Q_PROPERTY(QString has_stored_pin READ has_stored_pin_key CONSTANT)

    Q_PROPERTY(QString defaultProfile READ defaultProfileName WRITE setDefaultProfileName NOTIFY
                   defaultProfileChanged)
    Q_PROPERTY(int defaultProfileIndex READ getDefaultProfileIndex NOTIFY defaultProfileIndexChanged)
    Q_PROPERTY(int currentProfile READ getCurrentProfile WRITE setCurrentProfile)
    Q_PROPERTY(bool is_profile_locked READ isProfileLocked WRITE setProfileLocked)

public:
    enum ParametersRoles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        AddressRole,
        StatusRole,
        IsDefaultRole,
    };
    Q_ENUM(ParametersRoles)

    // The key texts; QML may also index the maps with the texts directly.
    static QString isDefault_key() { return QStringLiteral("isDefault"); }
    static QString profile_name_key() { return QStringLiteral("profileName"); }
    static QString profile_new_name_key() { return QStringLiteral("profileNewName"); }
    static QString connection_name_key() { return QStringLiteral("connectionName"); }
    static QString connections_key() { return QStringLiteral("connections"); }
    static QString address_ras_key() { return QStringLiteral("address"); }
    static QString version_as_key() { return QStringLiteral("versionAs"); }
    static QString remote_port_key() { return QStringLiteral("remotePort"); }
    static QString tcp_port_key() { return QStringLiteral("tcpPort"); }
    static QString udp_port_key() { return QStringLiteral("udpPort"); }
    static QString note_key() { return QStringLiteral("note"); }
    static QString local_port_key() { return QStringLiteral("localPort"); }
    static QString protocol_key() { return QStringLiteral("protocol"); }
    static QString auth_type_key() { return QStringLiteral("authenticationType"); }
    static QString login_key() { return QStringLiteral("login"); }
    static QString password_key() { return QStringLiteral("password"); }
    static QString certificate_key() { return QStringLiteral("certificate"); }
    static QString certificate_index_key() { return QStringLiteral("certificateIndex"); }
    static QString certificate_path_key() { return QStringLiteral("certificatePath"); }
    static QString is_def_password_key() { return QStringLiteral("isPassword"); }
    static QString def_password_key() { return QStringLiteral("defaultPassword"); }
    static QString connect_try_count_key() { return QStringLiteral("attemptsCount"); }
    static QString connect_interval_key() { return QStringLiteral("waitInterval"); }
    static QString time_to_disconnect_key() { return QStringLiteral("timeToDisconnect"); }
    static QString key_storage_type_key() { return QStringLiteral("keyStorageType"); }
    static QString device_id_key() { return QStringLiteral("deviceId"); }
    static QString fqcn_key() { return QStringLiteral("fqcn"); }
    static QString key_storage_pin_key() { return QStringLiteral("pin"); }
    static QString key_container_key() { return QStringLiteral("keyContainer"); }
    static QString key_password_key() { return QStringLiteral("keyPassword"); }
    static QString key_index_key() { return QStringLiteral("keyIndex"); }
    static QString use_proxy_key() { return QStringLiteral("useProxyServer"); }
    static QString proxy_server_address_key() { return QStringLiteral("proxyAddress"); }
    static QString proxy_server_port_key() { return QStringLiteral("proxyPort"); }
    static QString proxy_authentification_key() { return QStringLiteral("authentification"); }
    static QString proxy_login_key() { return QStringLiteral("proxyLogin"); }
    static QString proxy_password_key() { return QStringLiteral("proxyPassword"); }
    static QString has_stored_password_key() { return QStringLiteral("hasStoredPassword"); }
    static QString has_stored_key_password_key() { return QStringLiteral("hasStoredKeyPassword"); }
    static QString has_stored_pin_key() { return QStringLiteral("hasStoredPin"); }

    explicit ProfilesModel(QObject *parent = nullptr);
    ~ProfilesModel() override;

    // ---- list, roles and maps ----
    Q_INVOKABLE int refresh();
    Q_INVOKABLE int count() const { return rowCount(QModelIndex()); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QHash<int, QByteArray> roleNames() const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE QString getProfileName(int row) const;

    // ---- connections of the profile being edited ----
    Q_INVOKABLE void addConnection(int profileIndex, const QString &connectionName, const QString &remoteAddress,
                                   const QString &remotePort, int connectionType, const QString &note);
    Q_INVOKABLE void setConnectionParams(int profileIndex, const QString &connectionName,
                                         const QString &remoteAddress, const QString &remotePort,
                                         int connectionType, const QString &note);
    Q_INVOKABLE void removeConnection(int profileIndex, const QString &connectionName);
    Q_INVOKABLE void upConnection(int profileIndex, int connectionIndex);
    Q_INVOKABLE void downConnection(int profileIndex, int connectionIndex);
    Q_INVOKABLE bool hasConnection(int profileIndex, const QString &connectionName, const QString &remoteAddress,
                                   const QString &remotePort) const;
    Q_INVOKABLE QVariantList getConnections();

    // ---- default profile and saved passwords ----
    Q_INVOKABLE void setProfileAsDefault(const QString &profileName, const QString &password = QString(),
                                         const QString &pin = QString());
    Q_INVOKABLE void unsetProfileAsDefault();
    int getDefaultProfileIndex() const;
    Q_INVOKABLE void removePasswords(int index, int count = 1);
    QString defaultProfileName() const { return defaultProfile; }
    void setDefaultProfileName(const QString &name);

    // ---- saving, removing and renaming ----
    Q_INVOKABLE bool set(int index, const QVariantMap &values);
    Q_INVOKABLE void append(const QVariantMap &values) { set(-1, values); }
    Q_INVOKABLE void remove(int row);
    Q_INVOKABLE bool checkNameIsFree(const QString &name) const;
    Q_INVOKABLE void setProfileName(const QString &name) { newProfileName = name; }
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Q_INVOKABLE bool setProperty(int row, const QString &key, const QVariant &value);
    using QAbstractListModel::setProperty;
    bool isProfileLocked() const { return locked.load(); }
    void setProfileLocked(bool on) { locked.store(on, std::memory_order_seq_cst); }
    void setCurrentProfile(int row);
    int getCurrentProfile() const { return currentProfile; }

    // The storage kind's display text of a key storage type ("" for none).
    static QString storageKindText(int type);

signals:
    void profilesChanged();
    void defaultProfileChanged();
    void showMessage(QString messageTitle, QString message);
    void defaultProfileIndexChanged();
    void renameProfile(QString oldName);

protected:
    // Every command passes here: the GUI engine's SendCommand. Tests record
    // or refuse commands by overriding it.
    virtual int sendCommand(int number, UserInterface::HUI::ParameterBag &bag);

private:
    // A bag that may carry typed secrets: they are overwritten when it goes,
    // on every path.
    struct SecretBag : UserInterface::HUI::ParameterBag {
        SecretBag() = default;
        SecretBag(const SecretBag &) = delete;
        SecretBag &operator=(const SecretBag &) = delete;
        ~SecretBag();
    };

    // The connection list an edit of `profileIndex` works on: the pending
    // list of a new profile or the row's copy; null outside both.
    std::vector<ConnectionConfigStruct> *targetConnections(int profileIndex);
    const std::vector<ConnectionConfigStruct> *targetConnections(int profileIndex) const;
    QVariantMap profileMap(const _Account &account) const;
    QVariantMap newProfileMap() const;
    // The profile command's bag for a save of `values` under `name`.
    void fillProfileBag(UserInterface::HUI::ParameterBag &bag, const std::string &name,
                        const QVariantMap &values) const;
    // Sends the connections of `pendingConnections` to the profile; with
    // `positions` each also names its place in the list. False when any
    // command failed (each failure is shown).
    bool sendConnections(const std::string &profile, bool positions);
    void messageOf(const QString &title, const std::string &text);

    int profileCount() const { return static_cast<int>(profiles.size()); }
    // The GUI user's certificate storage for the key metadata of `get` and
    // the rows' status: opened at the first need after each reload, which
    // is when the user's folders are looked after. Its reads are kept while
    // the kernel tells of no change in the storage, across reloads too.
    CertStorage *userStorage() const;
    // What every row shares, read at the first row that needs it after each
    // reload: whether the user has a default password saved (changed only
    // by the default-profile commands, after which it is read again) and
    // the general settings of the certificate checks.
    bool defaultPasswordSaved() const;
    std::shared_ptr<GeneralSettings> checkSettings() const;
    // The status check of a profile's certificate. Rows share a few
    // certificates, and a check walks the CA chain and the CRLs with a
    // signature check at each step: the answer for the same bytes, CRL
    // switch and side of the certificate's validity period is kept while the
    // CA and CRL stores, the general settings and the clock leave it true
    // (the certificate model's watch), over one reading of the stores.
    int certificateCheck(const std::vector<char> &bytes, bool checkCrl) const;

    std::vector<_Account> profiles;
    mutable std::unique_ptr<WatchedCertStorage> userSlots;
    mutable bool userStorageOpened = false;
    // The storage's reading that `certificatesByIndex` was listed from (0:
    // none): a reload while it stays the same lists nothing again.
    uint64_t listedReading = 0;
    mutable std::optional<bool> defaultPasswordRead;
    mutable std::shared_ptr<GeneralSettings> generalSettings;
    // Made at the first certificate check.
    mutable std::unique_ptr<CertStatusCache> statusCache;
    // Each certificate checked: its validity period and the cache's key of
    // each (CRL switch, side of the period) asked for; keys are never reused.
    struct KnownCertificate {
        bool dated = false;
        int64_t notBefore = 0;
        int64_t notAfter = 0;
        int keys[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
    };
    mutable std::map<std::vector<char>, KnownCertificate> knownCertificates;
    mutable int nextCertificateKey = 0;
    QMap<int, UserInterface::CertProps> certificatesByIndex;
    QString defaultProfile;
    int currentProfile = -1;
    QVariantList connectionRows;
    std::vector<ConnectionConfigStruct> pendingConnections;
    QStringList removedConnectionNames;
    bool connectionsReordered = false;
    QString newProfileName = QStringLiteral("");
    std::atomic<bool> locked{false};
    std::string configPath;
    bool refreshedOnce = false;
};
