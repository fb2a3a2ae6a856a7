// Reading a key container asks the command-socket handler for the user whose
// GUI is online: programs that read containers link the handler.
#include "CryptoUtils/KeyContainer.h"

#include "SocketHandler/CmdHandler.h"
#include "keystorage/context.h"
#include "storage_loader/storage_loader.h"

#include <memory>

namespace crypto_utils {

namespace {

bool isTokenStorage(int type)
{
    return type >= DEVICE_PKCS11 && type <= DEVICE_PATH_STORAGE;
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
    std::unique_ptr<KeyStorage, StorageCloser> storage(
        KeyStorage::Open(pcontext, keyParams.storage_path, secondText, type));
    if (!storage)
        return kKeyStorageNotOpened;
    if (isTokenStorage(type)) {
        void *device = nullptr;
        unsigned int count = 0;
        if (StorageDeviceFindById(keyParams.storage_path.c_str(), &device) != STORAGE_SUCCESS ||
            StorageContainerRefreshList(device, &count) != STORAGE_SUCCESS)
            return kKeyNotLoaded;
        if (StorageAppGetLastError() == STORAGE_WRONG_PIN)
            return kTokenPinRefused;
        return storage->Get(container, address, -1);
    }
    return storage->Get(container, std::stoi(address), -1);
}

} // namespace crypto_utils
