// Storing and deleting certificates, and the key binding kept beside them.
#include "certs/cert_chain.h"
#include "certs/cert_processor.h"
#include "certs/cert_keys_internal.h"
#include "certs/cert_processor_internal.h"
#include "keystorage/key_storage.h"
#include "storage_loader/storage_loader.h"
#include "utils/utils.h"

#include <auth/cert.h>
#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/custom_validation.h>

#include <hlcrypt/hlc_instance.h>
#include "config/config.h"
#include "log/log.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "utils/user_rights.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace UserInterface {

using namespace detail;

namespace {

// The token step: a key on a token gets the certificate into its container
// when the container has none.
int putCertificateOnToken(const SecContainer &cert, int storageType, const std::string &fqcn);

// Key binding records of a user certificate slot.
constexpr int32_t kMetaKeySlot = 0;
// These numbers are written into the stored records and compared by sameRecords, so changing one
// would make existing bindings look different.
constexpr int32_t kMetaStoragePath = 1;
constexpr int32_t kMetaStorageType = 2;
constexpr int32_t kMetaName = 3;
constexpr int32_t kMetaFqcn = 4;
// What binding a certificate to the key it is bound to already gives.
constexpr int kBindingExists = -17;

// A whole hexadecimal number that fits an int; the configuration is read
// from a file, so a bad value is passed over instead of stopping the caller.
bool parseHex(const std::string &text, int &out)
{
    // strtol would turn empty text into 0, which is a possible slot number, so it is refused
    // first.
    if (text.empty())
        return false;
    // strtol sets errno only on an error and does not reset it, so an old value would make a good
    // number look bad.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 16);
    // The text must be used up to its end: "1F" gives 31, while "1G" stops at the G and is
    // refused. The range test matters where long is wider than int: "80000000" is one above
    // INT32_MAX.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

SecContainer textRecord(const std::string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    return SecContainer(p, p + text.size());
}

// The same records, in the same order, with the same values.
bool sameRecords(const CertMetadata &a, const CertMetadata &b)
{
    if (a.records.size() != b.records.size())
        return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const CertMetadata::Record &x = a.records[i], &y = b.records[i];
        // The sizes must be compared before std::equal, which reads as many bytes from the second
        // value as the first one has.
        if (x.type != y.type || x.value.size() != y.value.size() ||
            !std::equal(x.value.begin(), x.value.end(), y.value.begin()))
            return false;
    }
    return true;
}

// Writes the low byte first whatever the machine's own order, so 258 becomes the bytes 2, 1, 0, 0.
// Negative values go through unsigned, and -1 becomes four bytes of 255.
SecContainer intRecord(int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return SecContainer(b, b + 4);
}

// The body between the PEM markers, without line breaks, decoded as far as
// it is Base64.
SecContainer pemToDer(const SecContainer &pem)
{
    try {
        std::string text(pem.begin(), pem.end());
        static const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
        size_t from = text.find(begin);
        // Without a begin marker the whole text counts as the body, so bare Base64 works too. In
        // the same way a missing end marker takes everything that follows.
        from = from == std::string::npos ? 0 : from + begin.size();
        size_t to = text.find(end, from);
        std::string body = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
        // The two-character break goes first: removing "\n" alone would leave a "\r" behind, and
        // decoding stops at a character outside the alphabet.
        for (const char *brk : {"\r\n", "\n"})
            for (size_t at; (at = body.find(brk)) != std::string::npos;)
                body.erase(at, std::strlen(brk));
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<unsigned char> out;
        uint32_t acc = 0;
        int bits = 0;
        for (char c : body) {
            const size_t v = alphabet.find(c);
            if (c == '=' || v == std::string::npos)
                break;
            // Each character adds six bits and a byte leaves as soon as eight are there. For "TW"
            // the values 19 and 22 make 1238 in twelve bits: the upper eight give 77, and the
            // lower four, 6, wait for the next character.
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<unsigned char>(acc >> bits));
                acc &= (1u << bits) - 1;
            }
        }
        return SecContainer(out.data(), out.data() + out.size());
    } catch (const std::exception &) {
        return SecContainer();
    }
}

// Gives 0 when nothing needs writing as well as after a successful write, so the caller need not
// know which keys live on a token.
int putCertificateOnToken(const SecContainer &cert, int storageType, const std::string &fqcn)
{
    unsigned int type = 0;
    if (StorageContainerGetType(fqcn.c_str(), &type) != 1) {
        vrt::log::notice("StorageContainerGetType failed");
        return kTokenError;
    }
    if (storageType == DEVICE_PATH || type == 8)
        return 0;
    unsigned char *der = nullptr;
    unsigned int length = 0;
    const int r = StorageContainerGetCertificateByFqcn(fqcn.c_str(), &der, &length);
    // The container keeps the certificate it has, and nothing is compared or replaced. The buffer
    // comes from the storage library and goes back through that library's own function.
    if (r == 1) {
        StorageFunctionFreeMemory(der);
        return 0;
    }
    if (r == 11) {
        std::vector<unsigned char> copy(cert.begin(), cert.end());
        if (StorageContainerPutCertificateByFqcn(fqcn.c_str(), copy.data(), static_cast<unsigned int>(copy.size())) !=
            1) {
            vrt::log::notice("StorageContainerPutCertificateByFqcn failed %d") % StorageGetLastError();
            return kTokenError;
        }
        return 0;
    }
    vrt::log::notice("StorageContainerGetCertificateByFqcn failed %d") % StorageGetLastError();
    return kCertNotLoaded;
}

} // namespace

// Checks that the password opens the key and that the key belongs to the certificate, then stores
// the certificate if asked and writes the binding records to its slot. The result is the slot's
// index or a negative code.
int CertProcessor::SaveKeyInfo(vrt::CertChain &chain, int certIndex, bool store, const std::string &pin,
                               int storageType, const std::string &fqcn, const std::string &storagePath,
                               const std::string &name, const std::string &password)
{
    // Nothing is stored on this way out, even with store set. Add tests the same condition
    // beforehand and stores such certificates itself.
    if (certType != CertStorage::CT_USER || storageType == -1 || name.empty())
        return certIndex;
    std::list<SecContainer> &items = chain.GetChainContainerList();
    // A binding joins one key to one certificate, so a chain with none or several is refused.
    if (items.size() != 1)
        return kCertKeyMismatch;
    const SecContainer &cert = items.front();
    int slot = -1;
    // For DEVICE_PATH the fqcn is a decimal slot number. For other storage types slot stays -1 and
    // is recorded that way.
    if (storageType == DEVICE_PATH && !parseSlotNumber(fqcn, 10, slot))
        return kInvalidParameters;

    if (protocol == 3) {
        StoredPrivateKey record{};
        const int r = getStoredPrivateKey(record, storagePath, fqcn, storageType, pin, password);
        if (r < 0)
            return r;
        MaskedSecContainer<32> masked;
        const auto *p = reinterpret_cast<const unsigned char *>(password.data());
        const bool opened = KeyFactory::decryptKeyOnly(record, &masked, SecContainer(p, p + password.size()));
        // The record is wiped before the outcome is looked at, so a wrong password and a right one
        // both leave it cleared.
        hlc_memset_s(&record, sizeof record, 0, sizeof record);
        if (!opened)
            return kWrongPassword;
        SecContainer key;
        masked.body(key);
        // The chain may hold the certificate as PEM text, which is turned into binary form before
        // parsing. Check returns 0 when the key belongs to the certificate.
        Cert parsed(vrt::isInPemFormat(toChars(cert)) ? pemToDer(cert) : cert);
        if (parsed.state != PkiProperties::Parsed || parsed.Check(key) != 0)
            return kCertKeyMismatch;
    } else {
        std::vector<char> keyBytes;
        const int r = getPkcs15PrivateKey(keyBytes, storagePath, fqcn, storageType, pin, password);
        if (r < 0)
            return r;
        std::vector<char> passwordCopy = passwordBytes(password);
        // Failures from here on are collected in result instead of returned, so that every path
        // reaches the two wipe calls below.
        int result = 0;
        if (cert.empty()) {
            vrt::log::debug("cant get container");
            result = kCertNotLoaded;
        } else if (const int e = crypto::checkPkeyPasswordNoMac(toChars(cert), keyBytes, passwordCopy); e != 0) {
            vrt::log::debug("Failed to check pkey: %d") % e;
            result = kWrongPassword;
        }
        if (result == 0 && protocol != 4) {
            // Only callers outside the two tunnel protocols write the
            // certificate into a token container, a removable drive's
            // folder included: as the context's user writes there.
            const vrt::AccountRights owner = vrt::AccountRights::ofName(ctx.user());
            const vrt::ActingRights acting(owner);
            if (!acting.ok()) {
                vrt::warnNotUsed(fqcn, owner, 0);
                result = kTokenError;
            } else {
                result = putCertificateOnToken(cert, storageType, fqcn);
            }
        }
        // Only writes the state of the key's password to the log. Neither status nor days changes
        // the result.
        if (result == 0) {
            int days = 0, entropyDays = 0;
            KeyStorage::keyPassExpStatus entropyStatus = KeyStorage::UNDETERMINED;
            const auto status =
                KeyStorage::getPasswdExpStatus(keyBytes, passwordCopy, days, entropyStatus, entropyDays);
            KeyStorage::MsgKeyPasswdStatusToLog(status, days, fqcn, false);
        }
        wipe(keyBytes);
        wipe(passwordCopy);
        if (result != 0)
            return result;
    }

    int idx = certIndex;
    if (store) {
        // Storing waits until the key has passed its checks, so a wrong password or a foreign key
        // leaves no new slot behind.
        idx = chain.Store();
        if (idx < 0)
            return idx;
    }
    // sameRecords compares position by position, so the order of this list is part of what makes
    // two bindings equal.
    CertMetadata meta(std::vector<CertMetadata::Record>{
        {kMetaStorageType, intRecord(storageType)},
        {kMetaFqcn, textRecord(fqcn)},
        {kMetaKeySlot, intRecord(slot)},
        {kMetaStoragePath, textRecord(storagePath)},
        {kMetaName, textRecord(name)},
    });
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage)
        return kKeyNotLoaded;
    // A stored certificate that is bound to this very key already: the
    // binding exists, and the caller hears so.
    if (!store) {
        CertMetadata held(std::vector<CertMetadata::Record>{});
        // A slot whose records cannot be read, or that is bound to another key, is not an error:
        // the new binding is written below.
        if (storage->GetMeta(held, idx) == 0 && sameRecords(held, meta))
            return kBindingExists;
    }
    if (storage->SetMeta(meta, idx, &ctx) != 0)
        return kKeyNotLoaded;
    return idx;
}

// With a slot number the certificate already stored there is bound to the key, and path is not
// used. If that slot cannot be read, the certificate is taken from path and stored as a new one.
int CertProcessor::Add(const std::string &path, const std::string &pin, int storageType, const std::string &fqcn,
                       const std::string &storagePath, const std::string &name, const std::string &password,
                       const std::string &certIndexHex)
{
    int idx = -1;
    if (!certIndexHex.empty()) {
        // The slot number is hexadecimal, so "1A" means slot 26. Text that is not a number ends
        // the call instead of falling back to path.
        if (!parseSlotNumber(certIndexHex, 16, idx))
            return kInvalidParameters;
        SecContainer bytes;
        bool found = false;
        {
            // The handle ends with this block, before SaveKeyInfo opens the storage for itself.
            StorageHandle storage = openStorage(ctx, certType);
            found = storage && storage->getContainer(bytes, idx) >= 0;
        }
        if (found) {
            vrt::CertChain stored(ctx, bytes, certType);
            return SaveKeyInfo(stored, idx, false, pin, storageType, fqcn, storagePath, name, password);
        }
    }
    vrt::CertChain chain(ctx, path, certType);
    if (certType != CertStorage::CT_USER || storageType == -1 || name.empty())
        return chain.Store();
    // idx has no effect here: with store set, SaveKeyInfo takes the index that chain.Store()
    // returns.
    return SaveKeyInfo(chain, idx, true, pin, storageType, fqcn, storagePath, name, password);
}

int CertProcessor::Add(const std::string &path, const std::string &pin, int storageType, int keySlot,
                       const std::string &storagePath, const std::string &name, const std::string &password,
                       const std::string &certIndexHex)
{
    // SaveKeyInfo reads the number back in base 10 for DEVICE_PATH, so slot 12 travels as "12" and
    // must not be written in hexadecimal like certIndexHex.
    return Add(path, pin, storageType, std::to_string(keySlot), storagePath, name, password, certIndexHex);
}

// Stores the certificate alone, with no key check and no binding records.
int CertProcessor::Add(const SecContainer &bytes)
{
    vrt::CertChain chain(ctx, bytes, certType);
    return chain.Store();
}

// For a user certificate the order is fixed: first the profiles are searched for the slot, then
// the slot is deleted, and last its saved key password is removed. Other storages go straight to
// the deletion.
int CertProcessor::Del(int index)
{
    // Profiles and saved key passwords name user certificate slots only: a
    // slot of another storage merely shares its number with them.
    const bool userCert = certType == CertStorage::CT_USER;
    const std::string cfgPath = userCert ? Personals(ctx.user(), std::string()).cfgPath : std::string();
    // The user's configuration is read and written as the user's own, in
    // the user's folder only.
    vrt::settings::FileOwner owner{};
    const bool ownerKnown = userCert && vrt::settings::ownerOf(ctx.user(), owner);
    // Builds a new Config at each call, so the work after the deletion does not go on with the
    // object used for the profile search.
    const auto userConfig = [&] {
        Config config(cfgPath);
        if (ownerKnown)
            config.actFor(owner);
        return config;
    };
    const vrt::AccountRights rights = userCert ? vrt::AccountRights::ofName(ctx.user()) : vrt::AccountRights();
    if (userCert) {
        try {
            const vrt::ActingRights acting(rights);
            if (!acting.ok())
                throw std::runtime_error("the user's rights cannot be taken");
            std::vector<_Account> accounts;
            userConfig().ListAccounts(accounts);
            for (const auto &account : accounts) {
                int named = 0;
                // Profiles name the slot in hexadecimal, so index 26 matches both "1A" and "1a".
                // Only accounts with authType 0 count, and a value that is not a number matches no
                // slot.
                if (account.authType == 0 && parseHex(account.cert, named) && named == index)
                    return kAssignedToProfile;
            }
        } catch (const std::exception &e) {
            // No configuration file: no profile names the slot.
            vrt::log::debug("Del: %s") % e.what();
        }
    }
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage)
        return kAccessDenied;
    const int r = storage->Del(index);
    // The saved password goes only once the slot is really gone, so a failed deletion leaves a
    // working pair. A failure in this step is logged, and the result stays 0 because the
    // certificate has been deleted.
    if (r == 0 && userCert) {
        try {
            const vrt::ActingRights acting(rights);
            if (!acting.ok())
                throw std::runtime_error("the user's rights cannot be taken");
            userConfig().DeleteKeyContainerPassword(index, false);
        } catch (const std::exception &e) {
            vrt::log::debug("Del: %s") % e.what();
        }
    }
    return r;
}

// Stops at the first failure, and earlier deletions stay done. If the second of three matches is
// assigned to a profile, the first is gone, the third is untouched and the result is
// kAssignedToProfile.
int CertProcessor::Del(FilterList &filters)
{
    const int n = fillInfoList(filters);
    if (n < 0)
        return n;
    // No match is reported as an error, so a caller can tell it from a completed deletion, which
    // gives 0.
    if (n == 0)
        return kEntryNotFound;
    for (const auto &entry : infoList) {
        const int r = Del(entry.first);
        if (r != 0)
            return r;
    }
    return 0;
}

// The storage's own result is passed on, and 0 means the records were read.
int CertProcessor::getMetadataForCert(int index, CertMetadata &meta)
{
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage)
        return kCertNotLoaded;
    return storage->GetMeta(meta, index);
}

// Looks in the CT_AS storage of the named user, whatever certType this object works with. A
// storage that cannot be opened counts as not having the certificate.
bool CertProcessor::checkIfUserHasCert(const SecContainer &cert, const std::string &user)
{
    std::unique_ptr<CertStorage, StorageCloser> storage(CertStorage::Open(user, CertStorage::CT_AS));
    return storage && storage->getCertIndex(cert) != -2;
}

bool CertProcessor::checkIfCertPresent(const SecContainer &cert, const std::string &user)
{
    return checkIfUserHasCert(cert, user);
}

// The user is the one whose name a default-built Personals holds, not the user of ctx.
bool CertProcessor::checkIfCertPresent(const SecContainer &cert)
{
    return checkIfUserHasCert(cert, Personals().name);
}

} // namespace UserInterface
