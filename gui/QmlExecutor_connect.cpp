// The window's connect and quit commands, its answers to the engine's
// prompts, and the one-shot commands it runs through the engine.
#include "QmlExecutor.h"

#include "Executor.h"
#include "SecretText.h"

#include "config/config.h"
#include "config/vrt_params.h"
#include "log/log.h"

#include <hlcrypt/hlc_instance.h>

#include <QCoreApplication>
#include <QUrl>

#include <thread>

namespace {

using vrtgui::wipeText;

// Carries the window's connect, quit, import and prompt-answer calls to the engine, turning Qt
// strings into UTF-8 on the way. Passwords and PINs travel in local std::string copies that are
// wiped once the engine call returns. Both connect paths first look up the key storage type and,
// for an iButton, wait in askiButton() before the engine is called. The engine pointer turns null
// when the engine is deleted; the answer methods then do nothing, while the imports still report a
// failure to the window.
constexpr int kIButtonStorage = 7;
// With the default quitPause of 15 ms, 300 polls sleep for 4500 ms in total; time spent handling
// events comes on top.
constexpr int kQuitPolls = 300;
constexpr int kCmdDeleteSavedPassword = 30;
constexpr int kCmdDeleteAllSavedPasswords = 31;

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The plain bytes of a stored secret, wiped when it goes.
struct PlainSecret {
    VrtSecContainer bytes;
    explicit PlainSecret(const VrtPasswd &secret) { secret.getPasswdContainer(bytes); }
    ~PlainSecret()
    {
        // An empty container may have no buffer at all, so there is nothing to hand to the wipe.
        if (!bytes.empty())
            hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    // The length comes from the container, so a zero byte inside the secret is kept. The returned
    // copy is outside this destructor's reach: the caller has to wipe it.
    std::string text() const { return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size()); }
};

} // namespace

// ---- connect and quit ----

void QmlExecutor::connectWithProfile(QString profile_name, QString passwd, QString pin, int connect_index)
{
    if (!engine)
        return;
    const std::string profile = utf8(profile_name);
    // The wait runs only for storage type 7. A negative answer means no iButton was presented, and
    // the connect is dropped before the engine hears of it. A key that cannot be found gives type
    // 0, so that connect goes ahead.
    if (getProfileKeyStorageType(profile) == kIButtonStorage && askiButton() < 0)
        return;
    // The iButton wait let the window run: the store flags are read now.
    const bool keepPassword = storePasswordFlag;
    const bool keepPin = storePinFlag;
    // Named, writable copies are needed here: a temporary passed straight to the engine could not
    // be wiped afterwards.
    std::string password = utf8(passwd);
    std::string pinCode = utf8(pin);
    engine->ExecuteConnect(profile, password, pinCode, keepPassword, keepPin, connect_index);
    wipeText(password);
    wipeText(pinCode);
    // The store choices count for one connect only. Without this reset the next connect would save
    // its secrets too, though the user was not asked again.
    storePasswordFlag = false;
    storePinFlag = false;
}

void QmlExecutor::connectWithProfile(QString profile_name, QString passwd, QString pin)
{
    // The shorter overloads fill in empty secrets and a connection index of -1, which the engine
    // receives unchanged.
    connectWithProfile(profile_name, passwd, pin, -1);
}

void QmlExecutor::connectWithProfile(QString profile_name, QString passwd)
{
    connectWithProfile(profile_name, passwd, QString(), -1);
}

void QmlExecutor::connectWithProfile(QString profile_name)
{
    connectWithProfile(profile_name, QString(), QString(), -1);
}

bool QmlExecutor::connectWithDefaultProfile(int connection_index)
{
    if (!engine)
        return false;
    // The parameters give the default account's name, and that name then fetches the whole account
    // with its stored secrets. Returning true means only that the engine was called, not that the
    // connection is up.
    VrtParamsStruct params;
    _Account account;
    try {
        Config config = engine->accountConfig();
        config.GetParams(params);
        if (params.def_account.empty()) {
            vrt::log::debug("Default profile is not set");
            return false;
        }
        // Only the name is set at first; it is the key by which GetAccount finds the entry and
        // fills in the rest.
        account = _Account(params.def_account);
        if (config.GetAccount(account) < 0) {
            vrt::log::debug("Cannot get profile with name \"%s\" from config") % params.def_account;
            return false;
        }
    } catch (const std::exception &e) {
        // A user who never saved a profile has no configuration yet.
        vrt::log::debug("Cannot read the profile configuration: %s") % e.what();
        return false;
    }
    if (getProfileKeyStorageType(account.name) == kIButtonStorage && askiButton() < 0)
        return false;
    std::string password;
    std::string pinCode;
    {
        // The inner block ends the life of both plain buffers before the engine call, so only the
        // two strings are left to wipe by hand.
        PlainSecret savedPassword(account.password);
        PlainSecret savedPin(account.pin);
        password = savedPassword.text();
        pinCode = savedPin.text();
    }
    account.password.wipe();
    account.pin.wipe();
    // The secrets came from storage, so the engine is not asked to keep them again. The window's
    // own store flags are neither read nor cleared here.
    engine->ExecuteConnect(account.name, password, pinCode, false, false, connection_index);
    wipeText(password);
    wipeText(pinCode);
    return true;
}

bool QmlExecutor::connectWithDefaultProfile()
{
    return connectWithDefaultProfile(-1);
}

void QmlExecutor::disconnectLink()
{
    if (engine)
        engine->CancelConnect();
}

void QmlExecutor::quitApplication(bool disconnect)
{
    vrt::log::info("Application is terminating...");
    if (disconnect) {
        // Handles events already waiting, so that a pending state change is seen before the
        // disconnect starts.
        QCoreApplication::processEvents();
        vrt::log::info("Disconnecting on exit...");
        disconnectLink();
        // The main event loop is held up while this runs, so events are pumped here to let state
        // changes arrive. The loop ends early once the state is free.
        for (int i = 0; i < kQuitPolls && state != Enums::STATE_FREE; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(quitPause);
        }
        // Events ran during the wait and may have deleted the engine, so the pointer is tested
        // again.
        if (engine)
            engine->stopProcThread();
    }
    QCoreApplication::quit();
}

void QmlExecutor::setTestConnection()
{
    if (engine)
        engine->ExecuteTestConnect();
}

void QmlExecutor::rejectTestConnection()
{
    if (engine)
        engine->clearTestConnectionCredentials();
}

// ---- one-shot commands ----

int QmlExecutor::profileImportStatusOf(int result)
{
    // Translates engine codes to window statuses: 1345 becomes 1, 1341 becomes 2 and both 3000 and
    // -3000 become 3. A raw 2 becomes -2, and a code not listed, such as 42, passes through as it
    // is.
    switch (result) {
    case 0:
    case 1344:
        return ProfileImported;
    case 1345:
        return ProfileImportedNeedAuthInfo;
    case 1341:
        return ProfileImportedNeedKeyInfo;
    case 3000:
    case -3000:
        return ProfileImportInterrupted;
    case ProfileImportedNeedAuthInfo:
    case ProfileImportedNeedKeyInfo:
    case ProfileImportInterrupted:
        // Any other outcome of these values would read as one of the window's
        // statuses: it is shown as the failure it is, with the same text.
        return -result;
    default:
        return result;
    }
}

void QmlExecutor::importProfile(QString configFile)
{
    // Without an engine the result is -1, which the mapping leaves alone, so the window still gets
    // its answer.
    const int result = engine ? engine->importProfile(utf8(configFile), 0) : -1;
    emit profileImportStatus(profileImportStatusOf(result));
}

void QmlExecutor::importInitialEntropy(QString configFile)
{
    const int result = engine ? engine->importInitialEntropy(utf8(configFile)) : -1;
    emit importInitialEntropyStatus(result);
}

void QmlExecutor::deleteSavedPassword(QString accountName)
{
    if (!engine)
        return;
    UserInterface::HUI::ParameterBag bag;
    bag.strings.emplace_back(UserInterface::PT_OWNER_ACCOUNT, utf8(accountName));
    engine->runEngineCommand(kCmdDeleteSavedPassword, bag);
    // Emitted on the engine's behalf so that whoever listens for profile list changes reloads; it
    // is sent whatever the command returned.
    emit engine->updateProfilesList();
}

void QmlExecutor::deleteAllSavedPassword()
{
    if (!engine)
        return;
    UserInterface::HUI::ParameterBag bag;
    engine->runEngineCommand(kCmdDeleteAllSavedPasswords, bag);
    emit engine->updateProfilesList();
}

void QmlExecutor::startIntegrityCheck()
{
    if (!engine)
        return;
    // Set before the call, so that a result arriving at once already finds the request marked.
    integrityAsked = true;
    engine->startIntegrityCheck(false);
}

bool QmlExecutor::getShowSaveLabel() const
{
    return engine && engine->getShowSaveLabel();
}

// ---- answers ----

void QmlExecutor::setImportConfigPassword(QString password)
{
    if (!engine)
        return;
    std::string text = utf8(password);
    engine->setProfilePassword(text);
    wipeText(text);
}

void QmlExecutor::rejectPasswordDialog()
{
    if (engine)
        engine->rejectPassword();
}

void QmlExecutor::setKeyStorageInfo(QByteArray ks_path, QString stor_pin, int ks_type)
{
    if (!engine)
        return;
    std::string pinCode = utf8(stor_pin);
    // The storage path stays raw bytes, while the PIN is converted to UTF-8.
    engine->setKeyStorageInfo(ks_path.toStdString(), pinCode, ks_type);
    wipeText(pinCode);
}

void QmlExecutor::setDeviceContainer(QByteArray device_id, int device_type, QString cont_name, QString fqcn)
{
    if (engine)
        engine->setDeviceContainer(device_id.toStdString(), device_type, utf8(cont_name), utf8(fqcn));
}

void QmlExecutor::rejectDeviceContainer()
{
    if (engine)
        engine->rejectDeviceContainer();
}

void QmlExecutor::entropyReady(QByteArray nextSeed)
{
    if (engine)
        engine->setEntropyReady(nextSeed);
}

void QmlExecutor::entropyCanceled()
{
    if (engine)
        engine->setEntropyCanceled();
}

void QmlExecutor::entropyImported()
{
    if (engine)
        engine->setEntropyImported();
}

void QmlExecutor::entropyFailed()
{
    if (engine)
        engine->setEntropyFailed();
}

void QmlExecutor::userAction()
{
    if (engine)
        engine->resetWaitUserAction();
}

void QmlExecutor::acceptConnection()
{
    if (engine)
        engine->setConnectionAccepted(true);
}

void QmlExecutor::rootCertInfoReady(int identifier)
{
    if (engine)
        engine->setRootCert(identifier);
}
