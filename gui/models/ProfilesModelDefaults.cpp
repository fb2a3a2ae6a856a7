// The default profile and the saved passwords of profiles.
#include "models/ProfilesModel.h"

#include "Executor.h"

#include "messages/error_codes.h"

namespace {

// Changes the default profile and deletes saved passwords through engine commands, and follows a
// change in the model only once its command has succeeded. Setting and unsetting share one
// command, the latter with an empty account name. Both drop the cached answer on whether a default
// password is saved before looking at the result, so the next row that needs it reads it again.
constexpr int kSetDefault = 12;
constexpr int kDeletePassword = 30;
constexpr int kDeleteAllPasswords = 31;

} // namespace

// The name is what is stored and the row is looked up at each call, so the index stays right after
// rows move. No default, or one that is not among the loaded rows, gives -1.
int ProfilesModel::getDefaultProfileIndex() const
{
    const std::string wanted = defaultProfile.toStdString();
    for (int row = 0; row < profileCount(); ++row)
        if (profiles.at(row).name == wanted)
            return row;
    return -1;
}

// Changes the model's name only and sends no command. The equality test keeps a two-way QML
// binding from signalling in a loop.
void ProfilesModel::setDefaultProfileName(const QString &name)
{
    if (name == defaultProfile)
        return;
    defaultProfile = name;
    emit defaultProfileChanged();
}

void ProfilesModel::setProfileAsDefault(const QString &profileName, const QString &password, const QString &pin)
{
    if (profileName == defaultProfile)
        return;
    using namespace UserInterface;
    SecretBag bag;
    bag.strings.emplace_back(PT_ACCOUNT_NAME, profileName.toStdString());
    // One typed password goes out under both the login and the key password id, while the PIN has
    // its own.
    bag.strings.emplace_back(PT_PASSWORD, password.toStdString());
    bag.strings.emplace_back(PT_KEY_PASSWORD, password.toStdString());
    bag.strings.emplace_back(PT_PIN, pin.toStdString());
    const int result = sendCommand(kSetDefault, bag);
    // The command may have written or removed the saved default password.
    defaultPasswordRead.reset();
    // A refused command leaves the old default in place, so what QML shows still matches the last
    // accepted choice.
    if (result < 0) {
        messageOf(tr("Default profile"), vrt::messages::error_string(result));
        return;
    }
    defaultProfile = profileName;
    emit defaultProfileChanged();
    emit defaultProfileIndexChanged();
}

void ProfilesModel::unsetProfileAsDefault()
{
    if (defaultProfile.isEmpty())
        return;
    using namespace UserInterface;
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_ACCOUNT_NAME, std::string());
    bag.strings.emplace_back(PT_PASSWORD, std::string());
    bag.strings.emplace_back(PT_PIN, std::string());
    const int result = sendCommand(kSetDefault, bag);
    // The command may have written or removed the saved default password.
    defaultPasswordRead.reset();
    if (result < 0) {
        messageOf(tr("Default profile"), vrt::messages::error_string(result));
        return;
    }
    defaultProfile = QString();
    // Until refreshedOnce is set, the name is cleared without a signal.
    if (refreshedOnce) {
        emit defaultProfileChanged();
        emit defaultProfileIndexChanged();
    }
}

void ProfilesModel::removePasswords(int index, int count)
{
    using namespace UserInterface;
    // The index one past the last row stands for all profiles: with three loaded, 3 deletes every
    // saved password in one command and count is ignored.
    if (index == profileCount()) {
        HUI::ParameterBag bag;
        const int result = sendCommand(kDeleteAllPasswords, bag);
        if (result != 0)
            messageOf(tr("Failed to delete passwords"), vrt::messages::titled_error_string(result));
        else
            emit showMessage(tr("Success"), tr("Deleting passwords has been successfully done"));
        return;
    }
    // The range must fit whole or nothing is sent. With three profiles, index 1 and count 2 cover
    // rows 1 and 2, while count 3 is turned away.
    if (index < 0 || index + count > profileCount())
        return;
    if (count <= 0) {
        refresh();
        return;
    }
    // Every row of the range loses its saved password; a failure is shown
    // for its profile and the rest are still done.
    bool failed = false;
    for (int row = index; row < index + count; ++row) {
        HUI::ParameterBag bag;
        bag.strings.emplace_back(PT_ACCOUNT_NAME, profiles.at(row).name);
        bag.strings.emplace_back(PT_USER_NAME, Executor::instance()->username);
        const int result = sendCommand(kDeletePassword, bag);
        // Any nonzero result is a failure here, whereas the set-default command fails only on a
        // negative one.
        if (result != 0) {
            failed = true;
            messageOf(tr("Failed to delete password"), vrt::messages::titled_error_string(result));
        }
    }
    if (!failed)
        emit showMessage(tr("Success"), tr("Deleting password has been successfully done"));
}
