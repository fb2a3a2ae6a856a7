/*
 * Carries the TLS settings between the stored record, the properties the screen edits and the
 * command engine. refresh() replaces every setting from the file, or from the defaults, through a
 * helper that is handed both the field and its change signal. save() packs the current properties
 * into one bag, keyed by the engine's parameter ids, and starts an asynchronous command. Its
 * result comes back in a callback that emits saveFinished. A single command object serves all
 * saves, so its busy state is also this model's saving state and decides whether another save may
 * begin.
 */
#include "models/TlsSettingsModel.h"

#include "Executor.h"
#include "models/ModelCommand.h"
#include "models/SettingsModelFields.h"

#include "log/log.h"
#include "messages/error_codes.h"
#include "settings/global_settings.h"
#include "settings/personals.h"

using namespace settingsmodels;

namespace {

constexpr int kCmdSetTlsSettings = 32;

// The engine's parameter ids of the TLS settings; the attempt count (105)
// is left out on purpose.
enum TlsParameter : int {
    kSubject = UserInterface::PT_TLS_CERT_SUBJECT,
    kBrowser = UserInterface::PT_TLS_BROWSER,
    kSerial = UserInterface::PT_TLS_CERT_SERIAL,
    // From here on the ids are plain numbers with no shared constant behind them, so the compiler
    // cannot notice a mismatch with the engine. A wrong number would send a value under another
    // parameter's id.
    kNontransparentProxy = 96,
    kPort = 97,
    kSelfTest = 98,
    kTunneledApplications = 99,
    kNotifyLaunch = 100,
    kValidateCertificate = 101,
    kAutoUpdate = 102,
    kCheckUpdatePeriod = 103,
    kTimeoutConnection = 104,
    // The step from 104 to 106 is the omitted attempt count. Closing the gap would shift every id
    // after it.
    kProtocolVersion = 106,
    kSetCipherParams = 107,
    kDisableMagma = 108,
    kDisableGrasshopper = 109,
    kSimpleMode = 110,
};

} // namespace

TlsSettingsModel::TlsSettingsModel(QObject *parent) : TlsSettingsModel(Executor::instance(), parent) {}

// The root check is made once, here; refresh() does not repeat it. The signals that the first
// refresh() emits reach no outside listener, because nobody can connect before the constructor
// returns, so a screen must read the initial values through the getters.
TlsSettingsModel::TlsSettingsModel(Executor *commandEngine, QObject *parent)
    : QObject(parent), readOnly(!Personals::IsRoot()), engine(commandEngine), command(new ModelCommand(this))
{
    connect(command, &ModelCommand::busyChanged, this, &TlsSettingsModel::savingChanged);
    refresh();
}

void TlsSettingsModel::setProtocolVersion(int value)
{
    load(this, protocolVersion, value, &TlsSettingsModel::protocolVersionChanged);
}

void TlsSettingsModel::refresh()
{
    GlobalSettings settings;
    // When loading fails, the whole record is a default-constructed one, so whatever the failed
    // load may have left in settings.data is not used.
    const GlobalSettingsData record = settings.loadConfig() ? settings.data : GlobalSettingsData();
    load(this, defaultCertificateSubject, record.default_certificate_subject,
         &TlsSettingsModel::defaultCertificateSubjectChanged);
    load(this, defaultBrowser, record.default_browser, &TlsSettingsModel::defaultBrowserChanged);
    load(this, defaultCertificateSerial, record.default_certificate_serial,
         &TlsSettingsModel::defaultCertificateSerialChanged);
    load(this, useNontransparentProxy, record.use_nontransparent_proxy,
         &TlsSettingsModel::useNontransparentProxyChanged);
    load(this, port, record.port, &TlsSettingsModel::portChanged);
    load(this, selfTest, record.self_test, &TlsSettingsModel::selfTestChanged);
    load(this, tunneledApplications, record.tunneled_applications, &TlsSettingsModel::tunneledApplicationsChanged);
    load(this, notifyLaunch, record.notify_launch, &TlsSettingsModel::notifyLaunchChanged);
    load(this, validateCertificate, record.validate_certificate, &TlsSettingsModel::validateCertificateChanged);
    load(this, autoUpdate, record.auto_update, &TlsSettingsModel::autoUpdateChanged);
    load(this, checkUpdatePeriod, record.check_update_period, &TlsSettingsModel::checkUpdatePeriodChanged);
    load(this, timeoutConnection, record.timeout_connection, &TlsSettingsModel::timeoutConnectionChanged);
    load(this, protocolVersion, record.protocol_version, &TlsSettingsModel::protocolVersionChanged);
    // The field is called cipherParams because setCipherParams is already the setter's name, and a
    // class cannot have a data member and a method of the same name.
    load(this, cipherParams, record.set_cipher_params, &TlsSettingsModel::setCipherParamsChanged);
    load(this, disableMagma, record.disable_magma, &TlsSettingsModel::disableMagmaChanged);
    load(this, disableGrasshopper, record.disable_grasshopper, &TlsSettingsModel::disableGrasshopperChanged);
    load(this, simpleMode, record.simple_mode, &TlsSettingsModel::simpleModeChanged);
}

bool TlsSettingsModel::saving() const
{
    return command->busy();
}

void TlsSettingsModel::save()
{
    // Every setting goes into the bag, whether or not the user changed it. A new property must
    // therefore be added both here and in refresh(), or it will be shown without being saved, or
    // saved without being reread.
    Bag bag;
    addText(bag, kSubject, utf8(defaultCertificateSubject));
    addText(bag, kBrowser, utf8(defaultBrowser));
    addText(bag, kSerial, utf8(defaultCertificateSerial));
    addNumber(bag, kNontransparentProxy, useNontransparentProxy);
    // The cast keeps the value for anything up to 2147483647; the default port 15197 passes
    // unchanged.
    addNumber(bag, kPort, static_cast<int>(port));
    addNumber(bag, kSelfTest, selfTest);
    addNumber(bag, kTunneledApplications, tunneledApplications);
    addNumber(bag, kNotifyLaunch, notifyLaunch);
    addNumber(bag, kValidateCertificate, validateCertificate);
    addNumber(bag, kAutoUpdate, autoUpdate);
    addNumber(bag, kCheckUpdatePeriod, static_cast<int>(checkUpdatePeriod));
    addNumber(bag, kTimeoutConnection, static_cast<int>(timeoutConnection));
    addNumber(bag, kProtocolVersion, protocolVersion);
    addNumber(bag, kSetCipherParams, cipherParams);
    addNumber(bag, kDisableMagma, disableMagma);
    addNumber(bag, kDisableGrasshopper, disableGrasshopper);
    addNumber(bag, kSimpleMode, simpleMode);
    // The bag is moved away and must not be used after this call. The callback runs when the
    // command ends and reads no properties, so edits made in the meantime do not alter what was
    // sent.
    const bool started = command->start(engine, kCmdSetTlsSettings, std::move(bag), [this](int result) {
        // Refused, the values stay as the user typed them, for another try;
        // the screen says why, and its "Cancel" rereads the stored ones.
        if (result != 0)
            vrt::log::error("Cannot save tls client settings: %s") % vrt::messages::error_string(result);
        emit saveFinished(result == 0, ModelCommand::resultText(result));
    });
    // This answer is emitted before save() returns, so a listener has to be connected before the
    // call. The running save still reports its own result later.
    if (!started)
        emit saveFinished(false, tr("A save is already in progress"));
}
