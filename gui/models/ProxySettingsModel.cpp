#include "models/ProxySettingsModel.h"

#include "Executor.h"
#include "SecretText.h"
#include "models/ModelCommand.h"
#include "models/SettingsModelFields.h"

#include "log/log.h"
#include "messages/error_codes.h"
#include "settings/proxy_settings.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

using namespace settingsmodels;

namespace {

constexpr int kCmdSetProxy = 26;
constexpr int kCmdResetProxyPassword = 37;

// The settings file without the root-only password beside it: the GUI has
// no use for the stored password, so it never reads it, not even as root.
class ProxySettingsWithoutPassword : public ProxySettings {
public:
    ProxySettingsWithoutPassword() : ProxySettings("") {}

protected:
    void loadBeside() override {}
};

// The authentication type of the file's text.
ProxySettingsModel::ProxyAuthType authTypeOf(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("automatic"))
        return ProxySettingsModel::AUTOMATIC;
    if (lower == QLatin1String("basic"))
        return ProxySettingsModel::BASIC;
    if (lower == QLatin1String("ntlm"))
        return ProxySettingsModel::NTLM;
    if (lower == QLatin1String("negotiate"))
        return ProxySettingsModel::NEGOTIATE;
    // "No authentication", its Russian form "без …", an empty text and
    // anything unknown.
    return ProxySettingsModel::NO_AUTHENTICATION;
}

// The text a save sends for each type.
QString authTextOf(int type)
{
    switch (type) {
    case ProxySettingsModel::AUTOMATIC: return QStringLiteral("Automatic");
    case ProxySettingsModel::BASIC: return QStringLiteral("Basic");
    case ProxySettingsModel::NTLM: return QStringLiteral("Ntlm");
    case ProxySettingsModel::NEGOTIATE: return QStringLiteral("Negotiate");
    default: return QStringLiteral("No authentication");
    }
}

} // namespace

ProxySettingsModel::ProxySettingsModel(QObject *parent) : ProxySettingsModel(Executor::instance(), parent) {}

ProxySettingsModel::ProxySettingsModel(Executor *commandEngine, QObject *parent)
    : QObject(parent), engine(commandEngine), command(new ModelCommand(this)), watcher(new QFileSystemWatcher(this)),
      path(utf8(ProxySettings("").getPath()))
{
    connect(command, &ModelCommand::busyChanged, this, &ProxySettingsModel::savingChanged);
    // The folder too: a file that is missing now is watched once it appears.
    watcher->addPath(QFileInfo(path).absolutePath());
    rearm();
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &ProxySettingsModel::onFileChanged);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &ProxySettingsModel::onDirectoryChanged);
    refresh();
}

void ProxySettingsModel::setUseCurrentSessionCredentials(bool value)
{
    load(this, useCurrentSessionCredentials, value, &ProxySettingsModel::useCurrentSessionCredentialsChanged);
}

bool ProxySettingsModel::rearm()
{
    if (watcher->files().contains(path) || !QFileInfo::exists(path))
        return false;
    return watcher->addPath(path);
}

void ProxySettingsModel::onFileChanged(QString fileName)
{
    if (fileName != path)
        return;
    rearm();
    refresh();
}

void ProxySettingsModel::onDirectoryChanged(QString)
{
    // Other files of the folder change too: only the settings file's
    // return counts.
    if (rearm())
        refresh();
}

void ProxySettingsModel::refresh()
{
    ProxySettingsWithoutPassword settings;
    const ProxySettingsData record = settings.loadConfig() ? settings.data : ProxySettingsData();
    load(this, useExternalProxy, record.enabled, &ProxySettingsModel::useExternalProxyChanged);
    load(this, proxyAddress, record.address, &ProxySettingsModel::proxyAddressChanged);
    load(this, proxyPort, record.port, &ProxySettingsModel::proxyPortChanged);
    load(this, exceptions, record.exceptions, &ProxySettingsModel::exceptionsChanged);
    load(this, useCurrentSessionCredentials, record.use_current_session_credentials,
         &ProxySettingsModel::useCurrentSessionCredentialsChanged);
    load(this, proxyDomain, record.auth_domain, &ProxySettingsModel::proxyDomainChanged);
    load(this, proxyLogin, record.auth_login, &ProxySettingsModel::proxyLoginChanged);
    load(this, proxyAuthType, authTypeOf(utf8(record.auth_type)), &ProxySettingsModel::proxyAuthTypeChanged);
}

bool ProxySettingsModel::saving() const
{
    return command->busy();
}

void ProxySettingsModel::save()
{
    Bag bag;
    addNumber(bag, UserInterface::PT_PROXY_ENABLED, useExternalProxy);
    addNumber(bag, UserInterface::PT_PROXY_SESSION_CREDENTIALS, useCurrentSessionCredentials);
    addNumber(bag, UserInterface::PT_PROXY_PORT, static_cast<int>(proxyPort));
    addText(bag, UserInterface::PT_PROXY_EXCEPTIONS, utf8(exceptions));
    addText(bag, UserInterface::PT_PROXY_IP, utf8(proxyAddress));
    addText(bag, UserInterface::PT_PROXY_DOMAIN, utf8(proxyDomain));
    addText(bag, UserInterface::PT_PROXY_LOGIN, utf8(proxyLogin));
    // Without a typed password the service keeps the one it stores.
    if (!proxyPassword.isEmpty())
        addText(bag, UserInterface::PT_PROXY_PASSWORD, utf8(proxyPassword));
    addText(bag, UserInterface::PT_PROXY_AUTH, utf8(authTextOf(proxyAuthType)));
    // The bag (the typed password in it) is wiped by the command's thread.
    const bool started = command->start(engine, kCmdSetProxy, std::move(bag), [this](int result) {
        if (result != 0) {
            // The values stay as the user typed them (the password too) for
            // another try; the screen says why, and its "Cancel" rereads
            // the stored ones.
            vrt::log::error("Cannot save proxy settings: %s") % vrt::messages::error_string(result);
        } else {
            // Sent once, not kept: the next save keeps what the service stored.
            proxyPassword.fill(QChar(0));
            proxyPassword = QString();
        }
        emit saveFinished(result == 0, ModelCommand::resultText(result));
    });
    if (!started)
        emit saveFinished(false, tr("A save is already in progress"));
}

void ProxySettingsModel::resetProxyPassword()
{
    const bool started = command->start(engine, kCmdResetProxyPassword, Bag(), [this](int result) {
        if (result == 0) {
            proxyPassword.fill(QChar(0));
            proxyPassword = QString();
        }
        emit proxyPasswordReset(result == 0, ModelCommand::resultText(result));
    });
    if (!started)
        emit proxyPasswordReset(false, tr("A save is already in progress"));
}
