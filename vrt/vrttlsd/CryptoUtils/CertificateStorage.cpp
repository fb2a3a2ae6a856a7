/*
 * Opens certificate stores by name for the current frontend user, and searches and changes their
 * entries. open() maps the name to a store type and returns a StorageHandle, which owns the
 * CertStorage and, for stores in the user's own folders, also carries the user's uid. Each
 * operation on a handle first builds a Rights object from it and gives up if that is not ok(), so
 * the files are touched with the rights that fit the store. Entries are addressed by index and
 * travel as DER bytes; key details are kept beside them as typed metadata records.
 */
#include "CryptoUtils/CertificateStorage.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CrlContext.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/UserAccount.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/vrt_params.h"
#include "utils/unique_fd.h"
#include "utils/user_rights.h"
#include "utils/utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using crypto_utils::Certificate;

// What an operation gives back when the store's rights could not be taken.
constexpr int kRefused = -1;

// The record types of a stored certificate's key metadata.
enum KeyMetadataRecord : int32_t {
    // These numbers are written into the stored metadata by setKeyMetadata() and matched by
    // getKeyParamsForCert(), so changing one would make existing records read as something else.
    kKeyIndex = 0,
    kKeyStoragePath = 1,
    kKeyStorageType = 2,
    kKeyContainerName = 3,
    kKeyContainerFqcn = 4,
};

struct NamedStorage {
    const char *name;
    CertStorage::CertType type;
};

// The names must be in upper case, because storageType() compares them with the upper-cased
// request. "ROOT" and "CA" lead to the same store type.
const NamedStorage kStorages[] = {
    {"ROOT", CertStorage::CT_CA},
    {"CA", CertStorage::CT_CA},
    {"MY", CertStorage::CT_USER},
    {"CATLSCERTSTORAGE", CertStorage::CT_TLSCA},
    {"RESOURCETLSCERTSTORAGE", CertStorage::CT_RES},
    {"VARMONDETLSCLIENTSERVER", CertStorage::CT_AS},
};

// Case does not matter: "Root" becomes "ROOT" and gives CT_CA. A name that is not in the table,
// the empty one included, means the user's store and is not an error.
CertStorage::CertType storageType(const std::string &name)
{
    std::string upper = name;
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const NamedStorage &s : kStorages)
        if (upper == s.name)
            return s.type;
    return CertStorage::CT_USER;
}

// The stores kept in each user's own folders.
bool isUsersOwn(CertStorage::CertType type)
{
    return type == CertStorage::CT_USER || type == CertStorage::CT_AS || type == CertStorage::CT_RES;
}

// A user's store whose folder the user may not open (a link to another
// account's folder, a folder of another owner) reads as empty: said once
// for each folder and reason, not at every look.
void warnWhenRefused(const CertStorage &storage, const std::string &user)
{
    const std::string &folder = storage.baseFolder();
    // Only a probe, made under the rights the caller holds at that moment; open() therefore calls
    // this while its `files` object is still alive. errno is saved at once, before another call
    // can change it.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // A folder that does not exist yet is an ordinary empty store and deserves no warning.
    if (error == ENOENT)
        return;
    static std::mutex mutex;
    static std::string lastWarned;
    // A path cannot contain a zero byte, so it keeps the two parts apart: "/a1" with error 3 and
    // "/a" with error 13 would otherwise give the same text.
    const std::string text = folder + '\0' + std::to_string(error);
    {
        // The lock covers the comparison and the update together, so two threads with the same
        // refusal do not both warn. The log line is written after it is released.
        std::lock_guard<std::mutex> lock(mutex);
        if (text == lastWarned)
            return;
        lastWarned = text;
    }
    VRTTLS_LOG(warning, "Certificate storage \"%s\" is read as empty: user \"%s\" may not open it (%s)") % folder %
        user % std::strerror(error);
}

// Below the system's folder of the local CA: the accounts' own stores.
constexpr char kAccountsFolder[] = "accounts";

// `name` in the folder `parent`, made with mode 0755 when missing and opened
// without following a link: -1, after an error line, unless it is a folder
// of the service's that no one else may change.
int serviceFolderIn(int parent, const std::string &name, const std::string &path)
{
    // EEXIST is accepted here because the checks below apply equally to a folder just made and to
    // one found in place.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        VRTTLS_LOG(error, "Cannot make the folder \"%s\": %s") % path % std::strerror(errno);
        return -1;
    }
    vrt::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The check reads the opened descriptor and not the path, so the folder examined is the very
    // one returned. Mode 0755 passes; 0775 has the group write bit and is refused.
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        VRTTLS_LOG(error, "\"%s\" is not a folder that the service alone may change") % path;
        return -1;
    }
    // Ownership of the descriptor passes to the caller, who has to close it.
    return fd.release();
}

SecContainer derOf(const Certificate &certificate)
{
    const std::vector<char> &der = certificate.getDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
    return SecContainer(bytes, bytes + der.size());
}

// Throws when the bytes do not form a certificate. Loops over a store catch that, in parsed() or
// in a handler of their own, while findByIndex() lets it through.
Certificate certificateOf(const SecContainer &bytes)
{
    return Certificate(std::vector<char>(bytes.begin(), bytes.end()));
}

// The indexes are collected before any entry is read, so callers walk a fixed list.
std::list<int> indexesOf(CertStorage &storage)
{
    std::list<int> indexes;
    storage.List(indexes);
    return indexes;
}

// The caller's Rights object is passed in so that it is held during the read. Refused rights and
// an unreadable slot end in the same exception.
SecContainer slotBytes(const CertificateStorage::StorageHandle &storage, const CertificateStorage::Rights &rights,
                       int index)
{
    SecContainer bytes;
    if (!rights.ok() || storage.get()->getContainer(bytes, index) < 0)
        throw utils::LogException<std::runtime_error>(
            __FILE_NAME__, "findByIndex", __LINE__,
            "Cannot find certificate in storage with index " + vrt::indexToString(index));
    return bytes;
}

// A stored entry that is not a certificate is passed over with a log line:
// one damaged file must not hide the rest of the store.
bool parsed(const SecContainer &bytes, int index, Certificate &certificate)
{
    try {
        certificate = certificateOf(bytes);
        return true;
    } catch (const std::exception &) {
        VRTTLS_LOG(error, "Cannot load certificate with index %d from storage") % index;
        return false;
    }
}

// Writes the low byte first by shifting, so the stored form does not depend on the host's byte
// order: 258 is 0x0102 and gives 02 01 00 00. Going through uint32_t keeps negative values well
// defined; -1 gives four bytes of FF.
SecContainer int32Record(int32_t value)
{
    SecContainer bytes(4);
    const auto u = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(u >> (8 * i));
    return bytes;
}

// No terminating zero is stored; the length of the record is the length of the text, and an empty
// text makes an empty record.
SecContainer textRecord(const std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    return SecContainer(bytes, bytes + text.size());
}

// A record too short for its integer leaves the field as it was: the
// metadata file is outside input.
void readInt32Record(const SecContainer &value, int32_t &field)
{
    if (value.size() < 4)
        return;
    // The reverse of int32Record(): 02 01 00 00 gives 2 | (1 << 8) = 258. Bytes after the fourth
    // are ignored.
    uint32_t u = 0;
    for (size_t i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(value[i]) << (8 * i);
    field = static_cast<int32_t>(u);
}

} // namespace

CertificateStorage::StorageHandle::~StorageHandle()
{
    if (_storage)
        CertStorage::Close(_storage);
}

// Emptying the source leaves one owner, so the store is closed once. The uid has to move along
// with it, because Rights is built from the handle's uid.
CertificateStorage::StorageHandle::StorageHandle(StorageHandle &&other) noexcept
    : _storage(std::exchange(other._storage, nullptr)), _user(std::exchange(other._user, std::nullopt))
{
}

CertificateStorage::StorageHandle &CertificateStorage::StorageHandle::operator=(StorageHandle &&other) noexcept
{
    // Without this test a self-move would close the store and then keep the closed pointer.
    if (this != &other) {
        if (_storage)
            CertStorage::Close(_storage);
        _storage = std::exchange(other._storage, nullptr);
        _user = std::exchange(other._user, std::nullopt);
    }
    return *this;
}

// A handle without a uid leaves _files empty, and the operation runs with the service's own
// rights. Callers keep the object as a named local so that it outlives their calls into the store.
CertificateStorage::Rights::Rights(const StorageHandle &handle)
{
    if (const std::optional<uid_t> user = handle.user())
        _files.emplace(*user);
}

// Takes one of three ways by store type: a per-account folder owned by the service, a store common
// to all users, or a store in the user's own folders. Each returns a usable handle or throws, so
// callers need not test for null.
CertificateStorage::StorageHandle CertificateStorage::open(const std::string &name)
{
    // The name the command handler keeps is only ever that of the user
    // whose GUI process the kernel vouched for.
    const std::string user = CmdHandler::instance().getFrontendUserName();
    const CertStorage::CertType type = storageType(name);
    if (type == CertStorage::CT_TLSCA) {
        // No account, no local root: the shared folder is only ever opened
        // to take the roots of older installations out of it.
        const std::optional<uid_t> uid = utils::uidOfUser(user);
        // The uid names the folder, so an unknown user gets none; the handle below then stays null
        // and the call throws.
        const std::optional<std::string> folder = uid ? localRootsFolder(*uid) : std::nullopt;
        VrtParamsStruct folders;
        // Only this one folder is replaced; the other parameters keep their defaults.
        if (folder)
            folders.tls_ca_cert_dir = *folder;
        // No uid is handed over, as the folder belongs to the service and later operations must
        // reach it with the service's rights.
        StorageHandle handle(folder ? CertStorage::Open(user, type, folders) : nullptr);
        if (!handle)
            throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                          "Cannot open certificate storage");
        return handle;
    }
    if (!isUsersOwn(type)) {
        StorageHandle handle(CertStorage::Open(user, type));
        if (!handle)
            throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                          "Cannot open certificate storage");
        return handle;
    }
    // The user's folders are set up and looked at with the user's rights.
    const std::optional<uid_t> uid = utils::uidOfUser(user);
    // Lives until the function returns, so both the opening of the store and the probe in
    // warnWhenRefused() happen under it.
    std::optional<utils::UserFiles> files;
    if (uid)
        files.emplace(*uid);
    // If the user is unknown or the rights cannot be taken, the store is not opened at all,
    // instead of being opened with the service's rights. The uid goes into the handle so that each
    // later operation takes the same rights again.
    StorageHandle handle(files && files->ok() ? CertStorage::Open(user, type) : nullptr, uid);
    if (!handle)
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                      "Cannot open certificate storage");
    warnWhenRefused(*handle.get(), user);
    return handle;
}

// Returns the account's folder, making it if needed: uid 1000 gives "accounts/1000" below the
// configured folder. Nothing is returned when any level fails, and open() turns that into its
// exception.
std::optional<std::string> CertificateStorage::localRootsFolder(uid_t uid)
{
    // The service's own folders are never reached with a user's rights.
    if (vrt::UserRights::current() != ::geteuid())
        return std::nullopt;
    const std::string base = VrtParamsStruct().tls_ca_cert_dir;
    const vrt::UniqueFd top(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.ok()) {
        VRTTLS_LOG(error, "Cannot open the folder \"%s\": %s") % base % std::strerror(errno);
        return std::nullopt;
    }
    const std::string accounts = base + "/" + kAccountsFolder;
    // Each level is made and opened relative to the descriptor of the one above it, so the second
    // step works inside the very folder that the first one checked.
    const vrt::UniqueFd all(serviceFolderIn(top.get(), kAccountsFolder, accounts));
    const std::string own = accounts + "/" + std::to_string(uid);
    const vrt::UniqueFd folder(all.ok() ? serviceFolderIn(all.get(), std::to_string(uid), own) : -1);
    if (!folder.ok())
        return std::nullopt;
    return own;
}

CertificateStorage::StorageHandle CertificateStorage::openSharedLocalRoots()
{
    // With default parameters this opens the configured folder itself and not an account's folder
    // below it, which is what open() uses for the same store type.
    StorageHandle handle(CertStorage::Open("", CertStorage::CT_TLSCA));
    if (!handle)
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                      "Cannot open certificate storage");
    return handle;
}

// Refused rights give an empty vector, which a caller cannot tell from an empty store.
std::vector<Certificate> CertificateStorage::getCertificates(const StorageHandle &storage)
{
    std::vector<Certificate> certificates;
    const Rights rights(storage);
    if (!rights.ok())
        return certificates;
    for (int index : indexesOf(*storage.get())) {
        SecContainer bytes;
        try {
            // Success leaves through the continue. A negative result and an exception from parsing
            // both fall through to the one log line at the end of the loop body.
            if (storage.get()->getContainer(bytes, index) >= 0) {
                certificates.push_back(certificateOf(bytes));
                continue;
            }
        } catch (const std::exception &) {
        }
        VRTTLS_LOG(error, "Cannot load certificate with index %d from storage") % index;
    }
    return certificates;
}

// Issuers are matched by subject name alone; no signature is checked. Several CA certificates can
// share a name, for instance after a renewal, so all matches are returned. A self-issued
// certificate finds itself if it is in the store.
std::vector<Certificate> CertificateStorage::getIssuerCertificates(const StorageHandle &storage,
                                                                   const Certificate &certificate)
{
    const std::string issuer = certificate.getIssuerName();
    std::vector<Certificate> issuers;
    const Rights rights(storage);
    if (!rights.ok())
        return issuers;
    for (int index : indexesOf(*storage.get())) {
        SecContainer bytes;
        if (storage.get()->getContainer(bytes, index) != 0) {
            VRTTLS_LOG(warning, "Cannot get certificate with index %d from storage") % index;
            continue;
        }
        Certificate candidate;
        if (!parsed(bytes, index, candidate))
            continue;
        if (candidate.getSubjectName() == issuer)
            issuers.push_back(std::move(candidate));
    }
    return issuers;
}

// Like getIssuerCertificates(), but stops at the first match in index order. A default-constructed
// Certificate stands for both no match and refused rights.
Certificate CertificateStorage::findIssuerCertificate(const StorageHandle &storage, const Certificate &certificate)
{
    const std::string issuer = certificate.getIssuerName();
    const Rights rights(storage);
    if (!rights.ok())
        return Certificate();
    for (int index : indexesOf(*storage.get())) {
        SecContainer bytes;
        Certificate candidate;
        if (storage.get()->getContainer(bytes, index) != 0 || !parsed(bytes, index, candidate))
            continue;
        if (candidate.getSubjectName() == issuer)
            return candidate;
    }
    return Certificate();
}

// Throws for an index that cannot be read as well as for an entry that is not a certificate,
// unlike the searches that return an empty result.
Certificate CertificateStorage::findByIndex(const StorageHandle &storage, int index)
{
    const Rights rights(storage);
    return certificateOf(slotBytes(storage, rights, index));
}

// The first entry that passes every filter is moved into `certificate`; when the result is false,
// that argument is left untouched. An empty serial number accepts any serial.
bool CertificateStorage::findCertificate(const StorageHandle &storage, Certificate &certificate,
                                         const std::string &subjectName, const std::string &serialNumber,
                                         bool ignoreValidity)
{
    const Rights rights(storage);
    if (!rights.ok())
        return false;
    for (int index : indexesOf(*storage.get())) {
        Certificate candidate;
        // An entry that does not parse is passed over, but a slot that cannot be read makes
        // slotBytes() throw and ends the search.
        if (!parsed(slotBytes(storage, rights, index), index, candidate))
            continue;
        if (candidate.getSubjectName() != subjectName)
            continue;
        if (!serialNumber.empty() && candidate.getSerialNumber() != serialNumber)
            continue;
        // An expired or not yet valid match does not end the search, so a renewed certificate with
        // the same subject at a later index is still found.
        if (!ignoreValidity && (candidate.isExpired() || candidate.isNotYetValid()))
            continue;
        certificate = std::move(candidate);
        return true;
    }
    return false;
}

int CertificateStorage::addCertificate(const StorageHandle &storage, const Certificate &certificate)
{
    const Rights rights(storage);
    if (!rights.ok())
        return kRefused;
    return storage.get()->Add(derOf(certificate), nullptr);
}

// Looks the certificate up by its DER bytes and not by name. A negative result means that there is
// no index to use, and the callers here test for just that.
int CertificateStorage::getCertIndex(const StorageHandle &storage, const Certificate &certificate)
{
    const Rights rights(storage);
    if (!rights.ok())
        return kRefused;
    return storage.get()->getCertIndex(derOf(certificate));
}

int CertificateStorage::removeCertificate(const StorageHandle &storage, const Certificate &certificate)
{
    // Taken here although getCertIndex() takes rights too: its -1 for refused rights would
    // otherwise look like a missing certificate and give 0, the result for nothing to remove.
    const Rights rights(storage);
    if (!rights.ok())
        return kRefused;
    const int index = getCertIndex(storage, certificate);
    if (index < 0)
        return 0;
    return storage.get()->Del(index);
}

int CertificateStorage::setKeyMetadata(const StorageHandle &storage, int certIndex, int32_t keyStorageType,
                                       int32_t keyIndex, const std::string &keyPath, const std::string &keyName,
                                       const std::string &fqcn)
{
    // The reader goes by record type, so the order of the records does not matter. They are built
    // in memory before the rights are taken, since no file is needed for that.
    CertMetadata metadata(std::vector<CertMetadata::Record>{
        {kKeyStorageType, int32Record(keyStorageType)},
        {kKeyIndex, int32Record(keyIndex)},
        {kKeyStoragePath, textRecord(keyPath)},
        {kKeyContainerFqcn, textRecord(fqcn)},
        {kKeyContainerName, textRecord(keyName)},
    });
    const Rights rights(storage);
    if (!rights.ok())
        return kRefused;
    return storage.get()->SetMeta(metadata, certIndex, nullptr);
}

KeyStorage::key_param CertificateStorage::getKeyParamsForCert(const StorageHandle &storage,
                                                              const Certificate &certificate)
{
    // An index of -1 and a storage type of 0 are what a caller sees when the certificate or its
    // metadata cannot be found. They also remain if the matching record is missing or too short.
    KeyStorage::key_param params;
    params.index = -1;
    params.storage_type = 0;
    const Rights rights(storage);
    const int index = rights.ok() ? getCertIndex(storage, certificate) : kRefused;
    if (index < 0) {
        VRTTLS_LOG(error, "Cannot get certificate index");
        return params;
    }
    CertMetadata metadata(std::vector<CertMetadata::Record>{});
    if (storage.get()->GetMeta(metadata, index) < 0) {
        VRTTLS_LOG(error, "Cannot get metadata for certificate");
        return params;
    }
    for (const CertMetadata::Record &record : metadata.records) {
        // Made for each record, but used only by the text types; the integer types decode the raw
        // bytes.
        const std::string text(record.value.begin(), record.value.end());
        switch (record.type) {
        case kKeyIndex:
            readInt32Record(record.value, params.index);
            break;
        case kKeyStoragePath:
            params.storage_path = text;
            break;
        case kKeyStorageType:
            readInt32Record(record.value, params.storage_type);
            break;
        case kKeyContainerName:
            params.name = text;
            break;
        case kKeyContainerFqcn:
            params.fqcn = text;
            break;
        // Unknown types are ignored, so metadata that carries additional records can still be
        // read.
        default:
            break;
        }
    }
    return params;
}

// CRLs are loaded from their file paths and not through getContainer(), and no user's rights are
// taken, as the store is opened without a user. A store that cannot be opened gives an empty
// vector after a log line, not an exception.
std::vector<CrlContext> CertificateStorage::getCrls()
{
    std::vector<CrlContext> crls;
    StorageHandle storage(CertStorage::Open(std::string(), CertStorage::CT_CRL));
    if (!storage) {
        VRTTLS_LOG(error, "Cannot open CRL storage");
        return crls;
    }
    for (int index : indexesOf(*storage.get())) {
        std::string path;
        if (storage.get()->getCertFilePath(index, path) < 0) {
            VRTTLS_LOG(error, "Cannot get CRL file path");
            continue;
        }
        // Caught for each file, so that one CRL that cannot be loaded does not keep the others out
        // of the result.
        try {
            crls.emplace_back(path);
        } catch (const std::exception &e) {
            VRTTLS_LOG(error, "Cannot load CRL from file \"%s\": %s") % path % e.what();
        }
    }
    return crls;
}
