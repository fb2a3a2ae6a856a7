#include "Proxy/ProxyCredentials.h"

#include "Proxy/WipedText.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

#include "messages/catalogue.h"
#include "settings/proxy_settings.h"

#include <libintl.h>
#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <utility>

namespace proxy {

namespace {

// Only the coroutine thread of the service runs proxy handshakes: no lock.
std::map<std::string, Credentials> &credentialsCache()
{
    static std::map<std::string, Credentials> cache;
    return cache;
}

// The proxy settings file at a path of the caller's choosing, read as the
// settings loader reads it.
class StoredProxySettings : public ProxySettings {
public:
    explicit StoredProxySettings(std::string path) : ProxySettings(""), path(std::move(path)) {}
    std::string getPath() const override { return path.empty() ? ProxySettings::getPath() : path; }

private:
    std::string path;
};

VrtSecContainer secretOf(const std::string &text)
{
    VrtSecContainer s;
    s.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return s;
}

// A string member of the GUI's answer; "" when it is missing or no string.
std::string member(const nlohmann::json &answer, const char *key)
{
    if (!answer.is_object())
        return std::string();
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Wipes every string of a parsed answer in place.
void wipeJson(nlohmann::json &value)
{
    if (value.is_string())
        wipe(value.get_ref<std::string &>());
    else if (value.is_structured())
        for (auto &element : value)
            wipeJson(element);
}

[[noreturn]] void throwNotDefined(const char *function, unsigned line)
{
    throw utils::LogException<std::runtime_error>(__FILE__, function, line,
                                                  dgettext(vrt::messages::kTextDomain, "Proxy credentials is not defined"));
}

} // namespace

ProxyCredentials::ProxyCredentials(std::string key, const Credentials &credentials, std::string settingsPath)
    : key(std::move(key)), current(credentials), settingsPath(std::move(settingsPath))
{
    if (current.login.empty())
        loadCredentials();
}

ProxyCredentials::~ProxyCredentials() = default;

void ProxyCredentials::initCredentials()
{
    VRTTLS_LOG(debug, "");
    loadCredentials();
    if (current.login.empty())
        askUserForCredentialsAndSet();
    vrt::log::debug("initCredentials success");
}

void ProxyCredentials::loadCredentials()
{
    auto &cache = credentialsCache();
    auto it = cache.find(key);
    if (it != cache.end() && !it->second.login.empty())
        current = it->second;
    else
        current = readStoredCredentials();
}

Credentials ProxyCredentials::readStoredCredentials() const
{
    // Missing or broken files are logged by the loader and leave the
    // record's defaults: no credentials.
    StoredProxySettings settings(settingsPath);
    settings.loadConfig();
    Credentials stored;
    stored.domain = settings.data.auth_domain;
    stored.login = settings.data.auth_login;
    stored.password = secretOf(settings.data.auth_password);
    return stored;
}

void ProxyCredentials::storeInCache()
{
    if (remember)
        credentialsCache()[key] = current;
}

void ProxyCredentials::removeFromCache()
{
    credentialsCache().erase(key);
}

void ProxyCredentials::clear()
{
    removeFromCache();
    current.clear();
}

void ProxyCredentials::askUserForCredentialsAndSet()
{
    std::pair<bool, std::string> answer = CmdHandler::instance().getProxyCredentials();
    WipedText text(std::move(answer.second));
    // The GUI gave no answer in time.
    if (text.text.empty())
        throwNotDefined(__func__, __LINE__);

    nlohmann::json parsed = nlohmann::json::parse(text.text);
    struct Wiper {
        nlohmann::json &value;
        ~Wiper() { wipeJson(value); }
    } wiper{parsed};

    Credentials given;
    given.login = member(parsed, "auth_login");
    if (given.login.empty())
        throwNotDefined(__func__, __LINE__);
    given.domain = member(parsed, "auth_domain");
    // The password comes masked as in the settings file.
    WipedText masked(member(parsed, "auth_password"));
    WipedText password(ProxySettings::togglePasswordMask(masked.text));
    given.password = secretOf(password.text);

    current = given;
    remember = answer.first;
}

} // namespace proxy
