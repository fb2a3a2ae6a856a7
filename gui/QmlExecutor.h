// The window's way to the GUI engine: the QML singleton "Executor". It
// relays the engine's signals to QML (reshaping some), keeps what the window
// shows, and passes the window's answers back.
#pragma once

#include "Enums.h"
#include "vrtgui_export.h"

#include "entropy/hardware_hooks.h"

#include <QObject>
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <string>

class Executor;
class ModelCommand;
class ProxySettings;
class QQmlEngine;
class QJSEngine;

class VRTGUI_API QmlExecutor : public QObject, public iButtonUi {
    Q_OBJECT
    Q_PROPERTY(int connectMessageType READ connectMessageType WRITE setConnectMessageType)
    Q_PROPERTY(int colorTheme READ colorTheme WRITE setColorTheme NOTIFY colorThemeChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY autoConnectSettingsChanged)
    Q_PROPERTY(bool autoDisconnect READ autoDisconnect WRITE setAutoDisconnect NOTIFY autoDisconnectChanged)
    Q_PROPERTY(bool minimizeOnStart READ minimizeOnStart WRITE setMinimizeOnStart NOTIFY minimizeOnStartChanged)
    Q_PROPERTY(QString connectMessage READ connectMessage WRITE setConnectMessage NOTIFY connectMessageChanged)
    Q_PROPERTY(QString currentConnection READ currentConnection NOTIFY currentConnectionChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(bool checkCrl READ checkCrl NOTIFY checkCrlChanged)
    Q_PROPERTY(bool icBlock READ icBlock NOTIFY icBlockChanged)
    Q_PROPERTY(QString statusConnect READ statusConnect NOTIFY statusConnectChanged)
    Q_PROPERTY(bool storePassword READ storePassword WRITE setStorePassword NOTIFY storePasswordChanged)
    Q_PROPERTY(bool storePin READ storePin WRITE setStorePin NOTIFY storePinChanged)
    Q_PROPERTY(int userActTimeout READ userActTimeout CONSTANT)
    Q_PROPERTY(bool modifyEnableMode READ modifyEnableMode CONSTANT)
    Q_PROPERTY(bool biorngEnableMode READ biorngEnableMode CONSTANT)
    Q_PROPERTY(int ksMode READ ksMode CONSTANT)
    Q_PROPERTY(QString yesNoDlgResult READ yesNoDlgResult WRITE setYesNoDlgResult)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool confirmConnectionReset READ confirmConnectionReset WRITE setConfirmConnectionReset NOTIFY
                   confirmConnectionResetChanged)
    Q_PROPERTY(int connectionState READ connectionState NOTIFY connectStateChanged)
    Q_PROPERTY(int connectStatus READ connectStatus NOTIFY connectStatusChanged)
    Q_PROPERTY(bool isAdministratorMode READ isAdministratorMode CONSTANT)
    Q_PROPERTY(bool isConnectBlock READ isConnectBlock)
    Q_PROPERTY(bool isHeartbeatEnabled READ isHeartbeatEnabled WRITE enableHeartbeat NOTIFY enableHeartbeatChanged)
    Q_PROPERTY(QList<int> passwordPolicy READ passwordPolicy NOTIFY passwordPolicyChanged)

public:
    enum ColorTheme : int { LightColorTheme = 0, DarkColorTheme = 1 };
    Q_ENUM(ColorTheme)
    enum ReplyType : int { VRTGUI_REPLY_TYPES(VRTGUI_REPLY_ENUMERATOR) };
    Q_ENUM(ReplyType)
    enum FileMode : int { AnyFile = 0, ExistingFile = 1, Directory = 2, ExistingFiles = 3, DirectoryOnly = 4 };
    Q_ENUM(FileMode)
    enum ProtocolVersion : int { V3PROTO = 3, V4PROTO = 4, V4WITHINFOPROTO = 5 };
    Q_ENUM(ProtocolVersion)
    enum NetworkProtocol : int { UDP = 0, TCP = 1 };
    Q_ENUM(NetworkProtocol)
    enum DefaultPort : int { UDPPort = 4433, TCPPort = 443 };
    Q_ENUM(DefaultPort)
    enum AuthType : int { CertAuth = 0, LoginAuth = 1 };
    Q_ENUM(AuthType)
    enum KSMode : int { KS1 = 0, KS2 = 1, KS3 = 2 };
    Q_ENUM(KSMode)
    enum CheckEntropySeedValidityResult : int {
        FailedToLoadEntropySeedFromFile = -2,
        UpdatingEntropySeedIsRequired = -1,
        EntropySeedIsValid = 0,
    };
    Q_ENUM(CheckEntropySeedValidityResult)
    enum UpdateEntropySeedResult : int {
        EntropySeedUpdated = 0,
        EntropySeedImported = 1,
        EntropySeedUpdateInterruped = 2,
        EntropySeedUpdateFailed = 3,
    };
    Q_ENUM(UpdateEntropySeedResult)
    enum ExportType : int { All = 0, OnlyProfiles = 1, OnlyResources = 2 };
    Q_ENUM(ExportType)
    enum ValidatorState : int { Invalid = 0, Intermediate = 1, Acceptable = 2 };
    Q_ENUM(ValidatorState)
    enum ProfileImportStatus : int {
        ProfileImported = 0,
        ProfileImportedNeedAuthInfo = 1,
        ProfileImportedNeedKeyInfo = 2,
        ProfileImportInterrupted = 3,
    };
    Q_ENUM(ProfileImportStatus)
    enum InitialEntropyImportStatus : int { InitialEntropyImported = 0, InitialEntropyImportError = 1 };
    Q_ENUM(InitialEntropyImportStatus)

    // How long the window leaves a confirmation open, in seconds.
    static constexpr int kUserActTimeout = 40;
    // How long a connect stays blocked after the engine asked for it.
    static constexpr int kConnectBlockMs = 10000;

    explicit QmlExecutor(QObject *parent = nullptr);
    // Over a given engine (tests, or a program that made its own).
    QmlExecutor(Executor *engine, QObject *parent);
    ~QmlExecutor() override;

    // The singleton provider: one controller for the process, owned by it,
    // over the process's command engine of the moment (Executor::instance()):
    // an engine made afresh after the first was deleted is the one it drives.
    static QObject *instance(QQmlEngine *engine, QJSEngine *scriptEngine);
    // Registers the singleton "Executor" and the enumerations "Enums" of the
    // module "QmlExecutor" 1.0.
    static void registerQmlTypes();

    int connectMessageType() const { return messageType; }
    void setConnectMessageType(int type) { messageType = type; }
    int colorTheme() const { return theme; }
    void setColorTheme(int value);
    bool autoConnect() const { return autoConnectFlag; }
    void setAutoConnect(bool value);
    bool autoDisconnect() const { return autoDisconnectFlag; }
    void setAutoDisconnect(bool value);
    bool minimizeOnStart() const { return minimizeFlag; }
    void setMinimizeOnStart(bool value);
    QString connectMessage() const { return message; }
    void setConnectMessage(const QString &value) { message = value; }
    QString currentConnection() const;
    QString appVersion() const;
    bool checkCrl() const { return checkCrlFlag; }
    bool icBlock() const { return icBlockFlag; }
    QString statusConnect() const { return status; }
    bool storePassword() const { return storePasswordFlag; }
    void setStorePassword(bool value);
    bool storePin() const { return storePinFlag; }
    void setStorePin(bool value);
    int userActTimeout() const { return kUserActTimeout; }
    bool modifyEnableMode() const { return modifyMode; }
    bool biorngEnableMode() const { return true; }
    int ksMode() const { return KS1; }
    QString yesNoDlgResult() const { return {}; }
    void setYesNoDlgResult(const QString &answer);
    bool autoStart() const { return autoStartFlag; }
    void setAutoStart(bool value);
    bool confirmConnectionReset() const { return confirmResetFlag; }
    void setConfirmConnectionReset(bool value);
    int connectionState() const { return state; }
    int connectStatus() const { return quality; }
    bool isAdministratorMode() const;
    bool isConnectBlock() const { return connectBlocked; }
    bool isHeartbeatEnabled() const;
    void enableHeartbeat(bool enable);

    // ---- start-up checks ----
    // The key storage type of the profile's key, 0 when it cannot be found.
    int getProfileKeyStorageType(const std::string &profile_name) const;
    // The wait for an iButton inside a connect command: 0 once presented,
    // -1 after about 150 s.
    int askiButton() const override;
    Q_INVOKABLE int guessProtocolVersionForKey(QByteArray storagePath, int storageType, QString pin, int keyIndex);
    Q_INVOKABLE void checkCertKeysOnStart();
    Q_INVOKABLE bool isEntropyEnabled();
    Q_INVOKABLE int checkEntropySeedValidity();
    Q_INVOKABLE int updateEntropySeed();
    Q_INVOKABLE bool setSeedIntoConnectionRandom();

    // ---- connect commands ----
    Q_INVOKABLE void connectWithProfile(QString profile_name, QString passwd, QString pin, int connect_index);
    Q_INVOKABLE void connectWithProfile(QString profile_name, QString passwd, QString pin);
    Q_INVOKABLE void connectWithProfile(QString profile_name, QString passwd);
    Q_INVOKABLE void connectWithProfile(QString profile_name);
    // True when a connect was handed to the engine.
    Q_INVOKABLE bool connectWithDefaultProfile(int connection_index);
    Q_INVOKABLE bool connectWithDefaultProfile();
    Q_INVOKABLE void disconnectLink();
    // Ends the program; with `disconnect`, after the connection went free or
    // about 4.5 s passed.
    Q_INVOKABLE void quitApplication(bool disconnect);
    Q_INVOKABLE void setTestConnection();
    Q_INVOKABLE void rejectTestConnection();
    Q_INVOKABLE void importProfile(QString configFile);
    Q_INVOKABLE void importInitialEntropy(QString configFile);
    Q_INVOKABLE void deleteSavedPassword(QString accountName);
    Q_INVOKABLE void deleteAllSavedPassword();
    // The engine checks off the GUI thread (a check already running serves
    // the request); integrityCheckFinished tells the result.
    Q_INVOKABLE void startIntegrityCheck();
    Q_INVOKABLE bool getShowSaveLabel() const;
    // The window's status of an engine's profile import result.
    static int profileImportStatusOf(int result);

    // ---- GUI settings and autostart ----
    // The system's desktop entries of the client: the autostart one,
    // consulted when the user has none, and the two sources of a copy.
    static constexpr char kSystemAutostartFile[] = "/etc/xdg/autostart/vrtg.desktop";
    static constexpr char kApplicationsDesktopFile[] = "/usr/share/applications/vrtg.desktop";
    // The GUI user's own autostart entry, "" without a home.
    std::string ownAutostartFile() const;
    // Reloads the GUI settings file into the properties and brings the
    // user's autostart entry in line with its "auto_start".
    Q_INVOKABLE void refreshGUISettings();
    // Whether the desktop shows a system tray: the window starts minimised
    // only where one can bring it back.
    Q_INVOKABLE bool isSystemTrayAvailable() const;
    // 1 enabled, 0 disabled, -1 unreadable.
    int checkAutostartIsEnabledInDesktopFile(const std::string &path) const;
    bool copyApplicationDesktopFileToLocalConfig();
    bool setAutostartEnabledInLocalConfig(bool enabled);

    // ---- settings export and import ----
    // `type` is an ExportType; exportSettingsEnd tells the result.
    Q_INVOKABLE void exportSettings(QString path, int type);
    // importSettingsEnd tells the result; sections that could not be
    // applied are named in a showMessage.
    Q_INVOKABLE void importSettings(QString path);
    // Sends the record to the configuration service (command 26).
    bool saveProxySettings(const ProxySettings &settings);

    // ---- the forms' validators, the file dialog and links ----
    Q_INVOKABLE int validateEmailString(const QString &str) const;
    Q_INVOKABLE int validateStringEnd(const QString &str) const;
    Q_INVOKABLE int validatePortNumber(const QString &str) const;
    Q_INVOKABLE int validateServerAddress(const QString &str) const;
    // A path, empty when cancelled; the folder of an accepted one is kept
    // for getdirectory().
    Q_INVOKABLE QString openFileDialog(const QStringList &filters, int mode, bool isSaveFileMode, const QString &dir);
    Q_INVOKABLE QString openFileDialog(const QStringList &filters, int mode, bool isSaveFileMode);
    Q_INVOKABLE QString openFileDialog(const QStringList &filters, int mode);
    Q_INVOKABLE QString openFileDialog(const QStringList &filters);
    Q_INVOKABLE QString openFileDialog();
    Q_INVOKABLE QString getdirectory() const { return lastDirectory; }
    Q_INVOKABLE void openLink(const QString &link);

    Q_INVOKABLE QString getErrorString(int code) const;
    Q_INVOKABLE QString errorString(int error) const;
    Q_INVOKABLE QString applicationTitle() const;

public slots:
    void onChangeConnectState(int state);
    void connectionMessageChanged(QString message, int type);
    void connectingAddressChanged(QString message);
    void onRequireStringValue(QString title, QString prompt, bool hide_value, bool empty_forbiden,
                              QString default_value);
    void onRequirePin(QString key_container_name);
    void onRequireKeyPassword(QString title, QString prompt, bool empty_forbidden, QString key_container_name,
                              int remaining_tries_count);
    void onRequireUserPassword(QString title, QString prompt, bool empty_forbidden, QString login,
                               int remaining_tries_count);
    void onRequireKeyStorage();
    void onRequireRootCertInfo();
    void onShowMessage(QString message, int level);
    void onShowMessage(QString message);
    void onRequireNewPassword();
    void onRequireNewPassword(QString prompt);
    void onRequireNewPassword(QString prompt, QString password_type, QString password_owner);
    void onRequireNewKeyPassword(QString key_container_name, QString prompt);
    void onYesNoShow(QString question, bool isSeparateWindow);
    void onUpdateIcBlockStatus(int state);
    void onBlockConnect();
    void onRequireDeviceContainer();
    void onRequireTlsUserCertInfo(QString resource_name);
    void onShowStatusTlsCommand(QString message, int type);
    void onTlsResourceDownloaded();
    void onCheckAgainstCrlModeChanged();
    // ---- the window's answers to the engine's prompts ----
    void setImportConfigPassword(QString password);
    void rejectPasswordDialog();
    void setKeyStorageInfo(QByteArray ks_path, QString stor_pin, int ks_type);
    void setDeviceContainer(QByteArray device_id, int device_type, QString cont_name, QString fqcn);
    void rejectDeviceContainer();
    void entropyReady(QByteArray nextSeed);
    void entropyCanceled();
    void entropyImported();
    void entropyFailed();
    void userAction();
    void acceptConnection();
    void rootCertInfoReady(int identifier);
    // ---- the window's answers to the TLS service and its requests ----
    void tlsUserCertInfoReady(int index);
    void setProxyCredentialsData(QString domain, QString login, QString password, bool cache);
    void replyOnAskUserToAcceptConfigUpdate(QString reply);
    // QML calls it with no argument too (no shift).
    void checkUpdateOnTlsServer(bool withShift = false);
    void resetConnections();
    // The TLS service's count of open sessions, -1 when it did not answer.
    int getActiveTlsSessionCnt();
    // [minimum length, complexity flag] of new passwords as known so far
    // ([6, 1] until the configuration service gave a usable answer), and a
    // fresh query of the system's password policy that runs off the GUI
    // thread: passwordPolicyChanged tells its answer.
    QList<int> dsk_password_policy();
    QList<int> passwordPolicy() const { return policy; }

    void updateConnectStatus(int heartbeat);
    int askiButtonMessage();

signals:
    void integrityCheckFinished(int status);
    void showIButtonRequest(QString text);
    void closeIButtonRequest();
    void connectStateChanged(int state);
    void connectStatusChanged(int state);
    void connectMessageChanged(QString connectionMessage, int type);
    void currentConnectionChanged(QString connectionName);
    void connectAddressChanged(QString address);
    void showMessage(QString msgBoxTitle, QString message);
    void showTrayMessage(QString messageTitle, QString message, int icon);
    void colorThemeChanged(int colorTheme);
    void autoConnectSettingsChanged(bool enabled);
    void autoDisconnectChanged(bool enabled);
    void minimizeOnStartChanged(bool enabled);
    void autoStartChanged(bool enabled);
    void confirmConnectionResetChanged(bool confirm_connection_reset);
    void enableHeartbeatChanged(bool enable_Heartbeat);
    void storePasswordChanged(bool storePassword);
    void storePinChanged(bool storePin);
    void getPassword(QString title, QString prompt, bool hide_value, bool empty_forbiden, QString default_value);
    void getPin(QString key_container_name);
    void getPasswordCustom(QString title, QString prompt, bool empty_forbiden, QString password_type,
                           QString password_owner, int remaining_tries_count);
    void getCertificatePassword(QString title, QString prompt, bool empty_forbiden, QString password_type,
                                QString key_container_name, int remaining_tries_count);
    void getDeviceContainer();
    void getKeyStorageInfo();
    void getRootCertInfo();
    void getEntropy(int ras_version);
    void getNewPassword(QString prompt, QString password_type, QString password_owner);
    void checkCrlChanged();
    void showYesNoDlg(QString question, bool isSeparateWindow);
    void icBlockChanged();
    void statusConnectChanged();
    void importSettingsEnd(bool status);
    void exportSettingsEnd(bool response);
    void tlsResourcesCfgUpdated();
    void getTlsUserCertInfo(QString resourceName);
    void showStatusTlsCommand(QString message, int type);
    void askProxyCredentials(bool isDomainNeeded);
    void connectBlock();
    void connectUnblock();
    void askUserToAcceptConfigUpdate();
    void askUserToAcceptConfigUpdateTimeout();
    void profileImportStatus(int status);
    void importInitialEntropyStatus(int status);
    // The configuration service answered a password policy query (or did
    // not in time: the defaults).
    void passwordPolicyChanged();

protected:
    // The pauses of the connect command's iButton wait and of the wait for
    // the connection to go free when quitting.
    std::chrono::microseconds iButtonPause{15000};
    std::chrono::milliseconds quitPause{15};

private:
    void relay();
    // The user whose settings and autostart entry these are.
    std::string guiUser() const;
    // Command 29 with one GUI setting; its result is not looked at.
    void sendGuiSetting(int parameter, int value);
    // The user's TLS user settings file and log file, made empty (0644,
    // the user's) where they do not exist; a link or a folder of another
    // user is left alone.
    static void createUserFiles(const std::string &user);
    // Drives `executor` from now on: its signals relayed, the user's files
    // and settings read.
    void attach(Executor *executor);

    // Null once the engine is gone: a controller never drives a deleted one.
    QPointer<Executor> engine;
    // The password policy query in flight, and its last answer.
    ModelCommand *policyQuery = nullptr;
    QList<int> policy{6, 1};
    int messageType = 0;
    int theme = LightColorTheme;
    QString status = QStringLiteral("low");
    int quality = 0;
    bool autoConnectFlag = false;
    bool autoDisconnectFlag = false;
    bool minimizeFlag = false;
    bool confirmResetFlag = false;
    bool autoStartFlag = false;
    bool checkCrlFlag = false;
    bool icBlockFlag = false;
    bool storePasswordFlag = false;
    bool storePinFlag = false;
    QString message;
    int state = Enums::STATE_FREE;
    bool modifyMode = true;
    bool connectBlocked = false;
    bool heartbeatFlag = true;
    QString lastDirectory;
    // The window asked for the integrity check whose result is awaited.
    bool integrityAsked = false;
};
