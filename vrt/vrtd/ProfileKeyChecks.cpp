// The checks of a loaded key (usage period, password, match with the
// certificate, password and entropy expiry) and the writes of a key
// container that the access server hands over during a connection.
#include "ProfileData.h"

#include "NoticeText.h"
#include "Notifications.h"

#include "certs/certificate_viewer.h"
#include "keystorage/key_storage.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/general_settings.h"

#include <auth/cert.h>
#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/custom_validation.h>
#include <hlcrypt/hlc_instance.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

namespace vrt {

namespace {

// Checks a loaded key against the clock, its password and its certificate, and writes new key
// containers to the storage. The checks work on the members certificate, keyContainer and
// keyPassword, so these must be filled first, while the two writers open the storage themselves
// for each call. Both sides branch on the account's rasVersion: 3 means a fixed-size encrypted
// record, 4 a container checked through the crypto library. Results are 0 or a negative code, and
// storeKey passes on whatever the storage returned.
constexpr int kNoKeyPeriod = -1053;
constexpr int kKeyPeriodNotStarted = -1054;
constexpr int kKeyPeriodEnded = -1055;
constexpr int kKeyCertMismatch = -1056;
constexpr int kKeyNotLoaded = -1085;
constexpr int kBadPassword = -1086;
constexpr int kStorageNotOpened = -1087;
constexpr int kKeyNotSaved = -1110;
constexpr int kPasswordExpired = -1122;
constexpr int kEntropyExpired = -1125;

// Lets a unique_ptr release the storage through KeyStorage::Close on every way out of a function,
// early returns and exceptions included. A null handle is never passed to it.
struct StorageCloser {
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};
using StorageHandle = std::unique_ptr<KeyStorage, StorageCloser>;

// The result is an ordinary vector that nobody wipes, so a caller copying secret bytes has to put
// it into WipedChars. For the certificate, which is public, the bare vector is enough.
std::vector<char> charsOf(const SecContainer &bytes) { return std::vector<char>(bytes.begin(), bytes.end()); }

// The plain password as bytes, wiped with the holder.
struct PlainSecret {
    explicit PlainSecret(const VrtPasswd &source)
    {
        VrtSecContainer plain;
        source.getPasswdContainer(plain);
        bytes.assign(plain.data(), plain.size());
    }
    std::vector<char> chars() const { return charsOf(bytes); }
    SecContainer bytes;
};

// Holds a plain copy of secret bytes for one scope. The vector is moved in, so a temporary given
// to the constructor leaves no second buffer behind, and copying is disabled for the same reason.
struct WipedChars {
    explicit WipedChars(std::vector<char> v) : bytes(std::move(v)) {}
    ~WipedChars() { wipeChars(bytes); }
    WipedChars(const WipedChars &) = delete;
    WipedChars &operator=(const WipedChars &) = delete;
    std::vector<char> bytes;
};

// Reads the configuration anew at each call, so a changed warning threshold counts from the next
// check on.
GeneralSettingsData generalSettings()
{
    GeneralSettings settings;
    settings.loadConfig();
    return settings.data;
}

// Decrypts the key of a 120-byte record; false when the password does not
// open it or the bytes are no such record.
bool decryptRecord(const SecContainer &bytes, const SecContainer &password, MaskedSecContainer<32> &key)
{
    // The size must match exactly before the memcpy below, which always reads a full record. A
    // container with a name still attached fails here too, so callers cut it off first.
    if (bytes.size() != sizeof(StoredPrivateKey))
        return false;
    StoredPrivateKey record{};
    std::memcpy(&record, bytes.data(), sizeof record);
    const bool ok = KeyFactory::decryptKeyOnly(record, &key, password);
    // Cleared whether or not the decryption worked, before the result is returned.
    hlc_memreset_s(&record, sizeof record);
    return ok;
}

void logMarkedError(int code)
{
    vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % vrt::messages::titled_error_string(code);
}

// The flag only picks the log level; the user is notified with the same text in both cases.
void notice(bool error, const std::string &text)
{
    if (error)
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % text;
    else
        vrt::log::warning("%s").facility(vrt::log::kFacilityMarked) % text;
    vrtd::notify_info(text);
}

} // namespace

// Uses the certificate's private key usage period or, when it has none, its validity period. Both
// ends are inclusive: a key is still accepted in the very second of notAfter. A refusal here
// leaves keyContainer as it is, unlike one in checkPrivateKey.
int ProfileData::checkKeyUsagePeriod()
{
    const std::vector<char> der = charsOf(certificate);
    CertificateViewer viewer(der);
    std::shared_ptr<PrivateKeyUsagePeriod> period = viewer.getPrivateKeyUsagePeriod();
    if (!period)
        period = viewer.generatePrivateKeyUsagePeriodFromCertValidityPeriod();
    const int64_t now = std::time(nullptr);
    int code = 0;
    if (!period)
        code = kNoKeyPeriod;
    else if (now < period->notBefore)
        code = kKeyPeriodNotStarted;
    else if (period->notAfter < now)
        code = kKeyPeriodEnded;
    if (code) {
        const std::string text = vrt::messages::cert_status(code);
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % text;
        vrtd::notify_info(text);
        return code;
    }
    // Whole days, rounded down: 90000 seconds left give 1 day, 3600 give 0. The value cannot be
    // negative, since an ended period has already returned, and so the cast to unsigned below
    // keeps it.
    const int64_t left = (period->notAfter - now) / 86400;
    const int days = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    const std::string text = vrtd::pluralNotice("Private key of the user certificate will expire in %d day",
                                        "Private key of the user certificate will expire in %d days",
                                        static_cast<unsigned long>(days), days);
    // With a threshold of 30, a key with 31 days left is only logged, while one with 30 days left
    // also notifies the user.
    if (generalSettings().keys_warning_expiration_days < static_cast<uint32_t>(days)) {
        vrt::log::info("%s") % text;
    } else {
        vrt::log::info("%s").facility(vrt::log::kFacilityMarked) % text;
        vrtd::notify_info(text);
    }
    return 0;
}

// Every failure wipes keyContainer, so a refused key cannot be used afterwards and must be loaded
// again before a retry. Versions other than 3 and 4 pass unchecked.
int ProfileData::checkPrivateKey()
{
    const PlainSecret password(keyPassword);
    if (account.params.rasVersion == 3) {
        vrt::log::debug("PKey #%d fqcn:%s got %d") % keyIndex % fqcn % keyContainer.size();
        MaskedSecContainer<32> key(RandomUseWeak);
        if (!decryptRecord(keyContainer, password.bytes, key)) {
            keyContainer.wipe();
            vrt::log::debug("Could not decrypt private key with supplied password");
            logMarkedError(kBadPassword);
            return kBadPassword;
        }
        Cert cert(certificate);
        SecContainer plain;
        key.body(plain);
        const int match = cert.Check(plain);
        // Wiped before the result is looked at, so that neither branch leaves the plain key
        // behind.
        plain.wipe();
        if (match == 0) {
            vrt::log::debug("private key matches certificate");
            return 0;
        }
        keyContainer.wipe();
        return kKeyCertMismatch;
    }
    if (account.params.rasVersion != 4)
        return 0;

    const WipedChars container(charsOf(keyContainer)), secret(password.chars());
    // Comes before the expiry query, which needs the same password to be the right one.
    const int checked = crypto::checkPkeyPasswordNoMac(charsOf(certificate), container.bytes, secret.bytes);
    if (checked != 0) {
        keyContainer.wipe();
        vrt::log::debug("Failed to check pkey: %d") % checked;
        logMarkedError(kBadPassword);
        return kBadPassword;
    }
    int passwordDays = 0, entropyDays = 0;
    KeyStorage::keyPassExpStatus entropy = KeyStorage::UNDETERMINED;
    const KeyStorage::keyPassExpStatus status =
        KeyStorage::getPasswdExpStatus(container.bytes, secret.bytes, passwordDays, entropy, entropyDays);

    KeyStorage::MsgKeyPasswdStatusToLog(status, passwordDays, fqcn, false);
    switch (status) {
    case KeyStorage::WARNING:
        notice(false, vrt::messages::key_password_warning(passwordDays));
        break;
    case KeyStorage::CRITICAL:
        notice(false, vrt::messages::key_password_critical(passwordDays));
        break;
    case KeyStorage::EXPIRED:
        notice(true, vrt::messages::titled_error_string(-kPasswordExpired));
        break;
    default:
        break;
    }
    // Reported before either expiry ends the check, so the user learns of both states at once. If
    // both have expired, the password's code is the one returned.
    KeyStorage::MsgKeyPasswdStatusToLog(entropy, entropyDays, fqcn, true);
    switch (entropy) {
    case KeyStorage::WARNING:
        notice(false, vrt::messages::key_entropy_warning(entropyDays));
        break;
    case KeyStorage::CRITICAL:
        notice(false, vrt::messages::key_entropy_critical(entropyDays));
        break;
    case KeyStorage::EXPIRED:
        notice(true, vrt::messages::titled_error_string(-kEntropyExpired));
        break;
    default:
        break;
    }
    if (status == KeyStorage::EXPIRED) {
        keyContainer.wipe();
        return kPasswordExpired;
    }
    if (entropy == KeyStorage::EXPIRED) {
        keyContainer.wipe();
        return kEntropyExpired;
    }
    return 0;
}

// Replaces the stored container but keeps the key's name that follows it. The old content is read
// first, to recover that name and, for version 3, to prove that the new record holds the same
// private key. Nothing is written unless these steps succeed.
int ProfileData::updateKey(const SecContainer &newKey)
{
    // Index-addressed folders are read and written by slot; every other
    // storage by full container name.
    const bool bySlot = keyStorageType == DEVICE_PATH;
    if (bySlot ? keyIndex < 0 : fqcn.empty())
        return kKeyNotLoaded;
    StorageHandle storage(openKeyStorage());
    if (!storage)
        return kStorageNotOpened;
    try {
        int length = requestedKeyLength();
        SecContainer current, tail;
        std::string name;
        unsigned flag = 1;
        if (bySlot) {
            // The slot file keeps the key's name after the container.
            if (storage->Get(current, keyIndex, -1) < 0 || current.size() < static_cast<size_t>(length))
                return kKeyNotLoaded;
            // The container's own length decides where the name begins: one of 1200 bytes in a
            // slot file of 1220 leaves a tail of 20 bytes.
            length = static_cast<int>(keyLengthIn(current, true));
            tail.assign(current.data() + length, current.size() - length);
        } else {
            storage->TakeNameByFQCN(name, fqcn, flag);
            if (storage->Get(current, fqcn, length) < 0 || current.size() < static_cast<size_t>(length))
                return kKeyNotLoaded;
            // The name joins the new container only if flag is nonzero after the lookup above.
            if (flag != 0)
                tail.assign(reinterpret_cast<const uint8_t *>(name.data()), name.size());
        }
        vrt::log::debug("PKey #%d fqcn:%s got %d, new key size %d") % keyIndex % fqcn % current.size() %
            newKey.size();

        if (account.params.rasVersion == 3) {
            const PlainSecret password(keyPassword);
            // Only the record itself, without anything the storage returned after it, because
            // decryptRecord insists on the exact size.
            SecContainer stored(current.data(), current.data() + length);
            MaskedSecContainer<32> oldKey(RandomUseWeak), newPrivate(RandomUseWeak);
            if (!decryptRecord(stored, password.bytes, oldKey)) {
                vrt::log::debug("Could not decrypt private key with supplied password");
                logMarkedError(kBadPassword);
                return kBadPassword;
            }
            // The new record must open with the password already in use; otherwise the stored key
            // stays untouched.
            if (!decryptRecord(newKey, password.bytes, newPrivate)) {
                vrt::log::debug("Could not decrypt new private key with supplied password");
                logMarkedError(kBadPassword);
                return kBadPassword;
            }
            SecContainer a, b;
            oldKey.body(a);
            newPrivate.body(b);
            // The sizes are compared first, which keeps memcmp within both buffers.
            const bool same = a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
            a.wipe();
            b.wipe();
            if (!same) {
                vrt::log::debug("Private keys mismatch");
                return kKeyNotSaved;
            }
            vrt::log::debug("Private keys is matching, drive correct!");
        }

        vrt::log::debug("new_container size %d") % newKey.size();
        vrt::log::debug("container_name size %d name %s") % name.size() % name;
        SecContainer bytes(newKey);
        bytes.append(tail);
        const int total = static_cast<int>(bytes.size());
        const int written = bySlot ? storage->Update(bytes, keyIndex, total) : storage->Update(bytes, fqcn, total);
        if (written != 0) {
            vrt::log::error("The new key container could not be written: %d") % written;
            return kKeyNotSaved;
        }
        // Set only after a successful write and without the name, so memory keeps the old key if
        // the write fails and later size checks see the bare container.
        keyContainer = newKey;
        return 0;
    } catch (const std::exception &e) {
        vrt::log::debug("exception while updating key: %s") % e.what();
        return kKeyNotSaved;
    }
}

// Writes the bytes exactly as given: it reads no old content, adds no name and leaves keyContainer
// alone. A caller that wants the name stored has to include it.
int ProfileData::storeKey(const uint8_t *bytes, size_t length)
{
    // SEED_FS is addressed by slot here as well, whereas updateKey does so for DEVICE_PATH alone.
    const bool bySlot = keyStorageType == DEVICE_PATH || keyStorageType == SEED_FS;
    if (bySlot && keyIndex < 0)
        return kKeyNotLoaded;
    // Relies on the numeric order of the storage types: one added between these two will also
    // require a container name.
    if (keyStorageType >= DEVICE_PKCS11 && keyStorageType <= DEVICE_PATH_STORAGE && fqcn.empty())
        return kKeyNotLoaded;
    StorageHandle storage(openKeyStorage());
    if (!storage)
        return kStorageNotOpened;
    SecContainer copy(bytes, bytes + length);
    const int size = static_cast<int>(length);
    const int r = bySlot ? storage->Update(copy, keyIndex, size) : storage->Update(copy, fqcn, size);
    copy.wipe();
    return r;
}

} // namespace vrt
