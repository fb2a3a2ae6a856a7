// The storage library's devices as the key storages a user picks from, the
// legacy description of a key on a removable drive (its mount point) turned
// into a full container name, and the console's choice of one storage.
#pragma once

#include "keystorage/key_storage.h"
#include "vrtcore_export.h"

#include <mutex>
#include <string>
#include <vector>

class VRTCORE_API StoragesManager {
public:
    struct StorageInfo {
        std::string id;
        std::string name;
        int32_t type = 0;
        void *device = nullptr;
    };

    // Fills out; the library's device count after the refresh (which can
    // exceed the entries: unnamed devices and skipped PC/SC ones).
    unsigned getStoragesList(std::vector<StorageInfo> &out, bool skipPcsc);
    static StorageInfo fillStorageInfo(StorageType type, const std::string &id, const std::string &name,
                                       void *device);
    // 0, -1 (a type with no device kind) or the wrapper's StorageStatus.
    int convertMountPointToFQCN(const std::string &mountPoint, const int &index, int &type, std::string &fqcn,
                                std::string &deviceId);
    static int replace(std::string &text, const std::string &what, const std::string &with);
    static void replaceAll(std::string &text, const std::string &what, const std::string &with);
    // Decodes mount-point escapes: a backslash and up to three octal digits.
    static void replaceOctaCodes(std::string &text);
    // The chosen storage's StorageType, or -3000 (cancelled or end of input).
    int GetKeyStorage(std::string &id, std::string &, void *, bool importMode, bool skipPcsc);

    // Serialises device enumeration through this manager.
    std::mutex lock;
};
