// The upstream HTTP proxy of every process that reaches the network:
// "/etc/vrt/settings-proxy-vqr.json", written by the VPN service from the
// JSON a front end sends it. The password is not in that file (every user
// reads it) but beside it, in a file only root reads: the services, which
// run as root, have it; a front end asks a service to use or change it.
#pragma once

#include "settings/settings.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>

struct VRTCORE_API ProxySettingsData {
    bool enabled = false;
    std::string address;
    uint16_t port = 0;
    // Destinations that bypass the proxy, as entered: the readers that apply
    // it own its syntax.
    std::string exceptions;
    // As entered; only "basic" (any letter case) changes the login text.
    std::string auth_type = "Automatic";
    bool use_current_session_credentials = false;
    std::string auth_domain;
    std::string auth_login;
    // Plain in memory; masked in the file and in every JSON value toJson builds.
    std::string auth_password;

    ProxySettingsData() = default;
    ProxySettingsData(const ProxySettingsData &) = default;
    ProxySettingsData &operator=(const ProxySettingsData &) = default;
    // The password's bytes are wiped with the record.
    ~ProxySettingsData();
};

class VRTCORE_API ProxySettings : public ISettings<ProxySettingsData> {
public:
    // `user` owns the file after a save; "" leaves the owner as it is.
    explicit ProxySettings(const std::string &user);

    std::string getPath() const override;
    // The root-only file of the password: getPath() with ".secret" for its
    // ".json".
    std::string getSecretPath() const;
    nlohmann::json toJson() const override;
    // A present auth_password is unmasked, so the record holds it plain.
    bool fromJson(const nlohmann::json &value) override;

    // The login a proxy authentication sends: "" without a login, else
    // domain\login when there is a domain and the method is not Basic, else
    // the bare login.
    std::string getFullLogin() const;
    // getFullLogin(), then ":" and the password when there is one; "" without
    // a login.
    std::string getCredentials() const;

    // Byte i XOR key character i mod 64: the same call masks and unmasks.
    // Also used on the proxy credentials the TLS service and the GUI exchange.
    static std::string togglePasswordMask(std::string text);

    // The proxy of the environment variable `scheme` + "_proxy" (as
    // [http[s]://][domain\][user:password@]host[:port][/]); enabled stays
    // false, a missing port gives 0. Raises std::runtime_error "cannot parse
    // system proxy" when the variable is unset, empty or of another form, or
    // names a port above 65535.
    static ProxySettingsData fromSystem(const std::string &scheme);

protected:
    // The settings file carries an empty password. A password found in it
    // (written before the password moved) counts until the root-only file
    // holds one, and leaves it at the next save.
    nlohmann::json fileJson() const override;
    void loadBeside() override;
    bool saveBeside() override;
};
