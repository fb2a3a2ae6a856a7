// The settings exchange file: the client's settings and connection profiles
// in one JSON object, to move a configuration to another workstation.
#include "QmlExecutor.h"

#include "Executor.h"
#include "SecretText.h"
#include "models/CertificateModelEngine.h"

#include "config/config.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/gui_settings.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/safe_file.h"
#include "settings/user_settings.h"

#include <nlohmann/json.hpp>

#include <pwd.h>

#include <cstring>
#include <limits>
#include <set>
#include <vector>

using certmodels::addNumber;
using certmodels::addText;
using json = nlohmann::json;

namespace {

// Command numbers passed to sendCommand() together with a bag of that command's parameters:
// importSettings() sends the first two, saveProxySettings() the third.
constexpr int kAddProfile = 6;
constexpr int kAddConnection = 18;
constexpr int kSetProxy = 26;
// Far above any real configuration; a larger file is not one of ours.
constexpr size_t kExchangeFileLimit = 64u << 20;
// Only the file's owner reads it: it holds the profiles' proxy passwords.
constexpr int kExchangeFileMode = 0600;

// The text form of the address wins. The character array is the fallback, and strnlen() bounds the
// read by the array's size, so an address that fills it to the last byte without a terminating
// zero is still read correctly.
std::string addressText(const ConnectionConfigStruct &c)
{
    return c.serverAddressText.empty() ? std::string(c.serverAddress, strnlen(c.serverAddress, sizeof c.serverAddress))
                                       : c.serverAddressText;
}

void putProxy(json &object, const _proxy_params &p)
{
    // A proxy without an address is left out altogether. proxyOf() mirrors this on import: when
    // "pp" is absent it adds no proxy parameters, but when it is present all five members must be
    // there.
    if (p.proxyIp.empty())
        return;
    object["pp"] = json{{"proxy_auth", p.proxyAuth},
                        {"proxy_ip", p.proxyIp},
                        {"proxy_login", p.proxyLogin},
                        {"proxy_pass", p.proxyPassword},
                        {"proxy_port", p.proxyPort}};
}

// Builds one element of "profiles". The keys are a contract with importSettings(), which looks
// most of them up by the same spelling and skips the whole profile when a required one is missing,
// so a key renamed here must be renamed there too.
json profileObject(const _Account &a)
{
    const ConnectionConfigStruct &p = a.params;
    // connection_type is written as the number 1 for TCP and 0 otherwise. The bare bool would
    // become a JSON true or false, which numberOf() refuses on import.
    json profile{{"name", a.name},
                 {"connection_type", static_cast<unsigned>(p.tcp ? 1 : 0)},
                 {"remote_address", addressText(p)},
                 {"ctc", p.connectTryCount},
                 {"cti", p.connectTryInterval},
                 {"dot", p.disconnectOnTimeout},
                 {"local_address", p.localAddress},
                 {"local_port", p.localPort},
                 {"ras_version", p.rasVersion},
                 {"remote_port", p.serverPort}};
    // Starts as an explicit array so that a profile without connections is written as []. A
    // default-made json would be null, and the import refuses a profile whose "connections" is
    // present but not an array.
    json connections = json::array();
    for (const ConnectionConfigStruct &c : a.connections) {
        json connection{{"conn_name", c.name},
                        {"connection_type", static_cast<unsigned>(c.tcp ? 1 : 0)},
                        {"note", c.note},
                        {"remote_address", addressText(c)},
                        {"tcp_port", c.tcpPort},
                        {"udp_port", c.udpPort}};
        putProxy(connection, c);
        connections.push_back(std::move(connection));
    }
    profile["connections"] = std::move(connections);
    // The profile's own proxy goes beside "connections", while each connection carries its own
    // "pp" inside its element. The import reads the two levels separately.
    putProxy(profile, p);
    return profile;
}

// The members of an exchange object that become one command's parameters.
// A member that is missing or of another type throws (json's own errors):
// the element is skipped.
using Bag = UserInterface::HUI::ParameterBag;

// The value is fetched and checked before addText() runs, so a throw adds nothing for this key.
// Parameters added earlier stay in the bag, and the caller's catch block has to wipe them.
void textOf(Bag &bag, const json &object, const char *key, int id)
{
    addText(bag, id, object.at(key).get<std::string>());
}

void numberOf(Bag &bag, const json &object, const char *key, int id)
{
    const json &value = object.at(key);
    // The kind is tested before any conversion, because get<uint64_t>() would quietly convert:
    // 80.5 would become 80 and -1 a huge number. Integers stored as signed are accepted when they
    // are not negative, so a 0 passes in either form.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
        throw std::invalid_argument(std::string("\"") + key + "\" is not an unsigned number");
    // A parameter holds an int: a larger number would arrive wrapped,
    // negative or as some other small value.
    if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument(std::string("\"") + key + "\" is out of range");
    // The cast cannot lose anything after the range check: 2147483647 still passes, 2147483648 has
    // already thrown.
    addNumber(bag, id, static_cast<int>(value.get<uint64_t>()));
}

// Adds the proxy parameters of a profile or of a connection, since both use the same "pp" layout.
// The password enters the bag before the port is checked, so a bad proxy_port throws with the
// password already stored; this is why callers wipe the bag on failure as well.
void proxyOf(Bag &bag, const json &object)
{
    if (!object.contains("pp"))
        return;
    const json &pp = object.at("pp");
    textOf(bag, pp, "proxy_auth", UserInterface::PT_PROXY_AUTH);
    textOf(bag, pp, "proxy_ip", UserInterface::PT_PROXY_IP);
    textOf(bag, pp, "proxy_login", UserInterface::PT_PROXY_LOGIN);
    textOf(bag, pp, "proxy_pass", UserInterface::PT_PROXY_PASSWORD);
    numberOf(bag, pp, "proxy_port", UserInterface::PT_PROXY_PORT);
}

// Reads `section` into a settings class made fresh and saves it; false
// when it could not be read or written.
template <class Settings>
bool applySection(Settings &&settings, const json &section, const char *key)
{
    // The settings object starts as its constructor leaves it; unlike the export, nothing here
    // calls loadConfig() first. Both a false from fromJson() and an exception end before
    // saveConfig(), so a section that cannot be read is not written.
    try {
        if (!settings.fromJson(section)) {
            vrt::log::error("Cannot read \"%s\" of the settings file: not a settings object") % key;
            return false;
        }
    } catch (const std::exception &e) {
        vrt::log::error("Cannot read \"%s\" of the settings file: %s") % key % e.what();
        return false;
    }
    return settings.saveConfig();
}

} // namespace

// Sends the proxy settings to the engine as one command instead of saving them through the
// settings class. importSettings() uses it for the "proxy" section. Returns true only when the
// command answers 0; a positive answer counts as failure here, unlike for the profile commands.
bool QmlExecutor::saveProxySettings(const ProxySettings &settings)
{
    const ProxySettingsData &d = settings.data;
    Bag bag;
    addNumber(bag, UserInterface::PT_PROXY_ENABLED, d.enabled ? 1 : 0);
    addNumber(bag, UserInterface::PT_PROXY_SESSION_CREDENTIALS, d.use_current_session_credentials ? 1 : 0);
    addNumber(bag, UserInterface::PT_PROXY_PORT, d.port);
    addText(bag, UserInterface::PT_PROXY_EXCEPTIONS, d.exceptions);
    addText(bag, UserInterface::PT_PROXY_IP, d.address);
    addText(bag, UserInterface::PT_PROXY_DOMAIN, d.auth_domain);
    addText(bag, UserInterface::PT_PROXY_LOGIN, d.auth_login);
    // Only root reads the stored password, so an export made by a user has
    // none: without one the service keeps the stored password.
    if (!d.auth_password.empty())
        addText(bag, UserInterface::PT_PROXY_PASSWORD, d.auth_password);
    addText(bag, UserInterface::PT_PROXY_AUTH, d.auth_type);
    const int result = certmodels::sendCommand(engine, kSetProxy, bag);
    // Wiped before the result is looked at, so the password is cleared from the bag on the failure
    // path too.
    vrtgui::wipeBag(bag);
    if (result != 0) {
        vrt::log::error("Failed to save proxy settings to file: %s") % vrt::messages::error_string(result);
        return false;
    }
    return true;
}

// Collects the sections into one JSON object, then writes it in a single replaceFile() call. The
// gui, general, tls and proxy sections are written for every type; profiles and resources depend
// on it. Each return path emits exportSettingsEnd() once, with the outcome.
void QmlExecutor::exportSettings(QString path, int type)
{
    const std::string user = guiUser();
    json root = json::object();
    {
        GuiSettings gui(user);
        gui.loadConfig();
        root["gui"] = gui.toJson();
        GeneralSettings general;
        general.loadConfig();
        root["general"] = general.toJson();
        GlobalSettings tls;
        tls.loadConfig();
        root["tls"] = tls.toJson();
        ProxySettings proxy("");
        proxy.loadConfig();
        json proxyJson = proxy.toJson();
        // Without the right to read it the password is unknown, not empty.
        if (proxy.data.auth_password.empty())
            proxyJson.erase("auth_password");
        root["proxy"] = std::move(proxyJson);
    }
    if (type == OnlyProfiles || type == All) {
        const std::string configFile = engine ? engine->accountConfigPath() : std::string();
        vrt::log::debug("Exporting profiles from file \"%s\"") % configFile;
        // Stays an array even when there is no engine or no account. Left as null, it would be a
        // section of the wrong kind, and importSettings() would refuse the entire file.
        json profiles = json::array();
        try {
            std::vector<_Account> accounts;
            if (engine)
                engine->accountConfig().ListAccounts(accounts);
            for (const _Account &account : accounts)
                profiles.push_back(profileObject(account));
        } catch (const std::exception &e) {
            vrt::log::error("Cannot read the profiles: %s") % e.what();
        }
        vrt::log::debug("Profiles collected num: %u") % static_cast<unsigned>(profiles.size());
        root["profiles"] = std::move(profiles);
    }
    if (type == OnlyResources || type == All) {
        UserSettings userSettings(user);
        userSettings.loadConfig();
        root["userSettings"] = userSettings.toJson();
        PublicSettings publicSettings(user);
        publicSettings.loadConfig();
        root["publicSettings"] = publicSettings.toJson();
    }

    const std::string file = path.toStdString();
    // getpwnam() returns a pointer to static storage that a later call may overwrite, so the ids
    // are copied into owner at once. Afterwards entry serves only as a null test: without an
    // account the file is still written, but with no owner passed.
    const passwd *entry = user.empty() ? nullptr : getpwnam(user.c_str());
    vrt::settings::FileOwner owner{};
    if (entry)
        owner = {entry->pw_uid, entry->pw_gid};
    else
        vrt::log::error("Failed to setup config file owner and access mode bits");
    std::string text = root.dump(4);
    const vrt::settings::ReplaceFileResult written =
        vrt::settings::replaceFile(file, text, kExchangeFileMode, entry ? &owner : nullptr);
    // Overwrites the serialized text, which can contain passwords, before the result is tested, so
    // the early return on failure is covered as well.
    std::fill(text.begin(), text.end(), '\0');
    if (written.stage != vrt::settings::ReplaceFileResult::done) {
        emit exportSettingsEnd(false);
        return;
    }
    vrt::log::debug("Config exported to file \"%s\"") % file;
    emit showMessage(tr("Information"), tr("The exported file can be read only by its owner: it holds passwords"));
    emit exportSettingsEnd(true);
}

// Works in two passes over the parsed object: the first only checks the kind of each section, the
// second applies them one by one. A section, profile or connection that fails is noted in failed
// and the rest goes on. Each return path emits importSettingsEnd() once, with true only when
// failed stayed empty.
void QmlExecutor::importSettings(QString path)
{
    std::string text;
    if (!vrt::settings::readRegularFile(path.toStdString(), text, kExchangeFileLimit, nullptr)) {
        emit importSettingsEnd(false);
        return;
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw. The
    // is_object() test below therefore catches broken text as well as valid JSON of another kind,
    // such as an array.
    const json root = json::parse(text, nullptr, false);
    std::fill(text.begin(), text.end(), '\0');
    if (!root.is_object()) {
        vrt::log::error("The settings file \"%s\" holds no settings object") % path.toStdString();
        emit importSettingsEnd(false);
        return;
    }
    // Every section's kind first: a file with a section of the wrong kind
    // changes nothing at all.
    QStringList wrongKind;
    // Collects every wrong section rather than stopping at the first, so the message names them
    // all: {"gui": [], "profiles": {}} gives "gui, profiles". A null section counts as wrong too,
    // while unknown keys are not judged.
    for (auto member = root.begin(); member != root.end(); ++member) {
        const std::string &key = member.key();
        const bool object = key == "gui" || key == "general" || key == "tls" || key == "userSettings" ||
                            key == "publicSettings" || key == "proxy";
        if ((object && !member.value().is_object()) || (key == "profiles" && !member.value().is_array()))
            wrongKind << QString::fromStdString(key);
    }
    if (!wrongKind.isEmpty()) {
        vrt::log::error("The settings file \"%s\" was not imported: sections of the wrong kind: %s") %
            path.toStdString() % wrongKind.join(QStringLiteral(", ")).toStdString();
        emit showMessage(tr("Settings import"), tr("The file was not imported: these parts are not settings: %1")
                                                    .arg(wrongKind.join(QStringLiteral(", "))));
        emit importSettingsEnd(false);
        return;
    }
    const std::string user = guiUser();
    // What could not be applied, named to the user.
    QStringList failed;
    bool guiSeen = false, resourcesSeen = false;
    // The object's members come in ascending byte order of their keys.
    for (auto member = root.begin(); member != root.end(); ++member) {
        const std::string &key = member.key();
        const json &value = member.value();
        bool ok = true;
        if (key == "gui") {
            ok = applySection(GuiSettings(user), value, "gui");
            guiSeen = true;
        } else if (key == "general") {
            ok = applySection(GeneralSettings(), value, "general");
        } else if (key == "tls") {
            ok = applySection(GlobalSettings(), value, "tls");
        } else if (key == "userSettings") {
            ok = applySection(UserSettings(user), value, "userSettings");
            resourcesSeen = true;
        } else if (key == "publicSettings") {
            ok = applySection(PublicSettings(user), value, "publicSettings");
            resourcesSeen = true;
        } else if (key == "proxy") {
            ProxySettings proxy("");
            try {
                proxy.fromJson(value);
                ok = saveProxySettings(proxy);
            } catch (const std::exception &e) {
                vrt::log::error("Cannot read \"proxy\" of the settings file: %s") % e.what();
                ok = false;
            }
        } else if (key == "profiles") {
            for (const json &profile : value) {
                std::string name;
                Bag bag;
                try {
                    // Read first so that later errors can name the profile. If the name itself is
                    // missing or not a string, or the element is not an object, the messages show
                    // an empty name.
                    name = profile.at("name").get<std::string>();
                    addText(bag, UserInterface::PT_ACCOUNT_NAME, name);
                    numberOf(bag, profile, "connection_type", UserInterface::PT_CONNECTION_TYPE);
                    textOf(bag, profile, "remote_address", UserInterface::PT_SERVER_ADDRESS);
                    numberOf(bag, profile, "ctc", UserInterface::PT_CONNECT_TRY_COUNT);
                    numberOf(bag, profile, "cti", UserInterface::PT_CONNECT_TRY_INTERVAL);
                    numberOf(bag, profile, "dot", UserInterface::PT_DISCONNECT_ON_TIMEOUT);
                    numberOf(bag, profile, "local_port", UserInterface::PT_LOCAL_PORT);
                    numberOf(bag, profile, "ras_version", UserInterface::PT_RAS_VERSION);
                    numberOf(bag, profile, "remote_port", UserInterface::PT_SERVER_PORT);
                    proxyOf(bag, profile);
                    // Checked before the profile is sent: a profile with malformed "connections"
                    // is refused whole instead of being added without them.
                    if (profile.contains("connections") && !profile.at("connections").is_array())
                        throw std::invalid_argument("\"connections\" is not an array");
                } catch (const std::exception &e) {
                    vrtgui::wipeBag(bag);
                    vrt::log::error("Cannot read profile \"%s\" of the settings file: %s") % name % e.what();
                    failed << tr("profile \"%1\"").arg(QString::fromStdString(name));
                    continue;
                }
                // The profile has to be added before its connections, which refer to it by name
                // through PT_OWNER_ACCOUNT. Only a negative answer is a failure, and then its
                // connections are skipped, as they would have no owner from this file.
                const int added = certmodels::sendCommand(engine, kAddProfile, bag);
                vrtgui::wipeBag(bag);
                if (added < 0) {
                    vrt::log::error("Cannot add profile \"%s\": %s") % name % vrt::messages::error_string(added);
                    failed << tr("profile \"%1\"").arg(QString::fromStdString(name));
                    continue;
                }
                if (!profile.contains("connections"))
                    continue;
                for (const json &connection : profile.at("connections")) {
                    // Each connection has its own bag and its own catch, so a bad one costs only
                    // itself: with three connections and the second unreadable, the first and
                    // third are still sent and only the second is listed in failed.
                    Bag c;
                    std::string connectionName;
                    try {
                        connectionName = connection.at("conn_name").get<std::string>();
                        addText(c, UserInterface::PT_ACCOUNT_NAME, connectionName);
                        numberOf(c, connection, "connection_type", UserInterface::PT_CONNECTION_TYPE);
                        textOf(c, connection, "note", UserInterface::PT_NOTE);
                        textOf(c, connection, "remote_address", UserInterface::PT_SERVER_ADDRESS);
                        numberOf(c, connection, "tcp_port", UserInterface::PT_TCP_PORT);
                        numberOf(c, connection, "udp_port", UserInterface::PT_UDP_PORT);
                        addText(c, UserInterface::PT_OWNER_ACCOUNT, name);
                        proxyOf(c, connection);
                    } catch (const std::exception &e) {
                        vrtgui::wipeBag(c);
                        vrt::log::error("Cannot read a connection of profile \"%s\": %s") % name % e.what();
                        failed << tr("connection \"%1\" of profile \"%2\"")
                                      .arg(QString::fromStdString(connectionName), QString::fromStdString(name));
                        continue;
                    }
                    const int result = certmodels::sendCommand(engine, kAddConnection, c);
                    vrtgui::wipeBag(c);
                    if (result < 0) {
                        vrt::log::error("Cannot add connection to profile \"%s\": %s") % name %
                            vrt::messages::error_string(result);
                        failed << tr("connection \"%1\" of profile \"%2\"")
                                      .arg(QString::fromStdString(connectionName), QString::fromStdString(name));
                    }
                }
            }
            // Skips the check of ok below: failed profiles and connections are already listed by
            // name, so the key "profiles" is not added as well.
            continue;
        } else {
            continue;
        }
        if (!ok)
            failed << QString::fromStdString(key);
    }
    // Done once, after all sections, and also when saving the section failed. The two resource
    // sections share one flag, so a file holding both causes a single tlsResourcesCfgUpdated().
    if (guiSeen)
        refreshGUISettings();
    if (resourcesSeen)
        emit tlsResourcesCfgUpdated();
    if (!failed.isEmpty()) {
        // Sections already applied stay applied; the user learns which were
        // not, never a success over them.
        emit showMessage(tr("Settings import"),
                         tr("These parts of the file were not imported: %1").arg(failed.join(QStringLiteral(", "))));
        emit importSettingsEnd(false);
        return;
    }
    emit importSettingsEnd(true);
}
