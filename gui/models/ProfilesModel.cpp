// The list of profiles, its roles and the maps that QML reads.
#include "models/ProfilesModel.h"

#include "Executor.h"
#include "models/CertificateModelCache.h"
#include "models/WatchedCertStorage.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "config/vrt_params.h"
#include "log/log.h"
#include "messages/formatted.h"
#include "settings/general_settings.h"
#include "settings/personals.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

constexpr int kNewProfile = -1;
// Certificates remembered before the list of them starts afresh (the keys
// it held are not reused): a session that meets many is not let grow.
constexpr size_t kKnownCertificates = 256;

// Record types of a certificate's key metadata.
enum KeyRecord : int32_t { kKeyIndex = 0, kDevice = 1, kStorageType = 2, kContainer = 3, kFqcn = 4 };

QString text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

// Copies four bytes whatever the size, so the caller checks the length first. The bytes are taken
// in the machine's own order: on a little-endian one 05 00 00 00 gives 5.
int32_t le32(const SecContainer &value)
{
    int32_t v = 0;
    std::memcpy(&v, value.data(), sizeof v);
    return v;
}

// Builds maps of one fixed key list in the map's own key order, so that
// each entry goes in at the end without a search: the page asks for every
// row's map, and the search (a string comparison at every level of the
// tree, for each of some thirty keys) was most of a map's making. The order
// is taken once from the first list given; every later list must name the
// same keys in the same places.
template <size_t N>
class KeyOrder {
public:
    using Entries = std::array<std::pair<QString, QVariant>, N>;
    // Sorts positions, not entries: keys b, c, a give order_ 2, 0, 1. The entries are only read,
    // so the list passed here can still be used for a map.
    explicit KeyOrder(const Entries &entries)
    {
        for (size_t i = 0; i < N; ++i)
            order_[i] = i;
        std::sort(order_.begin(), order_.end(),
                  [&](size_t a, size_t b) { return entries[a].first < entries[b].first; });
    }
    // Empties the entries it is given, as both halves are moved out. The end is the right hint
    // only while the keys rise; a wrong one costs a search but still places the entry correctly.
    QVariantMap map(Entries &entries) const
    {
        QVariantMap out;
        for (size_t i : order_)
            out.insert(out.cend(), std::move(entries[i].first), std::move(entries[i].second));
        return out;
    }

private:
    std::array<size_t, N> order_{};
};

QVariantMap connectionMap(const ConnectionConfigStruct &c)
{
    KeyOrder<7>::Entries entries{{
        {QStringLiteral("address"), text(c.serverAddressText)},
        {QStringLiteral("tcpPort"), int(c.tcpPort)},
        {QStringLiteral("udpPort"), int(c.udpPort)},
        {QStringLiteral("protocol"), c.tcp ? 1 : 0},
        {QStringLiteral("attemptsCount"), int(c.connectTryCount)},
        {QStringLiteral("connectionName"), text(c.name)},
        {QStringLiteral("note"), text(c.note)},
    }};
    static const KeyOrder<7> order(entries);
    return order.map(entries);
}

QVariantList connectionMaps(const std::vector<ConnectionConfigStruct> &list)
{
    QVariantList maps;
    for (const auto &c : list)
        maps.append(connectionMap(c));
    return maps;
}

// The certificate slot that a profile's CERT names: -1 for none or for a
// text that is no number in the int range.
int certificateIndexOf(const std::string &cert)
{
    if (cert.empty())
        return -1;
    try {
        // "1F" gives 31. Reading stops at the first character that is no hex digit, so "12zz"
        // gives 18; "xyz" and a value past the int range throw and end as -1. A minus sign is
        // accepted, which is why profileMap() tests for >= 0 and not for -1 alone.
        return std::stoi(cert, nullptr, 16);
    } catch (const std::exception &e) {
        vrt::log::error("Cannot convert certificate index from string to int: %s") % e.what();
        return -1;
    }
}

struct KeyFields {
    int storageType = 0;
    int index = -1;
    QString certificate;
    QString container;
    QString device;
    QString fqcn;
};

} // namespace

// A failure to find the config path is logged and the model is made all the same, with no path set
// here. The first refresh() emits no change of the default profile, as refreshedOnce is still
// false.
ProfilesModel::ProfilesModel(QObject *parent) : QAbstractListModel(parent)
{
    Executor *engine = Executor::instance();
    try {
        configPath = Personals(engine->username, std::string()).cfgPath;
    } catch (const std::exception &e) {
        vrt::log::error("ProfilesModel: %s") % e.what();
    }
    vrt::log::info("ProfilesModel: Config path is \"%s\"") % configPath;
    connect(engine, &Executor::updateProfilesList, this, &ProfilesModel::refresh);
    refresh();
}

ProfilesModel::~ProfilesModel() = default;

int ProfilesModel::sendCommand(int number, UserInterface::HUI::ParameterBag &bag)
{
    return Executor::instance()->SendCommand(number, bag);
}

void ProfilesModel::messageOf(const QString &title, const std::string &message)
{
    emit showMessage(title, text(message));
}

QString ProfilesModel::storageKindText(int type)
{
    switch (type) {
    case 1: return QStringLiteral("System");
    case 2: return QStringLiteral("PKCS11 Device");
    case 3: return QStringLiteral("Registry");
    case 4: return QStringLiteral("SCARD Device");
    case 5: return QStringLiteral("USB or System path");
    case 7: return QStringLiteral("iButton");
    default: return {};
    }
}

// Returns 0 on each path, so the result does not tell a reload from none. A call made while the
// model is locked is dropped, not put off.
int ProfilesModel::refresh()
{
    if (locked.load())
        return 0;
    std::vector<_Account> accounts;
    VrtParamsStruct params;
    try {
        // The parameters and the accounts of one reading of the file.
        Config(configPath).ListAccounts(accounts, params);
    } catch (const std::exception &e) {
        // An unreadable file shows as no profiles, as the reader does for a
        // missing one; what is shown stays until a reload can read it.
        vrt::log::error("ProfilesModel: %s") % e.what();
        return 0;
    }
    setProfileLocked(true);
    beginResetModel();
    // The list read becomes the rows as it is: copies would only wipe and
    // mask every secret buffer once more.
    profiles.swap(accounts);
    const QString oldDefault = defaultProfile;
    defaultProfile = text(params.def_account);
    // The storage handle, the answer on the default password and the settings are read again when
    // next needed; left alone they would go on describing the state before this reload.
    userStorageOpened = false;
    defaultPasswordRead.reset();
    generalSettings.reset();

    // The certificates' names change only with the storage: while the watch
    // tells of no change since they were listed, the list stands.
    userStorage();
    // Taken before the listing and compared again after it. Say 7 was listed: a reload that still
    // reads 7 keeps the names, one that reads 8 lists again, and a change from 8 to 9 during that
    // listing leaves listedReading at 0, so the next reload lists once more.
    const uint64_t reading = userSlots ? userSlots->reading() : 0;
    if (!userSlots || !userSlots->watching() || reading != listedReading) {
        listedReading = 0;
        UserInterface::CertProcessor processor;
        processor.ctx = PContext(Executor::instance());
        processor.certType = CertStorage::CT_USER;
        UserInterface::CertProcessor::InfoList infos;
        if (processor.fillInfoList(infos) >= 0) {
            certificatesByIndex.clear();
            for (auto &[index, props] : infos)
                certificatesByIndex.insert(index, props);
            // Kept for the next reload only when nothing changed while the
            // storage was listed.
            if (userSlots && userSlots->watching() && userSlots->reading() == reading)
                listedReading = reading;
        }
    }
    endResetModel();
    setProfileLocked(false);
    emit profilesChanged();
    if (oldDefault != defaultProfile && refreshedOnce) {
        emit defaultProfileChanged();
        emit defaultProfileIndexChanged();
    }
    refreshedOnce = true;
    return 0;
}

// Opens the user storage at most once between two reloads: a failed open is remembered too and
// gives null until refresh() clears the flag. userSlots owns the result, so a caller must not keep
// the pointer past a reload.
CertStorage *ProfilesModel::userStorage() const
{
    if (!userStorageOpened) {
        userStorageOpened = true;
        PContext ctx(Executor::instance());
        WatchedCertStorage::Owned opened(CertStorage::Open(ctx, CertStorage::CT_USER));
        // An existing watcher takes the new storage over rather than being replaced, as refresh()
        // compares its reading with listedReading from one reload to the next; a failed open drops
        // the watcher.
        if (!opened)
            userSlots.reset();
        else if (userSlots)
            userSlots->reopened(std::move(opened));
        else
            userSlots = std::make_unique<WatchedCertStorage>(std::move(opened));
    }
    return userSlots.get();
}

// One of the two texts being set is enough. Only that yes or no is kept, until the next refresh(),
// not the texts.
bool ProfilesModel::defaultPasswordSaved() const
{
    if (!defaultPasswordRead) {
        Executor *engine = Executor::instance();
        auto defaults = engine->getDefaultPasswd(engine->username);
        defaultPasswordRead = !defaults.first.empty() || !defaults.second.empty();
        std::fill(defaults.first.begin(), defaults.first.end(), '\0');
        std::fill(defaults.second.begin(), defaults.second.end(), '\0');
    }
    return *defaultPasswordRead;
}

// Loaded at first need and kept until refresh(). The member is set only after loadConfig()
// returns, so a throw leaves it empty and the next call tries again. The pointer is shared, so a
// check under way keeps its settings if a reload drops them.
std::shared_ptr<GeneralSettings> ProfilesModel::checkSettings() const
{
    if (!generalSettings) {
        auto settings = std::make_shared<GeneralSettings>();
        settings->loadConfig();
        generalSettings = std::move(settings);
    }
    return generalSettings;
}

// Finds a certificate by its whole bytes, gives the case at hand a number, and asks statusCache
// for the answer under that number. Each certificate has up to six numbers: with and without the
// CRL check, each before, during and after its validity period.
int ProfilesModel::certificateCheck(const std::vector<char> &bytes, bool checkCrl) const
{
    PContext ctx(Executor::instance());
    if (!statusCache)
        statusCache = CertStatusCache::ofStores(ctx);
    auto known = knownCertificates.find(bytes);
    if (known == knownCertificates.end()) {
        if (knownCertificates.size() >= kKnownCertificates) {
            // The answers under the keys forgotten go with them.
            knownCertificates.clear();
            statusCache->clear();
        }
        KnownCertificate fresh;
        const CertificateViewer viewer(bytes);
        // A certificate whose period cannot be read stays undated and uses side 0 at all times.
        if (const auto period = viewer.getCertValidityPeriod()) {
            fresh.dated = true;
            fresh.notBefore = period->notBefore;
            fresh.notAfter = period->notAfter;
        }
        known = knownCertificates.emplace(bytes, fresh).first;
    }
    // The answer turns where the cache's own rows do: at notBefore and
    // just after notAfter.
    const KnownCertificate &cert = known->second;
    const int64_t now = static_cast<int64_t>(statusCache->now());
    // With notBefore 100 and notAfter 200, a clock of 99 gives 0, 100 and 200 give 1, and 201
    // gives 2. A certificate that expires between two calls thus gets another key, and the former
    // answer is not used for it.
    const int side = !cert.dated || now < cert.notBefore ? 0 : now <= cert.notAfter ? 1 : 2;
    int &key = known->second.keys[checkCrl ? 1 : 0][side];
    if (key < 0)
        key = nextCertificateKey++;
    return statusCache->remembered(key, &CertStatusCache::Codes::status, ctx, {}, [&] {
        UserInterface::CertProcessor processor;
        processor.ctx = ctx;
        processor.certType = CertStorage::CT_USER;
        processor.settings = checkSettings();
        processor.stores = statusCache->stores(ctx, {});
        if (processor.stores)
            processor.roots = processor.stores->cas;
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
        return processor.extendedVerify(SecContainer(data, data + bytes.size()), checkCrl, true);
    });
}

int ProfilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : profileCount();
}

int ProfilesModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QHash<int, QByteArray> ProfilesModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {NameRole, "name"}, {AddressRole, "address"}, {StatusRole, "status"}, {IsDefaultRole, "isDefault"}};
    return names;
}

QVariant ProfilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= profileCount())
        return {};
    const _Account &account = profiles.at(index.row());
    switch (role) {
    case NameRole:
        return text(account.name);
    case AddressRole: {
        QStringList addresses;
        for (const auto &c : account.connections)
            addresses.append(text(c.serverAddressText));
        return addresses.join(QStringLiteral("; "));
    }
    // The callback sends the certificate checks through certificateCheck(), so a view that asks
    // for the same row again can be given a remembered answer. The storage passed along is null
    // when it could not be opened.
    case StatusRole:
        return text(vrt::messages::profile_status(
            Executor::instance()->getProfileStatus(
                account, userStorage(), checkSettings(),
                [this](const std::vector<char> &bytes, bool checkCrl) { return certificateCheck(bytes, checkCrl); })));
    case IsDefaultRole:
        return text(account.name) == defaultProfile;
    default:
        return {};
    }
}

QString ProfilesModel::getProfileName(int row) const
{
    if (row < 0 || row >= profileCount())
        return {};
    return text(profiles.at(row).name);
}

// Row -1 gives the template, other rows outside the list an empty map: with three profiles 0 to 2
// are valid.
QVariantMap ProfilesModel::get(int row) const
{
    if (row == kNewProfile)
        return newProfileMap();
    if (row < 0 || row >= profileCount())
        return {};
    return profileMap(profiles.at(row));
}

// Has 26 of the 33 keys of profileMap(): the fqcn and the six proxy keys are absent, so a reader
// has to allow for that. The key storage type is -1 here but 0 for a stored profile without
// metadata, and the connections are the pending ones.
QVariantMap ProfilesModel::newProfileMap() const
{
    return {
        {profile_name_key(), QStringLiteral("NewProfile")},
        {address_ras_key(), QString()},
        {version_as_key(), 4},
        {remote_port_key(), 443},
        {local_port_key(), 7500},
        {connect_try_count_key(), 5},
        {connect_interval_key(), 10},
        {time_to_disconnect_key(), 0},
        {protocol_key(), 1},
        {auth_type_key(), 0},
        {login_key(), QString()},
        {password_key(), QString()},
        {certificate_key(), QString()},
        {certificate_index_key(), QString()},
        {isDefault_key(), false},
        {key_storage_type_key(), -1},
        {key_container_key(), QString()},
        {device_id_key(), QString()},
        {key_password_key(), QString()},
        {key_index_key(), -1},
        {key_storage_pin_key(), QString()},
        {connections_key(), connectionMaps(pendingConnections)},
        {has_stored_password_key(), false},
        {has_stored_key_password_key(), false},
        {has_stored_pin_key(), false},
        {is_def_password_key(), false},
    };
}

// Joins three sources: the account, the certificate names listed by refresh() and the key metadata
// in the user storage. The password, key password, PIN and proxy password go out as empty texts;
// the has_stored flags tell whether the first three exist.
QVariantMap ProfilesModel::profileMap(const _Account &account) const
{
    KeyFields key;
    const int certIndex = certificateIndexOf(account.cert);
    if (certIndex >= 0) {
        const auto props = certificatesByIndex.constFind(certIndex);
        if (props != certificatesByIndex.constEnd())
            key.certificate = text(props->subject.commonName);
        CertMetadata meta{std::vector<CertMetadata::Record>()};
        int read = -1;
        if (CertStorage *storage = userStorage())
            read = storage->GetMeta(meta, certIndex);
        if (read == 0) {
            QByteArray device;
            // The records are taken in whatever order they come, and the last of a kind wins, so
            // the labels are built only after the loop.
            for (const auto &record : meta.records) {
                const auto *bytes = reinterpret_cast<const char *>(record.value.data());
                const int size = static_cast<int>(record.value.size());
                switch (record.type) {
                case kKeyIndex:
                    // Exactly four bytes here, four or more for the storage type; another size
                    // keeps the default, and le32() is not called on a short value.
                    if (size == 4)
                        key.index = le32(record.value);
                    break;
                case kDevice: device = QByteArray(bytes, size); break;
                case kStorageType:
                    if (size >= 4)
                        key.storageType = le32(record.value);
                    break;
                case kContainer: key.container = QString::fromUtf8(bytes, size); break;
                case kFqcn: key.fqcn = QString::fromUtf8(bytes, size); break;
                default: break;
                }
            }
            // Without a container name the key index stands in as four hex digits: 10 gives
            // "000a".
            if (key.container.isEmpty())
                key.container = QStringLiteral("%1").arg(key.index, 4, 16, QLatin1Char('0'));
            if (device.isEmpty())
                device = tr("System").toUtf8();
            const QString kind = storageKindText(key.storageType);
            // The device id is shown as hex bytes: type 4 with bytes 01 AB gives "SCARD Device
            // [01:AB]". The word put in for an empty id goes the same way, an untranslated
            // "System" giving 53:79:73:74:65:6D.
            key.device = kind + QStringLiteral(" [") + QString::fromLatin1(device.toHex(':').toUpper()) +
                         QStringLiteral("]");
            key.container = kind + QStringLiteral("/") + key.container;
        }
    }

    // Which element the one secret buffer came from says whose it is; the
    // secret itself stays here.
    const bool secretStored = account.password.size() > 0;
    // A stored key password also sets the stored-password flag, as both start from the one buffer;
    // the presence bit only tells the key password apart.
    const bool keyPasswordStored = secretStored && (account.presenceMask & _Account::KeyPassword);
    const bool pinStored = account.pin.size() > 0;
    const bool defaultPassword = defaultPasswordSaved();

    const ConnectionConfigStruct &p = account.params;
    int protocol = 0;
    // The connection type decides when the account has one; without it version 4 means TCP (1) and
    // any other version gives 0.
    if (account.presenceMask & _Account::ConnectionType)
        protocol = p.tcp ? 1 : 0;
    else
        protocol = p.rasVersion == 4 ? 1 : 0;

    // A key added here must raise both 33s, this one and that of `order`: too small a number does
    // not compile, too large a one leaves entries with empty keys. The sequence of keys has to be
    // the same in every call.
    KeyOrder<33>::Entries entries{{
        {profile_name_key(), text(account.name)},
        {address_ras_key(), text(p.serverAddressText)},
        {version_as_key(), uint(p.rasVersion)},
        {remote_port_key(), QVariant::fromValue<ushort>(p.serverPort)},
        {local_port_key(), QVariant::fromValue<ushort>(p.localPort)},
        {connect_try_count_key(), uint(p.connectTryCount)},
        {connect_interval_key(), uint(p.connectTryInterval)},
        {time_to_disconnect_key(), uint(p.disconnectOnTimeout)},
        {protocol_key(), protocol},
        {auth_type_key(), account.authType},
        {login_key(), text(account.userLogin)},
        {password_key(), QString()},
        {certificate_key(), key.certificate},
        {certificate_index_key(), text(account.cert)},
        {is_def_password_key(), defaultPassword},
        {isDefault_key(), text(account.name) == defaultProfile},
        {key_storage_type_key(), key.storageType},
        {key_container_key(), key.container},
        {device_id_key(), key.device},
        {fqcn_key(), key.fqcn},
        {key_password_key(), QString()},
        {key_index_key(), key.index},
        {key_storage_pin_key(), QString()},
        {use_proxy_key(), !p.proxyIp.empty()},
        {proxy_server_address_key(), text(p.proxyIp)},
        {proxy_server_port_key(), QVariant::fromValue<ushort>(p.proxyPort)},
        {proxy_authentification_key(), text(p.proxyAuth)},
        {proxy_login_key(), text(p.proxyLogin)},
        {proxy_password_key(), QString()},
        {connections_key(), connectionMaps(account.connections)},
        {has_stored_password_key(), secretStored},
        {has_stored_key_password_key(), keyPasswordStored},
        {has_stored_pin_key(), pinStored},
    }};
    static const KeyOrder<33> order(entries);
    return order.map(entries);
}
