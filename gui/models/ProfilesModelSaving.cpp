// Saving, removing and renaming profiles: the profile panel's map becomes
// the engine's profile command, then its connection commands.
#include "models/ProfilesModel.h"

#include "Executor.h"

#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <QUrl>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

using namespace UserInterface;

// Turns the map of the profile panel into engine commands and brings the model in line afterwards.
// In set() the profile command goes first, because the connections need an existing owner and its
// possibly new name; queued deletions follow, then sendConnections sends what is in
// pendingConnections, and a refresh reloads the rows. remove() likewise sends its command before
// it drops the row. setData and setProperty change only the loaded copy and send nothing.
constexpr int kAddProfile = 6;
constexpr int kDeleteProfile = 7;
constexpr int kModifyProfile = 8;
constexpr int kAddConnection = 18;
constexpr int kModifyConnection = 19;
constexpr int kDeleteConnection = 20;
constexpr int kAlreadyExists = -17;
constexpr int kCommandFailed = -4;
constexpr int kLoginAuthentication = 1;

// The text of a map value: bytes as they are, anything else as UTF-8.
std::string textOf(const QVariant &value)
{
    if (value.type() == QVariant::ByteArray)
        return value.toByteArray().toStdString();
    return value.toString().toStdString();
}

std::string asText(const QVariant &value)
{
    return value.toString().toStdString();
}

// Text that is no number gives 0, so a malformed field is sent as 0 and not left out.
int numberOf(const QVariant &value)
{
    return static_cast<int>(value.toUInt());
}

// A typed name as the configuration holds names: its UTF-8 bytes up to the
// first zero byte.
std::string nameOf(const QVariant &value)
{
    const std::string bytes = value.toString().toStdString();
    // Without a zero byte, find returns npos and substr then takes the whole name.
    return bytes.substr(0, bytes.find('\0'));
}

} // namespace

ProfilesModel::SecretBag::~SecretBag()
{
    for (auto &p : strings)
        std::fill(p.value.begin(), p.value.end(), '\0');
}

// A field missing from the map is mostly left out of the bag, so a caller can send a partial map.
// The user name, the reconnect flag and the proxy fields are added whatever the map holds.
void ProfilesModel::fillProfileBag(HUI::ParameterBag &bag, const std::string &name, const QVariantMap &values) const
{
    auto text = [&](int id, const std::string &value) { bag.strings.emplace_back(ParameterType(id), value); };
    auto number = [&](int id, int value) { bag.numbers.push_back({id, value}); };
    auto has = [&](const QString &key) { return values.contains(key); };
    // Only a typed secret is sent: the maps never carry the stored ones, and
    // leaving one out keeps it. The copy read from the map is overwritten.
    auto secret = [&](int id, const QString &key) {
        std::string typed = textOf(values.value(key));
        const bool given = !typed.empty();
        if (given)
            text(id, typed);
        // This wipes only the local copy; the one placed in the bag lives until the command is
        // done and is wiped by SecretBag, which is why set() passes one.
        std::fill(typed.begin(), typed.end(), '\0');
        return given;
    };

    text(PT_ACCOUNT_NAME, name);
    text(PT_USER_NAME, Executor::instance()->username);
    // The panel hands the unchanged name back; naming the profile after
    // itself is no rename (the engine would refuse the name as taken).
    if (has(profile_new_name_key()) && asText(values[profile_new_name_key()]) != name)
        text(PT_NEW_ACCOUNT_NAME, asText(values[profile_new_name_key()]));
    if (has(address_ras_key()))
        text(PT_SERVER_ADDRESS, asText(values[address_ras_key()]));
    // A map without the authentication type reads as 0 here, so it takes the certificate branch
    // below and its login and password are not sent.
    const int authType = numberOf(values.value(auth_type_key()));
    if (has(auth_type_key()))
        number(PT_AUTH_TYPE, authType);
    if (authType == kLoginAuthentication && has(login_key())) {
        text(PT_USER_LOGIN, textOf(values[login_key()]));
        // The save flag goes along only with a typed password. An empty field adds neither, so the
        // engine is not told to save an empty one.
        if (secret(PT_LOGIN_PASSWORD, password_key()))
            number(PT_SAVE_PASSWORD, 1);
    }
    if (authType != kLoginAuthentication) {
        if (has(certificate_path_key())) {
            const QUrl url(values[certificate_path_key()].toString());
            // Only a file URL is turned into a path; a plain path or another scheme is left out of
            // the command.
            if (url.isLocalFile())
                text(PT_CERT_PATH, url.toLocalFile().toStdString());
        }
        if (has(certificate_index_key())) {
            text(PT_CERT_INDEX, textOf(values[certificate_index_key()]));
            // The key fields travel as a group, and only if the map names both a certificate index
            // and a key index. Absent members of the group go out as 0 or empty text, except the
            // key password and PIN, which are left out.
            if (has(key_index_key())) {
                number(PT_KEY_STORAGE_TYPE, numberOf(values.value(key_storage_type_key(), 0)));
                text(PT_KEY_DEVICE, textOf(values.value(device_id_key())));
                text(PT_KEY_FQCN, textOf(values.value(fqcn_key())));
                text(PT_KEY_CONTAINER, textOf(values.value(key_container_key())));
                number(PT_KEY_INDEX, numberOf(values[key_index_key()]));
                secret(PT_KEY_PASSWORD, key_password_key());
                secret(PT_PIN, key_storage_pin_key());
            }
        }
    }
    if (has(protocol_key()))
        number(PT_CONNECTION_TYPE, numberOf(values[protocol_key()]));
    // Ports are cut to 16 bits: 65537 becomes 1.
    if (has(remote_port_key()))
        number(PT_SERVER_PORT, numberOf(values[remote_port_key()]) & 0xffff);
    if (has(local_port_key()))
        number(PT_LOCAL_PORT, numberOf(values[local_port_key()]) & 0xffff);
    number(PT_RECONNECT_ON_LOSS, 1);
    if (has(connect_try_count_key()))
        number(PT_CONNECT_TRY_COUNT, numberOf(values[connect_try_count_key()]));
    if (has(connect_interval_key()))
        number(PT_CONNECT_TRY_INTERVAL, numberOf(values[connect_interval_key()]));
    if (has(version_as_key()))
        number(PT_RAS_VERSION, numberOf(values[version_as_key()]));
    if (has(time_to_disconnect_key()))
        number(PT_DISCONNECT_ON_TIMEOUT, numberOf(values[time_to_disconnect_key()]));

    // The proxy fields are sent in each save, so a map without the proxy switch, or with it off,
    // blanks the address, port and login.
    const bool proxy = values.value(use_proxy_key()).toBool();
    const std::string auth = proxy ? asText(values.value(proxy_authentification_key())) : std::string();
    // Any authentication text but "noauth", even an empty one, counts as using a login while the
    // proxy is on.
    const bool credentials = proxy && auth != "noauth";
    text(PT_PROXY_IP, proxy ? asText(values.value(proxy_server_address_key())) : std::string());
    number(PT_PROXY_PORT, proxy ? numberOf(values.value(proxy_server_port_key())) : 0);
    text(PT_PROXY_AUTH, auth);
    text(PT_PROXY_LOGIN, credentials ? asText(values.value(proxy_login_key())) : std::string());
    // Cleared with the proxy or its authentication; otherwise only a typed
    // password replaces the stored one.
    if (credentials)
        secret(PT_PROXY_PASSWORD, proxy_password_key());
    else
        text(PT_PROXY_PASSWORD, std::string());
}

bool ProfilesModel::sendConnections(const std::string &profile, bool positions)
{
    bool allSent = true;
    // Raised before use, so the first connection has position 1.
    int position = 0;
    for (const auto &c : pendingConnections) {
        ++position;
        HUI::ParameterBag bag;
        bag.strings.emplace_back(PT_OWNER_ACCOUNT, profile);
        bag.strings.emplace_back(PT_SERVER_ADDRESS, c.serverAddressText);
        bag.strings.emplace_back(PT_ACCOUNT_NAME, c.name);
        bag.numbers.push_back({PT_TCP_PORT, c.tcpPort});
        bag.numbers.push_back({PT_UDP_PORT, c.udpPort});
        bag.strings.emplace_back(PT_NOTE, c.note);
        bag.numbers.push_back({PT_CONNECTION_TYPE, c.tcp ? 1 : 0});
        // Each connection taken to its place in turn: the ones before it
        // stand where they belong already, and none is ever deleted.
        if (positions)
            bag.numbers.push_back({PT_POSITION, position});
        int result = sendCommand(kAddConnection, bag);
        // Every connection is tried as new, since the list does not record which ones the engine
        // already has. The answer -17 means the name is taken, and the same bag is then sent as a
        // modification.
        if (result == kAlreadyExists)
            result = sendCommand(kModifyConnection, bag);
        // One failure does not stop the loop; the remaining connections are still sent, and each
        // message names its connection.
        if (result < 0) {
            allSent = false;
            emit showMessage(tr("Profile saving"), QStringLiteral("%1 \"%2\": %3")
                                                       .arg(tr("Connection"), QString::fromStdString(c.name),
                                                            QString::fromStdString(vrt::messages::error_string(result))));
        }
    }
    return allSent;
}

bool ProfilesModel::set(int index, const QVariantMap &values)
{
    const QString title = tr("Profile saving");
    // A negative index passes this test even with no profiles loaded, and means a new profile.
    if (index >= profileCount()) {
        emit showMessage(title, tr("Cannot save profile"));
        return false;
    }
    const bool adding = index < 0;
    std::string name;
    if (adding) {
        name = textOf(values.value(profile_name_key()));
        if (name.empty()) {
            emit showMessage(title, tr("Cannot save profile"));
            return false;
        }
    } else {
        // The stored name identifies the profile to the engine. A changed name travels separately
        // as the new account name.
        name = profiles.at(index).name;
    }
    const int command = adding ? kAddProfile : kModifyProfile;
    try {
        SecretBag bag;
        fillProfileBag(bag, name, values);
        const int result = sendCommand(command, bag);
        // The name the profile has now: its connections are sent to it.
        std::string current = name;
        // Reading the new name back from the bag follows exactly what was sent. If "Office" was
        // renamed to "Home", the engine knows only "Home" by now, and the connection commands must
        // name that owner.
        for (const auto &p : bag.strings)
            if (p.id == PT_NEW_ACCOUNT_NAME && !p.value.empty())
                current = p.value;
        if (result < 0) {
            // A taken name is no plain error: QML gets a signal with the name last given to
            // setProfileName, so that the user can be asked for another.
            if (result == kAlreadyExists)
                emit renameProfile(newProfileName);
            else
                messageOf(title, vrt::messages::titled_error_string(result));
            return false;
        }
        bool positions = false;
        if (!adding) {
            auto &connections = profiles[index].connections;
            // Deletions come before the list is copied and sent. An entry left in it would be
            // added again by sendConnections.
            for (const QString &removed : removedConnectionNames) {
                HUI::ParameterBag del;
                del.strings.emplace_back(PT_OWNER_ACCOUNT, current);
                del.strings.emplace_back(PT_ACCOUNT_NAME, removed.toStdString());
                const int r = sendCommand(kDeleteConnection, del);
                // A connection that could not be deleted stays in the list and is sent with the
                // others; the remaining deletions go on.
                if (r != 0) {
                    messageOf(title, vrt::messages::error_string(r));
                    continue;
                }
                const std::string gone = removed.toStdString();
                connections.erase(std::remove_if(connections.begin(), connections.end(),
                                                 [&](const ConnectionConfigStruct &c) { return c.name == gone; }),
                                  connections.end());
            }
            removedConnectionNames.clear();
            // sendConnections reads pendingConnections, so the row's edited list is copied there.
            // For a new profile the edits were collected there from the start.
            pendingConnections = connections;
            positions = connectionsReordered;
        }
        // The result only decides whether the reorder flag is cleared. A failed connection has had
        // its own message, and set() still returns true because the profile itself was saved.
        const bool sent = sendConnections(current, positions);
        // A reordering that did not go through is tried again by the next
        // save.
        if (positions && sent)
            connectionsReordered = false;
        messageOf(title, adding ? vrt::messages::account_registered() : vrt::messages::account_modified());
        refresh();
        return true;
    } catch (const std::exception &e) {
        // The bag was a local of the try block, so its secrets are already overwritten when
        // control arrives here.
        vrt::log::error("ProfilesModel::set: %s") % e.what();
        messageOf(title, vrt::messages::titled_error_string(kCommandFailed));
        return false;
    }
}

void ProfilesModel::remove(int row)
{
    const QString title = tr("Profile deleting");
    if (row < 0 || row >= profileCount()) {
        vrt::log::warning("Cannot remove profile: Invalid profile index");
        emit showMessage(title, tr("Invalid profile index"));
        return;
    }
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_ACCOUNT_NAME, profiles.at(row).name);
    bag.strings.emplace_back(PT_USER_NAME, Executor::instance()->username);
    const int result = sendCommand(kDeleteProfile, bag);
    // The row stays until the engine confirms the deletion with 0.
    if (result != 0) {
        messageOf(title, vrt::messages::titled_error_string(result));
        return;
    }
    // Worked out before the erase, while the row still holds its name.
    const bool wasDefault = QString::fromStdString(profiles.at(row).name) == defaultProfile;
    if (wasDefault)
        defaultProfile = QString();
    // Qt requires the removal to be announced before the data changes and closed after it, or
    // attached views keep stale rows. The other signals wait until the list is consistent again.
    beginRemoveRows(QModelIndex(), row, row);
    profiles.erase(profiles.begin() + row);
    endRemoveRows();
    emit profilesChanged();
    if (wasDefault) {
        emit defaultProfileChanged();
        emit defaultProfileIndexChanged();
    }
    emit showMessage(title, tr("Profile has been deleted"));
}

bool ProfilesModel::checkNameIsFree(const QString &name) const
{
    const std::string wanted = name.toStdString();
    // Compares exact bytes against the loaded rows, so "Home" and "home" are different names, and
    // a profile's own current name counts as taken.
    return std::none_of(profiles.begin(), profiles.end(), [&](const _Account &a) { return a.name == wanted; });
}

bool ProfilesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only NameRole is writable. The default Qt::EditRole is refused, so callers must pass the
    // role.
    if (!index.isValid() || index.row() < 0 || index.row() >= profileCount() || role != NameRole)
        return false;
    profiles[index.row()].name = nameOf(value);
    emit dataChanged(index, index, {});
    return true;
}

bool ProfilesModel::setProperty(int row, const QString &key, const QVariant &value)
{
    if (row < 0 || row >= profileCount())
        return false;
    _Account &a = profiles[row];
    ConnectionConfigStruct &p = a.params;
    if (key == profile_name_key()) {
        a.name = nameOf(value);
    } else if (key == address_ras_key()) {
        p.serverAddressText = nameOf(value);
        // The fixed array is zeroed first so that a shorter address leaves no tail of the longer
        // one before it. The copy is capped at the array's size, while serverAddressText keeps the
        // full text.
        std::memset(p.serverAddress, 0, sizeof p.serverAddress);
        std::memcpy(p.serverAddress, p.serverAddressText.data(),
                    std::min(p.serverAddressText.size(), sizeof p.serverAddress));
    } else if (key == version_as_key()) {
        p.rasVersion = value.toUInt();
    } else if (key == remote_port_key()) {
        p.serverPort = static_cast<uint16_t>(value.toUInt());
    } else if (key == local_port_key()) {
        p.localPort = static_cast<uint16_t>(value.toUInt());
    } else if (key == connect_try_count_key()) {
        p.connectTryCount = value.toUInt();
    } else if (key == auth_type_key()) {
        a.authType = value.toInt();
    } else if (key == login_key()) {
        a.userLogin = nameOf(value);
    } else {
        // Any other key is refused with nothing changed, so false covers both a bad row and an
        // unsupported key.
        return false;
    }
    return true;
}

void ProfilesModel::setCurrentProfile(int row)
{
    // Queued removals and pending connections belong to the profile being left and would otherwise
    // be applied to the next one saved. They go before getConnections, so choosing -1 starts with
    // an empty list.
    removedConnectionNames.clear();
    pendingConnections.clear();
    currentProfile = row;
    getConnections();
}
