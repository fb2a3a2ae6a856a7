/*
 * Opens a user's key storage and reads, writes, deletes, names and lists the key containers in it.
 * Open turns a storage type into a KeyStorageFS over one of the user's folders or, for the
 * remaining types, into a plain KeyStorage that reaches containers through the storage library.
 * Operations on a container first act with `rights`; findContainer or onFolderDevice then takes on
 * `account` where the device turns out to be a folder. Open decides both before it hands the
 * storage out, and whoever opened a storage ends it with Close.
 */
#include "keystorage/key_storage.h"

#include "config/vrt_params.h"
#include "keystorage/key_blob.h"
#include "keystorage/key_storage_fs.h"
#include "log/log.h"
#include "log/server.h"
#include "messages/text_format.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// The library's code for a container name that is taken.
constexpr int kLibraryNameExists = 80;

// A key read from the library, wiped and released on every path.
struct LibraryKey {
    unsigned char *data = nullptr;
    unsigned int length = 0;
    ~LibraryKey()
    {
        if (data) {
            // The wipe has to come before the release, after which the buffer is the library's
            // again.
            if (length)
                hlc_memreset_s(data, length);
            StorageFreeBytes(data);
        }
    }
};

// A text copied out by a wrapper.
struct WrapperText {
    // Null until a wrapper fills it in, which str() turns into an empty text.
    char *text = nullptr;
    ~WrapperText() { StorageFunctionFreeMemory(text); }
    std::string str() const { return text ? text : ""; }
};

bool isFolderDevice(void *device)
{
    int deviceType = 0;
    // A device whose type cannot be read counts as no folder device.
    return StorageDeviceGetType(device, &deviceType) == STORAGE_SUCCESS && deviceType == edo_DeviceTypePath;
}

// The storage types of tokens and smart cards.
bool isTokenType(int type) { return type == DEVICE_PKCS11 || type == DEVICE_SCARD || type == IBUTTON; }

// Names become file names on folder devices: the characters no folder
// device accepts are replaced, names that would climb or hide are refused.
bool cleanFolderName(std::string &name)
{
    for (char &c : name) {
        // strchr also finds the text's closing zero, so a zero byte within the name would pass as
        // a listed character; the second test sends it on to the refusal of control characters.
        // "a/b" becomes "a_b", while a name with a tab is refused.
        if (std::strchr("<>:\"\\/|?*", c) && c != 0)
            c = '_';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    // Tested after the replacements. A refused name may already be partly changed, so callers pass
    // a copy.
    return !name.empty() && name != "." && name != "..";
}

// The rights of the context's user, for what is done for that user outside
// a storage object (the library's listings); no context: the process's own.
vrt::AccountRights rightsOf(const Context *ctx)
{
    return ctx ? vrt::AccountRights::ofName(ctx->username) : vrt::AccountRights();
}

} // namespace

KeyStorage::KeyStorage(const std::string &dir_, const std::string &pin_, int type_)
    : dir(dir_), pin(pin_), type(type_)
{
}

KeyStorage::~KeyStorage()
{
    // The pin is kept for the storage's whole life, so its bytes are overwritten before the string
    // releases them.
    if (!pin.empty())
        hlc_memreset_s(&pin[0], static_cast<int64_t>(pin.size()));
}

// True means that the caller may go on: no account is set, the caller already acts with an
// account's `rights`, the device is no folder, or the account's rights are now held in `user`.
// False comes only when those rights could not be taken on, and is already logged.
bool KeyStorage::onFolderDevice(void *device, const std::string &place, std::optional<vrt::ActingRights> &user) const
{
    if (!account.forAccount || rights.forAccount || !isFolderDevice(device))
        return true;
    user.emplace(account);
    if (user->ok())
        return true;
    vrt::warnNotUsed(place, account, 0);
    return false;
}

// Looks a container up with the rights its device calls for. `user` belongs to the caller because
// the rights taken on here must last through the library call that follows, not just through the
// search. Gives 0, kStorageNotOpened when the rights cannot be had, or the library's status.
int KeyStorage::findContainer(const std::string &fqcn, void *&device, void *&container,
                              std::optional<vrt::ActingRights> &user) const
{
    void *named = nullptr;
    // The device is looked up alone first, so that the account's rights are in force before the
    // library goes through the folder for the container.
    if (StorageDeviceFindByFQCN(fqcn.c_str(), &named) == STORAGE_SUCCESS && isFolderDevice(named)) {
        if (account.forAccount && !rights.forAccount) {
            user.emplace(account);
            if (!user->ok()) {
                vrt::warnNotUsed(fqcn, account, 0);
                return vrt::keystorage::kStorageNotOpened;
            }
        }
        // The library keeps a device's listing: the one made for whoever
        // searched before is not this search's. What these rights may not
        // list is no container here.
        StorageContainerRefreshList(named, nullptr);
    }
    const int status = StorageContainerFindByFQCN(fqcn.c_str(), &device, &container);
    if (status != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerFindByFQCN failed");
        return status;
    }
    // Covers a folder device that the first look-up did not find. When `user` is already set, the
    // rights are held and are not taken on again.
    if (!user && !onFolderDevice(device, fqcn, user))
        return vrt::keystorage::kStorageNotOpened;
    return 0;
}

// The plain class keeps nothing by index: these calls leave the key untouched, and all but Update
// report 0. A caller that gets 0 from Get must still look at the key's size.
std::string KeyStorage::AddSt(SecContainer &) { return {}; }
int KeyStorage::Add(SecContainer &) { return 0; }
int KeyStorage::Get(SecContainer &, int, int) { return 0; }
int KeyStorage::Update(const SecContainer &, int, int) { return -1; }
int KeyStorage::Del(int) { return 0; }

// Always an empty list here, so callers that walk the indices find nothing in a plain KeyStorage.
int KeyStorage::List(std::list<int> &indices)
{
    indices.clear();
    return 0;
}

int KeyStorage::ImportedList(std::vector<key_param> &out)
{
    out.clear();
    return 0;
}

int KeyStorage::GetImportedKey(SecContainer &key, const std::string &name)
{
    if (Get(key, name, -1) < 0)
        return -1;
    // Get reports success as 1; this turns it into the key's size in bytes.
    return static_cast<int>(key.size());
}

// Copies the container's key data into `key`: 1, or -1 whatever the failure, with `key` unchanged.
int KeyStorage::Get(SecContainer &key, const std::string &fqcn, int)
{
    // Taken on before the look-up and held until return, so that search and read both happen with
    // these rights.
    const vrt::ActingRights acting(rights);
    if (!acting.ok()) {
        vrt::warnNotUsed(fqcn, rights, 0);
        return -1;
    }
    void *device = nullptr, *container = nullptr;
    std::optional<vrt::ActingRights> user;
    if (findContainer(fqcn, device, container, user) != 0)
        return -1;
    LibraryKey data;
    if (StorageContainerGetKeyData(device, container, &data.data, &data.length) != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerGetKeyData failed");
        return -1;
    }
    // The caller gets a copy; the library's own buffer is wiped and released when `data` goes out
    // of scope.
    key.assign(data.data, data.length);
    return 1;
}

// Replaces the key data of a container that exists already; it creates none. 0, kStorageNotOpened,
// or the library's status.
int KeyStorage::Update(const SecContainer &key, const std::string &fqcn, int)
{
    const vrt::ActingRights acting(rights);
    if (!acting.ok()) {
        vrt::warnNotUsed(fqcn, rights, 0);
        return vrt::keystorage::kStorageNotOpened;
    }
    void *device = nullptr, *container = nullptr;
    std::optional<vrt::ActingRights> user;
    int status = findContainer(fqcn, device, container, user);
    if (status != 0)
        return status;
    // The library takes a writable buffer: hand it a copy.
    SecContainer copy(key);
    unsigned int length = static_cast<unsigned int>(copy.size());
    status = StorageContainerPutKeyData(device, container, copy.data(), &length);
    if (status != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerPutKeyData failed");
        return status;
    }
    return 0;
}

int KeyStorage::Del(const std::string &fqcn)
{
    const vrt::ActingRights acting(rights);
    if (!acting.ok()) {
        vrt::warnNotUsed(fqcn, rights, 0);
        return vrt::keystorage::kStorageNotOpened;
    }
    void *device = nullptr, *container = nullptr;
    std::optional<vrt::ActingRights> user;
    // The look-up is made for the rights it takes on, since the deletion goes by name. Only
    // missing rights stop here: after any other failure the deletion is still tried, and its
    // status is the result.
    if (findContainer(fqcn, device, container, user) == vrt::keystorage::kStorageNotOpened)
        return vrt::keystorage::kStorageNotOpened;
    const int status = StorageContainerDeleteByFQCN(fqcn.c_str());
    if (status == STORAGE_SUCCESS)
        return 0;
    vrt::log::error("StorageContainerDeleteByFQCN failed");
    return status;
}

// Creates a container holding `key` and the information block `info`. On a folder device the name
// may be changed ("a:b" is stored as "a_b"), so callers must go on with `fqcnOut`, not with the
// name they gave. `fqcnOut` is set only on success.
int KeyStorage::Add(SecContainer &key, const std::string &info, void *device, const std::string &name,
                    std::string &fqcnOut)
{
    const vrt::ActingRights acting(rights);
    if (!acting.ok()) {
        vrt::warnNotUsed(name, rights, 0);
        return vrt::keystorage::kStorageNotOpened;
    }
    std::optional<vrt::ActingRights> user;
    if (!onFolderDevice(device, name, user))
        return vrt::keystorage::kStorageNotOpened;
    std::string containerName = name;
    // Either sign of a folder is enough; on other devices the name goes to the library as given.
    if (type == DEVICE_PATH_STORAGE || isFolderDevice(device)) {
        if (!cleanFolderName(containerName)) {
            vrt::log::notice("Container name refused on a folder device");
            return vrt::keystorage::kInvalidArgument;
        }
    }
    SecContainer copy(key);
    unsigned int keyLength = static_cast<unsigned int>(copy.size());
    void *container = nullptr;
    int status = StorageContainerCreate(device, containerName.c_str(), copy.data(), &keyLength, &container,
                                        reinterpret_cast<const unsigned char *>(info.data()),
                                        static_cast<unsigned int>(info.size()));
    if (status != STORAGE_SUCCESS) {
        vrt::log::notice("StorageContainerCreate failed");
        // A taken name gets a code of its own, so that callers can tell it from other library
        // failures.
        return status == kLibraryNameExists ? STORAGE_CONTAINER_EXISTS : status;
    }
    WrapperText path;
    status = StorageContainerGetPath(device, container, &path.text);
    if (status != STORAGE_SUCCESS) {
        vrt::log::notice("StorageContainerGetPath failed");
        return status;
    }
    fqcnOut = path.str();
    return 0;
}

// Opens the key folder of the context's user. `path` does not choose the folder: it goes in where
// the other Open passes its pin. Null without a key folder or after an exception, with nothing
// logged here.
KeyStorage *KeyStorage::Open(PContext &ctx, const std::string &path)
{
    try {
        Personals user(ctx.user(), "");
        if (user.keyDir.empty())
            return nullptr;
        auto *storage = new KeyStorageFS(user.keyDir, path, DEVICE_PATH);
        storage->actFor(vrt::AccountRights::ofUid(static_cast<uid_t>(user.uid)));
        return storage;
    } catch (...) {
        return nullptr;
    }
}

bool KeyStorage::isServiceStorage(int type) { return type == TLS_CA; }

// False, with a warning logged, when a user's context asks for a storage type that is the
// service's own. Open calls it before it reads anything of the user's.
bool KeyStorage::userMayName(PContext &ctx, int type)
{
    if (!isServiceStorage(type))
        return true;
    // The line is about the account's record: it goes with that account's
    // records, and no question follows it.
    const vrt::AccountRights who = vrt::AccountRights::ofName(ctx.user());
    const vrt::OwnRights own;
    const char *text = "The service's key storage (ks type: %d) is not used for uid %u: a user's record names it";
    // With a known uid the line is tied to that account; otherwise only the name can be given,
    // which is empty without a context.
    if (who.forAccount && who.known)
        vrt::log::About(who.uid).warning(text) % type % who.uid;
    else
        vrt::log::warning("The service's key storage (ks type: %d) is not used for \"%s\": a user's record names it") %
            type % ctx.user();
    return false;
}

// The way to the storage type that Open refuses. No account is set on it, so it works with the
// process's own rights on the configured key folder.
KeyStorage *KeyStorage::OpenServiceOwn(int type, const std::string &pin)
{
    try {
        // Caught below like any other failure: a wrong type gives a logged error and null.
        if (!isServiceStorage(type))
            throw std::invalid_argument("not a storage of the service's");
        auto *storage = new KeyStorageFS(VrtParamsStruct().key_dir, pin, type);
        storage->serviceOwn = true;
        return storage;
    } catch (...) {
        vrt::log::error("Cannot open key storage (ks type: %d, path: %s)") % type % "";
        return nullptr;
    }
}

// Opens the storage of `type` for the context's user; null on failure. The caller owns the result
// and ends it with Close.
KeyStorage *KeyStorage::Open(PContext &ctx, const std::string &base, const std::string &pin, int type)
{
    // Whatever the context's user names is the user's: the service's own
    // storage never serves it, and nothing of the user's is set up for it.
    if (!userMayName(ctx, type))
        return nullptr;
    try {
        Personals user(ctx.user(), base);
        // A user's storage, in the home or at the key base the user's files
        // name, is used with that user's rights; an unknown user's with
        // none.
        const vrt::AccountRights owner = user.uid >= 0 ? vrt::AccountRights::ofUid(static_cast<uid_t>(user.uid))
                                                       : vrt::AccountRights::ofName(ctx.user());
        std::string folder;
        switch (type) {
        case DEVICE_PATH:
            folder = user.keyDir;
            break;
        case SEED_FS:
            folder = user.seedDir;
            break;
        case TLS_RES:
            folder = user.keyResDir;
            break;
        default: {
            // This type has no folder of its own, so the library finds its containers. `account`
            // is set in any case, `rights` only for types other than tokens and cards; with a
            // token storage, onFolderDevice therefore still has the account to take on.
            auto *storage = new KeyStorage(user.keyDir, pin, type);
            // Tokens and cards are the machine's devices, reached through
            // their libraries and the card service as the service itself;
            // folder devices (a drive the user mounted) hold the user's
            // files, also where a token storage's record names them.
            storage->account = owner;
            if (!isTokenType(type))
                storage->actFor(owner);
            return storage;
        }
        }
        // A user without this folder ends in the handler below, before a storage is made.
        if (folder.empty())
            throw std::runtime_error("no folder for the user");
        auto *storage = new KeyStorageFS(folder, pin, type);
        storage->actFor(owner);
        return storage;
    } catch (...) {
        vrt::log::error("Cannot open key storage (ks type: %d, path: %s)") % type % base;
        return nullptr;
    }
}

// Null is allowed, as for any delete.
void KeyStorage::Close(KeyStorage *storage) { delete storage; }

// Takes a name from the bytes that follow the key record: 1, -1, or the library's status. An
// unnamed key gives -1 although `name` is set to the placeholder, so getContainerName goes by the
// name and not by the result.
int KeyStorage::takeNameByPointers(void *device, void *container, std::string &name)
{
    LibraryKey data;
    const int status = StorageContainerGetKeyData(device, container, &data.data, &data.length);
    if (status != STORAGE_SUCCESS) {
        vrt::log::error("StorageContainerGetKeyData failed");
        return status;
    }
    const size_t length = data.length;
    if (length < vrt::keystorage::kStoredKeySize)
        return -1;
    const vrt::keystorage::KeyBlobParts parts = vrt::keystorage::splitKeyBlob(data.data, length);
    if (parts.name.empty()) {
        name = vrt::keystorage::kUnnamedKey;
        return -1;
    }
    // A 915-byte blob whose record takes 905 bytes gives the last 10 as the name. For 905 bytes or
    // fewer the caller's `name` stays as it came.
    if (length > vrt::keystorage::kContainerKeySize)
        name = parts.name;
    return 1;
}

// Prefers the name in the information block (`kind` 0) and falls back on the one behind the key
// record (`kind` 1). 1 when a name was found; the fallback runs only when the block cannot be
// fetched, not when it cannot be parsed.
int KeyStorage::getContainerName(void *device, void *container, std::string &name, unsigned &kind)
{
    unsigned int part = 0, length = 0;
    const unsigned char *info = nullptr;
    if (StorageContainerGetInfo(device, container, &part, &info, &length) == STORAGE_SUCCESS) {
        edo_ContainerInfo_S *parsed = nullptr;
        const int status = StorageContainerGetInfoProp(info, length, &parsed);
        // Released before the status is looked at, so that the early return needs no release of
        // its own.
        StorageFunctionFreeMemory(const_cast<unsigned char *>(info));
        if (status != STORAGE_SUCCESS || !parsed)
            return -1087;
        // Copied while the parsed block is still held; it is released on the next line.
        name = parsed->pszName ? parsed->pszName : "";
        StorageFreeBytes(reinterpret_cast<unsigned char *>(parsed));
        kind = 0;
        return 1;
    }
    takeNameByPointers(device, container, name);
    // A name the caller put in beforehand counts as found too: keyContainerListSt passes the
    // container's own name, which thus survives a key that cannot be read.
    if (name.empty())
        return -1087;
    kind = 1;
    return 1;
}

int KeyStorage::TakeNameByFQCN(std::string &name, const std::string &fqcn, unsigned &kind)
{
    const vrt::ActingRights acting(rights);
    if (!acting.ok()) {
        vrt::warnNotUsed(fqcn, rights, 0);
        return -1;
    }
    void *device = nullptr, *container = nullptr;
    std::optional<vrt::ActingRights> user;
    if (findContainer(fqcn, device, container, user) != 0)
        return -1;
    // Turns getContainerName's 1 into this method's 0 for success.
    return getContainerName(device, container, name, kind) == 1 ? 0 : -1;
}

int KeyStorage::TakeNameByIndex(std::string &name, int index)
{
    SecContainer key;
    // Named with its class, so this is the look-up by FQCN above even in a derived storage; the
    // FQCN is the index in decimal, such as "26".
    if (KeyStorage::Get(key, std::to_string(index), -1) < 0)
        return -1;
    const size_t length = key.size();
    if (length < vrt::keystorage::kStoredKeySize)
        return -1;
    name = vrt::keystorage::splitKeyBlob(key.data(), length).name;
    // The placeholder is translated here, unlike in the form with an offset, so the two texts may
    // differ.
    if (name.empty())
        name = vrt::messages::detail::tr(vrt::keystorage::kUnnamedKey);
    return 0;
}

// The caller says where the name starts instead of having the record measured. With offset 905, a
// key of 915 bytes gives a 10-byte name, one of 905 bytes the placeholder, and one of 904 bytes
// -1.
int KeyStorage::TakeNameByIndex(std::string &name, int index, unsigned offset)
{
    SecContainer key;
    if (KeyStorage::Get(key, std::to_string(index), -1) < 0)
        return -1;
    if (key.size() < offset)
        return -1;
    if (key.size() == offset)
        name = vrt::keystorage::kUnnamedKey;
    else
        name.assign(reinterpret_cast<const char *>(key.data()) + offset, key.size() - offset);
    return 0;
}

// At least four hexadecimal digits: 26 gives "001A", 74565 gives "12345", and -1 gives "FFFFFFFF".
std::string KeyStorage::index2string(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(index));
    return std::string(text).substr(0, 8);
}

// The reverse of index2string: "001A" gives 26. Reading stops at the first character that is no
// hexadecimal digit, and a text without a number gives 0, just as "0000" does.
int KeyStorage::string2index(const std::string &text)
{
    unsigned value = 0;
    if (std::sscanf(text.c_str(), "%X", &value) != 1)
        return 0;
    return static_cast<int>(value);
}

// Appends the containers of one device to `out`, which is not emptied first. The result is the
// size of the whole list, while `index` counts from 0 for this device: with 3 entries there
// already, a device with 2 containers adds indices 0 and 1 and returns 5.
int KeyStorage::keyContainerListSt(Context *ctx, const std::string &deviceId, int, const std::string &,
                                   std::vector<key_param> &out)
{
    void *device = nullptr;
    if (StorageDeviceFindById(deviceId.c_str(), &device) != STORAGE_SUCCESS)
        return vrt::keystorage::kStorageNotOpened;
    // A folder device's folders and files are read as the context's user
    // reads them; a token or card is the machine's, read as the service.
    const vrt::AccountRights owner = isFolderDevice(device) ? rightsOf(ctx) : vrt::AccountRights();
    const vrt::ActingRights acting(owner);
    if (!acting.ok()) {
        vrt::warnNotUsed(deviceId, owner, 0);
        return vrt::keystorage::kStorageNotOpened;
    }
    int appended = 0;
    // The null pointer asks for the first container; each call then moves on from the one before.
    for (void *container = nullptr; StorageGetNextContainerInDevice(device, &container) == STORAGE_SUCCESS;) {
        unsigned int flags = 0;
        StorageDeviceGetStatus(device, &flags);
        // Declared inside the loop, so the texts are released on each pass, also when the
        // container is skipped.
        WrapperText fqcn, deviceName, containerName, id;
        if (StorageContainerGetPath(device, container, &fqcn.text) != STORAGE_SUCCESS ||
            StorageDeviceGetName(device, &deviceName.text) != STORAGE_SUCCESS ||
            StorageContainerGetName(device, container, &containerName.text) != STORAGE_SUCCESS ||
            StorageDeviceGetId(device, &id.text) != STORAGE_SUCCESS)
            continue;
        key_param entry;
        std::string name = containerName.str();
        unsigned kind = 0;
        // A container whose information block cannot be parsed keeps its own name.
        if (getContainerName(device, container, name, kind) != 1)
            name = containerName.str();
        entry.name = name;
        entry.fqcn = fqcn.str();
        entry.device_name = deviceName.str();
        entry.device_id = id.str();
        entry.device = device;
        entry.container = container;
        entry.index = appended++;
        entry.storage_type = 0;
        out.push_back(entry);
    }
    return static_cast<int>(out.size());
}

// Lists the keys a storage holds by index, appended to `out`; the result is the size of the whole
// list. Types that Open serves with a plain KeyStorage add nothing here, their List being empty.
int KeyStorage::keyContainerList(Context *ctx, const std::string &base, int type, const std::string &pin,
                                 std::vector<key_param> &out)
{
    PContext pctx(ctx);
    // Close as the deleter ends the storage on each way out.
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(Open(pctx, base, pin, type), &Close);
    if (!storage)
        return vrt::keystorage::kStorageNotOpened;
    std::list<int> indices;
    storage->List(indices);
    for (int i : indices) {
        SecContainer key;
        // Records of the older 120-byte format are left out, like keys that cannot be read.
        if (storage->Get(key, i, -1) < 0 || key.size() < vrt::keystorage::kContainerKeySize)
            continue;
        std::string name = vrt::keystorage::splitKeyBlob(key.data(), key.size()).name;
        if (name.empty())
            name = vrt::keystorage::kUnnamedKey;
        key_param entry;
        entry.name = name;
        entry.device_id = base;
        // The index in decimal, the form TakeNameByIndex looks up, not the hexadecimal one of
        // index2string.
        entry.fqcn = std::to_string(i);
        entry.index = i;
        entry.storage_type = DEVICE_PATH;
        out.push_back(entry);
    }
    return static_cast<int>(out.size());
}

int KeyStorage::keyImportedContainerList(Context *ctx, const std::string &base, int type, const std::string &pin,
                                         std::vector<key_param> &out)
{
    PContext pctx(ctx);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(Open(pctx, base, pin, type), &Close);
    if (!storage)
        return vrt::keystorage::kStorageNotOpened;
    // The storage decides what happens to entries already in `out`: the plain KeyStorage empties
    // the list and returns 0.
    return storage->ImportedList(out);
}

int KeyStorage::keyImportedContainerListSt(Context *ctx, const std::string &base, int type, const std::string &pin,
                                           std::vector<key_param> &out)
{
    return keyImportedContainerList(ctx, base, type, pin, out);
}
