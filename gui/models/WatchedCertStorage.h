// A certificate storage whose reads of slot bytes and key metadata are kept
// while the kernel tells of no change in its folder or any of its slots.
// The profiles list reads the same few slots for every row it shows (a key
// record for the map, the certificate and the key record again for the
// status): each read opens the folder, the slot and the file and checks
// them, where one look at the watch's queue says that nothing moved.
// Everything else goes to the storage itself.
#pragma once

#include "certs/cert_storage.h"
#include "models/FolderWatch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class WatchedCertStorage : public CertStorage {
public:
    struct Closer {
        void operator()(CertStorage *storage) const { CertStorage::Close(storage); }
    };
    using Owned = std::unique_ptr<CertStorage, Closer>;

    // Reads through `storage`, which must not be null.
    explicit WatchedCertStorage(Owned storage);
    ~WatchedCertStorage() override;

    // The storage a new opening gave (the same folder): what was read is
    // kept, as long as the watch allows. A storage of another folder starts
    // everything afresh.
    void reopened(Owned storage);

    // The number of the reading the kept answers belong to, after taking in
    // every change notice: two equal numbers mean that nothing in the
    // storage changed in between. Without a watch every call gives a new
    // number; no number is given twice in the process, and none is 0.
    uint64_t reading();
    bool watching() const { return watch_.active(); }

    int GetMeta(CertMetadata &meta, int index) override;
    int getPublicContainer(std::vector<char> &out, int index) override;

    // Not kept: passed on (a write is also a change the watch tells of).
    int Add(PkiProperties &props) override;
    int Add(const SecContainer &bytes, PContext *ctx) override;
    int Replace(int index, const SecContainer &bytes, PContext *ctx) override;
    int Get(PkiProperties &props, int index, int kind) override;
    int SetMeta(CertMetadata &meta, int index, PContext *ctx) override;
    int Del(int index) override;
    int List(std::list<int> &indexes) override;
    int getContainer(SecContainer &out, int index) override;
    SecContainer getContainer(const std::string &path) override;
    int getCertFilePath(int index, std::string &path) override;
    int getCertIndex(const SecContainer &cert) override;

private:
    // Drops what was kept when the watch tells of a change (or there is no
    // watch), and watches afresh.
    void takeNotices();
    void restart();

    Owned storage_;
    FolderWatch watch_;
    bool started_ = false;
    uint64_t reading_ = 0;
    // By slot: the storage's result and what it read.
    std::map<int, std::pair<int, std::vector<CertMetadata::Record>>> metas_;
    std::map<int, std::pair<int, std::vector<char>>> bytes_;
};
