// The proxy settings screen's view of the upstream proxy settings
// ("/etc/vrt/settings-proxy-vqr.json"). The model reads and watches the
// file, so the screen follows what the VPN service writes; changes go
// through the command engine. The stored password is root's alone and never
// reaches the screen: `proxyPassword` holds only what the user typed, and a
// save without one leaves the stored password as it is.
#pragma once

#include "vrtgui_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

class Executor;
class ModelCommand;
class QFileSystemWatcher;

class VRTGUI_API ProxySettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useExternalProxy READ getUseExternalProxy WRITE setUseExternalProxy NOTIFY useExternalProxyChanged)
    Q_PROPERTY(QString proxyAddress READ getProxyAddress WRITE setProxyAddress NOTIFY proxyAddressChanged)
    Q_PROPERTY(uint proxyPort READ getProxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(int proxyAuthType READ getProxyAuthType WRITE setProxyAuthType NOTIFY proxyAuthTypeChanged)
    Q_PROPERTY(QString exceptions READ getExceptions WRITE setExceptions NOTIFY exceptionsChanged)
    Q_PROPERTY(QString proxyDomain READ getProxyDomain WRITE setProxyDomain NOTIFY proxyDomainChanged)
    Q_PROPERTY(QString proxyLogin READ getProxyLogin WRITE setProxyLogin NOTIFY proxyLoginChanged)
    Q_PROPERTY(QString proxyPassword READ getProxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(bool useCurrentSessionCredentials READ getUseCurrentSessionCredentials
                   WRITE setUseCurrentSessionCredentials NOTIFY useCurrentSessionCredentialsChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    enum ProxyAuthType { NO_AUTHENTICATION = 0, BASIC = 1, NTLM = 2, AUTOMATIC = 3, NEGOTIATE = 4 };
    Q_ENUM(ProxyAuthType)

    // Saves through the program's command engine (Executor::instance()).
    explicit ProxySettingsModel(QObject *parent = nullptr);
    // Saves through `engine`; none: every save fails.
    explicit ProxySettingsModel(Executor *engine, QObject *parent = nullptr);

    bool getUseExternalProxy() const { return useExternalProxy; }
    QString getProxyAddress() const { return proxyAddress; }
    unsigned getProxyPort() const { return proxyPort; }
    int getProxyAuthType() const { return proxyAuthType; }
    // Addresses that bypass the proxy, ";"-separated as the user wrote them.
    QString getExceptions() const { return exceptions; }
    QString getProxyDomain() const { return proxyDomain; }
    QString getProxyLogin() const { return proxyLogin; }
    // Empty until the user types a password.
    QString getProxyPassword() const { return proxyPassword; }
    bool getUseCurrentSessionCredentials() const { return useCurrentSessionCredentials; }

    // The screen writes back what the user edited: stored, not announced.
    void setUseExternalProxy(bool value) { useExternalProxy = value; }
    void setProxyAddress(const QString &value) { proxyAddress = value; }
    void setProxyPort(unsigned value) { proxyPort = value; }
    void setProxyAuthType(int value) { proxyAuthType = value; }
    void setExceptions(const QString &value) { exceptions = value; }
    void setProxyDomain(const QString &value) { proxyDomain = value; }
    void setProxyLogin(const QString &value) { proxyLogin = value; }
    void setProxyPassword(const QString &value) { proxyPassword = value; }
    // Announced: the screen enables the login fields by it.
    void setUseCurrentSessionCredentials(bool value);

    // Reloads the file; a file that cannot be loaded gives the defaults.
    Q_INVOKABLE void refresh();
    // Sends every property (the password only when one was typed) off the
    // GUI thread; saveFinished tells the result. What the service stored
    // comes back through the file; refused, the properties keep the
    // unsaved values.
    Q_INVOKABLE void save();
    // Asks the service to forget the stored password; proxyPasswordReset
    // tells the result.
    Q_INVOKABLE void resetProxyPassword();
    // While a save or a reset waits for the service.
    bool saving() const;

signals:
    void useExternalProxyChanged();
    void proxyAddressChanged();
    void proxyPortChanged();
    void exceptionsChanged();
    void proxyAuthTypeChanged();
    void useCurrentSessionCredentialsChanged();
    void proxyDomainChanged();
    void proxyLoginChanged();
    void proxyPasswordChanged();
    void savingChanged();
    // `error`: the user's text of why it failed, empty on success.
    void saveFinished(bool ok, QString error);
    void proxyPasswordReset(bool ok, QString error);

private slots:
    void onFileChanged(QString fileName);
    void onDirectoryChanged(QString path);

private:
    // Watches the settings file again once the service replaced it (a save
    // renames a new file over it, which ends the old watch): true when the
    // watch was missing and is back.
    bool rearm();

    QPointer<Executor> engine;
    ModelCommand *command;
    QFileSystemWatcher *watcher = nullptr;
    QString path;
    bool useExternalProxy = false;
    QString proxyAddress;
    unsigned proxyPort = 0;
    int proxyAuthType = NO_AUTHENTICATION;
    QString exceptions;
    QString proxyDomain;
    QString proxyLogin;
    QString proxyPassword;
    bool useCurrentSessionCredentials = false;
};
