/*
 * Turns the texts of the proxy settings and of a proxy's offers into authentication type numbers,
 * and a settings record into a ProxyConfig. The name map and the scheme lookup both expand
 * Proxy/ProxyAuthTypeList.h, as the enum does, so an entry added there reaches all three.
 * makeProxyConfig goes through the settings-name lookup, which walks that map.
 */
#include "Proxy/ProxyConfig.h"

#include "settings/proxy_settings.h"

namespace proxy {

namespace {

constexpr char kVersion[] = "HTTP/1.1";
constexpr char kAgent[] = "TLS-Client Agent";

} // namespace

const std::map<int, std::string> &proxyAuthTypeNames()
{
    // Built once, on the first call. The list is included several times with different meanings,
    // so PROXY_AUTH_TYPE has to be defined just before each include and undefined right after.
    static const std::map<int, std::string> names = {
#define PROXY_AUTH_TYPE(value, constant, scheme, settingsName) {value, settingsName},
#include "Proxy/ProxyAuthTypeList.h"
#undef PROXY_AUTH_TYPE
    };
    return names;
}

int authTypeFromSettingsName(const std::string &name)
{
    for (const auto &[type, text] : proxyAuthTypeNames())
        if (text == name)
            return type;
    return AuthNone;
}

std::optional<int> authTypeFromSchemeName(const std::string &scheme)
{
// Each list entry becomes one test; the first match returns.
#define PROXY_AUTH_TYPE(value, constant, schemeName, settingsName) \
    if (scheme == schemeName)                                        \
        return value;
#include "Proxy/ProxyAuthTypeList.h"
#undef PROXY_AUTH_TYPE
    if (scheme == "Kerberos")
        return AuthNegotiate;
    return std::nullopt;
}

http_proxy_options::http_proxy_options() : _version(kVersion), _agent(kAgent) {}

http_proxy_options::http_proxy_options(int auth_type, const std::string &host, int port)
    : _host(host), _port(static_cast<std::uint16_t>(port)), _authType(auth_type), _version(kVersion), _agent(kAgent)
{
}

http_proxy_options::~http_proxy_options() = default;

ProxyConfig makeProxyConfig(const ProxySettingsData &settings)
{
    ProxyConfig config;
    config.enabled = settings.enabled;
    config.use_current_session_credentials = settings.use_current_session_credentials;
    // An unknown text replaces the Auto default of fresh options with AuthNone.
    config.options.set_auth_type(authTypeFromSettingsName(settings.auth_type));
    config.options.set_host(settings.address);
    config.options.set_port(settings.port);
    config.auth_domain = settings.auth_domain;
    config.auth_login = settings.auth_login;
    config.auth_password.assign(reinterpret_cast<const std::uint8_t *>(settings.auth_password.data()),
                                settings.auth_password.size());
    config.exceptions = settings.exceptions;
    return config;
}

} // namespace proxy
