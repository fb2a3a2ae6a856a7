// The TLS service's access to the certificate stores of the core library:
// stores opened by name for the user whose GUI is online, their
// certificates as certificate values, the key-container link kept in a
// stored certificate's metadata, and the CRL store.
//
// A user's own stores ("MY", the access servers', the browser-side host
// certificates) are that user's files: they are opened, read and changed
// with the user's rights (Utils/UserFiles.h), wherever their folders lead.
// The system's stores stay root's.
#pragma once

#include "Utils/UserFiles.h"
#include "keystorage/key_storage.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CertStorage;
class CrlContext;
namespace crypto_utils {
class Certificate;
}

class CertificateStorage {
public:
    // One opened store, closed when the handle goes.
    class StorageHandle {
    public:
        StorageHandle() = default;
        // `user`: the account whose store it is, whose rights its
        // operations take; none for a store of the system's.
        explicit StorageHandle(CertStorage *storage, std::optional<uid_t> user = std::nullopt)
            : _storage(storage), _user(user)
        {
        }
        ~StorageHandle();
        StorageHandle(StorageHandle &&other) noexcept;
        StorageHandle &operator=(StorageHandle &&other) noexcept;
        StorageHandle(const StorageHandle &) = delete;
        StorageHandle &operator=(const StorageHandle &) = delete;

        CertStorage *get() const { return _storage; }
        explicit operator bool() const { return _storage != nullptr; }
        std::optional<uid_t> user() const { return _user; }

    private:
        CertStorage *_storage = nullptr;
        std::optional<uid_t> _user;
    };

    // For a scope of synchronous work on the handle's store: the rights of
    // the account whose store it is (nothing changes for a system store).
    // ok() false: those rights could not be taken, and the store must not
    // be touched.
    class Rights {
    public:
        explicit Rights(const StorageHandle &handle);
        bool ok() const { return !_files || _files->ok(); }

    private:
        std::optional<utils::UserFiles> _files;
    };

    // Names are compared upper-cased: "ROOT" and "CA" (the system CA
    // folder), "MY" (the user's own), "CATLSCERTSTORAGE" (the local TLS CA
    // of the user: localRootsFolder),
    // "RESOURCETLSCERTSTORAGE" (the user's browser-side host certificates),
    // "VARMONDETLSCLIENTSERVER" (the access servers'); any other name opens
    // "MY". Throws utils::LogException<std::runtime_error> "Cannot open
    // certificate storage" when the store cannot be had (no user online for
    // a user's store or the local TLS CA, among others). A user's store whose folder the user
    // may not open reads as an empty one, with a warning that says why.
    static StorageHandle open(const std::string &name);

    // The local TLS CA is one store per account, root's, under the
    // system's folder of the local CA: a root made for one account is in no
    // other account's store, so nothing the service issues under it is
    // anchored for another account. Made (mode 0755) when missing; none,
    // after an error line, when it cannot be made or is not a folder the
    // service alone may change.
    static std::optional<std::string> localRootsFolder(uid_t uid);
    // The system's folder of the local CA itself, where older installations
    // kept the one local root that every account trusted.
    static StorageHandle openSharedLocalRoots();

    // Entries that cannot be read or parsed are logged and left out.
    static std::vector<crypto_utils::Certificate> getCertificates(const StorageHandle &storage);
    // The stored certificates whose subject common name is the issuer
    // common name of `certificate`.
    static std::vector<crypto_utils::Certificate> getIssuerCertificates(const StorageHandle &storage,
                                                                        const crypto_utils::Certificate &certificate);
    // The first of them, or an empty certificate.
    static crypto_utils::Certificate findIssuerCertificate(const StorageHandle &storage,
                                                           const crypto_utils::Certificate &certificate);
    // Throws utils::LogException<std::runtime_error> when nothing is stored
    // under `index`.
    static crypto_utils::Certificate findByIndex(const StorageHandle &storage, int index);
    // The first certificate of the subject, of the serial (upper-case hex)
    // unless it is empty, and within its validity unless `ignoreValidity`.
    static bool findCertificate(const StorageHandle &storage, crypto_utils::Certificate &certificate,
                                const std::string &subjectName, const std::string &serialNumber,
                                bool ignoreValidity);

    // The operations below take the rights of the handle's store; when those
    // cannot be had they read nothing (empty results, an index of -1) and
    // change nothing (-1).

    // The index given to the certificate, or the store's negative error.
    static int addCertificate(const StorageHandle &storage, const crypto_utils::Certificate &certificate);
    // The index of the same stored certificate, negative when none.
    static int getCertIndex(const StorageHandle &storage, const crypto_utils::Certificate &certificate);
    // 0 when the certificate is not stored.
    static int removeCertificate(const StorageHandle &storage, const crypto_utils::Certificate &certificate);

    // Links the certificate stored under `certIndex` to its key container.
    static int setKeyMetadata(const StorageHandle &storage, int certIndex, int32_t keyStorageType, int32_t keyIndex,
                              const std::string &keyPath, const std::string &keyName, const std::string &fqcn);
    // The key container's location from the stored certificate's metadata;
    // index -1 and type 0 when the certificate or its metadata is missing.
    static KeyStorage::key_param getKeyParamsForCert(const StorageHandle &storage,
                                                     const crypto_utils::Certificate &certificate);

    // Every readable CRL of the CRL store; the others are logged and left out.
    static std::vector<CrlContext> getCrls();
};
