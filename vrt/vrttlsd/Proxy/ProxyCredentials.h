// The credentials the TLS service gives an upstream proxy, found in this
// order: the process-wide cache of credentials that worked, the proxy
// settings file, and the user, asked through the GUI. What the user types is
// cached (never written to the settings file) once a handshake succeeds with
// it, if the user asked for that.
#pragma once

#include "Proxy/Credentials.h"

#include <string>

namespace proxy {

class IProxyCredentials {
public:
    virtual ~IProxyCredentials() = default;
    // The cache or the settings; the user when neither has a login.
    virtual void initCredentials() = 0;
    // Caches the current credentials under the proxy host, if the user asked
    // to remember them.
    virtual void storeInCache() = 0;
    virtual const Credentials &credentials() const = 0;
    virtual void removeFromCache() = 0;
    virtual std::string getLogin() const = 0;
    virtual std::string getDomain() const = 0;
    virtual VrtSecContainer getPassword() const = 0;
    // Removes the cache entry and empties the current credentials.
    virtual void clear() = 0;
    virtual bool hasLogin() const = 0;
    // Asks the GUI (blocking up to its time-out). Throws
    // utils::LogException<std::runtime_error> "Proxy credentials is not
    // defined" when no login comes back, and the JSON library's exception for
    // an answer that is not JSON; the object is unchanged then.
    virtual void askUserForCredentialsAndSet() = 0;
};

class ProxyCredentials : public IProxyCredentials {
public:
    // `key`: the proxy host. With an empty login the credentials are loaded
    // at once. `settingsPath`: the proxy settings file, "" for the system's.
    ProxyCredentials(std::string key, const Credentials &credentials, std::string settingsPath = {});
    ~ProxyCredentials() override;

    void initCredentials() override;
    void storeInCache() override;
    const Credentials &credentials() const override { return current; }
    void removeFromCache() override;
    std::string getLogin() const override { return current.login; }
    std::string getDomain() const override { return current.domain; }
    VrtSecContainer getPassword() const override { return current.password; }
    void clear() override;
    bool hasLogin() const override { return !current.login.empty(); }
    void askUserForCredentialsAndSet() override;

    bool getRemember() const { return remember; }

private:
    void loadCredentials();
    Credentials readStoredCredentials() const;

    std::string key;
    Credentials current;
    bool remember = false;
    std::string settingsPath;
};

} // namespace proxy
