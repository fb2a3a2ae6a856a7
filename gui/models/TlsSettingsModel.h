// The TLS settings screen's view of the TLS service's global settings
// ("/etc/vrt/settings-tlsGlobal.json"). The model reads the file but never
// writes it: save() hands the values to the command engine, whose VPN
// service stores them. The attempt count has no property and is never
// sent, so a save keeps the stored one.
#pragma once

#include "vrtgui_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

class Executor;
class ModelCommand;

class VRTGUI_API TlsSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString defaultCertificateSubject READ getDefaultCertificateSubject WRITE setDefaultCertificateSubject
                   NOTIFY defaultCertificateSubjectChanged)
    Q_PROPERTY(QString defaultBrowser READ getDefaultBrowser WRITE setDefaultBrowser NOTIFY defaultBrowserChanged)
    Q_PROPERTY(QString defaultCertificateSerial READ getDefaultCertificateSerial WRITE setDefaultCertificateSerial
                   NOTIFY defaultCertificateSerialChanged)
    Q_PROPERTY(bool useNontransparentProxy READ getUseNontransparentProxy WRITE setUseNontransparentProxy
                   NOTIFY useNontransparentProxyChanged)
    Q_PROPERTY(uint port READ getPort WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool selfTest READ getSelfTest WRITE setSelfTest NOTIFY selfTestChanged)
    Q_PROPERTY(bool tunneledApplications READ getTunneledApplications WRITE setTunneledApplications
                   NOTIFY tunneledApplicationsChanged)
    Q_PROPERTY(bool notifyLaunch READ getNotifyLaunch WRITE setNotifyLaunch NOTIFY notifyLaunchChanged)
    Q_PROPERTY(bool validateCertificate READ getValidateCertificate WRITE setValidateCertificate
                   NOTIFY validateCertificateChanged)
    Q_PROPERTY(bool autoUpdate READ getAutoUpdate WRITE setAutoUpdate NOTIFY autoUpdateChanged)
    Q_PROPERTY(uint checkUpdatePeriod READ getCheckUpdatePeriod WRITE setCheckUpdatePeriod
                   NOTIFY checkUpdatePeriodChanged)
    Q_PROPERTY(uint timeoutConnection READ getTimeoutConnection WRITE setTimeoutConnection
                   NOTIFY timeoutConnectionChanged)
    Q_PROPERTY(int protocolVersion READ getProtocolVersion WRITE setProtocolVersion NOTIFY protocolVersionChanged)
    Q_PROPERTY(bool setCipherParams READ getSetCipherParams WRITE setCipherParams NOTIFY setCipherParamsChanged)
    Q_PROPERTY(bool disableMagma READ getDisableMagma WRITE setDisableMagma NOTIFY disableMagmaChanged)
    Q_PROPERTY(bool disableGrasshopper READ getDisableGrasshopper WRITE setDisableGrasshopper
                   NOTIFY disableGrasshopperChanged)
    Q_PROPERTY(bool simpleMode READ getSimpleMode WRITE setSimpleMode NOTIFY simpleModeChanged)
    Q_PROPERTY(bool readOnly MEMBER readOnly NOTIFY readOnlyModeChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    // The TLS versions the service offers, as bit masks: 3264 is 192 | 3072.
    enum ProtocolVersion { TLS1_0 = 192, TLS1_2 = 3072, TLS1_0_OR_1_2 = 3264 };
    Q_ENUM(ProtocolVersion)

    // Saves through the program's command engine (Executor::instance()).
    explicit TlsSettingsModel(QObject *parent = nullptr);
    // Saves through `engine`; none: every save fails.
    explicit TlsSettingsModel(Executor *engine, QObject *parent = nullptr);

    QString getDefaultCertificateSubject() const { return defaultCertificateSubject; }
    QString getDefaultBrowser() const { return defaultBrowser; }
    QString getDefaultCertificateSerial() const { return defaultCertificateSerial; }
    bool getUseNontransparentProxy() const { return useNontransparentProxy; }
    unsigned getPort() const { return port; }
    bool getSelfTest() const { return selfTest; }
    bool getTunneledApplications() const { return tunneledApplications; }
    bool getNotifyLaunch() const { return notifyLaunch; }
    bool getValidateCertificate() const { return validateCertificate; }
    bool getAutoUpdate() const { return autoUpdate; }
    unsigned getCheckUpdatePeriod() const { return checkUpdatePeriod; }
    unsigned getTimeoutConnection() const { return timeoutConnection; }
    int getProtocolVersion() const { return protocolVersion; }
    bool getSetCipherParams() const { return cipherParams; }
    bool getDisableMagma() const { return disableMagma; }
    bool getDisableGrasshopper() const { return disableGrasshopper; }
    bool getSimpleMode() const { return simpleMode; }

    // The screen writes back what the user edited: stored, not announced.
    void setDefaultCertificateSubject(const QString &value) { defaultCertificateSubject = value; }
    void setDefaultBrowser(const QString &value) { defaultBrowser = value; }
    void setDefaultCertificateSerial(const QString &value) { defaultCertificateSerial = value; }
    void setUseNontransparentProxy(bool value) { useNontransparentProxy = value; }
    void setPort(unsigned value) { port = value; }
    void setSelfTest(bool value) { selfTest = value; }
    void setTunneledApplications(bool value) { tunneledApplications = value; }
    void setNotifyLaunch(bool value) { notifyLaunch = value; }
    void setValidateCertificate(bool value) { validateCertificate = value; }
    void setAutoUpdate(bool value) { autoUpdate = value; }
    void setCheckUpdatePeriod(unsigned value) { checkUpdatePeriod = value; }
    void setTimeoutConnection(unsigned value) { timeoutConnection = value; }
    // The one writer that announces a change: the screen's version choice
    // follows it.
    void setProtocolVersion(int value);
    void setCipherParams(bool value) { cipherParams = value; }
    void setDisableMagma(bool value) { disableMagma = value; }
    void setDisableGrasshopper(bool value) { disableGrasshopper = value; }
    void setSimpleMode(bool value) { simpleMode = value; }

    // Reloads the file; a file that cannot be loaded gives the defaults.
    Q_INVOKABLE void refresh();
    // Sends every property to the engine off the GUI thread; saveFinished
    // tells the result. Refused, the properties keep the unsaved values.
    Q_INVOKABLE void save();
    // While a save waits for the service.
    bool saving() const;

    // Advisory: the screen disables its controls for a user who is not root.
    bool readOnly = true;

signals:
    void defaultCertificateSubjectChanged();
    void defaultBrowserChanged();
    void defaultCertificateSerialChanged();
    void useNontransparentProxyChanged();
    void portChanged();
    void selfTestChanged();
    void tunneledApplicationsChanged();
    void notifyLaunchChanged();
    void validateCertificateChanged();
    void autoUpdateChanged();
    void checkUpdatePeriodChanged();
    void timeoutConnectionChanged();
    void protocolVersionChanged();
    void setCipherParamsChanged();
    void disableMagmaChanged();
    void disableGrasshopperChanged();
    void simpleModeChanged();
    void readOnlyModeChanged();
    void savingChanged();
    // `error`: the user's text of why the save failed, empty on success.
    void saveFinished(bool ok, QString error);

private:
    QPointer<Executor> engine;
    ModelCommand *command;
    QString defaultCertificateSubject;
    QString defaultBrowser;
    QString defaultCertificateSerial;
    bool useNontransparentProxy = false;
    unsigned port = 15197;
    bool selfTest = true;
    bool tunneledApplications = false;
    bool notifyLaunch = true;
    bool validateCertificate = false;
    bool autoUpdate = true;
    unsigned checkUpdatePeriod = 1;
    unsigned timeoutConnection = 120;
    int protocolVersion = TLS1_0_OR_1_2;
    bool cipherParams = true;
    bool disableMagma = false;
    bool disableGrasshopper = false;
    bool simpleMode = false;
};
