/*
 * Collects what a profile needs to authenticate: credentials, key metadata and the key itself.
 * init() copies the account and runs a chain of steps that ends at the first nonzero code.
 * Certificate accounts take their metadata from the certificate store, login accounts from encoded
 * text in the account; from there parseMeta() derives where the key lies and loadKey() fetches it.
 * The steps hand their results on through members, so their order matters. When parseMeta()
 * rewrites an older key location, saveMeta() stores the records back where they came from.
 */
#include "ProfileData.h"

#include "Notifications.h"

#include "certs/cert_storage.h"
#include "config/config.h"
#include "config/secret_text.h"
#include "entropy/hardware_hooks.h"
#include "keystorage/key_blob.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"
#include "utils/user_rights.h"

#include <crypto/pkey_container.h>
#include <hlcrypt/hlc_instance.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace vrt {

namespace {

constexpr int kCertStorageError = -1008;
constexpr int kCertNotLoaded = -1083;
constexpr int kKeyNotLoaded = -1085;
constexpr int kStorageNotOpened = -1087;
constexpr int kPinRefused = -1106;
constexpr int kMetaNotLoaded = -1120;
constexpr int kMetaInvalid = -1121;
// What the storage library reports after a refused PIN.
constexpr int kStoragePinRefused = 26;

// Storages come from a static Open and go back through the matching Close. As the deleter of a
// unique_ptr it also runs on every early return.
struct StorageCloser {
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};
using StorageHandle = std::unique_ptr<KeyStorage, StorageCloser>;

struct CertStorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};

SecContainer bytesOf(const std::string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    return SecContainer(p, p + text.size());
}

std::string textOf(const SecContainer &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Least significant byte first, whatever the host's order: 258 becomes 02 01 00 00 and -1 becomes
// four FF bytes. Shifting the unsigned value keeps negative numbers well defined.
SecContainer int32Bytes(int32_t value)
{
    unsigned char le[4];
    for (int i = 0; i < 4; ++i)
        le[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
    return SecContainer(le, le + 4);
}

// The inverse of int32Bytes(). It reads four bytes without looking at the size, so the caller must
// have checked that they are there.
int32_t int32Of(const SecContainer &bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(bytes.data()[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

} // namespace

void wipeChars(std::vector<char> &bytes)
{
    if (!bytes.empty())
        hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// `record` names the account and marks in its presence mask which fields it carries. A standard
// exception on the way is logged and becomes kNoAccounts, so callers handle only a code.
int modifyUserAccount(const std::string &user, _Account &record)
{
    try {
        Personals personals(user, "");
        Config config(personals.cfgPath);
        vrt::settings::FileOwner owner{};
        if (vrt::settings::ownerOf(user, owner))
            config.actFor(owner);
        return config.ModifyAccount(record, "", false);
    } catch (const std::exception &e) {
        vrt::log::error("Cannot update the account %s: %s") % record.name % e.what();
        return vrt::config::kNoAccounts;
    }
}

ProfileData::ProfileData() : Context(std::string()) {}

// The secret containers wipe themselves: the certificate, the key container
// and every metadata value with random bytes, the passwords in place.
ProfileData::~ProfileData()
{
    keyPassword.wipe();
    pin.wipe();
}

int ProfileData::requestedKeyLength() const
{
    return account.params.rasVersion == 3 ? kStoredKeyLength : kContainerLength;
}

// Tells how many leading bytes of `data` are the key, since a name may follow it. Data shorter
// than the requested length still gets the requested length as answer, which makes the size check
// in loadKey() turn it down. Otherwise the slot record or the container's own header decides, and
// a container whose length cannot be told falls back to the requested one.
size_t ProfileData::keyLengthIn(const SecContainer &data, bool bySlot) const
{
    const auto asked = static_cast<size_t>(requestedKeyLength());
    if (account.params.rasVersion == 3 || data.size() < asked)
        return asked;
    if (bySlot)
        return vrt::keystorage::splitKeyBlob(data.data(), data.size()).recordSize;
    const size_t container = crypto::storedContainerLength(data.data(), data.size());
    return container != 0 ? container : asked;
}

SecContainer ProfileData::pinText() const
{
    VrtSecContainer plain;
    pin.getPasswdContainer(plain);
    return SecContainer(plain.data(), plain.data() + plain.size());
}

// A given password or PIN takes precedence; an empty one falls back to the value stored in the
// account. Returns 0 or the code of the step that failed.
int ProfileData::init(const _Account &source, const std::string &givenPassword, const std::string &givenPin,
                      bool storePassword, bool storeGivenPin)
{
    account = source;
    username = account.user;
    if (!givenPassword.empty())
        keyPassword.assign(reinterpret_cast<const uint8_t *>(givenPassword.data()), givenPassword.size());
    else
        keyPassword = account.password;
    if (!givenPin.empty())
        pin.assign(reinterpret_cast<const uint8_t *>(givenPin.data()), givenPin.size());
    else
        pin = account.pin;
    storeKeyPassword = storePassword;
    storePin = storeGivenPin;
    // -1 means not known yet. parseMeta() fails if the metadata supplies no type, or neither an
    // index nor a name.
    keyStorageType = -1;
    keyIndex = -1;

    if (account.authType == 0) {
        vrt::log::debug("auth_type_cert");
        if (account.cert.empty())
            return kCertNotLoaded;
        // parseMeta() reads the records that the step before it left in `metadata`, and loadKey()
        // relies on the type, path, index and name that parseMeta() drew from them.
        for (auto step : {&ProfileData::loadCertAndMeta, &ProfileData::parseMeta, &ProfileData::loadKey,
                          &ProfileData::checkKeyUsagePeriod, &ProfileData::checkPrivateKey})
            if (const int r = (this->*step)())
                return r;
        return 0;
    }
    // In this case a login account succeeds here with no metadata or key loaded.
    if (tarnvik::can_be_used())
        return 0;
    vrt::log::debug("auth_type_login");
    for (auto step : {&ProfileData::loadEncodedMeta, &ProfileData::parseMeta, &ProfileData::loadSeed})
        if (const int r = (this->*step)())
            return r;
    return 0;
}

int ProfileData::loadCertAndMeta()
{
    vrt::log::debug("vrt::ProfileData::loadCertAndMeta()");
    PContext ctx(*this);
    std::unique_ptr<CertStorage, CertStorageCloser> store(CertStorage::Open(ctx, CertStorage::CT_USER));
    if (!store)
        return kCertStorageError;
    // The account holds the slot number as hexadecimal text: "1A" is slot 26.
    const int slot = static_cast<int>(std::strtoul(account.cert.c_str(), nullptr, 16));
    if (store->getContainer(certificate, slot) < 0)
        return kCertNotLoaded;
    CertMetadata meta{SecContainer()};
    if (store->GetMeta(meta, slot) != 0)
        return kMetaNotLoaded;
    metadata = std::move(meta.records);
    return 0;
}

// Writes `metadata` to where this kind of account keeps it: the account entry for a login account,
// the certificate's slot otherwise.
int ProfileData::saveMeta()
{
    vrt::log::debug("vrt::ProfileData::saveMeta()");
    CertMetadata meta(metadata);
    if (account.authType != 0) {
        // A login account keeps its metadata in the account itself; it names
        // no certificate slot whose metadata could take them.
        if (username.empty())
            return kMetaNotLoaded;
        const SecContainer image = meta;
        _Account record(account.name);
        record.keyMeta = vrt::config::base64Encode(image.data(), image.size());
        // The mask marks keyMeta as the only field this record carries besides the name.
        record.presenceMask = _Account::KeyMeta;
        const int r = modifyUserAccount(username, record);
        if (r != 0)
            return kMetaNotLoaded;
        // The copy in memory follows only after the write succeeded, so it does not run ahead of
        // the stored account.
        account.keyMeta = record.keyMeta;
        return 0;
    }
    PContext ctx(*this);
    std::unique_ptr<CertStorage, CertStorageCloser> store(CertStorage::Open(ctx, CertStorage::CT_USER));
    if (!store)
        return kCertStorageError;
    const int slot = static_cast<int>(std::strtoul(account.cert.c_str(), nullptr, 16));
    // An unreadable slot ends the save before any metadata is written to it. The read also
    // refreshes `certificate`.
    if (store->getContainer(certificate, slot) < 0)
        return kCertNotLoaded;
    return store->SetMeta(meta, slot, nullptr) == 0 ? 0 : kMetaNotLoaded;
}

// The decoded text is a run of records, each a 4-byte type and a 4-byte size, both least
// significant byte first, then the value. `metadata` is replaced only at the end, so a failure
// leaves the earlier records in place.
int ProfileData::loadEncodedMeta()
{
    vrt::log::debug("vrt::ProfileData::loadEncodedMeta()");
    // Checked before decoding, so that overlong text costs no memory for its decoded form.
    if (account.keyMeta.size() > kMaxKeyMetaText) {
        vrt::log::error("Key container information of %s is too long: %u characters") % account.name %
            account.keyMeta.size();
        return kMetaInvalid;
    }
    const VrtSecContainer data = vrt::config::base64Decode(account.keyMeta);
    if (data.empty())
        return kMetaInvalid;
    std::vector<CertMetadata::Record> records;
    const size_t length = data.size();
    // A header must have at least one byte after it to be read. With 12 bytes and a first size of
    // 4, the value runs from 8 to 12 and the loop ends there. Data of 8 bytes or fewer gives no
    // records and still returns 0; parseMeta() then reports the missing location.
    for (size_t pos = 0; pos + 8 < length;) {
        if (records.size() == kMaxMetaRecords) {
            vrt::log::error("Key container information of %s holds more than %u records") % account.name %
                kMaxMetaRecords;
            return kMetaInvalid;
        }
        CertMetadata::Record r;
        uint32_t type = 0, size = 0;
        for (int i = 0; i < 4; ++i) {
            type |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
            size |= static_cast<uint32_t>(data[pos + 4 + i]) << (8 * i);
        }
        r.type = static_cast<int32_t>(type);
        const size_t from = pos + 8;
        // The size comes from the data and may exceed what is left: a size of 100 with 20 bytes
        // remaining takes those 20, and the record becomes the last.
        const size_t take = std::min<size_t>(size, length - from);
        r.value.assign(data.data() + from, take);
        records.push_back(std::move(r));
        pos = from + take;
        if (take < size)
            break;
    }
    metadata = std::move(records);
    return 0;
}

// Only an exact duplicate, in type and value, is skipped. A new value for a type already present
// is appended beside the old one, so callers replacing a value remove the old record first.
void ProfileData::addMetaRecord(const CertMetadata::Record &record)
{
    for (const auto &r : metadata)
        if (r.type == record.type && r.value.size() == record.value.size() &&
            std::memcmp(r.value.data(), record.value.data(), r.value.size()) == 0)
            return;
    metadata.push_back(record);
}

// Removes the first record of the type only. The return straight after erase() matters, because
// the iterator is no longer valid then.
void ProfileData::removeMetaRecord(int32_t type)
{
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        if (it->type == type) {
            metadata.erase(it);
            return;
        }
}

// Works in three stages: copy the known records into members, convert older forms of key location,
// then check that enough is known to find the key. If a type occurs twice, the later usable record
// wins; unknown types are passed over but stay in `metadata`.
int ProfileData::parseMeta()
{
    vrt::log::debug("vrt::ProfileData::parseMeta()");
    const std::vector<CertMetadata::Record> records = metadata;
    for (const auto &r : records) {
        switch (r.type) {
        case MetaStorageType:
            // A storage type may be longer than four bytes, of which the first four count; an
            // index must be exactly four. A five-byte value is therefore used as a type but
            // ignored as an index.
            if (r.value.size() < 4) {
                vrt::log::debug("Storage type record of %d bytes ignored") % r.value.size();
                break;
            }
            keyStorageType = int32Of(r.value);
            vrt::log::debug("Set ks %d %d") % keyStorageType % r.value.size();
            break;
        case MetaIndex:
            if (r.value.size() == 4) {
                keyIndex = int32Of(r.value);
                vrt::log::debug("Set index %d %d") % keyIndex % 4;
            }
            break;
        case MetaFqcn:
            fqcn = textOf(r.value);
            vrt::log::debug("Set fqcn %s %d") % fqcn % fqcn.size();
            break;
        case MetaPath:
            keyStoragePath = textOf(r.value);
            vrt::log::debug("Set path %s %d") % keyStoragePath % keyStoragePath.size();
            break;
        default:
            break;
        }
    }

    // An index without a container name is the older form. A path on a device of unknown type is
    // converted to a name, while a PKCS11 type is only relabelled as DEVICE_PATH, whose keys
    // loadKey() reads by index.
    if (fqcn.empty() && keyIndex >= 0) {
        if (!keyStoragePath.empty() && keyStorageType == DEVICE_UNKNOWN) {
            StoragesManager manager;
            std::string name, path;
            int type = keyStorageType;
            // The drive the user's metadata names is looked at as the user
            // would look at it.
            const vrt::AccountRights owner = vrt::AccountRights::ofName(username);
            int converted = -1;
            {
                // The inner block ends `acting` before saveMeta() runs below. If the rights cannot
                // be taken on, `converted` stays -1 and the records are left as they were.
                const vrt::ActingRights acting(owner);
                if (acting.ok())
                    converted = manager.convertMountPointToFQCN(keyStoragePath, keyIndex, type, name, path);
                else
                    vrt::warnNotUsed(keyStoragePath, owner, 0);
            }
            if (converted == 0) {
                // The old path and type go first, since addMetaRecord() would otherwise leave them
                // beside the new values. The index record stays.
                removeMetaRecord(MetaPath);
                removeMetaRecord(MetaStorageType);
                addMetaRecord({MetaPath, bytesOf(path)});
                addMetaRecord({MetaFqcn, bytesOf(name)});
                addMetaRecord({MetaStorageType, int32Bytes(type)});
                keyStoragePath = path;
                keyStorageType = type;
                // The result is not consulted: this run goes on with the converted location either
                // way.
                saveMeta();
                fqcn = name;
            } else {
                vrt::log::debug("Key location %s #%d could not be converted") % keyStoragePath % keyIndex;
            }
        } else if (keyStorageType == DEVICE_PKCS11) {
            removeMetaRecord(MetaStorageType);
            keyStorageType = DEVICE_PATH;
            addMetaRecord({MetaStorageType, int32Bytes(DEVICE_PATH)});
            saveMeta();
        }
    }

    // The type is always required; a name can stand in for the index.
    if (keyStorageType >= 0 && (keyIndex >= 0 || !fqcn.empty()))
        return 0;
    vrt::log::debug("Key load error type=%d index=%d fqcn=%s |%s|") % keyStorageType % keyIndex % fqcn %
        keyStoragePath;
    return kMetaInvalid;
}

// The caller owns the returned storage and must close it, which loadKey() does through
// StorageHandle.
KeyStorage *ProfileData::openKeyStorage()
{
    PContext ctx(*this);
    const SecContainer p = pinText();
    std::string text(p.begin(), p.end());
    KeyStorage *storage = KeyStorage::Open(ctx, keyStoragePath, text, keyStorageType);
    // A std::string does not wipe itself, so this plain copy of the PIN is overwritten as soon as
    // the storage has been opened.
    hlc_memreset_s(text.data(), static_cast<int64_t>(text.size()));
    return storage;
}

// Opens the storage, brings the device lists up to date when the key is found by name, then reads
// the key and cuts off what follows it. `keyContainer` changes only on success.
int ProfileData::loadKey()
{
    vrt::log::debug("vrt::ProfileData::loadKey()");
    StorageHandle storage(openKeyStorage());
    if (!storage)
        return kStorageNotOpened;
    int tries = 1;
    // This medium is presented by the user, hence the notice and three attempts; other storages
    // get one.
    if (keyStorageType == IBUTTON) {
        if (SystemConfig().GetRngType() != 1)
            return kKeyNotLoaded;
        vrtd::notify_info(vrt::messages::enter_key());
        tries = 3;
    }
    const int length = requestedKeyLength();
    const bool byIndex = keyStorageType == DEVICE_PATH || keyStorageType == SEED_FS;
    if (!byIndex) {
        // The library looks at the user's devices (a removable drive, a
        // folder) with the user's rights, as the storage reads the key.
        const vrt::AccountRights &owner = storage->actingFor();
        const vrt::ActingRights acting(owner);
        if (!acting.ok()) {
            vrt::warnNotUsed(keyStoragePath, owner, 0);
            return kKeyNotLoaded;
        }
        unsigned int count = 0;
        void *device = nullptr;
        // The order is fixed by what each call needs: the device is looked up in the refreshed
        // list, and its containers can be listed only once it is found.
        if (StorageDevicesRefreshList(&count) != 1) {
            vrt::log::debug("vrt::ProfileData::loadKey() Fail to refresh Devices List");
            return kKeyNotLoaded;
        }
        if (StorageDeviceFindById(keyStoragePath.c_str(), &device) != 1) {
            vrt::log::debug("vrt::ProfileData::loadKey() Fail to get Device desc by Id");
            return kKeyNotLoaded;
        }
        if (StorageContainerRefreshList(device, &count) != 1) {
            vrt::log::debug("vrt::ProfileData::loadKey() Fail to refresh list of devices");
            return kKeyNotLoaded;
        }
        // The calls above can succeed although the PIN was refused, so the library's last error is
        // asked separately. The distinct code lets a caller tell a wrong PIN from a missing key.
        if (StorageAppGetLastError() == kStoragePinRefused)
            return kPinRefused;
    }
    for (int attempt = 0; attempt < tries; ++attempt) {
        SecContainer read;
        int r = 0;
        size_t keyLength = static_cast<size_t>(length);
        if (byIndex) {
            // The slot keeps the key's name after the key.
            r = storage->Get(read, keyIndex, keyStorageType == DEVICE_PATH ? -1 : length);
            if (keyStorageType == DEVICE_PATH)
                keyLength = keyLengthIn(read, true);
        } else {
            std::string name;
            // Starts at 1, so the key's end is searched for in the data unless the name lookup
            // clears the flag; then everything read is the key.
            unsigned flag = 1;
            storage->TakeNameByFQCN(name, fqcn, flag);
            r = storage->Get(read, fqcn, length);
            // Without a name in a container information block the name follows
            // the key in the data.
            keyLength = flag == 0 ? read.size() : keyLengthIn(read, false);
        }
        // Reading more than the key is normal: of 300 bytes with a key length of 256, the first
        // 256 are kept. A key length of 0 counts as failure, as an empty key would otherwise pass
        // the size check.
        if (r >= 0 && read.size() >= keyLength && keyLength > 0) {
            keyContainer.wipe();
            keyContainer.assign(read.data(), keyLength);
            vrt::log::debug("vrt::ProfileData::loadKey() NOERROR");
            return 0;
        }
        if (r >= 0)
            vrt::log::debug("vrt::ProfileData::loadKey() short key: %u of %u bytes") % read.size() % keyLength;
        // Pauses only between attempts: after the first and second, not after the third.
        if (keyStorageType == IBUTTON && attempt + 1 < tries)
            std::this_thread::sleep_for(mediaRetryPause);
    }
    vrt::log::debug("vrt::ProfileData::loadKey() EKEYLOADFAIL");
    return kKeyNotLoaded;
}

// Loads the key, then checks that its bytes parse as a container. The parsed container is not
// kept; the result stays in `keyContainer`.
int ProfileData::loadSeed()
{
    vrt::log::debug("vrt::ProfileData::loadSeed()");
    if (const int r = loadKey())
        return r;
    auto container = crypto::createPcks15Container();
    std::vector<char> bytes(keyContainer.begin(), keyContainer.end());
    const bool loaded = container && container->load(bytes);
    // The vector is an ordinary copy of the key, so it is wiped whether or not the parse
    // succeeded.
    wipeChars(bytes);
    return loaded ? 0 : kKeyNotLoaded;
}

} // namespace vrt
