// A folder of numbered slots, each a sub-folder named by its index ("%04x",
// 0 to 999) holding one file "key" with a key blob. Serves the user's keys,
// the TLS service's keys, resource keys and seed files, and lists the older
// key containers of the "topsecretkeys" folder beside the user's ".vrt".
//
// Root works here on behalf of users, with the rights of the account the
// storage was opened for (KeyStorage), so what it makes is that account's.
// A storage that takes the process's own rights does not take them on a
// thread that holds a user's, unless it was opened as the service's own:
// code working for a user never gets the service's rights back for a
// folder a user's record named. Below the storage folder nothing is
// followed through a link and only regular files are read. Slots appear
// whole: a new slot is built under a hidden name and renamed into place, a
// rewritten key replaces the old file by rename.
#pragma once

#include "keystorage/key_storage.h"

#include <random/random_wrapper.h>

#include <optional>

class VRTCORE_API KeyStorageFS : public KeyStorage, public Crypto::Random::GostSBox {
public:
    static constexpr int kMaxSlots = 1000;
    static constexpr char kKeyFile[] = "key";

    KeyStorageFS(const std::string &dir, const std::string &pin, int type);
    ~KeyStorageFS() override;

    using KeyStorage::Add;
    using KeyStorage::Del;
    using KeyStorage::Get;
    using KeyStorage::Update;

    // The new slot's index, or -1.
    int Add(SecContainer &key) override;
    // The bytes read (the whole file when size is negative), or -1087 (no
    // storage folder) or -1085 (no such key, or fewer bytes than size).
    int Get(SecContainer &key, int index, int size) override;
    // 0, -22 (negative index), -1087 (the slot cannot be read) or -1110.
    int Update(const SecContainer &key, int index, int size) override;
    // 0 or -1.
    int Del(int index) override;
    // The occupied slots, ascending; their count, or -1.
    int List(std::list<int> &indices) override;
    // The older containers with a description; their count, or -1 when a
    // file cannot be opened.
    int ImportedList(std::vector<KeyStorage::key_param> &out) override;
    // The whole file at path: its size, or -1085.
    int GetImportedKey(SecContainer &key, const std::string &path) override;

    // As many bytes as key holds from a regular file: that count or -1085.
    int readFile(SecContainer &key, const std::string &path);
    // folder ends with "/".
    int ReadKey(SecContainer &key, const std::string &folder, int index, int size);

private:
    // The rights of one access, for a scope of the calling thread.
    class Acting {
    public:
        explicit Acting(const KeyStorageFS &storage);
        bool ok() const { return rights_ && rights_->ok(); }

    private:
        std::optional<vrt::ActingRights> rights_;
    };

    int32_t fs_type;
    SecContainer pin_container;
    std::string read_key_file;
    int32_t read_key_index = -1;
};
