// Decrypted connection profiles into accounts: the older format's one
// connection and the newer format's merged connections, the root and
// access-server certificates they carry, the user certificate and the
// private key (written into the chosen key storage, or an existing container
// the user picks), and the account itself under a name that is free.
#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "config/config_tree.h"
#include "hui/cert_binding.h"
#include "hui/helpers.h"
#include "hui/hui.h"
#include "hui/hui_import_internal.h"
#include "keystorage/key_blob.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "storage_loader/storage_loader.h"
#include "utils/utils.h"
#include "hui/result_codes.h"

#include <crypto/p7b.h>
#include <crypto/pkey_container.h>
#include <crypto/x509cert.h>
#include <ras_profile/profile_params.h>
#include <logger.h>

#include <boost/locale/encoding_utf.hpp>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace UserInterface {

// Callers use this as the guard before at(), so that an optional member which is missing, null or
// an empty container is skipped instead of throwing. An empty string, 0 and false count as
// present: {"proxy": {}} is treated as no proxy, while {"as_address": ""} still sets an address. A
// value that is not an object has no members and gives false.
bool profileMemberPresent(const nlohmann::json &object, const char *member)
{
    if (!object.is_object())
        return false;
    auto it = object.find(member);
    return it != object.end() && !it->is_null() && !((it->is_object() || it->is_array()) && it->empty());
}

// Gathers 6 bits per character and emits a byte whenever 8 are waiting. For "TWE=": T is 19 and W
// is 22, so bits is 1238 after 12 bits, and 1238 >> 4 is 77, 'M'. E is 4, bits becomes 79236, and
// the low byte of 79236 >> 2 is 97, 'a'. The '=' ends the loop and the 2 bits left over are
// dropped.
std::string base64Prefix(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (c == '\0' || at == std::string::npos)
            break;
        // The accumulator is never masked. Old bits run off the top of the unsigned value, which
        // does no harm because at most 12 low bits are still wanted after a character is added.
        bits = (bits << 6) | static_cast<uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// The list is walked to its end on purpose: a value that a prompt appended later overrides one the
// bag held before. An empty result does not tell a missing entry from an empty one.
std::string lastImportText(const HUI::ParameterBag &bag, int id)
{
    std::string value;
    for (const auto &p : bag.strings)
        if (p.id == id)
            value = p.value;
    return value;
}

// The pointer leads into the bag's own list, so it must not be used after that entry is removed or
// the bag is gone. The save flags (PT_SAVE_PASSWORD, PT_SAVE_PIN) are tested by the presence of an
// entry, not by its value.
const DigitalParameter *lastNumber(const HUI::ParameterBag &bag, int id)
{
    const DigitalParameter *found = nullptr;
    for (const auto &p : bag.numbers)
        if (p.id == id)
            found = &p;
    return found;
}

namespace {

using json = nlohmann::json;
const auto hasMember = profileMemberPresent;
using Bit = _Account::Bit;

constexpr int kImportFailed = -1300;
// Returned for a missing or unusable "profiles" member, and also by containerInfoFor when the user
// certificate cannot be loaded or gives no public key.
constexpr int kNoProfiles = -1302;
constexpr int kNoContainerInfo = -1310;
constexpr int kNoDevice = -1752;
constexpr int kKeyNotWritten = -1009;
constexpr int kCancelled = -3000;
constexpr int kNoCommonSection = 1700;
// These two are positive statuses of the key storage library, unlike the negative results above.
// The first is compared with what KeyStorage::Add returns, the second with StorageAppGetLastError.
constexpr int kLibraryNameTaken = 25;
constexpr int kLibraryWrongPin = 26;

// Bits that are combined with OR and handed to fillImportedProfileParams, so that one prompt
// covers whatever this import still needs.
constexpr unsigned kAskName = 0x1000;
constexpr unsigned kAskKeyStorage = 0x1000000;
constexpr unsigned kUsesCertificate = 0x800;
constexpr unsigned kLoginProfile = 0x100000;

// Accounts from both formats are stored with the newer protocol as their rasVersion. The older
// value is used only for the server certificates that an older profile carries.
constexpr int kNewerProtocol = 4;
constexpr int kOlderProtocol = 3;
// In this storage type a container is addressed by a slot number written as text, in the others by
// its name; the newer import reads the key differently for that reason.
constexpr int kFolderStorage = 1;
constexpr int kIButton = 7;

// The value is read as a wide integer first, so that a port outside the range is refused instead
// of being cut down: 65536 would otherwise become 0. The exception, like the one the JSON library
// throws for text in place of a number, is caught by the import method and ends the import.
uint16_t portOf(const json &value)
{
    const long long port = value.get<long long>();
    if (port < 0 || port > 65535)
        throw std::out_of_range("port out of range: " + std::to_string(port));
    return static_cast<uint16_t>(port);
}

// base64Prefix stops at the first character outside its alphabet, so a backslash left in the text
// would cut the data short. With the backslashes taken out, "ab\/cd" is read as "ab/cd".
std::string withoutBackslashes(std::string text)
{
    eraseAll(text, "\\");
    return text;
}

// The bundle's certificates, or none when the bytes are no bundle.
std::list<std::shared_ptr<crypto::x509Cert>> bundleCerts(const std::vector<char> &der, crypto::p7b &bundle)
{
    if (der.empty() || !bundle.load(der))
        return {};
    return bundle.getCerts();
}

// The binary serverAddress is left out because setImportedAddress derives it from
// serverAddressText, which is compared.
bool sameConnection(const ConnectionConfigStruct &a, const ConnectionConfigStruct &b)
{
    return a.name == b.name && a.serverAddressText == b.serverAddressText && a.tcpPort == b.tcpPort &&
           a.udpPort == b.udpPort && a.tcp == b.tcp && a.note == b.note && a.rasVersion == b.rasVersion &&
           a.proxyIp == b.proxyIp && a.proxyPort == b.proxyPort;
}

// The address is kept twice, as text and in the form copyServerAddress fills. Setting both here
// keeps them in step; code that changes one alone would leave the account with two different
// servers.
void setImportedAddress(ConnectionConfigStruct &c, const std::string &address)
{
    c.serverAddressText = address;
    vrt::config::tree::copyServerAddress(c.serverAddress, address);
}

// A KeyStorage is given back through its own Close. Holding it in a unique_ptr with this deleter
// closes it on each of the early returns and when an exception passes through.
struct KeyStorageCloser {
    void operator()(KeyStorage *s) const { KeyStorage::Close(s); }
};
using OpenKeyStorage = std::unique_ptr<KeyStorage, KeyStorageCloser>;

// The characters are overwritten first, since clear() by itself only resets the length. The empty
// string it leaves is also a signal: the newer import takes an empty password after its question
// loop to mean that none was accepted.
void wipeText(std::string &text)
{
    if (!text.empty())
        std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// The slot of the user store that holds this certificate, or -1.
int storedSlotOf(PContext &context, const std::vector<char> &certificate)
{
    crypto::x509Cert wanted;
    if (!wanted.load(certificate))
        return -1;
    const std::vector<char> der = wanted.getDer();
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(context, CertStorage::CT_USER),
                                                                CertStorage::Close);
    if (!store)
        return -1;
    std::list<int> slots;
    if (store->List(slots) < 0)
        return -1;
    for (int slot : slots) {
        SecContainer bytes;
        // A slot that cannot be read is passed over, so that one bad entry does not hide a match
        // in a later slot.
        if (store->getContainer(bytes, slot) < 0)
            continue;
        const std::vector<char> stored(bytes.begin(), bytes.end());
        crypto::x509Cert candidate;
        if (candidate.load(stored) && candidate.getDer() == der)
            return slot;
        // A slot may hold a whole bundle instead of a single certificate; a match with any of its
        // members counts as this slot.
        crypto::p7b bundle;
        for (const auto &c : bundleCerts(stored, bundle))
            if (c && c->getDer() == der)
                return slot;
    }
    return -1;
}

// The information block that names a new container of the certificate's
// key: 0, -1302, -1309 or -1310.
int containerInfoFor(const std::vector<char> &certificate, const std::string &name, std::string &info)
{
    crypto::x509Cert cert;
    if (!cert.load(certificate)) {
        v4proto::logger()->error("checkPkeyPassword user certificate wrong format");
        return kNoProfiles;
    }
    V4SecContainer publicKey;
    if (!cert.getPublicKey(publicKey)) {
        v4proto::logger()->error("checkPkeyPassword user certificate !extractPublicKey");
        return kNoProfiles;
    }
    // Starting values that getKeyParametersForP15Info receives by name and may replace with those
    // of the certificate's key.
    uint32_t algorithm = 3, parameters = 16, usage = 511;
    if (cert.getKeyParametersForP15Info(algorithm, parameters, usage) != 0) {
        v4proto::logger()->error("checkPkeyPassword user certificate !getKeyParametersForP15Info");
        return kNoKeyParameters;
    }
    unsigned keyLength = static_cast<unsigned>(publicKey.bytes.size());
    unsigned length = 0;
    unsigned char *block = nullptr;
    if (StorageContainerMakeInfo(name.c_str(), algorithm, parameters, publicKey.bytes.data(), keyLength, &usage,
                                 &length, &block) != STORAGE_SUCCESS) {
        v4proto::logger()->error("checkPkeyPassword user certificate !StorageContainerMakeInfo");
        return kNoContainerInfo;
    }
    // The block is binary and may contain zero bytes, so it is copied by its length. The library
    // allocated it, so it goes back through StorageFreeBytes once the copy is made. On the failure
    // paths above, info keeps what it held before.
    info.assign(reinterpret_cast<const char *>(block), length);
    StorageFreeBytes(block);
    return 0;
}

std::string timeStamp() { return vrt::getCurTimeStr("%F_%T"); }

// 1345: no certificate bound (login profiles, or a certificate that could
// not be stored); 1341: bound, the key still to be chosen; 0: complete.
int importOutcome(bool certBound, bool keyStored)
{
    if (!certBound)
        return 1345;
    return keyStored ? 0 : 1341;
}

// The key storage type the prompt left in the bag, -1 when none.
int storageTypeOf(const HUI::ParameterBag &bag)
{
    const DigitalParameter *type = lastNumber(bag, PT_KEY_STORAGE_TYPE);
    return type ? type->value : -1;
}

} // namespace

// ---- the import folder ----

ImportFolder::ImportFolder(std::string &folder) : current(folder)
{
    if (!current.empty())
        return;
    std::string parent;
    try {
        parent = std::filesystem::temp_directory_path().string();
    } catch (const std::exception &) {
        parent = "/tmp";
    }
    std::string pattern = parent + "/vrt-import-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real name only after the call. On failure current stays empty, which is what
    // ready() reports.
    if (mkdtemp(pattern.data()) == nullptr) {
        vrt::log::error("Cannot make a folder for the import's files in %s") % parent;
        return;
    }
    current = pattern;
    owner = true;
}

ImportFolder::~ImportFolder()
{
    if (!owner)
        return;
    std::error_code ignored;
    // The overload with an error code is used because a destructor must not throw. The name is
    // cleared afterwards, since the string outlives this object and the next import would
    // otherwise take the removed folder for one in progress.
    std::filesystem::remove_all(current, ignored);
    current.clear();
}

// ---- shared steps ----

template <typename T>
std::shared_ptr<crypto::x509Cert> HUI::getCertFromProfileParams(const v4proto::profile::ProfileAdaptParams<T> &params)
{
    const std::vector<char> bytes(params.userCertificate.begin(), params.userCertificate.end());
    auto cert = std::make_shared<crypto::x509Cert>();
    if (!cert->load(bytes))
        return {};
    return cert;
}

// The template's body is in this source file, so the versions other files link against have to be
// instantiated here: char for the newer format's parameters, unsigned char for the older format's.
template VRTCORE_API std::shared_ptr<crypto::x509Cert>
HUI::getCertFromProfileParams<char>(const v4proto::profile::ProfileAdaptParams<char> &);
template VRTCORE_API std::shared_ptr<crypto::x509Cert>
HUI::getCertFromProfileParams<unsigned char>(const v4proto::profile::ProfileAdaptParams<unsigned char> &);

// Returns the slot of the user certificate, or a negative result. storedHere becomes true only if
// this call put the certificate into the store; storeImportedAccount deletes the certificate again
// on that sign alone, so a certificate that was there before the import survives a failure.
int HUI::bindProfileCert(const std::vector<char> &certificate, const std::string &pin, int storageType,
                         const std::string &fqcn, const std::string &device, const std::string &container,
                         const std::string &password, bool &storedHere)
{
    storedHere = false;
    CertProcessor users;
    users.ctx = PContext(this);
    users.certType = CertStorage::CT_USER;
    users.protocol = kNewerProtocol;
    // Stored before: the key is bound to that slot, so that the profile
    // names the certificate it uses; and a failed import leaves it alone.
    const int slot = storedSlotOf(users.ctx, certificate);
    if (slot >= 0) {
        if (storageType == -1 || container.empty())
            return slot;
        // An empty file name together with a slot makes this a binding of the existing entry, not
        // a new one. kAlreadyExists means that nothing had to change, so the known slot is
        // returned as the result.
        const int bound =
            users.Add(std::string(), pin, storageType, fqcn, device, container, password, vrt::indexToString(slot));
        return bound == kAlreadyExists ? slot : bound;
    }
    const int result =
        certfile::storeBoundCertificate(users, certificate, pin, storageType, fqcn, device, container, password);
    storedHere = result >= 0;
    return result;
}

// Repeats until the account is stored, fails for another reason than a taken name, or the user
// leaves the prompt. The new name goes into the account and into the bag, because the bag is what
// finishImportedAccount later hands on for the default profile.
int HUI::storeImportedAccount(_Account &account, ParameterBag &bag, bool storedCertHere, int certSlot)
{
    for (;;) {
        const int stored = openConfig().AddAccount(account);
        if (stored == kAlreadyExists) {
            displayMessage(vrt::messages::titled_error_string(17), 6);
            // A fresh bag keeps the prompt to the name alone, so the storage, PIN and password
            // already chosen are not asked for or changed again.
            ParameterBag answer;
            if (const int r = fillImportedProfileParams(answer, kAskName))
                return r;
            account.name = lastImportText(answer, PT_ACCOUNT_NAME);
            bag.setParam(PT_ACCOUNT_NAME, account.name);
            continue;
        }
        // The account is the only thing that would use the new certificate, so the certificate is
        // taken out again when the account cannot be stored. certSlot is -1 when no certificate
        // was bound.
        if (stored < 0 && storedCertHere && certSlot >= 0) {
            CertProcessor users;
            users.ctx = PContext(this);
            users.certType = CertStorage::CT_USER;
            users.Del(certSlot);
        }
        return stored;
    }
}

// Prepares the bag for trySetProfileAsDefault, so that it carries only the secrets the user agreed
// to save. With saving chosen, the key's password becomes PT_PASSWORD; without it, any PT_PASSWORD
// entry is removed, and the PIN is dropped in the same way.
void HUI::finishImportedAccount(ParameterBag &bag, const std::string &name, bool makeDefault)
{
    if (!makeDefault)
        return;
    if (lastNumber(bag, PT_SAVE_PASSWORD))
        bag.setParam(PT_PASSWORD, lastImportText(bag, PT_KEY_PASSWORD));
    else
        bag.strings.remove_if([](const StringParameter &p) { return p.id == PT_PASSWORD; });
    if (!lastNumber(bag, PT_SAVE_PIN))
        bag.strings.remove_if([](const StringParameter &p) { return p.id == PT_PIN; });
    trySetProfileAsDefault(bag, name);
}

void HUI::addRootThroughService(const std::string &file)
{
    // Who may not write the system's root folder asks the service to.
    ParameterBag request;
    request.strings.emplace_back(PT_CERT_PATH, file);
    request.strings.emplace_back(PT_STORE_KIND, "ca");
    AddCertHandler(request, true);
}

// Each certificate goes through a file because CertProcessor::Add is given a path. One file name
// serves them all, as it is unlinked before the next is written. A certificate that cannot be
// written is skipped, and the results of Add are not looked at, so they do not change the outcome
// of the import.
void HUI::importServerCerts(const std::vector<std::vector<char>> &certificates, int protocol)
{
    ImportFolder folder(importFolder);
    if (!folder.ready())
        return;
    CertProcessor servers;
    servers.ctx = PContext(this);
    servers.certType = CertStorage::CT_AS;
    servers.protocol = protocol;
    const std::string file = folder.file("as.cer");
    for (const auto &cert : certificates) {
        if (writeBytesToFile(file, std::vector<uint8_t>(cert.begin(), cert.end())) != 0)
            continue;
        servers.Add(file, "", -1, -1, "", "", "", "");
        unlink(file.c_str());
    }
}

// Writes the key into the storage chosen in the prompt and copies its password and PIN into the
// account. name goes in as the wanted container name and comes out as the one really used, and
// bindProfileCert must get that one. The certificate is needed because the container's information
// block is made from its public key.
int HUI::writeProfileKey(const std::vector<char> &certificate, const SecContainer &key, bool olderRules,
                         const ParameterBag &bag, _Account &account, std::string &name, std::string &fqcn)
{
    const std::string device = lastImportText(bag, PT_KEY_DEVICE);
    const std::string pin = lastImportText(bag, PT_PIN);
    const int storageType = storageTypeOf(bag);
    vrt::log::debug(olderRules ? "keypath %s, kstype %d" : "device_id %s, kstype %d") % device % storageType;
    if (storageType == kIButton && !isIButtonReady())
        return kStorageNotOpened;
    PContext context(this);
    OpenKeyStorage storage(KeyStorage::Open(context, device, pin, storageType));
    if (!storage)
        return kStorageNotOpened;
    std::string info;
    if (const int r = containerInfoFor(certificate, name, info))
        return r;
    void *handle = nullptr;
    if (StorageDeviceFindById(device.c_str(), &handle) != STORAGE_SUCCESS) {
        v4proto::logger()->error("checkPkeyPassword user certificate !StorageDeviceFindById");
        return kNoDevice;
    }
    // key is const, so Add works on a copy, and the same copy serves each retry.
    SecContainer copy(key);
    int status = storage->Add(copy, info, handle, name, fqcn);
    vrt::log::debug("keyindex %d, keyname %s") % status % name;
    if (olderRules) {
        // One write: a taken name or a refused PIN ends the import.
        if (status != 0)
            return kKeyNotWritten;
    } else {
        // A taken name moves on to the next; a refused PIN is tried again.
        for (int tries = 5; status != 0;) {
            if (status != kLibraryNameTaken) {
                // Add's own status is only conclusive for a taken name; for other failures the
                // library's last error gives the reason and replaces it.
                status = StorageAppGetLastError();
                if (status != kLibraryWrongPin || tries-- == 0)
                    break;
            } else {
                name = certfile::nextContainerName(name);
            }
            // The information block contains the container's name, so it has to be built again
            // when the name has changed, or the block and the container would disagree.
            if (const int r = containerInfoFor(certificate, name, info))
                return r;
            status = storage->Add(copy, info, handle, name, fqcn);
            vrt::log::debug("keyindex %d, keyname %s") % status % name;
        }
        if (status != 0)
            return status < 2 ? -status : -(status + 5000);
    }
    // The password and PIN are put into the account either way; the presence bits are set only
    // when the user chose to save them.
    const std::string password = lastImportText(bag, PT_KEY_PASSWORD);
    account.password.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    if (lastNumber(bag, PT_SAVE_PASSWORD))
        account.presenceMask |= Bit::KeyPassword;
    account.pin.assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
    if (lastNumber(bag, PT_SAVE_PIN))
        account.presenceMask |= Bit::KeyPin;
    return 0;
}

// ---- the older format ----

int HUI::importV3ProfileFromJson(const v4proto::profile::ProfileAdaptParams<unsigned char> &params,
                                 ParameterBag &bag, const nlohmann::json &profile)
{
    // Declared outside the try block, so the folder also outlives the handler and is removed on
    // each way out of the method.
    ImportFolder folder(importFolder);
    if (!folder.ready())
        return kImportFailed;
    try {
        if (!hasMember(profile, "common")) {
            displayMessage(vrt::messages::titled_error_string(kNoCommonSection), 6);
            return kImportFailed;
        }
        const json &common = profile.at("common");
        const std::string proposed = hasMember(common, "connection_name")
                                         ? common.at("connection_name").get<std::string>()
                                         : "ras3_to_ras4_profile_" + timeStamp();
        unsigned flags = 0;
        // A name the caller has already put into the bag is kept and not asked for. Otherwise the
        // proposed name is placed there for the prompt to work on.
        if (!std::any_of(bag.strings.begin(), bag.strings.end(),
                         [](const StringParameter &p) { return p.id == PT_ACCOUNT_NAME; })) {
            bag.strings.emplace_back(PT_ACCOUNT_NAME, proposed);
            flags |= kAskName;
        }
        const bool hasKey = !params.keyContainer.empty();
        if (hasKey)
            flags |= kAskKeyStorage;
        if (const int r = fillImportedProfileParams(bag, flags))
            return r;

        // The name is read back from the bag only now, because the prompt may have changed it.
        _Account account(lastImportText(bag, PT_ACCOUNT_NAME));
        account.user = username;
        account.params.rasVersion = kNewerProtocol;
        account.presenceMask |= Bit::User | Bit::RasVersion;
        bool tcp = false;
        if (hasMember(common, "as_address")) {
            setImportedAddress(account.params, common.at("as_address").get<std::string>());
            account.presenceMask |= Bit::ServerAddress;
        }
        if (hasMember(common, "as_port")) {
            account.params.serverPort = portOf(common.at("as_port"));
            account.presenceMask |= Bit::ServerPort;
        }
        if (hasMember(common, "protocol")) {
            std::string protocol = common.at("protocol").get<std::string>();
            tcp = account.params.setConnTypeFromStr(protocol);
            account.params.tcp = tcp;
            account.presenceMask |= Bit::ConnectionType;
        }
        if (hasMember(profile, "proxy")) {
            const json &proxy = profile.at("proxy");
            // Once there is a proxy section, "use_proxy" is required: at() throws if it is
            // missing. When it is false, the section's other members are ignored.
            if (proxy.at("use_proxy").get<bool>()) {
                if (hasMember(proxy, "address")) {
                    account.params.proxyIp = proxy.at("address").get<std::string>();
                    account.presenceMask |= Bit::ProxyIp;
                }
                if (hasMember(proxy, "port")) {
                    account.params.proxyPort = portOf(proxy.at("port"));
                    account.presenceMask |= Bit::ProxyPort;
                }
                if (hasMember(proxy, "authtype")) {
                    account.params.proxyAuth = proxy.at("authtype").get<std::string>();
                    account.presenceMask |= Bit::ProxyAuth;
                }
                if (hasMember(proxy, "user")) {
                    account.params.proxyLogin = proxy.at("user").get<std::string>();
                    account.presenceMask |= Bit::ProxyLogin;
                }
                if (hasMember(proxy, "password")) {
                    account.params.proxyPassword = proxy.at("password").get<std::string>();
                    account.presenceMask |= Bit::ProxyPassword;
                }
            }
        }

        // The root chain first: the user certificate's chain is built on it.
        if (!params.certificateChain.empty()) {
            const std::string file = folder.file("root.p7b");
            if (writeBytesToFile(file, std::vector<uint8_t>(params.certificateChain.begin(),
                                                            params.certificateChain.end())) == 0) {
                CertProcessor roots;
                roots.ctx = PContext(this);
                roots.certType = CertStorage::CT_CA;
                roots.protocol = kNewerProtocol;
                if (roots.Add(file, "", -1, -1, "", "", "", "") < 0) {
                    addRootThroughService(file);
                    roots.Add(file, "", -1, -1, "", "", "", "");
                }
                unlink(file.c_str());
            }
        }

        const std::vector<char> certificate(params.userCertificate.begin(), params.userCertificate.end());
        // This starting value passes the error check further down, so a profile without a
        // certificate goes on and ends as an account with none bound.
        int certResult = kAlreadyExists;
        bool certStoredHere = false, keyStored = false, haveCert = false;
        if (!certificate.empty()) {
            haveCert = true;
            if (!hasKey) {
                certResult = bindProfileCert(certificate, "", -1, "", "", "", "", certStoredHere);
            } else {
                std::string name = boost::locale::conv::utf_to_utf<char>(params.keyName), fqcn;
                if (name.empty())
                    name = "imported_" + timeStamp();
                const SecContainer key(reinterpret_cast<const uint8_t *>(params.keyContainer.data()),
                                       reinterpret_cast<const uint8_t *>(params.keyContainer.data()) +
                                           params.keyContainer.size());
                // The key is written before the certificate is bound, because the binding needs
                // fqcn and the container name that this call leaves behind.
                if (const int r = writeProfileKey(certificate, key, true, bag, account, name, fqcn))
                    return r;
                keyStored = true;
                certResult = bindProfileCert(certificate, lastImportText(bag, PT_PIN), storageTypeOf(bag), fqcn,
                                             lastImportText(bag, PT_KEY_DEVICE), name, lastImportText(bag, PT_KEY_PASSWORD),
                                             certStoredHere);
            }
            if (certResult < 0 && certResult != kAlreadyExists)
                return certResult;
        }
        // kAlreadyExists is let through as no error, but it names no slot. Such an import counts
        // as unbound and the account gets an empty certificate.
        const bool certBound = haveCert && certResult >= 0;
        account.cert = certBound ? vrt::indexToString(certResult) : std::string();
        account.presenceMask |= Bit::Cert;

        if (hasMember(common, "as_address")) {
            ConnectionConfigStruct connection;
            const std::string address = common.at("as_address").get<std::string>();
            connection.name = address;
            setImportedAddress(connection, address);
            connection.tcp = tcp;
            if (!tcp && hasMember(common, "as_port"))
                connection.tcpPort = connection.udpPort = portOf(common.at("as_port"));
            account.connections.push_back(connection);
        }

        // Passing -1 for an unbound certificate keeps storeImportedAccount from deleting a slot.
        const int stored = storeImportedAccount(account, bag, certStoredHere, certBound ? certResult : -1);
        if (stored != 0)
            return stored;

        finishImportedAccount(bag, account.name,
                              hasMember(common, "set_connection_as_default") &&
                                  common.at("set_connection_as_default").get<bool>());

        if (hasMember(profile, "auth") && hasMember(profile.at("auth"), "server_cert_chains")) {
            std::vector<std::vector<char>> servers;
            for (const auto &chain : profile.at("auth").at("server_cert_chains")) {
                crypto::p7b bundle;
                const std::string der = base64Prefix(withoutBackslashes(chain.get<std::string>()));
                auto certs = bundleCerts(std::vector<char>(der.begin(), der.end()), bundle);
                // Of each chain only the last certificate is handed on, in DER form. A chain that
                // cannot be decoded or loaded gives an empty list and is skipped.
                if (!certs.empty() && certs.back())
                    servers.push_back(certs.back()->getDer());
            }
            importServerCerts(servers, kOlderProtocol);
        }

        return importOutcome(certBound, keyStored);
    } catch (const std::exception &e) {
        displayMessage(e.what(), 3);
        return kImportFailed;
    }
}

// ---- the newer format ----

int HUI::importV4ProfileFromJson(const v4proto::profile::ProfileAdaptParams<char> &params, ParameterBag &bag,
                                 const nlohmann::json &profile)
{
    ImportFolder folder(importFolder);
    if (!folder.ready())
        return kImportFailed;
    try {
        if (hasMember(profile, "user")) {
            const json &user = profile.at("user").at(0);
            // The values are not kept. Reading them is a check: if either is missing or is not
            // text, the JSON library throws and the import ends before anything is stored.
            user.at("uuid").get<std::string>();
            user.at("key_uuid").get<std::string>();
        }
        if (!hasMember(profile, "profiles"))
            return kNoProfiles;
        const json &profiles = profile.at("profiles");
        if (!profiles.is_array())
            return kNoProfiles;
        const bool hasKey = hasMember(profile, "keys");
        // profileMemberPresent has already ruled out an empty array, so the first entry exists. It
        // alone decides whether the account uses a certificate or a login.
        const json &first = profiles.at(0);
        const bool hasCert = first.is_object() && first.contains("cert_uuid");
        const bool hasLogin = first.is_object() && first.contains("login");
        vrt::log::debug("has_cert %d, has_login %d") % hasCert % hasLogin;

        unsigned flags = 0;
        if (!std::any_of(bag.strings.begin(), bag.strings.end(),
                         [](const StringParameter &p) { return p.id == PT_ACCOUNT_NAME; })) {
            bag.strings.emplace_back(PT_ACCOUNT_NAME, first.at("login").get<std::string>());
            flags |= kAskName;
        }
        if (hasKey)
            flags |= kAskKeyStorage;
        if (hasCert)
            flags |= kUsesCertificate;

        _Account account;
        account.user = username;
        account.presenceMask |= Bit::User;
        if (hasCert) {
            // A certificate takes precedence: the login is used only if the first entry has no
            // "cert_uuid".
            account.presenceMask |= Bit::Cert;
        } else if (hasLogin) {
            account.userLogin = first.at("login").get<std::string>();
            if (!account.userLogin.empty()) {
                account.presenceMask |= Bit::UserLogin;
                flags |= kLoginProfile;
            }
        }

        bool defaultSeen = false;
        for (const auto &entry : profiles) {
            if (entry.is_object() && entry.contains("connections")) {
                int position = 0;
                for (const auto &c : entry.at("connections")) {
                    ConnectionConfigStruct connection;
                    const std::string name = c.value("name", std::string());
                    const std::string host = c.value("host", std::string());
                    // The display name falls back from the given name to the host and then to a
                    // number. position counts within one profile entry and includes the named
                    // connections, so a nameless third connection becomes Connection_2.
                    connection.name = !name.empty()   ? name
                                      : !host.empty() ? host
                                                      : "Connection_" + std::to_string(position);
                    setImportedAddress(connection, host);
                    connection.tcpPort = c.contains("tcpPort") ? portOf(c.at("tcpPort")) : 443;
                    connection.udpPort = c.contains("udpPort") ? portOf(c.at("udpPort")) : 4433;
                    connection.tcp = true;
                    connection.rasVersion = kNewerProtocol;
                    if (c.value("default", false)) {
                        defaultSeen = true;
                        // A default connection goes to the front because the front one supplies
                        // account.params below. With several, the last one read wins: A, then B
                        // and C both marked default, ends as C, B, A.
                        account.connections.insert(account.connections.begin(), connection);
                    } else {
                        account.connections.push_back(connection);
                    }
                    ++position;
                }
            }
            if (!account.connections.empty()) {
                account.params = account.connections.front();
                account.presenceMask |= Bit::RasVersion;
            }
        }
        // Of equal neighbours the first is kept, so the connection that account.params was copied
        // from stays at the front.
        account.connections.erase(std::unique(account.connections.begin(), account.connections.end(),
                                              sameConnection),
                                  account.connections.end());

        if (const int r = fillImportedProfileParams(bag, flags))
            return r;
        account.name = lastImportText(bag, PT_ACCOUNT_NAME);

        if (hasMember(profile, "root")) {
            CertProcessor roots;
            roots.ctx = PContext(this);
            roots.certType = CertStorage::CT_CA;
            roots.protocol = kNewerProtocol;
            size_t i = 0;
            for (const auto &element : profile.at("root")) {
                // The number is taken before any element is skipped, so the file's name matches
                // the element's place in the JSON array.
                const size_t position = i++;
                std::string text = withoutBackslashes(element.get<std::string>());
                const std::vector<uint8_t> der = pemToDer(text);
                crypto::p7b bundle;
                if (bundleCerts(std::vector<char>(der.begin(), der.end()), bundle).empty())
                    continue;
                const std::vector<char> &binary = bundle.getBinary();
                const std::string file = folder.file("as_root_" + std::to_string(position) + ".p7b");
                if (writeBytesToFile(file, std::vector<uint8_t>(binary.begin(), binary.end())) != 0)
                    continue;
                if (roots.Add(file, "", -1, -1, "", "", "", "") < 0)
                    addRootThroughService(file);
                unlink(file.c_str());
            }
        }

        if (hasLogin && !hasCert) {
            for (const auto &p : bag.strings)
                if (p.id == PT_LOGIN_PASSWORD) {
                    // Only the first login password in the bag is used, and the loop ends there.
                    // As with a key's password, the presence bit depends on the user's choice to
                    // save it.
                    account.password.assign(reinterpret_cast<const uint8_t *>(p.value.data()), p.value.size());
                    if (lastNumber(bag, PT_SAVE_PASSWORD))
                        account.presenceMask |= Bit::UserPassword;
                    break;
                }
        }

        const std::vector<char> certificate(params.userCertificate.begin(), params.userCertificate.end());
        int certResult = kAlreadyExists;
        bool certStoredHere = false, keyStored = false;
        if (hasCert && hasKey) {
            std::string name = profile.at("keys").at(0).at("containerName").get<std::string>(), fqcn;
            const SecContainer key(reinterpret_cast<const uint8_t *>(params.keyContainer.data()),
                                   reinterpret_cast<const uint8_t *>(params.keyContainer.data()) +
                                       params.keyContainer.size());
            // Under the newer rules this call may change name to a free one, so the binding below
            // has to use name as it stands afterwards and not the profile's containerName.
            if (const int r = writeProfileKey(certificate, key, false, bag, account, name, fqcn))
                return r;
            keyStored = true;
            const std::string device = lastImportText(bag, PT_KEY_DEVICE);
            certResult = bindProfileCert(certificate, lastImportText(bag, PT_PIN), storageTypeOf(bag), fqcn, device, name,
                                         lastImportText(bag, PT_KEY_PASSWORD), certStoredHere);
            // A container has just been added to the device, so the library's list for it is read
            // again. If that fails, certResult is replaced, and the check after this block ends
            // the import before the account is stored.
            if (certResult >= 0 || certResult == kAlreadyExists) {
                void *refreshed = nullptr;
                unsigned count = 0;
                if (StorageDeviceFindById(device.c_str(), &refreshed) != STORAGE_SUCCESS) {
                    vrt::log::debug("importV4Profile() Fail to get Device desc by Id");
                    certResult = kKeyNotLoaded;
                } else if (StorageContainerRefreshList(refreshed, &count) != STORAGE_SUCCESS) {
                    vrt::log::debug("importV4Profile() Fail to refresh list of devices");
                    certResult = kKeyNotLoaded;
                }
            }
        } else if (hasCert) {
            // The outer loop is one choice of container, the inner one the password questions for
            // it. It is left by binding the certificate, by an error, or by the user declining to
            // choose again.
            for (;;) {
                std::string device, container, fqcn;
                int storageType = -1;
                if (const int r = askDeviceContainer(device, container, fqcn, storageType))
                    return r;
                PContext context(this);
                OpenKeyStorage storage(KeyStorage::Open(context, device, "", storageType));
                if (!storage)
                    return kStorageNotOpened;
                std::string password, text;
                // Five passwords may be tried for one container. Only a wrong password allows
                // another try; any other failure of the check ends the questions at once.
                for (unsigned tries = 5;;) {
                    bool save = false;
                    if (const int r = askKeyPassword(password, save, container, false, false, tries, false)) {
                        wipeText(password);
                        return r;
                    }
                    // A folder slot holds the key's record and its name
                    // after it; a device's data may hold a name after the
                    // container too.
                    SecContainer bytes;
                    size_t record = 0;
                    if (storageType == kFolderStorage) {
                        // For a folder, fqcn holds the slot number as text, hence the conversion;
                        // the other storage types look the container up by its name.
                        storage->Get(bytes, std::atoi(fqcn.c_str()), -1);
                        record = vrt::keystorage::splitKeyBlob(bytes.data(), bytes.size()).recordSize;
                    } else {
                        storage->Get(bytes, fqcn, -1);
                        record = crypto::storedContainerLength(bytes.data(), bytes.size());
                        // A length of 0 means that no container's end was recognised, so the data
                        // is checked as a whole.
                        if (record == 0)
                            record = bytes.size();
                    }
                    // Checks the password against both the key and the certificate before anything
                    // is stored, so the wrong container is noticed here too.
                    const int checked = checkPrivateKeyPassword(
                        certificate, std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(record)),
                        password, kNewerProtocol);
                    if (checked == 0)
                        break;
                    wipeText(password);
                    text = vrt::messages::error_string(checked) + "\n";
                    if (checked != kWrongPassword || --tries == 0)
                        break;
                    if (askYesNo(text + "Try again?", false) == 0) {
                        // The user has just seen this error, so it is not repeated in the question
                        // about choosing another storage.
                        text.clear();
                        break;
                    }
                }
                storage.reset();
                // Each failed check wipes the password, so text left in it here means that the
                // check succeeded.
                if (!password.empty()) {
                    certResult = bindProfileCert(certificate, "", storageType, fqcn, device, container, password,
                                                 certStoredHere);
                    wipeText(password);
                    break;
                }
                if (askYesNo(text + "Return to key storage selection", false) == 0)
                    return kCancelled;
            }
        }
        if (hasCert && certResult < 0 && certResult != kAlreadyExists)
            return certResult;
        // As in the older import, a result without a slot leaves the account with an empty
        // certificate, and the outcome tells the caller so.
        const bool certBound = hasCert && certResult >= 0;
        if (hasCert)
            account.cert = certBound ? vrt::indexToString(certResult) : std::string();

        const int stored = storeImportedAccount(account, bag, certStoredHere, certBound ? certResult : -1);
        if (stored != 0)
            return stored;
        finishImportedAccount(bag, account.name, defaultSeen);

        if (hasMember(profile, "server")) {
            std::vector<std::vector<char>> servers;
            for (const auto &element : profile.at("server")) {
                const std::string text = element.get<std::string>();
                // These elements are passed on as the text they are, without the Base64 decoding
                // that the older format's chains go through.
                servers.emplace_back(text.begin(), text.end());
            }
            importServerCerts(servers, kNewerProtocol);
        }

        return importOutcome(certBound, keyStored);
    } catch (const std::exception &e) {
        displayMessage(e.what(), 3);
        return kImportFailed;
    }
}

} // namespace UserInterface
