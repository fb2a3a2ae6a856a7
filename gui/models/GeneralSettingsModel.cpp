/*
 * Copies seven certificate and CRL options from the settings record into fields and sends them
 * back as one engine command. The constructor fills the fields through refresh(); setters change
 * memory only, until save() packs the current values into a bag. The command's completion then
 * reloads after a refusal, passes the CRL mode to the engine and emits saveFinished.
 */
#include "models/GeneralSettingsModel.h"

#include "Executor.h"
#include "models/ModelCommand.h"
#include "models/SettingsModelFields.h"

#include "settings/general_settings.h"
#include "settings/personals.h"

using namespace settingsmodels;

namespace {

constexpr int kCmdSetGeneralSettings = 27;

} // namespace

GeneralSettingsModel::GeneralSettingsModel(QObject *parent) : GeneralSettingsModel(Executor::instance(), parent) {}

GeneralSettingsModel::GeneralSettingsModel(Executor *commandEngine, QObject *parent)
    : QObject(parent), readOnly(!Personals::IsRoot()), engine(commandEngine), command(new ModelCommand(this))
{
    // The saving property reads command->busy(), so its notify signal has to follow the command's
    // own.
    connect(command, &ModelCommand::busyChanged, this, &GeneralSettingsModel::savingChanged);
    refresh();
}

void GeneralSettingsModel::setCertCheckAgainstCrl(bool value)
{
    load(this, checkAgainstCrl, value, &GeneralSettingsModel::certCheckAgainstCrlChanged);
}

void GeneralSettingsModel::refresh()
{
    GeneralSettings settings;
    // After a failed load the record is a fresh default one, so whatever the attempt left in
    // settings.data does not reach the fields.
    const GeneralSettingsData record = settings.loadConfig() ? settings.data : GeneralSettingsData();
    load(this, keysWarningDays, record.keys_warning_expiration_days,
         &GeneralSettingsModel::keysWarningExpirationDaysChanged);
    load(this, certWarningDays, record.cert_warning_expiration_days,
         &GeneralSettingsModel::certWarningExpirationDaysChanged);
    load(this, askForAdding, record.cert_ask_for_adding, &GeneralSettingsModel::certAskForAddingChanged);
    load(this, checkAgainstCrl, record.cert_check_against_crl, &GeneralSettingsModel::certCheckAgainstCrlChanged);
    load(this, crlAllowedDays, record.crl_allowed_expiration_days,
         &GeneralSettingsModel::crlAllowedExpirationDaysChanged);
    load(this, autoUpdate, record.crl_auto_update, &GeneralSettingsModel::setCrlAutoUpdateChanged);
    load(this, updatePeriod, record.crl_update_period, &GeneralSettingsModel::setCrlUpdatePeriodChanged);
}

bool GeneralSettingsModel::saving() const
{
    return command->busy();
}

void GeneralSettingsModel::onSave()
{
    save();
}

void GeneralSettingsModel::save()
{
    // The three flags go through addNumber just like the four day and hour counts.
    Bag bag;
    addNumber(bag, UserInterface::PT_KEY_EXPIRY_DAYS, keysWarningDays);
    addNumber(bag, UserInterface::PT_CERT_EXPIRY_DAYS, certWarningDays);
    addNumber(bag, UserInterface::PT_ASK_ADD_CERTS, askForAdding);
    addNumber(bag, UserInterface::PT_CHECK_CRLS, checkAgainstCrl);
    addNumber(bag, UserInterface::PT_CRL_EXPIRY_DAYS, crlAllowedDays);
    addNumber(bag, UserInterface::PT_CRL_AUTO_UPDATE, autoUpdate);
    addNumber(bag, UserInterface::PT_CRL_UPDATE_PERIOD, updatePeriod);
    const bool started = command->start(engine, kCmdSetGeneralSettings, std::move(bag), [this](int result) {
        // The reload comes before the engine is told the mode. For example, if the user switched
        // the check off, the file still says on and the result is non-zero, refresh() puts true
        // back and the engine gets true, not the refused false.
        if (result != 0)
            refresh();
        // A QPointer turns null once the Executor is destroyed, hence the test.
        if (engine)
            engine->checkAgainstCrlModeSet(checkAgainstCrl);
        emit saveFinished(result == 0, ModelCommand::resultText(result));
    });
    // Emitted here too, so a screen waiting for saveFinished gets its answer when the command did
    // not start.
    if (!started)
        emit saveFinished(false, tr("A save is already in progress"));
}
