// Saved secrets: the user's default-password file, forgetting the secrets
// of one or all profiles (commands 30 and 31), and the second try at a
// password the VPN service refused during a connect.
#include "config/secret_text.h"
#include "config/vrt_params.h"
#include "crypt/hlcrypt_wrapper.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "vrtcore_settings.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace UserInterface {

namespace {

// One line of base64: the pass string of two texts of at most 255 bytes
// each is far below this.
constexpr size_t kDefaultPasswordFileLimit = 4096;
// Only its owner may read it: the cipher's key is built into every copy of
// the library.
constexpr int kDefaultPasswordFileMode = 0600;

// Takes the length from the string and not from a terminator: a pass string starts with two length
// bytes, and either may be zero.
VrtSecContainer storedSecretOf(const std::string &text)
{
    VrtSecContainer out;
    out.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return out;
}

std::string storedTextOf(const VrtSecContainer &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// Layout: one length byte for each text, then both texts without a separator. "user" and "pw" give
// 4, 2, then "userpw", 8 bytes in all. A length byte reaches only to 255, so longer texts must not
// be passed in. Two empty texts give an empty string, not two zero bytes.
std::string HUI::constructPassString(const std::string &first, const std::string &second)
{
    if (first.empty() && second.empty())
        return {};
    std::string joined;
    joined.reserve(2 + first.size() + second.size());
    joined += static_cast<char>(first.size() & 0xff);
    joined += static_cast<char>(second.size() & 0xff);
    joined += first;
    joined += second;
    return joined;
}

std::string HUI::constructPassStringMasked(const std::string &first, const std::string &second)
{
    return applyMask(constructPassString(first, second), vrt::settings::kPasswdMaskKey);
}

// An empty result stands both for nothing to encrypt and for a failed encryption.
std::string HUI::constructPassStringEncoded(const std::string &first, const std::string &second)
{
    const VrtSecContainer plain = storedSecretOf(constructPassString(first, second));
    if (plain.empty())
        return {};
    VrtSecContainer encrypted;
    if (HLCryptWrapper::gost15_encrypt_cfb_simple(plain, encrypted) != 0)
        return {};
    return storedTextOf(encrypted);
}

// A path set in the options wins over the user's own and then applies to every user. An empty name
// means the engine's current user.
std::string HUI::defaultPasswordPath(const std::string &user) const
{
    if (!options.defaultPasswordPath.empty())
        return options.defaultPasswordPath;
    return Personals(user.empty() ? username : user, std::string()).dp64Path;
}

// Remembers the last path found together with its user, so repeated reads for one user skip the
// lookup. Asking for another user replaces the pair. A path from the options bypasses it.
std::string HUI::defaultPasswordPathToRead(const std::string &user) const
{
    if (!options.defaultPasswordPath.empty())
        return options.defaultPasswordPath;
    const std::string &name = user.empty() ? username : user;
    {
        // Held only for the comparison and the copy, not while the path is worked out below.
        std::lock_guard<std::mutex> lock(passwordPathLock);
        if (!passwordPathFound.empty() && passwordPathUser == name)
            return passwordPathFound;
    }
    std::string path = defaultPasswordPath(name);
    if (!path.empty()) {
        // Name and path change under one lock, so a reader cannot pair one user's name with
        // another's path.
        std::lock_guard<std::mutex> lock(passwordPathLock);
        passwordPathUser = name;
        passwordPathFound = path;
    }
    return path;
}

// An empty def_account means that no default is wanted: the file is removed and 0 returned,
// whatever the removal gave. Otherwise the pair is stored as base64 of the encrypted pass string,
// or as an empty text if there is none, which getDefaultPasswd reads back as no password.
int HUI::setDefaultPasswd(const std::string &first, const std::string &second, const VrtParamsStruct &parameters)
{
    const std::string path = defaultPasswordPath(username);
    // A root engine acting for a user works in that user's folder as that
    // user's: no link planted there is followed, and the file it writes
    // goes to the user.
    vrt::settings::FileOwner owner{};
    const vrt::settings::FileOwner *ownerPtr = nullptr;
    if (geteuid() == 0 && vrt::settings::ownerOf(username, owner) && owner.uid != 0)
        ownerPtr = &owner;
    if (parameters.def_account.empty()) {
        (void)vrt::settings::removeFile(path, ownerPtr);
        return 0;
    }
    std::string encrypted = constructPassStringEncoded(first, second);
    const std::string text =
        encrypted.empty() ? std::string()
                          : vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(encrypted.data()),
                                                      encrypted.size());
    encrypted.assign(encrypted.size(), '\0');
    const auto written = vrt::settings::replaceFile(path, text, kDefaultPasswordFileMode, ownerPtr);
    // Any stage short of done counts as failure, not only a file that could not be opened.
    if (written.stage != vrt::settings::ReplaceFileResult::done) {
        vrt::log::debug("failed to open def_passwd_file");
        return -1140;
    }
    return 0;
}

// Undoes setDefaultPasswd step by step: first line, base64, decryption, then the two length bytes.
// Each failure gives two empty texts, so a caller cannot tell a missing file from an unreadable
// one.
std::pair<std::string, std::string> HUI::getDefaultPasswd(std::string user) const
{
    // Root reads it in the user's folder only: through a link the user put
    // there it would read root's or another account's password as theirs.
    vrt::settings::FileOwner owner{};
    const bool ownerKnown = vrt::settings::ownerOf(user.empty() ? username : user, owner);
    std::string text;
    if (!vrt::settings::readRegularFile(defaultPasswordPathToRead(user), text, kDefaultPasswordFileLimit,
                                        ownerKnown ? &owner : nullptr))
        return {};
    const std::string line = text.substr(0, text.find('\n'));
    if (line.empty())
        return {};
    const VrtSecContainer encrypted = vrt::config::base64Decode(line);
    VrtSecContainer plain;
    if (encrypted.empty() || HLCryptWrapper::gost15_decrypt_cfb_simple(encrypted, plain) != 0)
        return {};
    // Two bytes or fewer hold no text behind the length bytes.
    if (plain.size() <= 2)
        return {};
    const size_t rest = plain.size() - 2;
    // Both lengths are cut to what is really there. Bytes 4, 2 and six of text give 4 and 2;
    // damaged lengths 200 and 50 over the same six give 6 and 0, and nothing is read past the end.
    const size_t firstLength = std::min<size_t>(plain[0], rest);
    const size_t secondLength = std::min<size_t>(plain[1], rest - firstLength);
    const auto begin = plain.begin() + 2;
    return {std::string(begin, begin + firstLength),
            std::string(begin + firstLength, begin + firstLength + secondLength)};
}

// PT_ACCOUNT_NAME wins over PT_OWNER_ACCOUNT wherever they stand in the list, and of several
// entries with one id the last counts. A profile with neither password nor PIN saved gives -1153
// and is not written.
int HUI::deletePasswdHandler(ParameterBag &bag)
{
    std::string name;
    bool named = false;
    for (const auto &p : bag.strings)
        if (p.id == PT_ACCOUNT_NAME) {
            name = p.value;
            named = true;
        }
    if (!named)
        for (const auto &p : bag.strings)
            if (p.id == PT_OWNER_ACCOUNT)
                name = p.value;
    _Account account;
    if (loadAccount(name, account) != 0)
        return -1004;
    if (account.password.size() == 0 && account.pin.size() == 0)
        return -1153;
    // Marks all three secrets, whichever of them was saved.
    account.clearMask |= _Account::UserPassword | _Account::KeyPassword | _Account::KeyPin;
    return openConfig().ModifyAccount(account, "", false);
}

// One profile that cannot be changed does not stop the others: it is named in a message and the
// loop goes on, and the command still returns 0. Profiles without a saved secret are not
// rewritten.
int HUI::deleteAllPasswdHandler(ParameterBag &)
{
    Config config = openConfig();
    std::vector<_Account> accounts;
    config.ListAccounts(accounts);
    for (auto &account : accounts) {
        if (account.password.size() == 0 && account.pin.size() == 0)
            continue;
        account.clearMask |= _Account::UserPassword | _Account::KeyPassword | _Account::KeyPin;
        if (config.ModifyAccount(account, "", false) != 0)
            displayMessage("Failed to delete stored passwords for profile " + account.name, 4);
    }
    config.DeleteKeyContainerPasswords();
    return 0;
}

// Hands the user's answer to the connect through three members: pendingPassword, savePassword and
// passwordAnswer, which is 2 for a key password, 3 for a login password and 4 for a declined
// question.
void HUI::correctPasswdOnRequest(Message &message, PasswordType kind)
{
    displayMessage(vrt::messages::error_string(kind == KeyPassword ? -1151 : -1154), 4);
    const auto request = payloadValueText(message);
    std::string password;
    bool store = false;
    // Stays -1 unless a question was put, so each path without one ends as declined.
    int answered = -1;
    // A question without its attempt count and profile cannot be put to
    // the user: it is declined.
    if (request && kind == KeyPassword) {
        // A negative count becomes 0 before the cast; -1 would otherwise turn into a huge unsigned
        // number.
        answered = askKeyPassword(password, store, getKeyContNameForProfile(request->text), false, false,
                                  static_cast<unsigned>(std::max(request->value, 0)), true);
    } else if (request && kind == LoginPassword && request->value > 0) {
        answered = askUserPassword(password, store, getProfileLogin(request->text), false, false,
                                   static_cast<unsigned>(request->value));
    } else if (kind == LoginPassword) {
        // Reached when a login password was refused and the request is unreadable or its count is
        // not positive: no question is put then, and the answer is 4.
        blockingConnect();
    }
    if (answered == 0) {
        auto pending = std::make_shared<VrtPasswd>();
        pending->assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
        std::atomic_store(&pendingPassword, pending);
        savePassword = store;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Set last, after the fence: whoever sees this value change must find the password and the
        // save flag already in place.
        passwordAnswer = kind == KeyPassword ? 2 : 3;
    } else {
        savePassword = false;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        passwordAnswer = 4;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!password.empty())
        std::fill(password.begin(), password.end(), '\0');
}

} // namespace UserInterface
