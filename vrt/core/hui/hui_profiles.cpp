// Questions about a profile (can it connect, its login, its key) and the
// confirmation that makes an imported profile the default one.
#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "hui/result_codes.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace UserInterface {

namespace {

// Returned by profileStatus when the caller supplies the check but there is no storage, or the
// slot's certificate cannot be read from it.
constexpr int kStorageError = -1008;

// Reads exactly four bytes in host byte order whatever the record holds, so callers must first see
// that value.size() is 4. A shorter value would be read past its end.
int32_t recordInt(const CertMetadata::Record &record)
{
    int32_t value = 0;
    std::memcpy(&value, record.value.data(), sizeof value);
    return value;
}

// The length comes from the record, so the value needs no terminating zero, and zero bytes inside
// it are kept.
std::string recordText(const CertMetadata::Record &record)
{
    return std::string(reinterpret_cast<const char *>(record.value.data()), record.value.size());
}

// One deleter type with two overloads serves the unique_ptr of either storage class. unique_ptr
// does not call it for a null pointer, so a failed open closes nothing.
struct ProfileStorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};

} // namespace

int HUI::getProfileStatus(const _Account &account)
{
    // Declared outside the lambda because the lambda hands out only a raw pointer. The storage
    // must stay open until profileStatus has finished with it, and is closed on return.
    std::unique_ptr<CertStorage, ProfileStorageCloser> opened;
    return profileStatus(account, [&]() -> CertStorage * {
        PContext context(this);
        opened.reset(CertStorage::Open(context, CertStorage::CT_USER));
        return opened.get();
    });
}

// The storage stays the caller's: it is used but not closed here, so one opening can serve many
// profiles.
int HUI::getProfileStatus(const _Account &account, CertStorage *userStorage)
{
    return profileStatus(account, [userStorage] { return userStorage; });
}

int HUI::getProfileStatus(const _Account &account, CertStorage *userStorage,
                          const std::shared_ptr<GeneralSettings> &settings)
{
    return profileStatus(account, [userStorage] { return userStorage; }, settings);
}

int HUI::getProfileStatus(const _Account &account, CertStorage *userStorage,
                          const std::shared_ptr<GeneralSettings> &settings, const CertificateCheck &check)
{
    return profileStatus(account, [userStorage] { return userStorage; }, settings, check);
}

// The first failed test decides the code: address, kind of login, certificate name, certificate
// check, key record. storageOf is called once at most, and only for a certificate account that
// names a certificate, so a login account gets its answer without opening a storage.
int HUI::profileStatus(const _Account &account, const std::function<CertStorage *()> &storageOf,
                       const std::shared_ptr<GeneralSettings> &settings, const CertificateCheck &check)
{
    bool hasAddress = false;
    for (const auto &connection : account.connections)
        if (connection.serverAddress[0])
            hasAddress = true;
    // The address in params counts only when rasVersion is not 4. A version 4 profile needs at
    // least one connection with an address of its own.
    if (!hasAddress && !(account.params.rasVersion != 4 && account.params.serverAddress[0]))
        return -1340;
    if (account.authType == 1)
        return account.userLogin.empty() ? -1343 : 0;
    if (account.authType != 0)
        return -1501;
    if (account.cert.empty())
        return -1205;
    // Text that names no slot does not end the check here. For example "80000000" is above
    // INT_MAX, so the lookup goes on with INT_MAX and the storage's answer becomes the result.
    int slot = INT_MAX;
    if (!certSlotOf(account.cert, slot))
        slot = INT_MAX;
    CertProcessor processor;
    processor.ctx = PContext(this);
    processor.certType = CertStorage::CT_USER;
    // Every version other than 3 is checked as protocol 4.
    processor.protocol = account.params.rasVersion == 3 ? 3 : 4;
    processor.settings = settings;
    // One storage for the check and the key record: each opening looks
    // after the user's folders, which a list of profiles would otherwise
    // pay for twice on every row.
    CertStorage *storage = storageOf();
    int verified = 0;
    if (!check) {
        verified = account.params.rasVersion == 3 ? processor.Verify(storage, slot, false)
                                                  : processor.Verify(storage, slot);
    } else {
        // What Verify reads and decides before its check, the check left
        // to the caller.
        const bool checkCrl = account.params.rasVersion != 3 && processor.checksAgainstCrl();
        std::vector<char> bytes;
        // The order matters: a null storage must stop the expression before getPublicContainer is
        // called through it. The caller's check runs only on bytes that were really read.
        verified = storage && storage->getPublicContainer(bytes, slot) >= 0 ? check(bytes, checkCrl) : kStorageError;
    }
    if (verified != 0)
        return verified;
    // Matters only after Verify, which is handed the pointer untested. With a caller's check, a
    // null storage has already ended in kStorageError.
    if (!storage)
        return -1087;
    // The metadata is read only to learn that the slot has a readable key record; its contents are
    // dropped.
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    if (storage->GetMeta(meta, slot) != 0)
        return -1003;
    return 0;
}

// An empty result means either that the profile could not be loaded or that it stores no login.
std::string HUI::getProfileLogin(const std::string &profile)
{
    _Account account;
    if (loadAccount(profile, account) != 0)
        return {};
    return account.userLogin;
}

// Every failure, from an unusable slot text to unreadable metadata, gives the same kNoKeyInfo, so
// callers cannot tell the causes apart.
int HUI::getCertMetaForProfile(const _Account &account, CertMetadata &meta)
{
    int slot = 0;
    if (!certSlotOf(account.cert, slot))
        return kNoKeyInfo;
    PContext context(this);
    std::unique_ptr<CertStorage, ProfileStorageCloser> storage(CertStorage::Open(context, CertStorage::CT_USER));
    if (!storage || storage->GetMeta(meta, slot) != 0)
        return kNoKeyInfo;
    return 0;
}

int HUI::getCertMetaForProfile(const std::string &profile, CertMetadata &meta)
{
    _Account account;
    if (loadAccount(profile, account) != 0)
        return kNoKeyInfo;
    return getCertMetaForProfile(account, meta);
}

// Failure is reported inside the result: storage_type stays kNoKeyInfo for a login account or when
// the metadata cannot be had.
KeyStorage::key_param HUI::getKeyParamsForProfile(const _Account &account)
{
    KeyStorage::key_param key;
    key.storage_type = kNoKeyInfo;
    if (account.authType != 0)
        return key;
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    if (getCertMetaForProfile(account, meta) != 0)
        return key;
    // Clears the failure mark before the records are applied. Metadata without a usable type
    // record then gives type 0 instead of looking like a failed lookup.
    key.storage_type = 0;
    applyKeyRecords(meta, key);
    return key;
}

KeyStorage::key_param HUI::getKeyParamsForProfile(const std::string &profile)
{
    _Account account;
    if (loadAccount(profile, account) != 0) {
        KeyStorage::key_param key;
        key.storage_type = kNoKeyInfo;
        return key;
    }
    return getKeyParamsForProfile(account);
}

// Zero covers a login account, unreadable metadata and a missing type record alike. Only the
// overload that takes a name adds an error, -1004, for a profile that is unnamed or cannot be
// loaded.
int HUI::getKeyStorTypeForProfile(const _Account &account)
{
    if (account.authType != 0)
        return 0;
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    if (getCertMetaForProfile(account, meta) != 0)
        return 0;
    int type = 0;
    bool found = false;
    for (auto &record : meta.records) {
        // The first four-byte record of type 2 wins here, whereas applyKeyRecords lets a later one
        // replace it.
        if (!found && record.type == 2 && record.value.size() == 4) {
            type = recordInt(record);
            found = true;
        }
    }
    return type;
}

int HUI::getKeyStorTypeForProfile(const std::string &profile)
{
    _Account account;
    if (profile.empty() || loadAccount(profile, account) != 0)
        return -1004;
    return getKeyStorTypeForProfile(account);
}

std::string HUI::storageTypeName(int type)
{
    switch (type) {
    case 1: return "System";
    case 2: return "PKCS#11";
    case 3: return "Registry";
    case 4: return "SCARD";
    case 5: return "USB or System path";
    case 7: return "iButton";
    default: return "Unknown";
    }
}

// Type 3 with device bytes 0A and FF gives "Registry [0A:FF] ", trailing space included. A key
// with neither an index nor an fqcn, or with a negative type, gives an empty text.
std::string HUI::storageDisplayName(const KeyStorage::key_param &key)
{
    if ((key.index < 0 && key.fqcn.empty()) || key.storage_type < 0)
        return {};
    if (key.storage_type == 4)
        return "SCARD";
    std::string text = storageTypeName(key.storage_type) + " [";
    for (size_t i = 0; i < key.device_id.size(); ++i) {
        char hex[4];
        // Without the cast, a byte above 7F could be sign-extended where char is signed, and print
        // as FFFFFFxx. The buffer has room for two digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(key.device_id[i]));
        if (i)
            text += ':';
        text += hex;
    }
    return text + "] ";
}

std::string HUI::getKeyStorNameForProfile(const _Account &account)
{
    return storageDisplayName(getKeyParamsForProfile(account));
}

std::string HUI::getKeyStorNameForProfile(const std::string &profile)
{
    _Account account;
    if (loadAccount(profile, account) != 0)
        return {};
    return getKeyStorNameForProfile(account);
}

// A name kept in the metadata is returned at once. Otherwise the key storage is opened and asked
// for the name by fqcn, which may prompt the user for a PIN.
std::string HUI::getKeyContNameForProfile(const _Account &account)
{
    const KeyStorage::key_param key = getKeyParamsForProfile(account);
    if ((key.index < 0 && key.fqcn.empty()) || key.storage_type < 0)
        return {};
    if (!key.name.empty())
        return key.name;
    std::string pin;
    // Only these two types need a PIN. The one entered for the connection comes first, then the
    // one stored in the account, and the user is asked only when both are empty.
    if (key.storage_type == 2 || key.storage_type == 4) {
        VrtSecContainer secret;
        if (connectPin && connectPin->size()) {
            connectPin->getPasswdContainer(secret);
            pin.assign(reinterpret_cast<const char *>(secret.data()), secret.size());
        } else if (account.pin.size()) {
            account.pin.getPasswdContainer(secret);
            pin.assign(reinterpret_cast<const char *>(secret.data()), secret.size());
        } else if (askPassword(pin, vrt::messages::enter_pin(), false, false, 0) != 0) {
            return {};
        }
    }
    PContext context(this);
    std::unique_ptr<KeyStorage, ProfileStorageCloser> storage(
        KeyStorage::Open(context, key.device_id, pin, key.storage_type));
    // Stands before the null test so that a failed opening also passes through the overwrite.
    std::fill(pin.begin(), pin.end(), '\0');
    if (!storage)
        return {};
    std::string name;
    unsigned kind = 0;
    if (storage->TakeNameByFQCN(name, key.fqcn, kind) != 0)
        return {};
    return name;
}

std::string HUI::getKeyContNameForProfile(const std::string &profile)
{
    _Account account;
    if (loadAccount(profile, account) != 0)
        return {};
    return getKeyContNameForProfile(account);
}

void HUI::trySetProfileAsDefault(const ParameterBag &bag, const std::string &profile)
{
    VrtParamsStruct params;
    openConfig().GetParams(params);
    // The question is put only when a default already exists. Any answer of zero or below leaves
    // it in place, without a message.
    if (!params.def_account.empty() &&
        askYesNo(vrt::messages::change_default_profile_prompt(params.def_account, profile), false) <= 0)
        return;
    const int result = SetParamHandler(bag, false, true);
    if (result != 0)
        displayMessage(vrt::messages::titled_error_string(result), 6);
    else
        displayMessage(vrt::messages::new_default_profile(profile), 6);
}

// The result has at least one piece, and empty pieces are kept: "a|||" split at "|||" gives "a"
// and "".
std::vector<std::string> HUI::splitStr(const std::string &text, const std::string &separator)
{
    std::vector<std::string> pieces;
    // An empty separator would be found at start each time without moving it on, and the loop
    // below would never end.
    if (separator.empty())
        return {text};
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

void HUI::printMessage(unsigned count, Message &message)
{
    const std::string payload(reinterpret_cast<const char *>(message.payload()), message.payloadSize());
    const auto pieces = splitStr(payload, "|||");
    // Stops at the smaller of count and the number of pieces, so a count larger than the payload
    // supports reads nothing beyond the vector.
    for (size_t i = 0; i < count && i < pieces.size(); ++i)
        displayMessage(pieces[i], 6);
}

// The certificate slot a profile's "CERT" names; false when the text is
// empty or the number does not fit a non-negative int.
bool HUI::certSlotOf(const std::string &text, int &slot)
{
    if (text.empty())
        return false;
    unsigned long long value = 0;
    bool digits = false;
    // The text is read as hexadecimal up to the first other character: "1F" gives 1 * 16 + 15 =
    // 31, and so does "1F-x".
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        digits = true;
        value = value * 16 + static_cast<unsigned>(d);
        // Tested after each digit, so value is at most INT_MAX before the next multiplication and
        // cannot overflow 64 bits. "7FFFFFFF" still passes; slot is left untouched on refusal.
        if (value > INT_MAX)
            return false;
    }
    if (!digits)
        return false;
    slot = static_cast<int>(value);
    return true;
}

// Fields without a matching record keep what the caller put there, and the last of several records
// of one type wins. An integer record of any size but four is skipped, as recordInt requires.
void HUI::applyKeyRecords(const CertMetadata &meta, KeyStorage::key_param &key)
{
    for (const auto &record : meta.records) {
        switch (record.type) {
        case 0:
            if (record.value.size() == 4)
                key.index = recordInt(record);
            break;
        case 1:
            key.device_id = recordText(record);
            break;
        case 2:
            if (record.value.size() == 4)
                key.storage_type = recordInt(record);
            break;
        case 3:
            key.name = recordText(record);
            break;
        case 4:
            key.fqcn = recordText(record);
            break;
        default:
            break;
        }
    }
}

} // namespace UserInterface
