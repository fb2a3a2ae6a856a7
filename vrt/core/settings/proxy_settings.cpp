/*
 * Carries the proxy record to and from JSON, keeps its password in a separate file, builds login
 * texts from it and can fill a record from an environment variable. The password passes through
 * togglePasswordMask on each way into or out of JSON, so code that reads data.auth_password gets
 * plain text. The settings file gets the blanked value of fileJson, while saveBeside and
 * loadBeside carry the masked password through the secret file.
 */
#include "settings/proxy_settings.h"

#include "log/log.h"
#include "settings/safe_file.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr char kProxyPath[] = "/etc/vrt/settings-proxy-vqr.json";
constexpr int kSecretFileMode = 0600;
constexpr size_t kSecretMaxFileSize = 64 * 1024;
// sizeof also counts the key's terminating null, which must not become part of the mask: 65 bytes
// less 1 gives the 64 checked below.
constexpr size_t kMaskKeyLength = sizeof(vrt::settings::kProxyPasswordMaskKey) - 1;
static_assert(kMaskKeyLength == 64, "the proxy mask key is 64 characters");

void wipeProxySecret(std::string &text)
{
    if (!text.empty())
        hlc_memreset_s(text.data(), static_cast<int64_t>(text.size()));
}

[[noreturn]] void cannotParse()
{
    throw std::runtime_error("cannot parse system proxy");
}

} // namespace

ProxySettingsData::~ProxySettingsData()
{
    wipeProxySecret(auth_password);
}

ProxySettings::ProxySettings(const std::string &user) : ISettings(user) {}

std::string ProxySettings::getPath() const
{
    return kProxyPath;
}

std::string ProxySettings::getSecretPath() const
{
    std::string path = getPath();
    const std::string json = ".json";
    // The size is compared first so that the subtraction cannot wrap.
    // "/etc/vrt/settings-proxy-vqr.json" becomes "/etc/vrt/settings-proxy-vqr.secret".
    if (path.size() >= json.size() && path.compare(path.size() - json.size(), json.size(), json) == 0)
        path.erase(path.size() - json.size());
    return path + ".secret";
}

nlohmann::json ProxySettings::fileJson() const
{
    // Starting from toJson keeps one list of keys for both forms; only the password differs.
    nlohmann::json value = toJson();
    value["auth_password"] = "";
    return value;
}

void ProxySettings::loadBeside()
{
    // Unreadable for everyone but root: the password stays as the settings
    // file gave it.
    std::string text;
    if (!vrt::settings::readRegularFile(getSecretPath(), text, kSecretMaxFileSize, nullptr))
        return;
    // This form of parse gives a discarded value for bad text instead of throwing, so the raw text
    // is wiped in that case too.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    wipeProxySecret(text);
    std::string masked;
    try {
        if (unjson(value, "auth_password", masked)) {
            // Wiped before the assignment, which may release the old buffer with the characters
            // still in it.
            wipeProxySecret(data.auth_password);
            data.auth_password = togglePasswordMask(masked);
        }
    } catch (const std::exception &) {
        vrt::log::debug("Cannot parse settings from json: %s") % getSecretPath();
    }
    // Outside the try block, so that it also runs after a caught exception.
    wipeProxySecret(masked);
}

bool ProxySettings::saveBeside()
{
    const std::string path = getSecretPath();
    std::string text;
    try {
        nlohmann::json value = {{"auth_password", togglePasswordMask(data.auth_password)}};
        text = value.dump(4);
        // get_ref reaches the string inside the JSON value itself; wiping a copy would leave the
        // masked password there.
        wipeProxySecret(value["auth_password"].get_ref<std::string &>());
    } catch (const std::exception &e) {
        vrt::log::debug("Cannot serialize settings to file \"%s\": %s") % path % e.what();
        return false;
    }
    // Written by the service as root and kept root's, whoever owns the
    // settings file.
    const auto result = vrt::settings::replaceFile(path, text, kSecretFileMode, nullptr);
    wipeProxySecret(text);
    if (result.stage != vrt::settings::ReplaceFileResult::done) {
        vrt::log::debug("Cannot open file \"%s\" for writing") % path;
        return false;
    }
    return true;
}

nlohmann::json ProxySettings::toJson() const
{
    std::string masked = togglePasswordMask(data.auth_password);
    nlohmann::json value = {
        {"enabled", data.enabled},
        {"address", data.address},
        {"port", data.port},
        {"exceptions", data.exceptions},
        {"auth_type", data.auth_type},
        {"use_current_session_credentials", data.use_current_session_credentials},
        {"auth_domain", data.auth_domain},
        {"auth_login", data.auth_login},
        {"auth_password", masked},
    };
    // The JSON value holds its own copy, so wiping this one does not change the result.
    wipeProxySecret(masked);
    return value;
}

bool ProxySettings::fromJson(const nlohmann::json &value)
{
    unjson(value, "enabled", data.enabled);
    unjson(value, "address", data.address);
    unjson(value, "port", data.port);
    unjson(value, "exceptions", data.exceptions);
    unjson(value, "auth_type", data.auth_type);
    unjson(value, "use_current_session_credentials", data.use_current_session_credentials);
    unjson(value, "auth_domain", data.auth_domain);
    unjson(value, "auth_login", data.auth_login);
    std::string password;
    // When unjson takes no value, the record keeps its password; an empty text that is taken
    // clears it.
    if (unjson(value, "auth_password", password)) {
        wipeProxySecret(data.auth_password);
        data.auth_password = togglePasswordMask(std::move(password));
    }
    wipeProxySecret(password);
    return true;
}

std::string ProxySettings::getFullLogin() const
{
    if (data.auth_login.empty())
        return {};
    if (!data.auth_domain.empty() && !boost::algorithm::iequals(data.auth_type, "basic"))
        return data.auth_domain + "\\" + data.auth_login;
    return data.auth_login;
}

std::string ProxySettings::getCredentials() const
{
    if (data.auth_login.empty())
        return {};
    std::string credentials = getFullLogin();
    if (!data.auth_password.empty())
        credentials += ":" + data.auth_password;
    return credentials;
}

std::string ProxySettings::togglePasswordMask(std::string text)
{
    // A byte equal to its key character becomes zero, so masked text has to be handled by its
    // size, not as a null-terminated string. Byte 64 meets key character 0 again.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(text[i] ^ vrt::settings::kProxyPasswordMaskKey[i % kMaskKeyLength]);
    return text;
}

ProxySettingsData ProxySettings::fromSystem(const std::string &scheme)
{
    // The host takes no "/" so that the usual trailing slash
    // ("http://proxy:3128/") ends the text instead of joining the host name.
    static const boost::regex pattern(R"(((?<scheme>http|https)://)?((?<domain>[^\\]+)\\)?)"
                                      R"(((?<user>[^:]+):(?<pass>[^@]+)@)?(?<host>[^:/]+)(:(?<port>\d+))?/?)");
    const char *variable = std::getenv((scheme + "_proxy").c_str());
    const std::string text = variable ? variable : "";
    boost::smatch match;
    if (text.empty() || !boost::regex_match(text, match, pattern))
        cannotParse();

    ProxySettingsData proxy;
    proxy.address = match["host"].str();
    if (match["port"].matched) {
        unsigned long port = 0;
        // The limit is checked after each digit, so a long run of digits stops before the number
        // can overflow: 65535 passes, while 65536 fails at its last digit.
        for (const char digit : match["port"].str()) {
            port = port * 10 + static_cast<unsigned long>(digit - '0');
            if (port > 0xffff)
                cannotParse();
        }
        proxy.port = static_cast<uint16_t>(port);
    }
    // A group that took no part in the match gives an empty text, so a missing domain or login
    // needs no check.
    proxy.auth_domain = match["domain"].str();
    proxy.auth_login = match["user"].str();
    proxy.auth_password = match["pass"].str();
    return proxy;
}
