/*
 * Stands between the engine, an Executor, and the QML window. relay() connects the engine's
 * signals to slots that keep the latest connection state, message and heartbeat quality here,
 * adapt the arguments where needed and emit signals for QML; the setters carry the window's
 * choices back to the engine. attach() runs for a new controller and again when instance() finds
 * another engine in the process, so the window keeps one controller throughout. The engine pointer
 * can be null, hence the checks before its use and the empty or dropped results without it.
 */
#include "QmlExecutor.h"

#include "EntropyModel.h"
#include "Executor.h"
#include "IdentifierWait.h"
#include "MyDevice.h"
#include "models/CdpModel.h"
#include "models/CertificateModel.h"
#include "models/ProfilesModel.h"
#include "models/RequestModel.h"
#include "models/StoragesModel.h"
#include "models/TlsResourcesModel.h"
#include "models/GeneralSettingsModel.h"
#include "models/ProxySettingsModel.h"
#include "models/TlsSettingsModel.h"

#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/personals.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>
#include <QTimer>

QmlExecutor::QmlExecutor(QObject *parent) : QmlExecutor(Executor::instance(), parent) {}

QmlExecutor::QmlExecutor(Executor *executor, QObject *parent) : QObject(parent)
{
    attach(executor);
}

QmlExecutor::~QmlExecutor() = default;

// Runs from the constructor and again from instance() on a controller QML already uses, so
// everything here has to bear repetition. relay() comes before the deferred read of the state, so
// a change in between is not missed: it arrives as a signal, and onChangeConnectState() drops the
// value if it comes twice.
void QmlExecutor::attach(Executor *executor)
{
    engine = executor;
    modifyMode = Personals::IsModifyMode();
    relay();
    const std::string user = guiUser();
    const Personals account(user, std::string());
    createUserFiles(user);
    refreshGUISettings();
    onCheckAgainstCrlModeChanged();
    // The window learns a connection that was up before it started.
    QTimer::singleShot(0, this, [this] {
        if (engine)
            onChangeConnectState(engine->connectionState());
    });
    vrt::log::info("QmlExecutor: \"%s\", \"%s\", \"%s\", \"%s\", autoconnect is \"%s\"") % user % "КС1" %
        account.cfgPath % account.guiSettingsPath % (autoConnectFlag ? "true" : "false");
}

QObject *QmlExecutor::instance(QQmlEngine *, QJSEngine *)
{
    static QmlExecutor *controller = nullptr;
    // Asked for on every call, so a replaced engine is noticed; when both are null the pointers
    // match and nothing is attached.
    Executor *current = Executor::instance();
    if (!controller)
        controller = new QmlExecutor(current, nullptr);
    else if (controller->engine != current)
        // The engine it drove is gone (its pointer reads null) and another
        // took its place: the controller follows the one of the process.
        controller->attach(current);
    // The program owns it: a QML engine that goes first must not take it
    // along while the engine's signals can still arrive.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

void QmlExecutor::registerQmlTypes()
{
    // Has to run before QML that imports these modules is loaded. The controller is registered as
    // a singleton under the name Executor in the module QmlExecutor, and instance() supplies it
    // when QML first needs it.
    qmlRegisterSingletonType<QmlExecutor>("QmlExecutor", 1, 0, "Executor", &QmlExecutor::instance);
    qmlRegisterType<CertificateModel>("CertificateModel", 1, 0, "CertificateModel");
    qmlRegisterType<CdpModel>("CdpModel", 1, 0, "CdpModel");
    qmlRegisterType<ProfilesModel>("ProfilesModel", 1, 0, "ProfilesModel");
    qmlRegisterUncreatableMetaObject(Enums::staticMetaObject, "QmlExecutor", 1, 0, "Enums",
                                     QStringLiteral("Enums holds enumerations only"));
    qmlRegisterType<StoragesModel>("StoragesModel", 1, 0, "StoragesModel");
    qmlRegisterType<EntropyModel>("EntropyModel", 1, 0, "EntropyModel");
    qmlRegisterType<MyDevice>("MyDevice", 1, 0, "MyDevice");
    qmlRegisterType<TlsResourcesModel>("TlsResourcesModel", 1, 0, "TlsResourcesModel");
    qmlRegisterType<GeneralSettingsModel>("GeneralSettingsModel", 1, 0, "GeneralSettingsModel");
    qmlRegisterType<ProxySettingsModel>("ProxySettingsModel", 1, 0, "ProxySettingsModel");
    qmlRegisterType<TlsSettingsModel>("TlsSettingsModel", 1, 0, "TlsSettingsModel");
    qmlRegisterType<RequestModel>("RequestModel", 1, 0, "RequestModel");
}

// Each connection has this controller as receiver, so Qt drops it when either side is destroyed;
// attaching a new engine therefore needs no disconnect from one that is gone. Nothing is connected
// without an engine, and a later attach() can do it.
void QmlExecutor::relay()
{
    if (!engine)
        return;
    Executor *e = engine;
    connect(e, &Executor::changeConnectState, this, &QmlExecutor::onChangeConnectState);
    // Only a check the window asked for is told to it.
    connect(e, &Executor::integrityChecked, this, [this](int result) {
        if (!integrityAsked)
            return;
        // Cleared before the result is passed on, so one request yields one report and a later
        // check the window did not ask for stays silent. A nonzero result is first shown as an
        // error text at level 3, then reported by its code.
        integrityAsked = false;
        if (result != 0)
            onShowMessage(getErrorString(result), 3);
        emit integrityCheckFinished(result);
    });
    connect(e, &Executor::changeConnectMessage, this, &QmlExecutor::connectionMessageChanged);
    connect(e, &Executor::changeConnectingAddress, this, &QmlExecutor::connectingAddressChanged);
    connect(e, &Executor::requirePin, this, &QmlExecutor::onRequirePin);
    connect(e, &Executor::changeHeartbeat, this, &QmlExecutor::updateConnectStatus);
    connect(e, &Executor::requireDeviceContainer, this, &QmlExecutor::onRequireDeviceContainer);
    connect(e, &Executor::requireKeyPassword, this, &QmlExecutor::onRequireKeyPassword);
    connect(e, &Executor::requireUserPassword, this, &QmlExecutor::onRequireUserPassword);
    connect(e, &Executor::requireStringValue, this, &QmlExecutor::onRequireStringValue);
    connect(e, &Executor::requireRootCert, this, &QmlExecutor::onRequireRootCertInfo);
    connect(e, &Executor::requireKeyStorage, this, &QmlExecutor::onRequireKeyStorage);
    connect(e, &Executor::showMessage, this, qOverload<QString, int>(&QmlExecutor::onShowMessage));
    connect(e, &Executor::getEntropy, this, &QmlExecutor::getEntropy);
    connect(e, &Executor::getiButton, this, &QmlExecutor::askiButtonMessage);
    connect(e, &Executor::requireNewPassword, this, qOverload<>(&QmlExecutor::onRequireNewPassword));
    connect(e, &Executor::requireNewKeyPassword, this, &QmlExecutor::onRequireNewKeyPassword);
    connect(e, &Executor::askYesNoShow, this, &QmlExecutor::onYesNoShow);
    connect(e, &Executor::checkAgainstCrlModeChanged, this, &QmlExecutor::onCheckAgainstCrlModeChanged);
    connect(e, &Executor::updateIcBlockStatus, this, &QmlExecutor::onUpdateIcBlockStatus);
    connect(e, &Executor::requireTlsUserCert, this, &QmlExecutor::onRequireTlsUserCertInfo);
    connect(e, &Executor::tlsCommandStatusNotify, this, &QmlExecutor::onShowStatusTlsCommand);
    // What the TLS service told before this relay was made, once the
    // window being loaded can hear it. One told between the connection
    // above and this take comes twice: the window keeps one of each text.
    for (const auto &[text, code] : e->takeEarlyTlsNotices())
        QTimer::singleShot(0, this, [this, text = text, code = code] { onShowStatusTlsCommand(text, code); });
    connect(e, &Executor::tlsResourceDownloadNotify, this, &QmlExecutor::onTlsResourceDownloaded);
    connect(e, &Executor::askProxyCredentials, this, &QmlExecutor::askProxyCredentials);
    connect(e, &Executor::blockConnect, this, &QmlExecutor::onBlockConnect);
    connect(e, &Executor::askUserToAcceptConfigUpdate, this, &QmlExecutor::askUserToAcceptConfigUpdate);
    connect(e, &Executor::askUserToAcceptConfigUpdateTimeout, this,
            &QmlExecutor::askUserToAcceptConfigUpdateTimeout);
}

// ---- relays ----

void QmlExecutor::onChangeConnectState(int next)
{
    // Only a change reaches QML. A handler that reads the state back already sees the new value,
    // since it is stored before the signal.
    if (next == state)
        return;
    state = next;
    emit connectStateChanged(next);
}

void QmlExecutor::connectionMessageChanged(QString text, int type)
{
    // One text may carry two messages: "A|||B|||C" emits A and then B, ignores C and leaves B in
    // `message`. Empty parts count, so "|||B" emits an empty message first; a text without the
    // separator is one part.
    const QStringList parts = text.split(QStringLiteral("|||"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (int i = 0; i < parts.size() && i < 2; ++i) {
        QString part = parts.at(i);
        part.remove(QChar(0));
        message = part;
        messageType = type;
        emit connectMessageChanged(part, type);
    }
}

void QmlExecutor::connectingAddressChanged(QString text)
{
    emit connectAddressChanged(text);
}

void QmlExecutor::onRequireStringValue(QString title, QString prompt, bool hide_value, bool empty_forbiden,
                                       QString default_value)
{
    emit getPassword(title, prompt, hide_value, empty_forbiden, default_value);
}

void QmlExecutor::onRequirePin(QString key_container_name)
{
    emit getPin(key_container_name);
}

void QmlExecutor::onRequireKeyPassword(QString title, QString prompt, bool empty_forbidden,
                                       QString key_container_name, int remaining_tries_count)
{
    emit getCertificatePassword(title, prompt, empty_forbidden, tr("Key container"), key_container_name,
                                remaining_tries_count);
}

void QmlExecutor::onRequireUserPassword(QString title, QString prompt, bool empty_forbidden, QString login,
                                        int remaining_tries_count)
{
    emit getPasswordCustom(title, prompt, empty_forbidden, tr("Login"), login, remaining_tries_count);
}

void QmlExecutor::onRequireKeyStorage()
{
    emit getKeyStorageInfo();
}

void QmlExecutor::onRequireRootCertInfo()
{
    emit getRootCertInfo();
}

void QmlExecutor::onShowMessage(QString text, int level)
{
    // Level 7 is dropped before anything is stored, so the previous message stays. For the rest
    // the level travels only as the name from log_level(); messageType becomes 6 whatever the
    // level was.
    if (level == 7)
        return;
    message = text;
    messageType = 6;
    emit showMessage(QString::fromUtf8(vrt::messages::log_level(level)), text);
}

void QmlExecutor::onShowMessage(QString text)
{
    onShowMessage(text, 6);
}

void QmlExecutor::onRequireNewPassword()
{
    onRequireNewPassword(QString(), QString(), QString());
}

void QmlExecutor::onRequireNewPassword(QString prompt)
{
    onRequireNewPassword(prompt, QString(), QString());
}

// The shorter overloads end up here with empty strings. An empty prompt gets the default text,
// while an empty type or owner is passed on as it is.
void QmlExecutor::onRequireNewPassword(QString prompt, QString password_type, QString password_owner)
{
    if (prompt.isEmpty())
        prompt = tr("Set a new password");
    emit getNewPassword(prompt, password_type, password_owner);
}

void QmlExecutor::onRequireNewKeyPassword(QString key_container_name, QString prompt)
{
    // The arguments change places: the engine sends the container first, QML gets prompt, kind and
    // owner. This path skips the default prompt, so an empty one stays empty.
    emit getNewPassword(prompt, tr("Key container"), key_container_name);
}

void QmlExecutor::onYesNoShow(QString question, bool isSeparateWindow)
{
    emit showYesNoDlg(question, isSeparateWindow);
}

void QmlExecutor::onUpdateIcBlockStatus(int value)
{
    // -1032 sets the flag, 6 clears it and any other value leaves it as it was, so unrelated codes
    // cause no signal.
    bool next = icBlockFlag;
    if (value == -1032)
        next = true;
    else if (value == 6)
        next = false;
    if (next == icBlockFlag)
        return;
    icBlockFlag = next;
    emit icBlockChanged();
}

void QmlExecutor::onBlockConnect()
{
    // The flag changes before each signal, so a handler that reads it finds the matching value.
    // With this object as the timer's context, the unblocking does not run once the controller is
    // destroyed.
    connectBlocked = true;
    emit connectBlock();
    QTimer::singleShot(kConnectBlockMs, Qt::CoarseTimer, this, [this] {
        connectBlocked = false;
        emit connectUnblock();
    });
}

void QmlExecutor::onRequireDeviceContainer()
{
    emit getDeviceContainer();
}

void QmlExecutor::onRequireTlsUserCertInfo(QString resource_name)
{
    emit getTlsUserCertInfo(resource_name);
}

void QmlExecutor::onShowStatusTlsCommand(QString text, int type)
{
    emit showStatusTlsCommand(text, type);
}

void QmlExecutor::onTlsResourceDownloaded()
{
    emit tlsResourcesCfgUpdated();
}

void QmlExecutor::updateConnectStatus(int heartbeat)
{
    // While connected, 1, 2 and 3 become quality 2, 1 and 0; 0 returns without a signal, and any
    // other value counts as low and is logged. In other states the stored quality and status stay
    // as they were, yet both signals are still emitted.
    if (state == Enums::STATE_CONNECTED) {
        switch (heartbeat) {
        case 0:
            return;
        case 1:
            quality = 2;
            status = QStringLiteral("high");
            break;
        case 2:
            quality = 1;
            status = QStringLiteral("medium");
            break;
        case 3:
            quality = 0;
            status = QStringLiteral("low");
            break;
        default:
            quality = 0;
            status = QStringLiteral("low");
            vrt::log::info("Сommunication error...");
            break;
        }
    }
    emit connectStatusChanged(quality);
    emit statusConnectChanged();
}

int QmlExecutor::askiButtonMessage()
{
    if (!engine)
        return -1;
    // The engine's thread waits for the answer; it goes before the window's
    // last turn.
    bool asked = false;
    // waitForIdentifier() gets three callbacks: a probe for the identifier, one that opens the
    // request in the window, and one that closes it and passes the outcome to the engine.
    // checkiButton() returning 0 counts as present.
    const bool present = vrtgui::waitForIdentifier(
        [this] { return checkiButton() == 0; },
        [this, &asked] {
            asked = true;
            emit showIButtonRequest(tr("Touch identificator..."));
        },
        [this](bool found) {
            emit closeIButtonRequest();
            engine->setiButtonReadyness(found);
        });
    // Covers the run in which no request was opened: the engine's thread still waits for an
    // answer, so it is given here.
    if (!asked)
        engine->setiButtonReadyness(true);
    return present ? 0 : -1;
}

// ---- properties ----

void QmlExecutor::setStorePassword(bool value)
{
    storePasswordFlag = value;
    if (engine)
        engine->setStorePassword(value);
    emit storePasswordChanged(value);
}

void QmlExecutor::setStorePin(bool value)
{
    storePinFlag = value;
    if (engine)
        engine->setStorePin(value);
    emit storePinChanged(value);
}

void QmlExecutor::setYesNoDlgResult(const QString &answer)
{
    if (engine)
        engine->setYesNoDlgResult(answer);
}

QString QmlExecutor::currentConnection() const
{
    return engine ? QString::fromStdString(engine->currentConnectionName()) : QString();
}

QString QmlExecutor::appVersion() const
{
    return QString::fromStdString(vrt::messages::version());
}

bool QmlExecutor::isAdministratorMode() const
{
    return Personals::IsRoot();
}

bool QmlExecutor::isHeartbeatEnabled() const
{
    return heartbeatFlag;
}

void QmlExecutor::enableHeartbeat(bool enable)
{
    // Compared with the old flag, so it must come before the assignment: enabling twice sends
    // command 29 once, with 1 as its number. engine->enableHeartbeat() below is called each time.
    if (enable != heartbeatFlag && engine) {
        UserInterface::HUI::ParameterBag bag;
        bag.numbers.push_back({UserInterface::PT_GUI_HEARTBEAT, enable ? 1 : 0});
        engine->runEngineCommand(29, bag);
    }
    heartbeatFlag = enable;
    emit enableHeartbeatChanged(enable);
    if (engine)
        engine->enableHeartbeat(enable);
    // The state itself has not changed; emitting it directly, past the comparison in
    // onChangeConnectState(), makes the QML handlers of the state run again.
    emit connectStateChanged(state);
}

QString QmlExecutor::getErrorString(int code) const
{
    return QString::fromStdString(vrt::messages::error_string(code));
}

QString QmlExecutor::errorString(int error) const
{
    return getErrorString(error);
}

QString QmlExecutor::applicationTitle() const
{
    return isAdministratorMode() ? tr("Varmonde VQR Client (administrator mode)") : tr("Varmonde VQR Client");
}
