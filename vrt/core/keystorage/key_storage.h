// Places that hold private-key containers: folders of numbered slots on
// disk (KeyStorageFS) and the devices of the storage library (tokens,
// removable drives, scanned folders), which this base class reaches through
// the loader's Storage* wrappers. Callers get storages from Open and give
// them back to Close.
//
// A storage of a user is that user's wherever it lies: every access to it
// (its folder, the library's devices and files for it) is made with the
// rights of the account it was opened for, so a root service reads, makes
// and removes there only what the account itself may, whatever storage
// type its record names. The service's own key folder (TLS_CA) serves only
// the service's own records (root's stores under /etc/vrt): it is opened
// with OpenServiceOwn, used with the service's rights, and never through
// Open, which works for a context's user.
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
#include <optional>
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
    // The storage that `type` names for the context's user; null (and an
    // error line) on failure. A storage of the service's own is not the
    // user's to name: null, with the line of userMayName.
    static KeyStorage *Open(PContext &ctx, const std::string &base, const std::string &pin, int type);
    // The service's own storage of `type` (TLS_CA: the system key folder),
    // for a record of the service's own stores only, used with the
    // service's rights also on a thread that works for a user; null for a
    // type that is not the service's.
    static KeyStorage *OpenServiceOwn(int type, const std::string &pin = std::string());
    // Whether `type` names a storage of the service's own.
    static bool isServiceStorage(int type);
    // Whether a record of the context's user (a file of the user's, or a
    // request made for the user) may name a storage of `type`: false for
    // the service's own, with a line in that account's records saying so.
    static bool userMayName(PContext &ctx, int type);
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
    // made directly).
    void actFor(const vrt::AccountRights &account) { rights = account; }
    const vrt::AccountRights &actingFor() const { return rights; }
    // Opened as the service's own (OpenServiceOwn): the process's own
    // rights serve it also on a thread that holds a user's.
    bool isServiceOwn() const { return serviceOwn; }

protected:
    std::string dir;
    std::string last_key_file;
    std::string pin;
    int32_t type;
    vrt::AccountRights rights;
    bool serviceOwn = false;
    // The account the storage was opened for (none: the process's own). A
    // token storage acts with the process's own rights, but a container its
    // record names on a folder device is files: reached with this
    // account's rights whatever the storage's type.
    vrt::AccountRights account;

private:
    // Takes into `user` the account's rights when `device` is a folder
    // device that this storage would reach with the process's own; false,
    // with a line, when they cannot be taken.
    bool onFolderDevice(void *device, const std::string &place, std::optional<vrt::ActingRights> &user) const;
    // Finds the container `fqcn` names, on the calling thread's rights
    // (this storage's). A folder device the name leads to is files: its
    // containers are listed afresh (a listing kept from another account's
    // or the service's search is not this one's) with the rights of the
    // account the storage was opened for, which `user` holds for what comes
    // next when this storage acts with the process's own. 0 when found; the
    // search's failure status, or kStorageNotOpened (with a line) when the
    // account's rights cannot be taken.
    int findContainer(const std::string &fqcn, void *&device, void *&container,
                      std::optional<vrt::ActingRights> &user) const;
};
