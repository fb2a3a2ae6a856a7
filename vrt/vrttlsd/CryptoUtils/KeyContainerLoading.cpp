// Reading a key container asks the command-socket handler for the user whose
// GUI is online: programs that read containers link the handler.
#include "CryptoUtils/KeyContainer.h"

#include "SocketHandler/CmdHandler.h"
#include "Utils/UserFiles.h"
#include "keystorage/context.h"
#include "storage_loader/storage_loader.h"

#include <memory>
#include <optional>

namespace crypto_utils {

namespace {

bool isTokenStorage(int type)
{
    return type >= DEVICE_PKCS11 && type <= DEVICE_PATH_STORAGE;
}

// The tokens whose PIN the storage library asks the GUI for.
bool asksForPin(int type)
{
    return type == DEVICE_PKCS11 || type == DEVICE_SCARD;
}

bool isFolderDevice(void *device)
{
    int deviceType = 0;
    return StorageDeviceGetType(device, &deviceType) == STORAGE_SUCCESS && deviceType == edo_DeviceTypePath;
}

struct StorageCloser {
    void operator()(KeyStorage *storage) const { KeyStorage::Close(storage); }
};

} // namespace

int loadKeyContainer(const KeyStorage::key_param &keyParams, int type, const std::string &secondText,
                     const std::string &address, SecContainer &container)
{
    Context context;
    context.username = CmdHandler::instance().getFrontendUserName();
    PContext pcontext(context);
    // The key is the user's own to reach: the storage's set-up (the key
    // folders under its base) and every read, so that a key base or a link
    // that leads into another account's folders reaches only what the user
    // could reach; a user's record that names the service's storage is
    // refused by the key storage.
    std::optional<utils::UserFiles> files;
    files.emplace(context.username);
    if (!files->ok())
        return kKeyStorageNotOpened;
    std::unique_ptr<KeyStorage, StorageCloser> storage(
        KeyStorage::Open(pcontext, keyParams.storage_path, secondText, type));
    if (!storage)
        return kKeyStorageNotOpened;
    if (isTokenStorage(type)) {
        void *device = nullptr;
        unsigned int count = 0;
        if (StorageDeviceFindById(keyParams.storage_path.c_str(), &device) != STORAGE_SUCCESS)
            return kKeyNotLoaded;
        // A token may ask for its PIN through the GUI, a wait in which the
        // thread runs other coroutines: the user's rights go first. A folder
        // device asks for nothing and holds files: the user's rights list
        // it, whatever storage type the record gives.
        if (asksForPin(type) && !isFolderDevice(device))
            files.reset();
        if (StorageContainerRefreshList(device, &count) != STORAGE_SUCCESS)
            return kKeyNotLoaded;
        if (StorageAppGetLastError() == STORAGE_WRONG_PIN)
            return kTokenPinRefused;
        return storage->Get(container, address, -1);
    }
    return storage->Get(container, std::stoi(address), -1);
}

} // namespace crypto_utils
