// What the window checks when it starts (certificate and key expiry, the
// entropy seed) and the key look-ups of the connect commands (the iButton
// storage, the protocol generation of a stored key).
#include "QmlExecutor.h"

#include "Executor.h"

#include "certs/cert_processor.h"
#include "settings/general_settings.h"

#include <QCoreApplication>
#include <QDateTime>

#include <thread>

namespace {

// Upper bound on the polls in askiButton(). With the pause after each one, it also sets the
// shortest time before that method gives up.
constexpr int kIButtonPolls = 10000;
constexpr int kKeyPeriodOver = -1055;
constexpr int kTrayWarning = 2;
constexpr int kTrayCritical = 3;

} // namespace

int QmlExecutor::getProfileKeyStorageType(const std::string &profile_name) const
{
    return engine ? engine->profileKeyStorageType(profile_name) : 0;
}

// Returns 0 once checkiButton() succeeds and -1 when the polls run out. The first check comes
// before the request is shown, so a key already in place causes no prompt.
int QmlExecutor::askiButton() const
{
    if (checkiButton() == 0)
        return 0;
    // The method is const but the signal is not, so it has to be emitted through a non-const
    // pointer.
    auto *self = const_cast<QmlExecutor *>(this);
    emit self->showIButtonRequest(tr("Touch identificator and hold it until a connection is established"));
    for (int i = 0; i < kIButtonPolls; ++i) {
        if (checkiButton() == 0)
            return 0;
        // Keeps the window alive during the wait, since this loop blocks its caller. Other
        // handlers can therefore run inside this call, and state may have changed by the time it
        // returns.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(iButtonPause);
    }
    return -1;
}

int QmlExecutor::guessProtocolVersionForKey(QByteArray storagePath, int storageType, QString pin, int keyIndex)
{
    if (!engine)
        return -1;
    QByteArray pinText = pin.toUtf8();
    const int version = engine->keyProtocolVersion(storagePath.toStdString(), storageType, pinText.toStdString(),
                                                   keyIndex);
    pinText.fill('\0');
    return version;
}

// Sends tray messages about the user's certificates. The certificate's term and its private key's
// term are checked independently, so one certificate can cause two messages. Without an engine or
// certificates it does nothing.
void QmlExecutor::checkCertKeysOnStart()
{
    if (!engine)
        return;
    UserInterface::CertProcessor processor;
    processor.ctx = PContext(engine);
    processor.certType = CertStorage::CT_USER;
    UserInterface::CertProcessor::InfoList certificates;
    processor.fillInfoList(certificates);
    if (certificates.empty())
        return;
    GeneralSettings settings;
    settings.loadConfig();
    const qint64 certDays = settings.data.cert_warning_expiration_days;
    const qint64 keyDays = settings.data.keys_warning_expiration_days;

    const QDateTime now = QDateTime::currentDateTime();
    const QString expired = tr("Certificate \"%1\" has been expired.");
    const QString expiring = tr("Certificate \"%1\" expires in %2 day(s).");
    const QString keyExpiring = tr("During the next \"%1\" day(s) private key for certificate \"%2\" will expire. "
                                   "Connection to RAS will be unavailable.");
    const QString keyExpired = tr("Private key for certificate \"%1\" has been expired. Connection to RAS is "
                                  "unavailable. Contact your system administrator.");

    for (const auto &[slot, props] : certificates) {
        const QString name = QString::fromStdString(props.subject.commonName);
        // daysTo() counts midnights crossed, not spans of 24 hours: from 23:55 to 00:05 is one
        // day. With certDays at 30, a certificate with 31 days left is passed over and one with 30
        // is reported.
        const qint64 days = now.daysTo(QDateTime::fromSecsSinceEpoch(props.notAfter));
        if (days < 0)
            emit showTrayMessage(QString(), expired.arg(name), kTrayWarning);
        else if (days <= certDays)
            emit showTrayMessage(QString(), expiring.arg(name, QString::number(days)), kTrayWarning);

        long keyNotAfter = 0;
        const int keyState = processor.checkCertPrivateKey(slot, keyNotAfter);
        // keyNotAfter is used only when the state is 0. The expired message depends on the
        // returned code, not on the date, and any other state produces no message about the key.
        if (keyState == 0) {
            const qint64 keyLeft = now.daysTo(QDateTime::fromSecsSinceEpoch(keyNotAfter));
            if (keyLeft >= 0 && keyLeft <= keyDays)
                emit showTrayMessage(QString(), keyExpiring.arg(QString::number(keyLeft), name), kTrayWarning);
        } else if (keyState == kKeyPeriodOver) {
            emit showTrayMessage(QString(), keyExpired.arg(name), kTrayCritical);
        }
    }
}

bool QmlExecutor::isEntropyEnabled()
{
    return engine && engine->isEntropyEnabledVerbosely();
}

int QmlExecutor::checkEntropySeedValidity()
{
    return engine ? engine->checkEntropySeedValidity() : FailedToLoadEntropySeedFromFile;
}

int QmlExecutor::updateEntropySeed()
{
    // Translates the engine's codes into the window's own values. A missing engine is turned into
    // -1, which falls to the default and reports a failed update.
    switch (engine ? engine->updateEntropySeed() : -1) {
    case 0:
        return EntropySeedUpdated;
    case 4000:
        return EntropySeedImported;
    case -3000:
        return EntropySeedUpdateInterruped;
    default:
        return EntropySeedUpdateFailed;
    }
}

bool QmlExecutor::setSeedIntoConnectionRandom()
{
    return engine && engine->setSeedIntoConnectionRandom();
}
