// How the TLS service reaches an upstream HTTP proxy: the options of the
// proxy itself, the whole configuration that every outgoing TCP client
// copies, and the numbers and names of the authentication types.
#pragma once

#include "secrets/sec_container.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct ProxySettingsData;

namespace proxy {

enum AuthType : int {
#define PROXY_AUTH_TYPE(value, constant, scheme, settingsName) constant = value,
#include "Proxy/ProxyAuthTypeList.h"
#undef PROXY_AUTH_TYPE
};

// Settings-file texts by type, in ascending order of type.
const std::map<int, std::string> &proxyAuthTypeNames();
// The type whose settings text equals `name` exactly; AuthNone for any
// other text.
int authTypeFromSettingsName(const std::string &name);
// The type of a scheme a proxy announces ("Kerberos" counts as Negotiate);
// none for any other name. Letter case counts.
std::optional<int> authTypeFromSchemeName(const std::string &scheme);

class http_proxy_options {
public:
    // No host, port 0, type Auto.
    http_proxy_options();
    http_proxy_options(int auth_type, const std::string &host, int port);
    http_proxy_options(const http_proxy_options &) = default;
    http_proxy_options(http_proxy_options &&) = default;
    http_proxy_options &operator=(const http_proxy_options &) = default;
    http_proxy_options &operator=(http_proxy_options &&) = default;
    virtual ~http_proxy_options();

    std::string get_host() const { return _host; }
    void set_host(const std::string &host) { _host = host; }
    std::uint16_t get_port() const { return _port; }
    void set_port(std::uint16_t port) { _port = port; }
    int get_auth_type() const { return _authType; }
    void set_auth_type(int type) { _authType = type; }
    const std::string &get_version() const { return _version; }
    void set_version(const std::string &version) { _version = version; }
    const std::string &get_agent() const { return _agent; }
    void set_agent(const std::string &agent) { _agent = agent; }

private:
    std::string _host;
    std::uint16_t _port = 0;
    int _authType = AuthAuto;
    std::string _version;
    std::string _agent;
};

struct ProxyConfig {
    bool enabled = false;
    // NTLM and Negotiate: the handshake does not ask the user.
    bool use_current_session_credentials = false;
    http_proxy_options options;
    std::string auth_domain;
    std::string auth_login;
    // Plain text, wiped when replaced or released.
    VrtSecContainer auth_password;
    // The bypass rules, separated by semicolons.
    std::string exceptions;
};

// The configuration the proxy settings file describes: its auth_type text
// becomes the type of that settings name (AuthNone when none has it), its
// address and port those of the options, and the flags, credentials and
// bypass rules are copied.
ProxyConfig makeProxyConfig(const ProxySettingsData &settings);

} // namespace proxy
