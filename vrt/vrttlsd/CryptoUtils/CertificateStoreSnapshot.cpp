/*
 * Keeps parsed certificates and CRLs in memory and decides by a stamp of the storage folder
 * whether they still hold. Both lookups stamp the folder, return the kept contents if the stamp
 * matches, and otherwise parse, stamp again and keep the result only if the two stamps agree.
 * Callers share immutable vectors, so one who still holds an old vector is not disturbed when a
 * newer one replaces it.
 */
#include "CryptoUtils/CertificateStoreSnapshot.h"

#include "CryptoUtils/CertificateStorage.h"
#include "CryptoUtils/CrlContext.h"
#include "certs/cert_storage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

namespace crypto_utils {

namespace {

// What the files of a storage folder look like now: every slot's name, and
// identity, size and times of its certificate file. Any change to the
// storage changes it.
std::string folderStamp(const std::string &folder)
{
    // Stays empty when the folder cannot be opened or has no entries; both lookups treat an empty
    // stamp as no match and parse again.
    std::string stamp;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return stamp;
    // readdir promises no order; the sorted map makes unchanged files yield the same stamp.
    std::map<std::string, std::string> slots;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // A slot whose cert file cannot be reached still counts: slot "5" gives "5=-;", and the
        // stamp changes once the file appears.
        std::string item = "-";
        if (stat((folder + "/" + name + "/cert").c_str(), &st) == 0)
            item = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                   std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        slots[name] = item;
    }
    closedir(dir);
    for (const auto &slot : slots)
        stamp += slot.first + "=" + slot.second + ";";
    return stamp;
}

template <class T>
struct Snapshot {
    std::string folder;
    std::string stamp;
    std::shared_ptr<const std::vector<T>> contents;
};

// Guards both caches but is not held while parsing, so threads that miss together may each parse,
// and the last one to finish stores its result.
std::mutex snapshotMutex;

std::vector<StoredCertificate> readCertificates(CertificateStorage::StorageHandle &storage)
{
    std::vector<StoredCertificate> result;
    for (auto &certificate : CertificateStorage::getCertificates(storage)) {
        StoredCertificate stored;
        stored.subjectName = certificate.getSubjectName();
        stored.subjectKeyId = certificate.getSubjectKeyId();
        stored.selfSigned = certificate.isSelfSigned();
        // Moved last, because the fields above are read from the same certificate.
        stored.certificate = std::move(certificate);
        result.push_back(std::move(stored));
    }
    return result;
}

} // namespace

std::shared_ptr<const std::vector<StoredCertificate>> storedCertificates(const std::string &storageName)
{
    auto storage = CertificateStorage::open(storageName);
    const std::string folder = storage.get()->baseFolder();
    // A user's folder is looked at as the user may: a folder the user may
    // not read has no stamp, and its (empty) contents are not kept.
    const auto stampNow = [&storage, &folder] {
        const CertificateStorage::Rights rights(storage);
        return rights.ok() ? folderStamp(folder) : std::string();
    };
    const std::string stamp = stampNow();
    // Keyed by folder, not by name: "MY" leads to a different folder for each user, while "ROOT"
    // and "CA" share one.
    static std::map<std::string, Snapshot<StoredCertificate>> snapshots;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        const auto found = snapshots.find(folder);
        if (found != snapshots.end() && found->second.stamp == stamp && !stamp.empty())
            return found->second.contents;
    }
    auto contents = std::make_shared<const std::vector<StoredCertificate>>(readCertificates(storage));
    // A storage that changed while it was read is read again next time.
    if (stampNow() == stamp) {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshots[folder] = {folder, stamp, contents};
    }
    return contents;
}

std::shared_ptr<const std::vector<CrlContext>> storedCrls()
{
    std::string folder;
    {
        std::unique_ptr<CertStorage> storage(CertStorage::Open("", CertStorage::CT_CRL));
        if (storage)
            folder = storage->baseFolder();
    }
    // Without a CRL storage the folder name is empty, opendir fails, and the empty stamp sends the
    // call on to getCrls.
    const std::string stamp = folderStamp(folder);
    static Snapshot<CrlContext> snapshot;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        if (snapshot.contents && snapshot.folder == folder && snapshot.stamp == stamp && !stamp.empty())
            return snapshot.contents;
    }
    auto contents = std::make_shared<const std::vector<CrlContext>>(CertificateStorage::getCrls());
    if (folderStamp(folder) == stamp) {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshot = {folder, stamp, contents};
    }
    return contents;
}

} // namespace crypto_utils
