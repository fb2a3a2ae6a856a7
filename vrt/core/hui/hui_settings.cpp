// The settings commands. The system-wide files belong to the VPN service,
// which runs as root: the engine sends it the new record. The engine user's
// own files (GUI choices, access servers, resources) are written here,
// through their settings classes' one safe writer.
#include "hui/codes.h"
#include "hui/hui.h"
#include "log/log.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/gui_settings.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"
#include "vrtcore_settings.h"
#include "hui/result_codes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <vector>

namespace UserInterface {

namespace {

constexpr int kNotWritten = -14;

// The TLS service's global settings.
enum TlsSettingId : int {
    kTlsNontransparentProxy = PT_TLS_FIRST,
    kTlsPort = 97,
    kTlsSelfTest = 98,
    kTlsTunneledApplications = 99,
    kTlsNotifyLaunch = 100,
    kTlsValidateCertificate = 101,
    kTlsAutoUpdate = 102,
    kTlsCheckUpdatePeriod = 103,
    kTlsTimeoutConnection = 104,
    kTlsMaxAttemptCount = 105,
    kTlsProtocolVersion = 106,
    kTlsSetCipherParams = 107,
    kTlsDisableMagma = 108,
    kTlsDisableGrasshopper = 109,
    kTlsSimpleMode = PT_TLS_LAST,
};

enum ListOperation : int { kAdd = 0, kChange = 1, kRemove = 2 };

bool flag(int value) { return value != 0; }
uint16_t low16(int value) { return static_cast<uint16_t>(value); }
// Ids travel as ints; an id above the int range comes back as its bits.
uint64_t idOf(int value) { return static_cast<uint32_t>(value); }

// The operation of a list request; false when it names none of the three.
bool listOperation(const HUI::ParameterBag &bag, ListOperation &operation)
{
    bool given = false;
    for (const auto &p : bag.numbers)
        if (p.id == PT_LIST_OPERATION) {
            given = p.value == kAdd || p.value == kChange || p.value == kRemove;
            operation = static_cast<ListOperation>(p.value);
        }
    return given;
}

// Adds `entry`, changes every entry of its id to it, or removes the first
// entry of its id.
template <class Entry, class Id>
void applyToList(std::vector<Entry> &list, const Entry &entry, ListOperation operation, Id idOf)
{
    const auto sameId = [&](const Entry &e) { return idOf(e) == idOf(entry); };
    switch (operation) {
    case kAdd:
        list.push_back(entry);
        break;
    case kChange:
        std::replace_if(list.begin(), list.end(), sameId, entry);
        break;
    case kRemove:
        if (auto it = std::find_if(list.begin(), list.end(), sameId); it != list.end())
            list.erase(it);
        break;
    }
}

// Command 29 for `user`: the file is owned by the user and replaced whole,
// never through a link planted in the user's folder.
bool saveGuiSettings(const HUI::ParameterBag &bag, const std::string &user)
{
    GuiSettings settings(user);
    settings.loadConfig();
    GuiSettingsData &d = settings.data;
    for (const auto &p : bag.numbers)
        switch (p.id) {
        case PT_GUI_THEME: d.color_theme = p.value; break;
        case PT_GUI_AUTO_CONNECT: d.auto_connect = flag(p.value); break;
        case PT_GUI_AUTO_DISCONNECT: d.auto_disconnect = flag(p.value); break;
        case PT_GUI_MINIMISE: d.minimize_on_start = flag(p.value); break;
        case PT_GUI_AUTOSTART: d.auto_start = flag(p.value); break;
        case PT_GUI_CONFIRM_RESET: d.confirm_connection_reset = flag(p.value); break;
        case PT_GUI_HEARTBEAT: d.confirm_enable_Heartbeat = flag(p.value); break;
        }
    return settings.saveConfig();
}

// Command 36 for `user`: 0, -22 for a request that names no operation, or
// -14 when the file could not be written.
int modifyServerList(const HUI::ParameterBag &bag, const std::string &user)
{
    ListOperation operation = kAdd;
    if (!listOperation(bag, operation))
        return kInvalidParameters;
    TlsServer server;
    for (const auto &p : bag.numbers)
        if (p.id == PT_TLS_SERVER_ID)
            server.tlsServerId = idOf(p.value);
    for (const auto &p : bag.strings)
        switch (p.id) {
        case PT_TLS_SERVER_NAME: server.name = p.value; break;
        case PT_TLS_SERVER_HOST: server.host = p.value; break;
        }
    server.isConfigActual = false;

    PublicSettings settings(user);
    settings.loadConfig();
    PublicSettingsData data = settings.data;
    applyToList(data.servers, server, operation, [](const TlsServer &s) { return s.tlsServerId; });
    settings.setData(data);
    return settings.saveConfig() ? 0 : kNotWritten;
}

// Command 35 for `user`: 0, -22 for a request that names no list or no
// operation, or -14 when the file could not be written.
int modifyResourceList(const HUI::ParameterBag &bag, const std::string &user)
{
    ListOperation operation = kAdd;
    if (!listOperation(bag, operation))
        return kInvalidParameters;
    Resource resource;
    for (const auto &p : bag.numbers)
        switch (p.id) {
        case PT_RESOURCE_TYPE: resource.type = p.value; break;
        case PT_RESOURCE_ID: resource.id = idOf(p.value); break;
        case PT_RESOURCE_REMOTE_PORT: resource.remotePort = low16(p.value); break;
        case PT_RESOURCE_LOCAL_PORT: resource.localPort = low16(p.value); break;
        case PT_RESOURCE_SERVER_ID: resource.tlsServerId = idOf(p.value); break;
        case PT_RESOURCE_START_PAGE: resource.isStartPage = flag(p.value); break;
        case PT_RESOURCE_FAVOURITE: resource.isFavourite = flag(p.value); break;
        }
    for (const auto &p : bag.strings)
        switch (p.id) {
        case PT_RESOURCE_NAME: resource.name = p.value; break;
        case PT_RESOURCE_HOST: resource.host = resource.hostForHandshake = p.value; break;
        case PT_RESOURCE_TEXT: resource.description = p.value; break;
        }
    if (resource.type != 1 && resource.type != 2)
        return kInvalidParameters;

    UserSettings settings(user);
    settings.loadConfig();
    UserSettingsData data = settings.data;
    applyToList(resource.type == 1 ? data.resources : data.tunnels, resource, operation,
                [](const Resource &r) { return r.id; });
    settings.setData(data);
    return settings.saveConfig() ? 0 : kNotWritten;
}

} // namespace

int HUI::SetProxyHandler(ParameterBag &bag)
{
    try {
        // From the defaults, not from the file: the request is the whole record.
        ProxySettings settings("");
        ProxySettingsData &d = settings.data;
        bool passwordGiven = false;
        for (const auto &p : bag.numbers)
            switch (p.id) {
            case PT_PROXY_ENABLED: d.enabled = flag(p.value); break;
            case PT_PROXY_PORT: d.port = low16(p.value); break;
            case PT_PROXY_SESSION_CREDENTIALS: d.use_current_session_credentials = flag(p.value); break;
            }
        for (const auto &p : bag.strings)
            switch (p.id) {
            case PT_PROXY_IP: d.address = p.value; break;
            case PT_PROXY_EXCEPTIONS: d.exceptions = p.value; break;
            case PT_PROXY_AUTH: d.auth_type = p.value; break;
            case PT_PROXY_DOMAIN: d.auth_domain = p.value; break;
            case PT_PROXY_LOGIN: d.auth_login = p.value; break;
            case PT_PROXY_PASSWORD:
                d.auth_password = p.value;
                passwordGiven = true;
                break;
            }
        nlohmann::json record = settings.toJson();
        // The front ends cannot read the stored password: a request without
        // one carries none, and the service keeps what it stores.
        if (!passwordGiven)
            record.erase("auth_password");
        return putConfigCommand(CFG_SET_PROXY_SETTINGS, record, {}, passwordGiven && !d.auth_password.empty());
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::ResetProxyPasswordHandler(ParameterBag &)
{
    try {
        return putConfigCommand(CFG_RESET_PROXY_PASSWORD, nullptr);
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::SetGeneralSettingsHandler(ParameterBag &bag)
{
    try {
        GeneralSettings settings;
        settings.loadConfig();
        GeneralSettingsData &d = settings.data;
        for (const auto &p : bag.numbers)
            switch (p.id) {
            case PT_KEY_EXPIRY_DAYS: d.keys_warning_expiration_days = p.value; break;
            case PT_CERT_EXPIRY_DAYS: d.cert_warning_expiration_days = p.value; break;
            case PT_ASK_ADD_CERTS: d.cert_ask_for_adding = flag(p.value); break;
            case PT_CHECK_CRLS: d.cert_check_against_crl = flag(p.value); break;
            case PT_CRL_EXPIRY_DAYS: d.crl_allowed_expiration_days = p.value; break;
            case PT_CRL_AUTO_UPDATE: d.crl_auto_update = flag(p.value); break;
            case PT_CRL_UPDATE_PERIOD: d.crl_update_period = p.value; break;
            }
        return putConfigCommand(CFG_SET_GENERAL_SETTINGS, settings.toJson());
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::SetTlsSettingsHandler(ParameterBag &bag)
{
    try {
        GlobalSettings settings;
        settings.loadConfig();
        GlobalSettingsData &d = settings.data;
        for (const auto &p : bag.numbers)
            switch (p.id) {
            case kTlsNontransparentProxy: d.use_nontransparent_proxy = flag(p.value); break;
            case kTlsPort: d.port = low16(p.value); break;
            case kTlsSelfTest: d.self_test = flag(p.value); break;
            case kTlsTunneledApplications: d.tunneled_applications = flag(p.value); break;
            case kTlsNotifyLaunch: d.notify_launch = flag(p.value); break;
            case kTlsValidateCertificate: d.validate_certificate = flag(p.value); break;
            case kTlsAutoUpdate: d.auto_update = flag(p.value); break;
            case kTlsCheckUpdatePeriod: d.check_update_period = low16(p.value); break;
            case kTlsTimeoutConnection: d.timeout_connection = low16(p.value); break;
            case kTlsMaxAttemptCount: d.max_attempt_count = p.value; break;
            case kTlsProtocolVersion: d.protocol_version = low16(p.value); break;
            case kTlsSetCipherParams: d.set_cipher_params = flag(p.value); break;
            case kTlsDisableMagma: d.disable_magma = flag(p.value); break;
            case kTlsDisableGrasshopper: d.disable_grasshopper = flag(p.value); break;
            case kTlsSimpleMode: d.simple_mode = flag(p.value); break;
            }
        for (const auto &p : bag.strings)
            switch (p.id) {
            case PT_TLS_CERT_SUBJECT: d.default_certificate_subject = p.value; break;
            case PT_TLS_BROWSER: d.default_browser = p.value; break;
            case PT_TLS_CERT_SERIAL: d.default_certificate_serial = p.value; break;
            }
        return putConfigCommand(CFG_SET_TLS_GLOBAL_SETTINGS, settings.toJson());
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::DSKHandler(ParameterBag &bag)
{
    // The service runs what it is sent as root: only the one policy query
    // is ever sent, and the front end's text must name exactly that query.
    const std::string line = bag.getStrValue(PT_POLICY_COMMAND);
    if (line != vrt::settings::kPasswordPolicyQuery) {
        if (!line.empty())
            vrt::log::warning("Refused to ask the service to run a command other than the password policy query");
        return kInvalidParameters;
    }
    return putConfigCommand(CFG_RUN_COMMAND, vrt::settings::kPasswordPolicyQuery);
}

int HUI::SetGuiSettingsHandler(ParameterBag &bag)
{
    try {
        return saveGuiSettings(bag, username) ? 0 : kNotWritten;
    } catch (const std::exception &e) {
        vrt::log::debug("Cannot save the GUI settings: %s") % e.what();
        return kNotWritten;
    }
}

int HUI::ModifyTlsServerListHandler(ParameterBag &bag)
{
    try {
        return modifyServerList(bag, username);
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

int HUI::ModifyResourceListHandler(ParameterBag &bag)
{
    try {
        return modifyResourceList(bag, username);
    } catch (const std::exception &) {
        return kCommandFailed;
    }
}

} // namespace UserInterface
