// A user certificate stored together with its key: bound to a key container
// that already sits in a key storage (34), or to a top-secret key file that
// becomes a key container on the user's own device first (33). A
// certificate is never left stored without the binding it came for, and
// never bound to a key that is not its own.
#include "certs/cert_keys_internal.h"
#include "certs/cert_processor.h"
#include "hui/cert_binding.h"
#include "hui/hui.h"
#include "keystorage/key_storage.h"
#include "keystorage/older_container.h"
#include "log/log.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"
#include "hui/result_codes.h"

#include <crypto/crypto_helpers.h>
#include <crypto/x509cert.h>
#include <logger.h>
#include <ras_profile/profile_keys.h>
#include <ras_profile/profile_params.h>

#include <memory>

namespace UserInterface {

namespace {

constexpr int kEntropyFailed = -14;
constexpr int kOldProtocol = -1009;
constexpr int kKeyNotAdded = -1110;
constexpr int kCertWrongFormat = -1302;
constexpr int kUnknownProtocol = -1306;
constexpr int kNoPairKeyInfo = -1310;
constexpr int kNoOwnDevice = -1753;
constexpr int kNotTopSecretKey = -1900;
// In bytes. The entropy text must have exactly this length, so 39 or 41 ends the import with
// kEntropyFailed.
constexpr size_t kKeySeedSize = 40;
// The device never holds this many containers of one name's series.
constexpr int kMaxNameTries = 1000;

// The parameter bag of either command, read once into plain fields. Ids without a case are
// skipped, and of a repeated id the last value stays. The handlers keep it const and decide for
// themselves which fields they require.
struct Parameters {
    std::string certPath, keyPath, device, container, fqcn, password, pin, storagePath;
    int storageType = DEVICE_PATH;
    // Stands for "not given": appendCertWithKeyMatchingHandler refuses a negative index.
    int keyIndex = -1;
    // Passes knownProtocol, but appendKeyPairHandler accepts only 5, so for that command the
    // version has to be sent explicitly.
    int protocol = 4;
    bool anyNumber = false;

    // Runs on each return from a handler, so the early exits need no wiping of their own for these
    // two strings.
    ~Parameters()
    {
        detail::wipe(password);
        detail::wipe(pin);
    }

    explicit Parameters(const HUI::ParameterBag &bag)
    {
        for (const auto &p : bag.strings) {
            switch (p.id) {
            case PT_CERT_PATH:
                certPath = p.value;
                break;
            case PT_KEY_DEVICE:
                // One parameter with two readings: appendCertWithKeyMatchingHandler takes it as
                // the device, appendKeyPairHandler as the path of the key file.
                device = keyPath = p.value;
                break;
            case PT_KEY_CONTAINER:
                container = p.value;
                break;
            case PT_KEY_FQCN:
                fqcn = p.value;
                break;
            case PT_KEY_PASSWORD:
                password = p.value;
                break;
            case PT_PIN:
                pin = p.value;
                break;
            case PT_KEY_STORAGE_PATH:
                storagePath = p.value;
                break;
            default:
                break;
            }
        }
        for (const auto &p : bag.numbers) {
            // Set by any numeric parameter, even one whose id is not handled below. Without one,
            // the matching handler answers kInvalidParameters and the key pair handler
            // kOldProtocol.
            anyNumber = true;
            if (p.id == PT_KEY_STORAGE_TYPE)
                storageType = p.value;
            else if (p.id == PT_KEY_INDEX)
                keyIndex = p.value;
            else if (p.id == PT_RAS_VERSION)
                protocol = p.value;
        }
    }
};

bool knownProtocol(int protocol)
{
    return protocol >= 3 && protocol <= 5;
}

std::shared_ptr<CertProcessor> userCertProcessor(Context &owner, int protocol)
{
    auto processor = std::make_shared<CertProcessor>();
    processor->ctx = PContext(owner);
    processor->certType = CertStorage::CT_USER;
    processor->protocol = protocol;
    return processor;
}

// unique_ptr does not call its deleter for a null pointer, so a failed Open leads to no Close.
struct StorageCloser {
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};
using StoragePtr = std::unique_ptr<KeyStorage, StorageCloser>;

// Owns a string that the storage library allocated. Such strings go back through the library's own
// function, not through delete or free. Pass &text as the output argument, once for each object,
// since a second fill would lose the first string.
struct LibraryText {
    char *text = nullptr;
    ~LibraryText() { StorageFunctionFreeMemory(text); }
};

void wipeBytes(std::vector<unsigned char> &bytes)
{
    if (!bytes.empty())
        crypto::systemRandom(bytes.data(), bytes.size());
}

// The identifier of the storage library's device of that name, or "".
std::string deviceIdByName(const std::string &name)
{
    unsigned count = 0;
    // The list is refreshed before the walk, so that a device added since the last refresh can be
    // found. StorageDeviceGetNext starts from a null pointer and the loop ends at its first result
    // other than success.
    StorageDevicesRefreshList(&count);
    for (void *device = nullptr; StorageDeviceGetNext(&device) == STORAGE_SUCCESS;) {
        LibraryText deviceName;
        if (StorageDeviceGetName(device, &deviceName.text) != STORAGE_SUCCESS || !deviceName.text ||
            name != deviceName.text)
            continue;
        LibraryText id;
        // The std::string to return is built before id gives its text back to the library. A
        // device with the right name but no usable identifier does not end the search; the next
        // one is tried.
        if (StorageDeviceGetId(device, &id.text) == STORAGE_SUCCESS && id.text && *id.text)
            return id.text;
    }
    return {};
}

} // namespace

// The order is store, check, bind: checkKeyPass works on the index of a stored certificate, so the
// certificate has to go in first and be taken out again if the key does not fit. On success the
// index from the binding step is returned, which is zero or more.
int HUI::appendCertWithKeyMatchingHandler(ParameterBag &bag)
{
    return certfile::guardedImport([&]() -> int {
        const Parameters in(bag);
        if (!in.anyNumber)
            return kInvalidParameters;
        if (!knownProtocol(in.protocol)) {
            vrt::log::error("Unknown protocol version provided");
            return kUnknownProtocol;
        }
        if (in.certPath.empty() || in.keyIndex < 0)
            return kInvalidParameters;

        std::vector<char> certificate;
        if (const int r = certfile::keyCertificateBytes(in.certPath, true, certificate))
            return r;
        auto processor = userCertProcessor(*this, in.protocol);
        // Tells a certificate stored by this call from one that was there before. Only the former
        // may be deleted when the key check fails; otherwise a mistyped password would remove a
        // certificate the user already had.
        bool created = false;
        const int index = certfile::storeCertificate(*processor, certificate, created);
        if (index < 0)
            return index;
        // The key must open with the password and belong to the certificate
        // before anything is bound to it.
        const int checked = processor->checkKeyPass(in.device, in.fqcn, in.storageType, in.pin, in.password, index);
        if (checked < 0) {
            vrt::log::debug("Failed to check pkey: %d") % checked;
            if (created)
                processor->Del(index);
            return checked;
        }
        // The handler does no Del of its own after this call; created is passed along with the
        // index instead.
        const int stored = certfile::bindStoredCertificate(*processor, index, created, in.pin, in.storageType,
                                                           in.fqcn, in.device, in.container, in.password);
        if (stored < 0)
            return stored;

        if (in.storageType != DEVICE_PATH) {
            void *device = nullptr;
            if (StorageDeviceFindById(in.device.c_str(), &device) != STORAGE_SUCCESS) {
                vrt::log::debug("appendCertWithKeyMatching() Fail to get Device desc by Id");
                return kKeyNotLoaded;
            }
            unsigned count = 0;
            if (StorageContainerRefreshList(device, &count) != STORAGE_SUCCESS) {
                vrt::log::debug("appendCertWithKeyMatching() Fail to refresh list of devices");
                return kKeyNotLoaded;
            }
        }
        return stored;
    });
}

// The file, the password, the conversion and the match with the certificate are all settled before
// the target device is opened, so a failure in any of them leaves the device unchanged. Only then
// is the container added, and the certificate is stored last, because its binding needs the
// container's final name and fqcn.
int HUI::appendKeyPairHandler(ParameterBag &bag)
{
    return certfile::guardedImport([&]() -> int {
        const Parameters in(bag);
        if (!in.anyNumber) {
            vrt::log::error("Cannot add key into storage for old protocol");
            return kOldProtocol;
        }
        if (!knownProtocol(in.protocol)) {
            vrt::log::error("Unknown protocol version provided");
            return kUnknownProtocol;
        }
        // Of the known versions only 5 goes on: 3 and 4 end here with kOldProtocol, while 7, for
        // example, has already ended above with kUnknownProtocol.
        if (in.protocol != 5) {
            vrt::log::error("Cannot add key into storage for old protocol");
            return kOldProtocol;
        }
        if (in.certPath.empty() || in.keyPath.empty())
            return kInvalidParameters;

        PContext ctx(this);
        StoragePtr source(KeyStorage::Open(ctx, in.storagePath, in.pin, in.storageType));
        if (!source) {
            vrt::log::error("Cannot open key storage");
            return kStorageNotOpened;
        }

        std::vector<char> certificate;
        if (const int r = certfile::keyCertificateBytes(in.certPath, false, certificate))
            return r;

        std::vector<char> fileBytes;
        if (!certfile::readWholeFile(in.keyPath, fileBytes, vrt::bounded::kKeyContainer))
            return kKeyNotLoaded;
        // The profile functions take unsigned char, hence the second copy. The first is wiped at
        // once; this one is still needed for the conversion and for the container's name, so a
        // guard wipes it at the end.
        std::vector<unsigned char> keyFile(fileBytes.begin(), fileBytes.end());
        detail::wipe(fileBytes);
        struct WipeKeyFile {
            std::vector<unsigned char> &bytes;
            ~WipeKeyFile() { wipeBytes(bytes); }
        } wipeKeyFile{keyFile};

        v4proto::profile::topsecretkey_struct parsed;
        if (!v4proto::profile::validateTopSecretKeyImpl(keyFile, &parsed))
            return kNotTopSecretKey;
        V4SecContainer password;
        password.assign(reinterpret_cast<const uint8_t *>(in.password.data()), in.password.size());
        {
            // Tries the password before entropy is gathered, which spares the user that step when
            // it is wrong. The decrypted key is dropped with the block, and parsed is overwritten
            // whichever way the attempt went.
            V4MaskedSecContainer privateKey;
            const int opened = v4proto::profile::decryptPrivateKey(&parsed.pu, password, privateKey);
            crypto::systemRandom(reinterpret_cast<uint8_t *>(&parsed), sizeof parsed);
            if (opened != 0)
                return kWrongKeyPassword;
        }

        std::string entropy;
        // Declared before generateEntropy fills the string. The guard holds a reference, so it
        // wipes whatever the string contains on return, including the remains of a failed or
        // wrongly sized result.
        struct WipeText {
            std::string &text;
            ~WipeText() { detail::wipe(text); }
        } wipeEntropy{entropy};
        const int gathered = generateEntropy(entropy, 4);
        if (gathered < 0)
            return gathered;
        if (entropy.size() != kKeySeedSize) {
            vrt::log::error("Invalid entropy gain result");
            return kEntropyFailed;
        }
        const V4MaskedSecContainer seed(reinterpret_cast<const uint8_t *>(entropy.data()), entropy.size());

        v4proto::profile::ProfileAdaptParams<char> converted;
        struct WipeConverted {
            std::vector<char> &bytes;
            ~WipeConverted() { detail::wipe(bytes); }
        } wipeConverted{converted.keyContainer};
        // Codes 2 and 3 are reported as a wrong password and 4 as a key that could not be
        // generated. Any other nonzero code means that the file is not accepted as a top-secret
        // key.
        switch (v4proto::profile::convertTopSecretKeyPkcs15(keyFile, password, seed, converted)) {
        case 0:
            break;
        case 2:
        case 3:
            return kWrongKeyPassword;
        case 4:
            return kKeyNotGenerated;
        default:
            return kNotTopSecretKey;
        }
        // Checks the converted container, not the original file, against the certificate and the
        // password, since the converted one is what will be stored. Two codes reach the caller
        // unchanged, so that a foreign certificate can be told from a wrong password; the rest
        // become kWrongKeyPassword.
        if (const int r = checkPrivateKeyPassword(certificate, converted.keyContainer, in.password, 5)) {
            vrt::log::info("Private key verification failed");
            return r == kCertNotBelonging || r == kWrongPassword ? r : kWrongKeyPassword;
        }

        // The first name to try is the description inside the original key file. It may change in
        // the loop below, and the certificate is bound with whichever name is final.
        std::string name = VarmondeKeyContainerDecryptImpl(std::string(keyFile.begin(), keyFile.end()), "", "")
                               .getDescription();
        SecContainer key(reinterpret_cast<const uint8_t *>(converted.keyContainer.data()),
                         reinterpret_cast<const uint8_t *>(converted.keyContainer.data()) +
                             converted.keyContainer.size());
        // The device is looked up under its path as its name, in the home directory of the GUI
        // user; for a user called user1 that is "/home/user1/.vqr".
        const std::string deviceName = "/home/" + Personals::getGUIUsername() + "/.vqr";

        crypto::x509Cert cert;
        if (!cert.load(certificate)) {
            v4proto::logger()->error("checkPkeyPassword user certificate wrong format");
            return kCertWrongFormat;
        }
        V4SecContainer publicKey;
        if (!cert.getPublicKey(publicKey)) {
            v4proto::logger()->error("appednKeyPairHandler user certificate !extractPublicKey");
            return kCertWrongFormat;
        }
        uint32_t algorithm = 3, parameters = 16, usage = 511;
        if (cert.getKeyParametersForP15Info(algorithm, parameters, usage) != 0) {
            v4proto::logger()->error("appednKeyPairHandler !getKeyParametersForP15Info");
            return kNoKeyParameters;
        }

        // The information block names the container: made anew for every
        // name tried.
        std::string info;
        // Captures name by reference, so a call after name has changed builds the block for the
        // new one. The numbers are copied for each call because the library gets a pointer to the
        // usage value and could alter it; each name thus starts from the same values. The
        // library's buffer is copied into info and freed at once.
        const auto makeInfo = [&]() {
            uint32_t a = algorithm, b = parameters, c = usage;
            unsigned keyLength = static_cast<unsigned>(publicKey.bytes.size());
            unsigned infoLength = 0;
            unsigned char *infoBytes = nullptr;
            if (StorageContainerMakeInfo(name.c_str(), a, b, publicKey.bytes.data(), keyLength, &c, &infoLength,
                                         &infoBytes) != STORAGE_SUCCESS || !infoBytes) {
                v4proto::logger()->error("appednKeyPairHandler !StorageContainerMakeInfo");
                return false;
            }
            info.assign(reinterpret_cast<const char *>(infoBytes), infoLength);
            StorageFreeBytes(infoBytes);
            return true;
        };
        // The block for the first name is made here, before the device is opened, which is why the
        // loop below calls makeInfo only from its second pass on.
        if (!makeInfo())
            return kNoPairKeyInfo;

        const std::string deviceId = deviceIdByName(deviceName);
        if (deviceId.empty()) {
            v4proto::logger()->error("appednKeyPairHandler can't find /home/$user/.vqr device");
            return kNoOwnDevice;
        }
        void *device = nullptr;
        StoragePtr target(KeyStorage::Open(ctx, deviceId, "", DEVICE_PATH_STORAGE));
        if (!target || StorageDeviceFindById(deviceId.c_str(), &device) != STORAGE_SUCCESS) {
            vrt::log::error("Cannot open key storage");
            return kStorageNotOpened;
        }

        // A container of the name may be there already: it serves when it
        // holds this very key; another key keeps its container and this one
        // takes the next free name.
        std::string fqcn;
        // True only if Add made a new container. One that was found and reused stays false, so a
        // later failure to store the certificate does not delete a container that was there
        // before.
        bool created = false;
        // Passes 0 to 999 each try one name, so Add is called at most 1000 times; pass 1000 gives
        // up with kKeyNotAdded. If the first name is taken by another key and the second is free,
        // the loop ends on pass 1 with the second name in name.
        for (int attempt = 0;; ++attempt) {
            if (attempt == kMaxNameTries) {
                vrt::log::error("Cannot add key into storage");
                return kKeyNotAdded;
            }
            if (attempt > 0 && !makeInfo())
                return kNoPairKeyInfo;
            const int added = target->Add(key, info, device, name, fqcn);
            if (added == 0) {
                created = true;
                break;
            }
            // Only a name that is already taken leads to another try. Other errors would not be
            // cured by a new name.
            if (added != STORAGE_CONTAINER_EXISTS) {
                vrt::log::error("Cannot add key into storage");
                return kKeyNotAdded;
            }
            vrt::log::info("Cannot add key into storage. Container with the same name exist");
            LibraryText existingName;
            SecContainer existing;
            if (StorageGetFQCNByNameAndDevice(device, name.c_str(), &existingName.text) != STORAGE_SUCCESS ||
                !existingName.text || target->Get(existing, std::string(existingName.text), -1) < 0) {
                vrt::log::error("Cannot add key into storage");
                return kKeyNotAdded;
            }
            std::vector<char> existingBytes(existing.begin(), existing.end());
            existing.wipe();
            // The certificate and password are tried on the container already there. 0 means the
            // same key, which is reused; kCertNotBelonging means another key, so the next name is
            // tried. Any other result, kWrongPassword included, does not tell whose key it is, and
            // the import stops instead of risking a second container for one key.
            const int same = checkPrivateKeyPassword(certificate, existingBytes, in.password, 5);
            detail::wipe(existingBytes);
            if (same == 0) {
                // On this path the name comes from the lookup, as Add made nothing;
                // storeBoundCertificate needs fqcn filled on both ways out of the loop.
                fqcn = existingName.text;
                break;
            }
            if (same != kCertNotBelonging) {
                vrt::log::error("Cannot add key into storage");
                return kKeyNotAdded;
            }
            // info still describes the old name at this point; the makeInfo call at the top of the
            // next pass brings it into line before Add.
            name = certfile::nextContainerName(name);
        }
        // Not earlier, because each pass of the loop hands the same key to Add again.
        key.wipe();

        auto processor = userCertProcessor(*this, 5);
        // Binds to the container on the user's own device, so the device identifier, fqcn and name
        // come from the steps above and not from the parameters, which describe the source.
        const int stored =
            certfile::storeBoundCertificate(*processor, certificate, "", DEVICE_PATH_STORAGE, fqcn, deviceId, name,
                                            in.password);
        // A container made for a certificate that could not be kept would
        // only be clutter on the device.
        if (stored < 0 && created)
            target->Del(fqcn);
        return stored;
    });
}

} // namespace UserInterface
