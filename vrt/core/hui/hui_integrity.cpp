// Integrity check and recomputation, the entropy module's switch, the
// hardware module's default passwords, the top-secret key import (command
// 28) and the password trials of profile import.
#include "entropy/hardware_hooks.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "hui/profile_trial.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "settings/personals.h"
#include "hui/result_codes.h"

#include <crypto/system_random.h>
#include <ras_profile/profile.h>
#include <ras_profile/profile_keys.h>

#include <unistd.h>

#include <cstring>
#include <memory>

namespace UserInterface {

namespace {

// An attempt spends at most two waits, one in Put and one in WaitFor, so checkIntegrity asks for
// no more than 9 * 2 * 10 = 180 units of kIntegrityWait in all.
constexpr int kIntegrityAttempts = 9;
constexpr long kIntegrityWait = 10;
constexpr long kComputeWait = 300;
constexpr int kComputeFailed = 1035;
// The one result that earns another attempt. It is also what checkIntegrity returns when
// waitsStopped is already set and the loop body does not run.
constexpr int kTimeout = -1022;

std::string resultText(int result)
{
    return vrt::messages::error_string(result);
}

// Storages of one import, closed on every way out.
struct OpenStorage {
    KeyStorage *storage = nullptr;
    ~OpenStorage() { KeyStorage::Close(storage); }
};

} // namespace

int HUI::checkIntegrity()
{
    return checkIntegrity(*commandClient);
}

// A request that was sent is not yet a result: 0 comes back only if Put succeeds, the finish reply
// arrives and the number in its payload is 0. Errors from sending or waiting are returned through
// the same value.
int HUI::checkIntegrity(CmdIssuer &channel)
{
    int result = kTimeout;
    for (int attempt = 0; attempt < kIntegrityAttempts && !waitsStopped; ++attempt) {
        channel.Clear();
        result = channel.Put(Message(COMMAND_CHECK_INTEGRITY_TYPE), kIntegrityWait);
        vrt::log::notice("Requested integrity check (%s)...") % resultText(result);
        if (result == 0) {
            Message finished;
            result = channel.WaitFor({REPLY_FINISH_CHECK_CHECKSUMS}, finished, kIntegrityWait);
            if (result == 0) {
                // The service always sends a number; anything else is a
                // damaged answer, not a passed check.
                auto status = payloadDecimal(finished);
                result = status ? *status : -14;
            }
        }
        // Any answer other than a timeout is final, a failed check included. The number sent by
        // the service passes through this test too, so a payload of -1022 would be asked for
        // again.
        if (result != kTimeout)
            break;
    }
    vrt::log::notice("Integrity check has been done (%s)") % resultText(result);
    return result;
}

// As root the sums are computed in this process over options.integrityPaths. Otherwise the work is
// requested through commandClient and the result is that of Put alone, with no wait for a finish
// message. The root branch reports failure as 1035, a positive number, so compare the result with
// 0 instead of testing for a negative one.
int HUI::computeIntegrity(bool)
{
    if (Personals::IsRoot())
        return vrt::integrity::compute(options.integrityPaths) ? 0 : kComputeFailed;
    return commandClient->Put(Message(COMMAND_COMPUTE_CHECKSUMS_TYPE), kComputeWait);
}

bool HUI::canComputeIntegrity() const
{
    return Personals::IsRoot();
}

// The code is accepted with either sign, because callers may hold it as a plain error number or as
// a negated result.
bool HUI::isFixableIntegrityError(int code) const
{
    return code == vrt::integrity::kSystemFilesFailed || code == -vrt::integrity::kSystemFilesFailed;
}

bool HUI::isEntropyEnabled()
{
    // The marker file switches the module off: it is enabled while the file cannot be found. Any
    // failure of access counts as enabled, also one caused by a directory that cannot be searched.
    return access(options.entropyMarkerPath.c_str(), F_OK) != 0;
}

bool HUI::isEntropyEnabledVerbosely()
{
    if (isEntropyEnabled())
        return true;
    displayMessage(vrt::messages::error_string(1608), 3);
    return false;
}

// Without root this returns -13 before the hardware module is touched.
int HUI::clearTarnvikDefPasswords()
{
    if (!Personals::IsRoot())
        return -13;
    return tarnvik::clear_passwords();
}

int HUI::profileDecryptionCodeToStatus(int error)
{
    // The numbers come from the decrypt calls in ProfilePasswordTrial. Code 3 gives -1086, which
    // importKeyHandler also returns when the password does not open the key; a code without a
    // case, such as 2, gives -1300.
    switch (error) {
    case 0:
        return 0;
    case 1:
        return -1304;
    case 3:
        return -1086;
    case 5:
        return -1307;
    default:
        return -1300;
    }
}

// Whatever throws on the way (the front end's entropy window, the storages)
// ends this command alone, with -4, once the body has wiped its secrets.
int HUI::importKeyHandler(ParameterBag &bag)
try {
    std::string sourceName, keyName, sourcePin, destinationName, destinationPin;
    VrtPasswd password;
    for (const auto &p : bag.strings) {
        switch (p.id) {
        case PT_KEY_DEVICE:
            sourceName = p.value;
            break;
        case PT_KEY_CONTAINER:
            keyName = p.value;
            break;
        case PT_KEY_PASSWORD:
            password.assign(reinterpret_cast<const uint8_t *>(p.value.data()), p.value.size());
            break;
        case PT_PIN:
            sourcePin = p.value;
            break;
        case PT_KEY_STORAGE_PATH:
            destinationName = p.value;
            break;
        case PT_DESTINATION_PIN:
            destinationPin = p.value;
            break;
        default:
            break;
        }
    }
    // These values hold when the bag lacks the parameter. If an id occurs twice, the later value
    // wins, as in the loop over the strings.
    int sourceType = 0, destinationType = 1, format = 4;
    for (const auto &p : bag.numbers) {
        if (p.id == PT_KEY_STORAGE_TYPE)
            sourceType = p.value;
        else if (p.id == PT_DESTINATION_STORAGE_TYPE)
            destinationType = p.value;
        else if (p.id == PT_RAS_VERSION)
            format = p.value;
    }
    if (format < 3 || format > 5)
        return -1306;

    PContext context(this);
    OpenStorage source;
    source.storage = KeyStorage::Open(context, sourceName, sourcePin, sourceType);
    if (!source.storage)
        return vrt::keystorage::kStorageNotOpened;
    SecContainer keyFile;
    // The read gives the number of bytes read: only a negative one fails.
    if (source.storage->GetImportedKey(keyFile, keyName) < 0)
        return vrt::keystorage::kKeyNotLoaded;

    // Readiness is asked for only when the destination is an iButton, and before Open, so that an
    // absent one ends the import with the same code as a storage that fails to open.
    if (destinationType == IBUTTON && !isIButtonReady())
        return vrt::keystorage::kStorageNotOpened;
    OpenStorage destination;
    destination.storage = KeyStorage::Open(context, destinationName, destinationPin, destinationType);
    if (!destination.storage)
        return vrt::keystorage::kStorageNotOpened;

    std::vector<unsigned char> bytes(keyFile.begin(), keyFile.end());
    // Wiped when the vector goes, whatever way this returns.
    struct Wipe {
        // This is a reference, so the guard must be declared after the vector: locals are
        // destroyed in reverse order, and the bytes are overwritten while the vector still owns
        // them.
        std::vector<unsigned char> &bytes;
        ~Wipe()
        {
            if (!bytes.empty())
                crypto::systemRandom(bytes.data(), bytes.size());
        }
    } wipeBytes{bytes};

    v4proto::profile::topsecretkey_struct parsed;
    if (!v4proto::profile::validateTopSecretKeyImpl(bytes, &parsed))
        return -1900;

    VrtSecContainer plainPassword;
    password.getPasswdContainer(plainPassword);
    V4SecContainer v4Password;
    v4Password.assign(plainPassword.data(), plainPassword.size());
    plainPassword.wipeBytes();
    {
        // A trial decryption, so that a wrong password is reported before the user is asked for
        // entropy. The private key lives only in this block, and parsed is overwritten before the
        // outcome is tested, so neither branch leaves it behind.
        V4MaskedSecContainer privateKey;
        const int opened = v4proto::profile::decryptPrivateKey(&parsed.pu, v4Password, privateKey);
        crypto::systemRandom(reinterpret_cast<uint8_t *>(&parsed), sizeof parsed);
        if (opened != 0)
            return -1086;
    }

    auto [gathered, entropy] = tryGenerateEntropy(4);
    // Set up before gathered is tested, so text that came with an error code is overwritten too.
    struct WipeText {
        std::string &text;
        ~WipeText()
        {
            if (!text.empty())
                crypto::systemRandom(reinterpret_cast<uint8_t *>(text.data()), text.size());
        }
    } wipeEntropy{entropy};
    if (gathered != 0)
        return gathered;
    if (entropy.size() != 40) {
        vrt::log::error("Invalid entropy gain result");
        return -14;
    }
    V4MaskedSecContainer seed(reinterpret_cast<const uint8_t *>(entropy.data()), entropy.size());

    v4proto::profile::ProfileAdaptParams<char> converted;
    // Format 3 takes the PBKDF2 conversion; 4 and 5 share the Pkcs15 one. The range check above
    // keeps other values from reaching this choice.
    const int conversion = format == 3 ? v4proto::profile::convertTopSecretKeyPBKDF2(bytes, v4Password, seed, converted)
                                       : v4proto::profile::convertTopSecretKeyPkcs15(bytes, v4Password, seed, converted);
    if (conversion == 2 || conversion == 3)
        return -1086;
    if (conversion == 4)
        return -1040;
    if (conversion != 0)
        return -1900;

    SecContainer record;
    record.append(reinterpret_cast<const unsigned char *>(converted.keyContainer.data()),
                  converted.keyContainer.size());
    // The name follows the container bytes directly, with no separator or length: a container of
    // 1000 bytes and the name "work" make a record of 1004 bytes.
    record.append(reinterpret_cast<const unsigned char *>(keyName.data()), keyName.size());
    crypto::systemRandom(reinterpret_cast<uint8_t *>(converted.keyContainer.data()), converted.keyContainer.size());
    if (destination.storage->Add(record) < 0)
        return vrt::keystorage::kKeyNotSaved;
    return 0;
} catch (const std::exception &e) {
    vrt::log::error("Key import failed: %s") % e.what();
    return kCommandFailed;
} catch (...) {
    vrt::log::error("Key import failed");
    return kCommandFailed;
}

// ---- password trials ----

template <typename T>
ProfilePasswordTrial<T>::ProfilePasswordTrial(std::vector<unsigned char> profileBytes)
    : profile(std::move(profileBytes))
{
}

template <typename T>
ProfilePasswordTrial<T>::~ProfilePasswordTrial()
{
    if (!profile.empty())
        crypto::systemRandom(profile.data(), profile.size());
}

// The candidate is used up: its text is overwritten with random bytes of the same length, so the
// caller cannot use it afterwards. The previous password is overwritten before assign replaces it,
// and the new one stays in the object until the next trial.
template <typename T>
int ProfilePasswordTrial<T>::operator()(std::string &candidate)
{
    if (!password.bytes.empty())
        crypto::systemRandom(password.bytes.data(), password.bytes.size());
    password.assign(reinterpret_cast<const uint8_t *>(candidate.data()), candidate.size());
    if (!candidate.empty())
        crypto::systemRandom(reinterpret_cast<uint8_t *>(candidate.data()), candidate.size());
    int outcome;
    if constexpr (std::is_same_v<T, unsigned char>)
        outcome = v4proto::profile::decryptRasProfileV3NoKey(profile, password, params);
    else
        outcome = v4proto::profile::decryptRasProfileV4NoKey(profile, password, params);
    return HUI::profileDecryptionCodeToStatus(outcome);
}

// The member bodies are in this source file, so other files can link only against the two
// instantiations made here; another T needs its own line.
template class ProfilePasswordTrial<unsigned char>;
template class ProfilePasswordTrial<char>;

} // namespace UserInterface
