// Commands the GUI engine runs on behalf of a service's question or of the
// window: a key container's new password or entropy when a service reports
// the old one expired, and the profile and initial entropy imports.
#include "Executor.h"
#include "SecretText.h"

#include "PinCodeBridge.h"

#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <hlcrypt/hlc_instance.h>

#include <QUrl>

namespace {

using vrtgui::wipeBag;
using vrtgui::wipeText;

constexpr int kCmdImportProfile = 17;
constexpr int kCmdUpdateKeyPassword = 21;
constexpr int kCmdUpdateKeyEntropy = 39;
constexpr int kCmdImportInitialEntropy = 40;
// This code and kInvalidValue are not results of a command. They are passed to titled_error_string
// to word a refusal made here before anything was run.
constexpr int kCancelled = -3000;
constexpr int kInvalidValue = -1501;
constexpr int kLevelWarning = 4;
constexpr int kLevelInformation = 6;

// Returns the secret as plain text, or an empty string for a null pointer, so callers need only
// one test for "nothing to send". The returned copy belongs to the caller, who has to wipe it.
std::string plainText(const std::shared_ptr<VrtPasswd> &secret)
{
    if (!secret)
        return {};
    VrtSecContainer plain;
    secret->getPasswdContainer(plain);
    std::string text(reinterpret_cast<const char *>(plain.data()), plain.size());
    // The intermediate container is overwritten as soon as the text is copied. An empty container
    // is passed over because its data pointer may be null.
    if (!plain.empty())
        hlc_memreset_s(plain.data(), static_cast<int64_t>(plain.size()));
    return text;
}

std::string pathOf(const std::string &url)
{
    return QUrl(QString::fromStdString(url)).path(QUrl::FullyDecoded).toStdString();
}

} // namespace

// Each pointer is swapped atomically because keyUpdateBag reads it with atomic_load. The two swaps
// are separate, so a reader in between can see the new password with the former PIN.
void Executor::setTlsKeySecrets(std::shared_ptr<VrtPasswd> keyPassword, std::shared_ptr<VrtPasswd> storagePinCode)
{
    std::atomic_store(&tlsKeyPassword, std::move(keyPassword));
    std::atomic_store(&tlsStoragePin, std::move(storagePinCode));
}

// Builds the parameters shared by both key updates. A certIndex of -1 picks the VPN connect's
// secrets and sends no index; any other value, 0 included, picks the TLS secrets and goes along as
// PT_CERT_INDEX. The bag holds plain secrets, so the caller wipes it once the command has run.
UserInterface::HUI::ParameterBag Executor::keyUpdateBag(const QString &name, int certIndex)
{
    ParameterBag bag;
    bag.numbers.push_back({UserInterface::PT_GUI_PIN_CALLBACK, 1});
    std::string keyPassword = plainText(std::atomic_load(certIndex == -1 ? &connectPassword : &tlsKeyPassword));
    std::string storagePinCode = plainText(std::atomic_load(certIndex == -1 ? &connectPin : &tlsStoragePin));
    // An empty or absent secret is left out altogether instead of being sent as an empty string;
    // the same goes for the PIN.
    if (!keyPassword.empty())
        bag.strings.emplace_back(UserInterface::PT_KEY_PASSWORD, keyPassword);
    if (!storagePinCode.empty())
        bag.strings.emplace_back(UserInterface::PT_PIN, storagePinCode);
    if (certIndex != -1)
        bag.numbers.push_back({UserInterface::PT_CERT_INDEX, certIndex});
    bag.strings.emplace_back(UserInterface::PT_ACCOUNT_NAME, name.toStdString());
    // The bag has its own copies by now, so wiping the locals does not touch what the command
    // receives.
    wipeText(keyPassword);
    wipeText(storagePinCode);
    return bag;
}

// Turns a command result into the answer the callers store: 1 for success, 0 for failure. The user
// sees a message either way, with the error's text appended on failure.
int Executor::finishKeyUpdate(int result, const std::string &done, const std::string &failed)
{
    // The command may have given the storage library a PIN source of its own.
    installPinCodeGUIDev(reinterpret_cast<unsigned long>(this));
    if (result == 0) {
        displayMessage(done, kLevelInformation);
        return 1;
    }
    displayMessage(failed + ": " + vrt::messages::titled_error_string(result), kLevelWarning);
    return 0;
}

// Asks for the new password, runs the update and leaves 0 or 1 in passwordAnswer. The early exits
// set it to 0 themselves, since finishKeyUpdate is reached only when the command was run.
void Executor::updateKeyPasswdOnRequest(const QString &name, int certIndex)
{
    // Stays empty when the profile cannot be read; the user is still asked, only without a
    // container name.
    std::string container;
    try {
        container = getKeyContNameForProfile(name.toStdString());
    } catch (const std::exception &e) {
        // No readable configuration: no profile of that name.
        vrt::log::warning("Cannot read the profile \"%s\": %s") % name.toStdString() % e.what();
    }
    std::string fresh = askNewKeyPassword(container, vrt::messages::key_password_needs_update());
    // An empty entry counts as cancelling, so an empty new password can never be set from here.
    if (fresh.empty()) {
        displayMessage(std::string(vrt::messages::key_password_update_failed()) + ": " +
                           vrt::messages::titled_error_string(kCancelled),
                       kLevelWarning);
        passwordAnswer = 0;
        return;
    }
    auto pending = std::make_shared<VrtPasswd>();
    if (!pending->assign(reinterpret_cast<const uint8_t *>(fresh.data()), fresh.size())) {
        // Longer than a key password can be: no half of it is set anywhere.
        wipeText(fresh);
        displayMessage(std::string(vrt::messages::key_password_update_failed()) + ": " +
                           vrt::messages::titled_error_string(kInvalidValue),
                       kLevelWarning);
        passwordAnswer = 0;
        return;
    }
    // Published only after assign succeeded. onTlsKeyPasswordUpdate reads this pointer for its
    // reply to the TLS service and then puts an empty secret in its place.
    std::atomic_store(&pendingPassword, pending);
    ParameterBag bag = keyUpdateBag(name, certIndex);
    bag.strings.emplace_back(UserInterface::PT_NEW_KEY_PASSWORD, fresh);
    wipeText(fresh);
    if (savePassword)
        bag.numbers.push_back({UserInterface::PT_SAVE_PASSWORD, 1});
    const int result = runCommand(kCmdUpdateKeyPassword, bag);
    // The bag may hold the old password, the PIN and the new password in plain form, so it is
    // wiped before finishKeyUpdate shows any message.
    wipeBag(bag);
    passwordAnswer = finishKeyUpdate(result, vrt::messages::key_password_updated(),
                                     vrt::messages::key_password_update_failed());
}

// Needs no input from the user: the current secrets from keyUpdateBag are enough. entropyAnswer
// ends as 1 or 0, as passwordAnswer does for a password update.
void Executor::updateKeyEntropyOnRequest(const QString &name, int certIndex)
{
    ParameterBag bag = keyUpdateBag(name, certIndex);
    const int result = runCommand(kCmdUpdateKeyEntropy, bag);
    wipeBag(bag);
    entropyAnswer = finishKeyUpdate(result, vrt::messages::key_entropy_updated(),
                                    vrt::messages::key_entropy_update_failed());
}

int Executor::importProfile(const std::string &url, unsigned protocolVersion)
{
    ParameterBag bag;
    bag.strings.emplace_back(UserInterface::PT_PROFILE_PATH, pathOf(url));
    // Zero means the caller has no version to name, and the parameter is then omitted.
    if (protocolVersion != 0)
        bag.numbers.push_back({UserInterface::PT_RAS_VERSION, static_cast<int>(protocolVersion)});
    const int result = runCommand(kCmdImportProfile, bag);
    wipeBag(bag);
    // The profile list is refreshed only after a successful import; the command's result goes back
    // to the caller unchanged in both cases.
    if (result == 0)
        emit updateProfilesList();
    return result;
}

int Executor::importInitialEntropy(const std::string &url)
{
    ParameterBag bag;
    // The entropy file's path travels under the same parameter as a profile's path; the command
    // number tells the two imports apart.
    bag.strings.emplace_back(UserInterface::PT_PROFILE_PATH, pathOf(url));
    const int result = runCommand(kCmdImportInitialEntropy, bag);
    if (result == 0)
        emit initialEntropyImported();
    return result;
}

void Executor::checkAgainstCrlModeSet(bool)
{
    emit checkAgainstCrlModeChanged();
}
