// Places that hold private-key containers: folders of numbered slots on
// disk (KeyStorageFS) and the devices of the storage library (tokens,
// removable drives, scanned folders), which this base class reaches through
// the loader's Storage* wrappers. Callers get storages from Open and give
// them back to Close.
//
// A storage of a user is that user's wherever it lies: every access to it
// (its folder, the library's devices and files for it) is made with the
// rights of the account it was opened for, so a root service reads, makes
// and removes there only what the account itself may. The system's key
// folder is accessed with the service's own rights.
//
// Results: 0, a count or a slot index on success; -1 or a negative
// system-wide error code on failure; a wrapper's failure passes on as its
// positive StorageStatus.
#pragma once

#include "keystorage/context.h"
#include "utils/user_rights.h"
#include "vrtcore_export.h"

#include <auth/scontainer.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <vector>

enum StorageType : int {
    DEVICE_UNKNOWN = 0,
    DEVICE_PATH = 1,
    DEVICE_PKCS11 = 2,
    DEVICE_REG_PATH = 3,
    DEVICE_SCARD = 4,
    DEVICE_PATH_STORAGE = 5,
    SEED_FS = 6,
    IBUTTON = 7,
    TLS_CA = 9,
    TLS_RES = 10,
};

namespace vrt::keystorage {

// System-wide codes of the key stores.
constexpr int kInvalidArgument = -22;
constexpr int kKeyNotLoaded = -1085;
constexpr int kStorageNotOpened = -1087;
constexpr int kKeyNotSaved = -1110;

} // namespace vrt::keystorage

class VRTCORE_API KeyStorage {
public:
    struct key_param {
        std::string storage_path;
        std::string name;
        std::string device_name;
        std::string device_id;
        std::string fqcn;
        void *device = nullptr;
        void *container = nullptr;
        int32_t index = 0;
        int32_t storage_type = 0;
    };

    enum keyPassExpStatus : uint8_t { VALID = 0, WARNING = 1, CRITICAL = 2, EXPIRED = 3, UNDETERMINED = 4 };

    KeyStorage(const std::string &dir, const std::string &pin, int type);
    virtual ~KeyStorage();
    KeyStorage(const KeyStorage &) = delete;
    KeyStorage &operator=(const KeyStorage &) = delete;

    // Storages are used through slots on disk or through full container
    // names; each kind answers the other's operations with nothing done.
    virtual std::string AddSt(SecContainer &key);
    virtual int Add(SecContainer &key);
    virtual int Add(SecContainer &key, const std::string &info, void *device, const std::string &name,
                    std::string &fqcnOut);
    virtual int Get(SecContainer &key, int index, int size);
    virtual int Get(SecContainer &key, const std::string &fqcn, int size);
    virtual int Update(const SecContainer &key, int index, int size);
    virtual int Update(const SecContainer &key, const std::string &fqcn, int size);
    virtual int Del(int index);
    virtual int Del(const std::string &fqcn);
    virtual int List(std::list<int> &indices);
    virtual int ImportedList(std::vector<key_param> &out);
    virtual int GetImportedKey(SecContainer &key, const std::string &name);

    // A folder storage of type DEVICE_PATH over the user's key folder, with
    // `path` as its PIN; null on failure.
    static KeyStorage *Open(PContext &ctx, const std::string &path);
    // The storage that `type` names; null (and an error line) on failure.
    static KeyStorage *Open(PContext &ctx, const std::string &base, const std::string &pin, int type);
    static void Close(KeyStorage *storage);

    static int keyContainerList(Context *ctx, const std::string &base, int type, const std::string &pin,
                                std::vector<key_param> &out);
    static int keyContainerListSt(Context *ctx, const std::string &deviceId, int type, const std::string &pin,
                                  std::vector<key_param> &out);
    static int keyImportedContainerList(Context *ctx, const std::string &base, int type, const std::string &pin,
                                        std::vector<key_param> &out);
    static int keyImportedContainerListSt(Context *ctx, const std::string &base, int type, const std::string &pin,
                                          std::vector<key_param> &out);
    static int takeNameByPointers(void *device, void *container, std::string &name);
    static int getContainerName(void *device, void *container, std::string &name, unsigned &kind);

    int TakeNameByFQCN(std::string &name, const std::string &fqcn, unsigned &kind);
    int TakeNameByIndex(std::string &name, int index);
    int TakeNameByIndex(std::string &name, int index, unsigned offset);
    std::string getLastKeyFile() const { return last_key_file; }

    static std::string index2string(int index);
    static int string2index(const std::string &text);

    // Password and entropy expiry. The password must be set anew every 6
    // months, the entropy every 18.
    static long passwdEntropyRemainingSeconds(const long &when, bool entropy);
    static int passwdEntropyRemainingDays(const long &when, bool entropy);
    static keyPassExpStatus getPasswdExpStatus(const std::vector<char> &keyBlob, const std::vector<char> &password,
                                               int &passwordDays, keyPassExpStatus &entropyStatus,
                                               int &entropyDays);
    static void MsgKeyPasswdStatusToLog(keyPassExpStatus status, int days, const std::string &keyName,
                                        bool entropy);
    // The remaining time of a date whose calendar cannot be worked out.
    static constexpr long kRemainingUndetermined = -0x7fffffffffffffffL - 1;
    // The clock of the expiry functions; an empty one restores time().
    static void setClock(std::function<time_t()> clock);

    // The rights this storage's accesses take (the process's own for one
    // made directly, as the system's storage is).
    void actFor(const vrt::AccountRights &account) { rights = account; }
    const vrt::AccountRights &actingFor() const { return rights; }

protected:
    std::string dir;
    std::string last_key_file;
    std::string pin;
    int32_t type;
    vrt::AccountRights rights;
};
