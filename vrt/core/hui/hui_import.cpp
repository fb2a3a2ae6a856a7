// Profile import (command 17): the file's format, its passwords (the
// profile password as typed and in the CP1251 code page of the profiles
// made on the other platform, the key password and the new one), the
// decryption and the hand-over to the format's import. Initial entropy
// import (command 40): the seed of an encrypted profile or of a PKCS#15 key
// container becomes the user's entropy seed.
#include "hui/hui.h"
#include "hui/hui_import_internal.h"
#include "hui/profile_trial.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "hui/result_codes.h"
#include "utils/unique_fd.h"

#include <crypto/crypto_helpers.h>
#include <crypto/pkey_container.h>
#include <crypto/system_random.h>
#include <crypto/x509cert.h>
#include <ras_profile/profile.h>

#include <boost/locale/encoding.hpp>
#include <bounded_read.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace UserInterface {

namespace {

using json = nlohmann::json;
const auto present = profileMemberPresent;

constexpr int kNoSuchFile = -2;
constexpr int kAccessDenied = -1;
// "File is too large".
constexpr int kFileTooLarge = -27;
// The file of an initial entropy import is not a key container that can be loaded.
constexpr int kNoKey = -1085;
// The command named a generation and the file is not of it.
constexpr int kInvalidConfig = -1304;
// The generation is neither 3 nor 4, or no known format fits the file; command 40 also uses it for
// an encrypted profile without a readable seed.
constexpr int kUnsupportedConfig = -1305;
constexpr int kNoAdditionalSeed = -1602;
constexpr int kBadEntropy = -14;
// Entropy gathered for an older profile must have exactly this many bytes; longer is refused as
// well as shorter.
constexpr size_t kSeedLength = 40;
// Counts the repeats, not the attempts: the loops run with 5, 4, 3, 2, 1 and 0 left, so a key
// password can be tried six times.
constexpr unsigned kKeyTries = 5;

// Older is the version 3 profile. Plain and Sealed are both version 4: the first gives its
// settings without a password, the second only under the profile password.
enum class Format { Older, Plain, Sealed };

// Random bytes go over the text before it is cleared. The empty string left behind also has a
// meaning: the password prompts below take it as a sign to ask again.
void wipeImported(std::string &text)
{
    if (!text.empty())
        crypto::systemRandom(reinterpret_cast<uint8_t *>(text.data()), text.size());
    text.clear();
}

// For one-byte element types only, since the number of elements is passed on as the number of
// bytes.
template <typename T>
void wipeImported(std::vector<T> &bytes)
{
    if (!bytes.empty())
        crypto::systemRandom(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size());
    bytes.clear();
}

// A secret text wiped when it goes.
struct Secret {
    // Held in a struct so that the many early returns of the import handlers wipe the text without
    // a call of their own.
    std::string text;
    ~Secret() { wipeImported(text); }
};

struct SecretBytes {
    std::vector<unsigned char> bytes;
    ~SecretBytes() { wipeImported(bytes); }
};

// The container's bytes replaced by the text's (random bytes first).
void put(V4SecContainer &container, const std::string &text)
{
    // Overwritten first, because assign may let go of the old storage without clearing it.
    if (!container.bytes.empty())
        crypto::systemRandom(container.bytes.data(), container.bytes.size());
    container.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The same letters in the CP1251 code page; characters it lacks are left
// out.
std::string cp1251Of(const std::string &utf8)
{
    // A failed conversion gives an empty string, which callers take as having no second spelling
    // to try. A password of plain ASCII letters converts to itself and is not tried twice.
    try {
        return boost::locale::conv::from_utf(utf8, "CP1251", boost::locale::conv::skip);
    } catch (const std::exception &) {
        return {};
    }
}

// The path, the password and the file's bytes: 0, -22, -2, -27 or -1.
int readCommandFile(const HUI::ParameterBag &bag, int passwordId, std::string &password,
                    std::vector<unsigned char> &bytes)
{
    // Shared by both commands, which differ in the id their password comes under. The last value
    // of an id wins, and a password that was not given leaves the caller's string as it was.
    std::string path;
    for (const auto &p : bag.strings) {
        if (p.id == PT_PROFILE_PATH)
            path = p.value;
        else if (p.id == passwordId)
            password = p.value;
    }
    if (path.empty())
        return kInvalidParameters;
    // Opened without waiting and checked on the descriptor itself: a FIFO,
    // a device or a link to one would block the command or feed it without
    // end, and a name swapped after a look at it must not get past.
    const vrt::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // errno is read at once, before another call can change it. A missing folder on the way
    // (ENOTDIR) counts as a missing file; other failures are reported as denied access.
    if (!file.ok())
        return errno == ENOENT || errno == ENOTDIR ? kNoSuchFile : kAccessDenied;
    // The vector is sized once to the file's size: no copy of the bytes is
    // left behind unwiped.
    switch (vrt::bounded::readBounded(file.get(), vrt::bounded::kProfile, bytes)) {
    case 0:
        return 0;
    case vrt::bounded::kTooLarge:
        return kFileTooLarge;
    default:
        return kAccessDenied;
    }
}

json parsedJson(const std::string &text)
{
    // Text that does not parse becomes a null value instead of an exception.
    try {
        return json::parse(text);
    } catch (const std::exception &) {
        return json();
    }
}

// The decrypted profile's JSON (null when it does not parse); its text is
// wiped.
template <typename T>
json takeProfileJson(v4proto::profile::ProfileAdaptParams<T> &params)
{
    // The text is moved out of reach in two steps: a copy for the parser, then a wipe of the
    // original. The copy is wiped by its destructor, after the returned JSON has been built.
    Secret text{params.profileText};
    wipeImported(params.profileText);
    return parsedJson(text.text);
}

} // namespace

// ---- command 17 ----

int HUI::importProfileHandler(ParameterBag &bag)
{
    // Reads the file, settles its format, opens it under the profile password to see its settings,
    // then decrypts it again with the key password and hands the result to the format's import. A
    // successful import answers 1344, not 0.
    Secret profilePassword, keyPassword;
    SecretBytes file;
    // Presence counts, not content: a profile password given as an empty string is tried as it is,
    // and the user is not asked.
    bool passwordGiven = std::any_of(bag.strings.begin(), bag.strings.end(),
                                     [](const StringParameter &p) { return p.id == PT_PROFILE_PASSWORD; });
    if (const int r = readCommandFile(bag, PT_PROFILE_PASSWORD, profilePassword.text, file.bytes))
        return r;
    for (const auto &p : bag.strings)
        if (p.id == PT_KEY_PASSWORD)
            keyPassword.text = p.value;

    Format format;
    // A named generation limits the check to its own formats, and a mismatch is an error. Without
    // one, the three formats are tried in turn until one fits.
    if (const DigitalParameter *generation = lastNumber(bag, PT_RAS_VERSION)) {
        if (generation->value == 3) {
            if (!v4proto::profile::validatePUConfig(file.bytes))
                return kInvalidConfig;
            format = Format::Older;
        } else if (generation->value == 4) {
            if (v4proto::profile::validateMKConfig(file.bytes))
                format = Format::Plain;
            else if (v4proto::profile::validateMKEncryptConfig(file.bytes))
                format = Format::Sealed;
            else
                return kInvalidConfig;
        } else {
            return kUnsupportedConfig;
        }
    } else if (v4proto::profile::validatePUConfig(file.bytes)) {
        format = Format::Older;
    } else if (v4proto::profile::validateMKConfig(file.bytes)) {
        format = Format::Plain;
    } else if (v4proto::profile::validateMKEncryptConfig(file.bytes)) {
        format = Format::Sealed;
    } else {
        return kUnsupportedConfig;
    }

    // Checked ahead of the first prompt, so the user is not asked for passwords when the folder
    // cannot be used.
    ImportFolder folder(importFolder);
    if (!folder.ready())
        return -1300;

    // The key-less decryption under the profile password: as given, or
    // asked until it opens the profile (typed, then in CP1251).
    auto openProfile = [&](auto &trial) -> int {
        // A password that came with the command gets one try, and its result is final. The trial
        // works on a copy, because profilePassword is needed again for the full decryption.
        if (passwordGiven) {
            std::string candidate = profilePassword.text;
            return trial(candidate);
        }
        std::string answer;
        int asked = askPassword(answer, vrt::messages::enter_config_file_password(), false, true, 0);
        for (;;) {
            if (asked != 0) {
                wipeImported(answer);
                return asked;
            }
            std::string converted = cp1251Of(answer);
            std::string typed = answer;
            int status = trial(typed);
            if (status == 0) {
                // Keeps the spelling that opened the profile, typed or converted, since
                // profileSecret is filled from it and has to fit the same file.
                profilePassword.text = answer;
            } else if (!converted.empty() && converted != answer) {
                std::string candidate = converted;
                status = trial(candidate);
                if (status == 0)
                    profilePassword.text = converted;
            }
            wipeImported(converted);
            if (status == 0) {
                wipeImported(answer);
                return 0;
            }
            wipeImported(answer);
            // There is no limit on tries here, unlike for the key password: the loop ends when the
            // profile opens or the prompt returns a nonzero code.
            asked = askPassword(answer, vrt::messages::error_string(1151), false, true, 0);
        }
    };

    // Filled now for a password given with the command and again after openProfile, since a typed
    // one is known only then.
    V4SecContainer profileSecret, keySecret, keySecretCp1251, newKeySecret;
    put(profileSecret, profilePassword.text);

    // Asks the key password (unless given) and the new one; the account is
    // made with the new one.
    auto askKeyPasswords = [&](const std::wstring &name, unsigned tries) -> int {
        if (keyPassword.text.empty()) {
            if (const int r = fillKeyPassParam(bag, name, tries))
                return r;
            // The prompt leaves its answer in the bag. It must be picked up here, before the new
            // key password takes over the same id further down.
            keyPassword.text = bag.getStrValue(PT_KEY_PASSWORD);
            // Only a typed key password gets a CP1251 spelling; one given with the command is
            // tried as it stands.
            Secret converted{cp1251Of(keyPassword.text)};
            put(keySecretCp1251, converted.text);
        }
        if (const int r = fillNewKeyPassParam(bag, name))
            return r;
        Secret fresh{bag.getStrValue(PT_NEW_KEY_PASSWORD)};
        put(newKeySecret, fresh.text);
        // From here on the bag's key password is the new one, which is what the import that
        // receives the bag will find.
        bag.setParam(PT_KEY_PASSWORD, fresh.text);
        return 0;
    };
    // Run after a failed attempt. Emptying keyPassword is what makes askKeyPasswords ask again,
    // and both passwords leave the bag so that a stale one is not picked up.
    auto forgetKeyPasswords = [&] {
        wipeImported(keyPassword.text);
        put(keySecret, "");
        put(keySecretCp1251, "");
        put(newKeySecret, "");
        bag.strings.remove_if([](const StringParameter &p) {
            return p.id == PT_KEY_PASSWORD || p.id == PT_NEW_KEY_PASSWORD;
        });
    };

    if (format == Format::Older) {
        ProfilePasswordTrial<unsigned char> trial(file.bytes);
        if (const int r = openProfile(trial))
            return r;
        put(profileSecret, profilePassword.text);
        const json profile = takeProfileJson(trial.params);
        // The second test runs only when "auth" is present, as at() throws on a missing member.
        const bool needsKey = present(profile, "auth") && present(profile.at("auth"), "user_key");

        Secret entropy;
        if (const int r = generateEntropy(entropy.text, 4))
            return r;
        if (entropy.text.size() != kSeedLength) {
            vrt::log::error("Invalid entropy gain result");
            return kBadEntropy;
        }
        // The version 3 decryption takes fresh entropy besides the passwords, so it is gathered
        // once, before the retry loop.
        V4MaskedSecContainer seed(reinterpret_cast<const uint8_t *>(entropy.text.data()), entropy.text.size());
        // Kept apart because params is reset on each attempt; the name is put back before the
        // import.
        const std::wstring name = trial.params.keyName;

        v4proto::profile::ProfileAdaptParams<unsigned char> params;
        for (unsigned tries = kKeyTries;;) {
            if (needsKey) {
                if (const int r = askKeyPasswords(name, tries))
                    return r;
            }
            put(keySecret, keyPassword.text);
            // The key bytes are wiped before params is reset, since the assignment would release
            // them as they are.
            wipeImported(params.keyContainer);
            params = {};
            const int status = profileDecryptionCodeToStatus(v4proto::profile::decryptRasProfileV3(
                file.bytes, profileSecret, keySecret, newKeySecret, seed, params));
            if (status == 0)
                break;
            // Without a key in the profile there is no password to correct, so the first failure
            // is final.
            if (tries == 0 || !needsKey)
                return status;
            forgetKeyPasswords();
            --tries;
        }
        // The settings were already parsed from the first decryption, so this second copy of the
        // text is not needed.
        wipeImported(params.profileText);
        // A profile may come without a certificate, but one that is there must be readable, and
        // this is settled before the import starts.
        if (!params.userCertificate.empty() && !getCertFromProfileParams(params))
            return kCertNotLoaded;
        params.keyName = name;
        const int result = importV3ProfileFromJson(params, bag, profile);
        wipeImported(params.keyContainer);
        return result == 0 ? 1344 : result;
    }

    ProfilePasswordTrial<char> trial(file.bytes);
    if (format == Format::Plain) {
        // Needs no password, so the trial object serves only as the place for the decrypted
        // parameters.
        if (const int r = profileDecryptionCodeToStatus(v4proto::profile::decryptRasProfileV4NoKey(file.bytes,
                                                                                                   trial.params)))
            return r;
    } else {
        if (const int r = openProfile(trial))
            return r;
        put(profileSecret, profilePassword.text);
    }
    const json profile = takeProfileJson(trial.params);
    // In version 4 a "keys" member shows that there is a key; in version 3 it is "user_key" under
    // "auth".
    const bool needsKey = present(profile, "keys");
    const std::wstring name = trial.params.keyName;

    v4proto::profile::ProfileAdaptParams<char> params;
    for (unsigned tries = kKeyTries;;) {
        if (needsKey) {
            if (const int r = askKeyPasswords(name, tries))
                return r;
        }
        put(keySecret, keyPassword.text);
        // Each attempt starts from wiped and empty parameters, so nothing of a failed one mixes
        // into the next. A sealed profile needs the profile password besides the key's.
        auto attempt = [&](const V4SecContainer &password) {
            wipeImported(params.keyContainer);
            params = {};
            const int outcome = format == Format::Plain
                                    ? v4proto::profile::decryptRasProfileV4(file.bytes, password, newKeySecret, params)
                                    : v4proto::profile::decryptRasProfileV4(file.bytes, profileSecret, password,
                                                                            newKeySecret, params);
            return profileDecryptionCodeToStatus(outcome);
        };
        int status = attempt(keySecret);
        // The second spelling is tried within the same round and costs no retry. Its status
        // replaces the first one, so the code returned in the end is that of the last attempt.
        if (status != 0 && !keySecretCp1251.bytes.empty() && keySecretCp1251.bytes != keySecret.bytes)
            status = attempt(keySecretCp1251);
        if (status == 0)
            break;
        if (!needsKey || tries == 0)
            return status;
        forgetKeyPasswords();
        --tries;
    }
    wipeImported(params.profileText);
    if (!params.userCertificate.empty()) {
        crypto::x509Cert cert;
        if (!cert.load(std::vector<char>(params.userCertificate.begin(), params.userCertificate.end())))
            return kCertNotLoaded;
    }
    const int result = importV4ProfileFromJson(params, bag, profile);
    wipeImported(params.keyContainer);
    return result == 0 ? 1344 : result;
}

// ---- command 40 ----

int HUI::importInitialEntropy(ParameterBag &bag)
{
    // An encrypted profile is recognised by its format, and any other file is treated as a key
    // container. Both ways end with a seed, from which the one to store is derived.
    Secret password;
    SecretBytes file;
    if (const int r = readCommandFile(bag, PT_KEY_PASSWORD, password.text, file.bytes))
        return r;

    // Both wipe themselves when they go.
    V4SecContainer seed, next;

    // Asks until the password opens the file; only a cancelled prompt ends.
    auto untilOpened = [&](const std::string &firstPrompt, auto open) -> int {
        // A password given with the command is tried first, but if it is wrong the user is asked,
        // whereas command 17 stops there.
        if (password.text.empty()) {
            if (const int r = askPassword(password.text, firstPrompt, false, true, 0))
                return r;
        }
        for (;;) {
            if (open(password.text) == 0)
                return 0;
            wipeImported(password.text);
            if (const int r = askPassword(password.text, vrt::messages::error_string(1151), false, true, 0))
                return r;
        }
    };

    if (v4proto::profile::validateMKEncryptConfig(file.bytes)) {
        ProfilePasswordTrial<char> trial(file.bytes);
        const int opened = untilOpened(vrt::messages::enter_config_file_password(), [&](const std::string &text) {
            std::string candidate = text;
            return trial(candidate);
        });
        if (opened != 0)
            return opened;
        Secret text{trial.params.profileText};
        wipeImported(trial.params.profileText);
        try {
            const json profile = json::parse(text.text);
            if (!present(profile, "keys"))
                return kUnsupportedConfig;
            // Only the first key's seed is used. A missing member, an empty list or a value that
            // is not a string throws, and so ends as kUnsupportedConfig.
            Secret decoded{base64Prefix(profile.at("keys").at(0).at("seed").get<std::string>())};
            put(seed, decoded.text);
        } catch (const std::exception &) {
            vrt::log::error("Failed to get initial seed from a profile");
            return kUnsupportedConfig;
        }
    } else {
        auto container = crypto::createPcks15Container();
        if (!container || !container->load(std::vector<char>(file.bytes.begin(), file.bytes.end())))
            return kNoKey;
        V4MaskedSecContainer extracted;
        const int opened =
            untilOpened(vrt::messages::enter_key_container_password(), [&](const std::string &text) {
                V4SecContainer secret;
                put(secret, text);
                // Each failure to extract is reduced to 1, because untilOpened tests only for zero
                // and then asks for another password.
                const int r = container->extractSeed(extracted, secret) == crypto::Success ? 0 : 1;
                put(secret, "");
                return r;
            });
        if (opened != 0)
            return opened;
        // Unmasks the extracted seed into the same variable the profile branch fills, so the rest
        // is common to both.
        extracted.body(seed);
    }

    // The file's seed is not stored itself: a further one is derived from it, and that becomes the
    // user's.
    if (!crypto::getAdditionalSeed(seed, next))
        return kNoAdditionalSeed;
    Secret fresh{std::string(next.bytes.begin(), next.bytes.end())};
    // Saved with the current time, so its age counts from this import and not from when the file
    // was made; a failed save is returned as the command's result.
    return updateEntropySeed(fresh.text);
}

} // namespace UserInterface
