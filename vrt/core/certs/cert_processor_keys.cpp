// The private-key usage period and the remaining life of certificates.
#include "certs/cert_processor.h"
#include "certs/cert_keys_internal.h"
#include "certs/cert_processor_internal.h"
#include "certs/certificate_viewer.h"
#include "keystorage/key_blob.h"
#include "keystorage/key_storage.h"
#include "log/log.h"

#include <auth/cert.h>
#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/custom_validation.h>
#include <crypto/pkey_container.h>

#include <hlcrypt/hlc_instance.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

namespace UserInterface {

using namespace detail;

namespace {

// The shortest newer key container; what a storage keeps behind one is the
// key's name.
constexpr int kContainerSize = 905;
// getStoredPrivateKey copies at most this many bytes, so a longer blob cannot run past the
// caller's record.
constexpr size_t kStoredRecordSize = sizeof(StoredPrivateKey);

// Lets a unique_ptr close the key storage on every way out of getPrivateKey, including the early
// returns.
struct KeyStorageCloser {
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};

V4SecContainer v4Copy(const uint8_t *data, size_t size)
{
    V4SecContainer out;
    out.assign(data, size);
    return out;
}

} // namespace

namespace detail {

// Relies on std::stoi throwing both for text without a leading number and for a value outside int.
// In either case `out` keeps its old value, because the assignment comes after the throw. Parsing
// stops at the first character that is not a digit, so in base 10 "12 " gives 12.
bool parseSlotNumber(const std::string &text, int base, int &out)
{
    try {
        out = std::stoi(text, nullptr, base);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The result is one more copy of the password in memory, which the caller has to wipe, as
// checkKeyPass does.
std::vector<char> passwordBytes(const std::string &password)
{
    return std::vector<char>(password.begin(), password.end());
}

// The bytes are overwritten before clear(), because clear() only resets the size and would leave
// the contents in the heap buffer.
void wipe(std::vector<char> &bytes)
{
    if (!bytes.empty())
        hlc_memset_s(bytes.data(), bytes.size(), 0, bytes.size());
    bytes.clear();
}

void wipe(std::string &text)
{
    if (!text.empty())
        hlc_memset_s(&text[0], text.size(), 0, text.size());
    text.clear();
}

} // namespace detail

namespace {

} // namespace

// Reads the stored blob, works out how many of its leading bytes are the key itself and hands over
// only those, without the name that may follow. `key` is written only on success.
int CertProcessor::getPrivateKey(VrtSecContainer &key, const std::string &storagePath, const std::string &fqcn,
                                 int storageType, const std::string &pin, const std::string &password)
{
    int slot = -1;
    // In device storage a key is addressed by slot, so `fqcn` must be a decimal number there;
    // other storage types use it as the name.
    if (storageType == DEVICE_PATH && !parseSlotNumber(fqcn, 10, slot)) {
        vrt::log::debug("key slot \"%s\" is not a number") % fqcn;
        return kInvalidParameters;
    }
    std::unique_ptr<KeyStorage, KeyStorageCloser> storage(KeyStorage::Open(ctx, storagePath, pin, storageType));
    if (!storage)
        return kKeyStorageNotOpened;
    SecContainer data;
    int result = 0;
    size_t keep = 0;
    if (storageType == DEVICE_PATH) {
        // The slot holds the key's record and its name after it.
        result = storage->Get(data, slot, -1);
        // A slot holding fewer than 905 bytes counts as unreadable: 904 bytes fail, 905 pass.
        if (result >= 0 && data.size() < static_cast<size_t>(kContainerSize))
            result = kKeyNotLoaded;
        keep = vrt::keystorage::splitKeyBlob(data.data(), data.size()).recordSize;
    } else {
        result = storage->Get(data, fqcn, -1);
        // A length of 0 leads to the fallback below, which keeps the whole blob unless the older
        // MAC check succeeds.
        keep = crypto::storedContainerLength(data.data(), data.size());
        if (result > 0 && keep == 0) {
            keep = data.size();
            // A container whose older-style MAC opens with this password
            // ends at 905 bytes: the rest is the key's name.
            V4SecContainer dataCopy = v4Copy(data.data(), data.size());
            const V4SecContainer passwordCopy =
                v4Copy(reinterpret_cast<const uint8_t *>(password.data()), password.size());
            if (crypto::createPcks15Container()->checkPKCS15OldMac(dataCopy, passwordCopy))
                keep = kContainerSize;
        }
    }
    storage.reset();
    // Judges both branches at once, so any negative storage code reaches the caller as
    // kKeyNotLoaded.
    if (result < 0)
        return kKeyNotLoaded;
    // The cap keeps the copy inside the data read: with `keep` at 905 and 700 bytes read, 700 are
    // copied.
    key.assign(data.data(), std::min(keep, data.size()));
    return 0;
}

int CertProcessor::getStoredPrivateKey(StoredPrivateKey &key, const std::string &storagePath,
                                       const std::string &fqcn, int storageType, const std::string &pin,
                                       const std::string &password)
{
    VrtSecContainer data;
    const int result = getPrivateKey(data, storagePath, fqcn, storageType, pin, password);
    // A blob shorter than the record leaves the rest of `key` as the caller had it, which is why
    // checkKeyPass passes a zeroed one.
    if (result == 0)
        std::memcpy(&key, data.data(), std::min(data.size(), kStoredRecordSize));
    return result;
}

int CertProcessor::getPkcs15PrivateKey(std::vector<char> &key, const std::string &storagePath,
                                       const std::string &fqcn, int storageType, const std::string &pin,
                                       const std::string &password)
{
    VrtSecContainer data;
    const int result = getPrivateKey(data, storagePath, fqcn, storageType, pin, password);
    if (result == 0) {
        // Wiped first, since assign() may free or partly reuse the old buffer with earlier key
        // bytes still in it. On failure the caller's `key` stays untouched.
        wipe(key);
        key.assign(data.begin(), data.end());
    }
    return result;
}

// Protocol 3 tests the password by decrypting the fixed-size record; the others test the PKCS#15
// container against the certificate at `certIndex`.
int CertProcessor::checkKeyPass(const std::string &storagePath, const std::string &fqcn, int storageType,
                                const std::string &pin, const std::string &password, int certIndex)
{
    if (protocol == 3) {
        StoredPrivateKey record{};
        const int r = getStoredPrivateKey(record, storagePath, fqcn, storageType, pin, password);
        if (r < 0)
            return r;
        bool opened = false;
        {
            // Only the yes or no is needed, so the inner block ends the life of the decrypted key
            // at once.
            MaskedSecContainer<32> masked;
            const auto *p = reinterpret_cast<const unsigned char *>(password.data());
            opened = KeyFactory::decryptKeyOnly(record, &masked, SecContainer(p, p + password.size()));
        }
        hlc_memset_s(&record, sizeof record, 0, sizeof record);
        return opened ? 0 : kWrongPassword;
    }
    std::vector<char> keyBytes;
    const int r = getPkcs15PrivateKey(keyBytes, storagePath, fqcn, storageType, pin, password);
    if (r < 0)
        return r;
    std::vector<char> passwordCopy = passwordBytes(password);
    // From here on failures are recorded in `result` instead of returned, so that each of them
    // still reaches the wipes at the end.
    int result = 0;
    SecContainer cert;
    {
        StorageHandle storage = openStorage(ctx, certType);
        if (!storage) {
            vrt::log::debug("cant open cert storage for pkey check");
            result = kStorageError;
        } else if (storage->getContainer(cert, certIndex) < 0) {
            vrt::log::debug("cant get container");
            result = kCertNotLoaded;
        }
    }
    if (result == 0) {
        const int e = crypto::checkPkeyPasswordNoMac(toChars(cert), keyBytes, passwordCopy);
        if (e != 0) {
            vrt::log::debug("Failed to check pkey: %d") % e;
            result = kWrongPassword;
        } else {
            // The password's expiry is only logged; an expired one does not change the result.
            int days = 0, entropyDays = 0;
            KeyStorage::keyPassExpStatus entropyStatus = KeyStorage::UNDETERMINED;
            const auto status = KeyStorage::getPasswdExpStatus(keyBytes, passwordCopy, days, entropyStatus,
                                                               entropyDays);
            KeyStorage::MsgKeyPasswdStatusToLog(status, days, fqcn, false);
        }
    }
    wipe(keyBytes);
    wipe(passwordCopy);
    return result;
}

// Uses the certificate's own key usage period, or one derived from its validity period if it has
// none. Both ends are inclusive: for a period of 1000 to 2000, 999 is too early, 1000 and 2000
// pass, and 2001 is over. `keyNotAfter` is set only on success.
int CertProcessor::checkCertPrivateKey(const SecContainer &cert, long &keyNotAfter)
{
    const CertificateViewer viewer(cert.data(), static_cast<unsigned int>(cert.size()));
    std::shared_ptr<PrivateKeyUsagePeriod> period = viewer.getPrivateKeyUsagePeriod();
    if (!period)
        period = viewer.generatePrivateKeyUsagePeriodFromCertValidityPeriod();
    if (!period)
        return kKeyPeriodUnknown;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now < period->notBefore)
        return kKeyPeriodNotYet;
    if (now > period->notAfter)
        return kKeyPeriodOver;
    keyNotAfter = static_cast<long>(period->notAfter);
    return 0;
}

int CertProcessor::checkCertPrivateKey(int index, long &keyNotAfter)
{
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage) {
        vrt::log::debug("cant open storage for verifying");
        return kStorageError;
    }
    SecContainer bytes;
    if (storage->getContainer(bytes, index) < 0) {
        vrt::log::debug("cant get container");
        return kStorageError;
    }
    return checkCertPrivateKey(bytes, keyNotAfter);
}

// Returns -1 for an expired certificate or an unreadable validity period, and 0 in the very second
// of expiry. The start of validity is not checked.
int CertProcessor::getCertRemainingSeconds(const SecContainer &cert)
{
    const CertificateViewer viewer(cert.data(), static_cast<unsigned int>(cert.size()));
    const std::shared_ptr<CertValidityPeriod> validity = viewer.getCertValidityPeriod();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!validity || validity->notAfter < now)
        return -1;
    // Subtracted in 64 bits and only then narrowed, so a distant end date cannot overflow int.
    const int64_t left = validity->notAfter - now;
    // Certificates valid for more than 68 years answer the largest count.
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace UserInterface
