/*
 * Enumerates the storage library's devices into StorageInfo entries, and on top of that runs a
 * numbered console menu until a storage is picked or the user cancels. The enumeration is repeated
 * for each round of the menu, so a number refers to the list just printed. Translating a mount
 * point is a separate call into the library, and the string helpers change their argument in place
 * without touching the manager's state.
 */
#include "keystorage/storages_manager.h"

#include "console/console.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/text_format.h"
#include "storage_loader/storage_loader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

constexpr int kCancelled = -3000;
constexpr unsigned kAnswerMaxLength = 64;

// Owns one text handed out by the library and gives it back at the end of the scope. A copy would
// free the same text twice, so objects are filled through &text and stay where they are.
struct StoreWrapperText {
    char *text = nullptr;
    ~StoreWrapperText() { StorageFunctionFreeMemory(text); }
    std::string str() const { return text ? text : ""; }
};

int storageTypeOf(int deviceType) { return deviceType == edo_DeviceTypePath ? DEVICE_PATH_STORAGE : deviceType; }

} // namespace

StoragesManager::StorageInfo StoragesManager::fillStorageInfo(StorageType type, const std::string &id,
                                                              const std::string &name, void *device)
{
    StorageInfo info;
    info.id = id;
    info.name = name;
    info.type = type;
    info.device = device;
    return info;
}

unsigned StoragesManager::getStoragesList(std::vector<StorageInfo> &out, bool skipPcsc)
{
    out.clear();
    // Held over the refresh and the whole walk, so that another call on this manager cannot
    // refresh the devices midway.
    std::lock_guard<std::mutex> guard(lock);
    unsigned int count = 0;
    StorageDevicesRefreshList(&count);
    for (void *device = nullptr; StorageDeviceGetNext(&device) == STORAGE_SUCCESS;) {
        StoreWrapperText name;
        if (StorageDeviceGetName(device, &name.text) != STORAGE_SUCCESS || !name.text)
            continue;
        int deviceType = 0;
        if (StorageDeviceGetType(device, &deviceType) != STORAGE_SUCCESS)
            continue;
        if (skipPcsc && deviceType == edo_DeviceTypeSCard)
            continue;
        StoreWrapperText id;
        if (StorageDeviceGetId(device, &id.text) != STORAGE_SUCCESS)
            continue;
        out.push_back(fillStorageInfo(static_cast<StorageType>(storageTypeOf(deviceType)), id.str(), name.str(),
                                      device));
    }
    return count;
}

int StoragesManager::convertMountPointToFQCN(const std::string &mountPoint, const int &index, int &type,
                                             std::string &fqcn, std::string &deviceId)
{
    int mask = 0;
    switch (type) {
    case DEVICE_UNKNOWN:
        mask = edo_DeviceTypePath;
        break;
    case DEVICE_PATH:
        mask = edo_DeviceTypeSCard;
        break;
    case DEVICE_PATH_STORAGE:
    case SEED_FS:
    case IBUTTON:
        mask = edo_DeviceTypePKCS11;
        break;
    default:
        return -1;
    }
    StoreWrapperText path, id;
    const int status = StorageContainerGetPathForVQRCont(mountPoint.c_str(), index, &mask, &path.text, &id.text);
    if (status != STORAGE_SUCCESS) {
        vrt::log::notice("StorageContainerGetPathForVQRCont failed");
        return status;
    }
    // Only a success changes the caller's type, fqcn and deviceId. DEVICE_UNKNOWN becomes
    // DEVICE_PATH_STORAGE; the other types take whatever mask holds after the call.
    type = type == DEVICE_UNKNOWN ? DEVICE_PATH_STORAGE : mask;
    fqcn = path.str();
    deviceId = id.str();
    return 0;
}

int StoragesManager::replace(std::string &text, const std::string &what, const std::string &with)
{
    const size_t at = what.empty() ? std::string::npos : text.find(what);
    if (at == std::string::npos)
        return 0;
    text.replace(at, what.size(), with);
    return 1;
}

void StoragesManager::replaceAll(std::string &text, const std::string &what, const std::string &with)
{
    // An empty text matches at every position, so the loop below would never end.
    if (what.empty())
        return;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

void StoragesManager::replaceOctaCodes(std::string &text)
{
    for (size_t at = text.find('\\'); at != std::string::npos;) {
        size_t digits = 0;
        unsigned value = 0;
        while (digits < 3 && at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' &&
               text[at + 1 + digits] <= '7') {
            value = value * 8 + static_cast<unsigned>(text[at + 1 + digits] - '0');
            ++digits;
        }
        if (digits == 0) {
            std::cout << std::strerror(EINVAL) << std::endl;
            at = text.find('\\', at + 1);
            continue;
        }
        // "usb\040key" becomes "usb key" (octal 040 is 32); values above 255 keep their low eight
        // bits. The search goes on behind the new character, so a backslash decoded from \134 does
        // not start another escape.
        text.replace(at, 1 + digits, 1, static_cast<char>(value & 0xff));
        at = text.find('\\', at + 1);
    }
}

int StoragesManager::GetKeyStorage(std::string &id, std::string &, void *, bool importMode, bool skipPcsc)
{
    namespace msg = vrt::messages;
    for (;;) {
        std::vector<StorageInfo> storages;
        getStoragesList(storages, skipPcsc || importMode);
        std::cout << msg::detail::tr("Refresh") << " - " << 0 << std::endl;
        for (size_t i = 0; i < storages.size(); ++i) {
            // Entries left out here keep their numbers, so a printed number is still the index
            // plus one: with the second of three left out, the menu shows 1, 3 and Cancel as 4.
            if (importMode && !skipPcsc && storages[i].type <= DEVICE_PATH_STORAGE)
                continue;
            std::cout << storages[i].name << " - " << i + 1 << std::endl;
        }
        const size_t cancel = storages.size() + 1;
        std::cout << msg::detail::tr("Cancel") << " - " << cancel << std::endl;
        std::string answer;
        if (!vrt::Input(importMode ? msg::select_key_storage_to_import() : msg::select_key_storage(), answer, false,
                        kAnswerMaxLength))
            return kCancelled;
        char *end = nullptr;
        errno = 0;
        const long choice = std::strtol(answer.c_str(), &end, 10);
        // An answer with no leading number, or one too large for long, brings the menu up again.
        // So does 0, which no test below accepts: the next round's enumeration is the refresh.
        if (end == answer.c_str() || errno != 0)
            continue;
        if (choice == static_cast<long>(cancel))
            return kCancelled;
        if (choice >= 1 && choice <= static_cast<long>(storages.size())) {
            id = storages[choice - 1].id;
            return storages[choice - 1].type;
        }
    }
}
