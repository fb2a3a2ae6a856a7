// Renewing a key container in place: a new password (command 21) or fresh
// entropy (command 39) for the key of a profile's certificate or of a stored
// certificate. The container is read from its storage, changed in memory
// and written back whole; nothing is written before the change succeeded.
#include "certs/cert_keys_internal.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "keystorage/key_blob.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "secrets/password_rules.h"
#include "storage_loader/storage_loader.h"
#include "utils/utils.h"
#include "hui/result_codes.h"

#include <crypto/crypto_helpers.h>
#include <crypto/pkey_container.h>
#include <crypto/x509cert.h>

#include <boost/locale/encoding_utf.hpp>

#include <cstring>
#include <exception>
#include <memory>

namespace UserInterface {

namespace {

// Renews the protection of a stored key: the handler finds which container belongs to a profile's
// certificate or a stored one, collects PIN and password, changes the container in memory and
// writes it back to the same slot. Secrets come from the parameter bag first, then from the saved
// profile, and last from a prompt. The fill methods put prompted passwords into the bag under the
// ids the handler later looks up. A successful password change leaves the new text in
// changedKeyPassword, from which the profile is updated after the storage has accepted the
// container. checkPrivateKeyPassword stands apart and tests whether password, container and
// certificate belong together.
constexpr int kNoProfile = -1004;
constexpr int kBadKeyInfo = -1121;
constexpr int kNoPasswordUpdate = -1123;
constexpr int kPasswordNotUpdated = -1124;
constexpr int kEntropyNotUpdated = -1126;
constexpr int kStorageWrongPin = STORAGE_WRONG_PIN;

V4SecContainer secretOf(const std::string &text)
{
    V4SecContainer out;
    out.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return out;
}

std::string plainOf(const VrtPasswd &secret)
{
    VrtSecContainer plain;
    secret.getPasswdContainer(plain);
    return std::string(plain.begin(), plain.end());
}

// The first parameter of `id` in either list: its text, or the number as
// the value -1 stands for when only a text exists.
bool numberOf(const HUI::ParameterBag &bag, int id, int &value)
{
    // Numbers are searched before texts, so a real number wins when both lists hold the id.
    for (const auto &p : bag.numbers)
        if (p.id == id) {
            value = p.value;
            return true;
        }
    for (const auto &p : bag.strings)
        if (p.id == id) {
            value = -1;
            return true;
        }
    // The value stays untouched here, so callers preset it to what an absent parameter shall mean,
    // such as -1 for the certificate index and 0 for the option.
    return false;
}

// A parameter present without a text counts as given and empty. The caller then takes the empty
// text and does not prompt; only a wholly absent id returns false and leads to the next source.
bool textOf(const HUI::ParameterBag &bag, int id, std::string &value)
{
    for (const auto &p : bag.strings)
        if (p.id == id) {
            value = p.value;
            return true;
        }
    return bag.isParamExists(id) ? (value.clear(), true) : false;
}

// Only these two storage types go through the PIN step; for others the PIN handed to the storage
// stays empty.
bool needsPin(int type) { return type == DEVICE_PKCS11 || type == DEVICE_SCARD; }

// A key name for the prompts: the container's own, or one made from the
// time of the import.
std::string promptName(const std::wstring &container)
{
    std::string name = boost::locale::conv::utf_to_utf<char>(container);
    if (name.empty())
        name = "imported_" + vrt::getCurTimeStr("%F_%T");
    return name;
}

// Lets a unique_ptr close the storage through KeyStorage::Close on every early return of the
// handler.
struct PasswordStorageCloser {
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};

} // namespace

// Changes the container in memory only; the caller writes it back. It returns 0 and sets
// changedKeyPassword on success, and any other result means nothing may be written. The flag
// `store` is touched only when the user is prompted, so with a password from the bag the caller's
// choice stands.
int HUI::changePassword(crypto::pkeyContainer *container, const std::string &current, int &format,
                        const std::string &name, ParameterBag &bag, bool &store)
{
    std::string fresh;
    // Declared after the text it refers to, so it runs before the string is destroyed, on each
    // return below.
    struct Wipe {
        std::string &text;
        ~Wipe() { detail::wipe(text); }
    } wipeFresh{fresh};
    if (!textOf(bag, PT_NEW_KEY_PASSWORD, fresh)) {
        if (const int r = askKeyPassword(fresh, store, name, true, false, 0, true))
            return r;
    }
    if (fresh == current) {
        const std::string text = vrt::messages::error_new_password_equal_to_current();
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % text;
        displayMessage(text, 4);
        return kPasswordNotUpdated;
    }
    // The broken rule's number is shown as a message and returned negated: rule 7 would come back
    // as -7. A password from the bag passes the same check as a typed one.
    if (const int rule = checkPasswordComplexity(fresh)) {
        const std::string text = vrt::messages::error_string(rule);
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % text;
        displayMessage(text, 3);
        return -rule;
    }
    switch (container->changePassword(secretOf(current), secretOf(fresh), format)) {
    case crypto::Success:
        changedKeyPassword = fresh;
        return 0;
    // A wrong current password has its own result, so the caller can tell it from a change that
    // failed for another reason.
    case crypto::WrongPassword:
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) %
            vrt::messages::titled_error_string(kWrongKeyPassword);
        return kWrongKeyPassword;
    default:
        return kPasswordNotUpdated;
    }
}

// Asks for the current key password and puts it in the bag, where the handler's textOf finds it.
// The user's wish to save it is not passed on from here. After a failed or cancelled prompt the
// bag holds no key password, since the old one was removed first.
int HUI::fillKeyPassParam(ParameterBag &bag, const std::wstring &container, unsigned tries)
{
    const std::string name = promptName(container);
    // Lookups take the first match, so an old entry left in place would hide the one appended at
    // the end.
    bag.delParam(PT_KEY_PASSWORD);
    std::string password;
    bool store = false;
    const int r = askKeyPassword(password, store, name, false, false, tries, false);
    if (r == 0)
        bag.strings.emplace_back(PT_KEY_PASSWORD, password);
    detail::wipe(password);
    return r;
}

// Same course for the new password, which changePassword then takes from the bag without asking
// again. A wish to save it travels as PT_SAVE_PASSWORD with the value 1; without that wish an
// entry already in the bag is left as it is.
int HUI::fillNewKeyPassParam(ParameterBag &bag, const std::wstring &container)
{
    const std::string name = promptName(container);
    bag.delParam(PT_NEW_KEY_PASSWORD);
    std::string password;
    bool store = false;
    const int r = askKeyPassword(password, store, name, true, false, 0, true);
    if (r == 0) {
        bag.strings.emplace_back(PT_NEW_KEY_PASSWORD, password);
        if (store) {
            bool set = false;
            // Changes the first entry found, so that no second one with the same id is added.
            for (auto &p : bag.numbers)
                if (p.id == PT_SAVE_PASSWORD && !set) {
                    p.value = 1;
                    set = true;
                }
            if (!set)
                bag.numbers.push_back({PT_SAVE_PASSWORD, 1});
        }
    }
    detail::wipe(password);
    return r;
}

// Proves a password by a chain: it opens the container, the private key inside yields a public
// key, and this must equal the certificate's. Each stage has its own result, and 0 means all three
// belong together. Versions 4 and 5 use the PKCS#15 container, others the PBKDF2 one.
int HUI::checkPrivateKeyPassword(const std::vector<char> &certificate, const std::vector<char> &container,
                                 const std::string &password, unsigned version)
{
    static constexpr char kWho[] = "checkPrivateKeyPassword";
    auto keys = version == 4 || version == 5 ? crypto::createPcks15Container() : crypto::createPBKDF2Container();
    if (!keys || !keys->load(container)) {
        vrt::log::debug("%s: failed to load key container") % kWho;
        return kKeyNotLoaded;
    }
    V4MaskedSecContainer key;
    // Anything but Success counts as a wrong password here, whatever the reason the key could not
    // be extracted.
    if (keys->extractPkey(key, secretOf(password)) != crypto::Success) {
        vrt::log::debug("Failed to extract private key from key container");
        return kWrongPassword;
    }
    crypto::x509Cert cert;
    if (!cert.load(certificate)) {
        vrt::log::debug("%s: Failed to load certificate") % kWho;
        return kCertNotLoaded;
    }
    V4SecContainer certKey;
    if (!cert.getPublicKey(certKey)) {
        vrt::log::debug("%s: Failed to extract public key from certificate") % kWho;
        return kCertNotLoaded;
    }
    // The length test below comes before memcmp and keeps it inside the certificate key's buffer:
    // with 64 computed bytes against 32 from the certificate, the mismatch is found without
    // comparing any.
    V4SecContainer computed;
    if (!crypto::generateKeyPair(key, computed)) {
        vrt::log::debug("%s: Failed to generate key pair") % kWho;
        return kKeyNotGenerated;
    }
    // The computed key decides the length: a certificate key that is shorter
    // cannot match it.
    if (certKey.bytes.size() < computed.bytes.size() ||
        std::memcmp(certKey.bytes.data(), computed.bytes.data(), computed.bytes.size()) != 0) {
        vrt::log::debug("%s: Public key from certificate and generated public key do not match") % kWho;
        return kCertNotBelonging;
    }
    return 0;
}

// The certificate index decides between two modes. With it the key of a stored certificate is
// renewed and no profile is read or changed; without it the profile supplies the slot and perhaps
// saved secrets, and is updated at the end. Both modes need a profile name in the bag. Errors
// before the write return their own code, and after it the storage's result is returned.
int HUI::updateKeyPasswdOrEntropyHandler(ParameterBag &bag, bool entropy)
{
    try {
        int certIndex = -1;
        const bool indexMode = numberOf(bag, PT_CERT_INDEX, certIndex);
        int option = 0;
        numberOf(bag, PT_GUI_PIN_CALLBACK, option);
        std::string profileName;
        // The owner's name is only the fallback. In index mode the name is not loaded as a profile
        // but serves as the text of the PIN prompt.
        if (!textOf(bag, PT_ACCOUNT_NAME, profileName) && !textOf(bag, PT_OWNER_ACCOUNT, profileName))
            return kNoProfile;

        _Account profile;
        if (!indexMode) {
            if (loadAccount(profileName, profile) != 0)
                return kNoProfile;
            if (profile.params.rasVersion != 4 || profile.authType != 0)
                return kNoPasswordUpdate;
            if (!certSlotOf(profile.cert, certIndex))
                return kNoKeyInfo;
        }

        KeyStorage::key_param key;
        // Both -1 values mark fields the certificate's records have not filled; the check after
        // applyKeyRecords relies on them.
        key.storage_type = -1;
        key.index = -1;
        {
            PContext ctx(this);
            CertStorage *store = CertStorage::Open(ctx, CertStorage::CT_USER);
            if (!store)
                return kNoKeyInfo;
            CertMetadata meta(std::vector<CertMetadata::Record>{});
            const int read = store->GetMeta(meta, certIndex);
            // Closed before the result is looked at, so a failed read does not leave the store
            // open.
            CertStorage::Close(store);
            if (read != 0)
                return kNoKeyInfo;
            applyKeyRecords(meta, key);
        }
        // A key needs a storage type and one way to address it: index -1 with a container name
        // passes, index -1 with an empty name does not.
        if (key.storage_type < 0 || (key.index < 0 && key.fqcn.empty()))
            return kBadKeyInfo;

        std::string pin;
        struct WipeAll {
            std::vector<std::string *> texts;
            ~WipeAll()
            {
                for (auto *t : texts)
                    detail::wipe(*t);
            }
        } wipes{{&pin}};
        bool storePin = bag.isParamExists(PT_SAVE_PIN);
        if (needsPin(key.storage_type)) {
            int r = 0;
            if (textOf(bag, PT_PIN, pin))
                r = 0;
            else if (indexMode)
                r = askPin(pin, storePin, profileName);
            else if (profile.pin.size() != 0)
                pin = plainOf(profile.pin);
            else
                r = askPin(pin, storePin, getKeyStorNameForProfile(profile));
            if (r != 0)
                return r;
            rememberStoragePin(pin);
        }

        // Declared before the storage and so destroyed after it: the storage is closed while its
        // context still exists.
        PContext ctx(this);
        std::unique_ptr<KeyStorage, PasswordStorageCloser> storage(
            KeyStorage::Open(ctx, key.device_id, pin, key.storage_type));
        if (!storage)
            return kStorageNotOpened;

        std::string name;
        // Stays 1 for a folder; for other storages TakeNameByFQCN sets it, and it decides below
        // whether the record has a fixed length.
        unsigned kind = 1;
        // A folder slot is read directly by index. Other storages are addressed by container name,
        // so devices and then containers are listed before the name is looked up.
        if (key.storage_type != DEVICE_PATH) {
            if (option == 1) {
                // The storage asks this engine for its PIN: the one the
                // front end gave (the engine lives as long as its process).
                const edo_FunctionList_S *table = StorageGetFunctionsPointerList();
                // The lambda captures nothing because the library's table takes a plain function.
                // The engine travels as a number instead and comes back as the first argument, so
                // unsigned long must be wide enough for a pointer.
                if (table && table->edo_SetCallback_GetPINCode)
                    table->edo_SetCallback_GetPINCode(
                        [](unsigned long engine, const char *device, char *pin, unsigned *length) {
                            return static_cast<int>(askPinCodeGUI(engine, device, pin, length));
                        },
                        reinterpret_cast<unsigned long>(this));
            }
            unsigned count = 0;
            if (StorageDevicesRefreshList(&count) != STORAGE_SUCCESS) {
                vrt::log::debug("updateKeyPasswd() Fail to refresh Devices List");
                return kKeyNotLoaded;
            }
            void *device = nullptr;
            if (StorageDeviceFindById(key.device_id.c_str(), &device) != STORAGE_SUCCESS) {
                vrt::log::debug("updateKeyPasswd() Fail to get Device desc by Id");
                return kKeyNotLoaded;
            }
            // The library lists what it can and keeps a refused PIN only as
            // its last error: that error, not the result, says to ask again.
            for (;;) {
                // Three outcomes: listed without a PIN error leaves the loop, a PIN error asks
                // again even if the call succeeded, and any other failure ends the command. The
                // error is read directly after the call it belongs to.
                const bool listed = StorageContainerRefreshList(device, &count) == STORAGE_SUCCESS;
                const int error = StorageAppGetLastError();
                if (listed && error != kStorageWrongPin)
                    break;
                if (error != kStorageWrongPin) {
                    vrt::log::debug("updateKeyPasswd() Fail to refresh list of devices");
                    return kKeyNotLoaded;
                }
                // A prompt that does not end in 0, such as a cancelled one, is the user's way out
                // of the loop.
                if (const int r = askPin(pin, storePin, getKeyStorNameForProfile(profile)))
                    return r;
                rememberStoragePin(pin);
            }
            if (storage->TakeNameByFQCN(name, key.fqcn, kind) != 0)
                return kKeyNotLoaded;
        }

        // Read the container: a folder slot holds the key's record and the
        // key's name after it; the record is as long as the container says
        // (905 bytes, or the longer tail form of an imported key).
        SecContainer blob;
        const int got = key.storage_type == DEVICE_PATH ? storage->Get(blob, key.index, -1)
                                                       : storage->Get(blob, key.fqcn, -1);
        if (got < 0)
            return kKeyNotLoaded;
        const bool fixedRecord = key.storage_type == DEVICE_PATH || kind == 1;
        // Checked before the split, so a fixed record shorter than the minimum is refused instead
        // of being cut up.
        if (fixedRecord && blob.size() < vrt::keystorage::kContainerKeySize)
            return kKeyNotLoaded;
        const vrt::keystorage::KeyBlobParts parts = vrt::keystorage::splitKeyBlob(blob.data(), blob.size());
        if (key.storage_type == DEVICE_PATH) {
            name = parts.name;
            if (name.empty())
                name = vrt::keystorage::kUnnamedKey;
        }
        // Example: a fixed blob of 920 bytes with a 905-byte record gives 905 bytes of data and 15
        // bytes of storedName. Without a fixed record the whole blob is data and storedName is
        // empty.
        const size_t recordSize = fixedRecord ? parts.recordSize : blob.size();
        std::vector<char> data(blob.begin(), blob.begin() + static_cast<long>(recordSize));
        const std::string storedName(blob.begin() + static_cast<long>(recordSize), blob.end());
        // Record and name have been copied out by now, so the raw blob is no longer needed; from
        // here the data vector is the one to wipe.
        blob.wipe();
        struct WipeBytes {
            std::vector<char> &bytes;
            ~WipeBytes() { detail::wipe(bytes); }
        } wipeData{data};

        std::string password;
        wipes.texts.push_back(&password);
        bool storePassword = bag.isParamExists(PT_SAVE_PASSWORD);
        if (!textOf(bag, PT_KEY_PASSWORD, password)) {
            // The saved password is used only for a profile that has one. It is not asked for
            // again if it turns out wrong: the change then fails with its own result.
            if (indexMode || profile.password.size() == 0) {
                if (const int r = askKeyPassword(password, storePassword, name, false, false, 0, false))
                    return r;
            } else {
                password = plainOf(profile.password);
            }
        }

        auto container = crypto::createPcks15Container();
        if (!container || !container->load(data))
            return kKeyNotLoaded;

        // A record keeps its form: the 905-byte one its stored-info record,
        // any other container the tail form.
        int format = fixedRecord && recordSize == vrt::keystorage::kContainerKeySize ? 1 : 0;
        // Emptied first, so a password left by an earlier command cannot be taken for the result
        // of this one.
        changedKeyPassword.clear();
        wipes.texts.push_back(&changedKeyPassword);
        // storePassword goes in by reference: a prompt for the new password can replace the
        // earlier answer, and the profile update below follows the last one.
        const int changed = entropy ? changeEntropy(container.get(), password)
                                    : changePassword(container.get(), password, format, name, bag, storePassword);
        if (changed != 0)
            return changed;

        // A reference into the container, which must therefore live until the write below is done.
        const std::vector<char> &renewed = container->getBinary();
        int written;
        if (fixedRecord) {
            // The slot keeps its layout: the record keeps its length for its
            // name to be found after it.
            if (renewed.size() != recordSize)
                return entropy ? kEntropyNotUpdated : kPasswordNotUpdated;
            SecContainer out(reinterpret_cast<const uint8_t *>(renewed.data()),
                             reinterpret_cast<const uint8_t *>(renewed.data()) + renewed.size());
            // The name goes back byte for byte behind the record: 905 renewed bytes and 15 of the
            // name fill the same 920 as before.
            out.append(reinterpret_cast<const uint8_t *>(storedName.data()), storedName.size());
            written = key.storage_type == DEVICE_PATH || key.fqcn.empty()
                          ? storage->Update(out, key.index, static_cast<int>(out.size()))
                          : storage->Update(out, key.fqcn, static_cast<int>(out.size()));
            out.wipe();
        } else {
            SecContainer out(reinterpret_cast<const uint8_t *>(renewed.data()),
                             reinterpret_cast<const uint8_t *>(renewed.data()) + renewed.size());
            written = storage->Update(out, key.fqcn, static_cast<int>(out.size()));
            out.wipe();
        }
        // Closes the storage now rather than at the end of the function, before the configuration
        // is opened.
        storage.reset();

        // The profile keeps the password that opens the container now.
        if (!indexMode && written >= 0) {
            _Account update(profile.name);
            // New entropy leaves the password as it was, so the one that opened the container is
            // still the right one.
            const std::string &kept = entropy ? password : changedKeyPassword;
            // Filled in either way, but marked as present only under the condition below.
            update.password.assign(reinterpret_cast<const uint8_t *>(kept.data()), kept.size());
            // A password saved before is replaced as well: kept as it was, it
            // would no longer open the container.
            if (storePassword || (!entropy && profile.password.size() != 0))
                update.presenceMask |= _Account::KeyPassword;
            if (storePin) {
                update.pin.assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
                update.presenceMask |= _Account::KeyPin;
            }
            int r = 0;
            // Caught here and not by the outer handler: the container is already written, so a
            // profile that could not be updated is logged and shown, while the storage's result is
            // still returned.
            try {
                r = openConfig().ModifyAccount(update, "", false);
            } catch (const std::exception &) {
                r = kCommandFailed;
            }
            if (r != 0) {
                vrt::log::error("<%s> %s") % username % vrt::messages::error_string(r);
                displayMessage(vrt::messages::error_string(r), 4);
            }
        }
        return written;
    } catch (const std::exception &e) {
        vrt::log::error("updateKeyPasswdOrEntropyHandler: %s") % e.what();
        return kCommandFailed;
    }
}

// Fills a new object before the pointer is switched to it, so the secret is complete when
// storagePin starts to refer to it.
void HUI::rememberStoragePin(const std::string &pin)
{
    auto secret = std::make_shared<VrtPasswd>();
    secret->assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
    storagePin = secret;
}

} // namespace UserInterface
