/*
 * Stores certificates and CRLs as files in numbered slot folders under a base folder, and gives
 * callers the slot number as the object's handle. Open chooses the base folder, the account and
 * the size limit for a kind of storage. Slot reads and writes then take that account's rights for
 * their scope, open the base, open the slot relative to it, and work through those descriptors.
 * Reads share readSlotFile, writes share replaceFile. Searches list the slots and compare parsed
 * content. Nothing is cached between calls, so a slot number holds only until its slot is deleted,
 * after which Add may hand it out again.
 */
#include "certs/cert_storage.h"

#include "certs/certificate_viewer.h"
#include "config/vrt_params.h"
#include "log/log.h"
#include "settings/personals.h"
#include "utils/bounded_file.h"
#include "utils/unique_fd.h"

#include <auth/cert.h>

#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds the search in Add, which hands out 0 to 999, that is "0000" to "03e7". The other methods
// don't check an index against it.
constexpr int kMaxSlots = 1000;
// The process umask can still take bits away from this mode and from kFileMode.
constexpr mode_t kFolderMode = 0755;
// Certificates are public: readable by all, written by the owner.
constexpr mode_t kFileMode = 0644;
constexpr const char *kCertFile = "cert";
constexpr const char *kMetaFile = "meta";

std::string slotName(int index)
{
    // Room for the eight hex digits a 32-bit int can need. 26 gives "001a"; -1 would give
    // "ffffffff", a well-formed name, which is why callers test for a negative index themselves.
    char name[16];
    snprintf(name, sizeof name, "%04x", index);
    return name;
}

int openFolder(int at, const std::string &path)
{
    // O_NOFOLLOW guards just the last component of a path. That is enough here because callers
    // pass a single slot name relative to the opened base.
    return openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The base folder may be reached through links in its path (/etc, a home
// folder); below it no link is followed.
int openBase(const std::string &base)
{
    return open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool writeAll(int fd, const SecContainer &bytes)
{
    // write may accept fewer bytes than asked, so the loop goes on from what was taken. Empty
    // input succeeds without a write.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `name` below `dir` whole or not at all: the bytes go to a new
// file beside it, flushed to the disk, which is then renamed over the old
// one, so that a kill or a full disk mid-write leaves the old file (or
// none) and never a fragment. Nothing is written through a link. 0, or -1
// with errno set.
int replaceFile(int dir, const char *name, const SecContainer &bytes)
{
    // Anything but a regular file under the name (a planted link) is
    // refused rather than replaced, and kept as it is.
    struct stat st {};
    // A name that can't be examined, normally because it doesn't exist yet, passes this test, so a
    // first write and a replacement take the same path.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // The temporary file lies in the same folder because a rename is atomic only within one
    // filesystem.
    const std::string temporary = std::string(name) + ".new";
    // A leftover of an earlier write, or anything planted under the name.
    if (unlinkat(dir, temporary.c_str(), 0) != 0 && errno != ENOENT)
        return -1;
    // O_EXCL makes the call fail if something has appeared under the name since the unlink above,
    // instead of opening it.
    const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return -1;
    // The flush has to come before the rename. In the other order a crash could leave the final
    // name pointing at data that never reached the disk.
    bool written = writeAll(fd, bytes) && fsync(fd) == 0;
    // Kept because close may change errno.
    int saved = errno;
    close(fd);
    if (written && renameat(dir, temporary.c_str(), dir, name) == 0) {
        // The rename itself reaches the disk with its folder.
        fsync(dir);
        // The result of the folder flush is not reported: the new file already stands under its
        // name.
        return 0;
    }
    // After a complete write the failure is the rename's, so errno is current; otherwise the value
    // saved before close applies. It is put back after unlinkat, which may overwrite it.
    saved = written ? errno : saved;
    unlinkat(dir, temporary.c_str(), 0);
    errno = saved;
    return -1;
}

// The two overloads let the readSlotFile template empty either kind of buffer: a SecContainer is
// wiped first, a plain vector is just cleared.
void discard(SecContainer &bytes)
{
    bytes.wipe();
    bytes.clear();
}

void discard(std::vector<char> &bytes) { bytes.clear(); }

// Doesn't follow a link, so a dangling one counts as existing. Any lstat failure, including a
// refused permission, reads as absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Reads `name` of a slot: 0, or -1 after the message of what failed. Links
// and anything but a regular file are refused, and so is a file over the
// bound of its kind or one that changes while read: such a slot is left
// out, the store's other slots still serve.
template <class Bytes>
int readSlotFile(const std::string &base, const vrt::AccountRights &rights, int index, const char *name, size_t limit,
                 Bytes &out)
{
    // Held until the function returns, so the opens and the read below all run with the account's
    // rights.
    const vrt::ActingRights acting(rights);
    if (!acting.ok()) {
        vrt::warnNotUsed(base, rights, 0);
        return -1;
    }
    const std::string slot = base + "/" + slotName(index);
    const std::string path = slot + "/" + name;
    vrt::UniqueFd baseFd(openBase(base));
    if (baseFd.get() < 0) {
        vrt::warnNotUsed(base, rights, errno);
        vrt::log::debug("storage_dir %s not found") % base;
        return -1;
    }
    if (index < 0) {
        vrt::log::debug("error getting container with index = %d\n") % index;
        return -1;
    }
    // Looked up relative to the open base, so a base path renamed in the meantime can't mix two
    // folders in one read.
    vrt::UniqueFd slotFd(openFolder(baseFd.get(), slotName(index)));
    if (slotFd.get() < 0) {
        vrt::warnNotUsed(slot, rights, errno);
        vrt::log::debug("cant find %s") % slot;
        return -1;
    }
    // Any nonzero result is a failure. The output is emptied then, so callers don't get part of a
    // file.
    if (const int result = vrt::bounded::readBoundedFile(slotFd.get(), name, limit, out)) {
        discard(out);
        vrt::warnNotRead(path, rights, result, limit);
        vrt::log::debug("cant read data from file %s") % path;
        return -1;
    }
    return 0;
}

// The one DER form of a certificate or a bundle, so that PEM and DER copies
// compare equal; empty for anything else.
std::vector<char> canonical(const SecContainer &bytes)
{
    std::vector<char> raw(bytes.data(), bytes.data() + bytes.size());
    std::vector<char> out;
    try {
        crypto::x509Cert cert;
        // A single certificate is tried first and a bundle only if that fails. The whole encoding
        // is returned, so a certificate doesn't compare equal to a bundle that contains it.
        if (cert.load(raw)) {
            out = cert.getDer();
        } else {
            crypto::p7b bundle;
            if (bundle.load(raw))
                out = bundle.getBinary();
        }
    } catch (const std::exception &) {
        out.clear();
    }
    std::fill(raw.begin(), raw.end(), 0);
    return out;
}

// The rights of a storage's accesses for their scope; false, after the
// warning, when they cannot be taken.
#define VRT_CERT_STORAGE_ACT(failure)                                                                                  \
    const vrt::ActingRights acting(m_rights);                                                                          \
    if (!acting.ok()) {                                                                                                \
        vrt::warnNotUsed(m_base, m_rights, 0);                                                                         \
        return failure;                                                                                                \
    }

bool lookupUser(const std::string &user, uid_t &uid, std::string &home)
{
    if (user.empty())
        return false;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    // An unknown user gives a zero return with a null `found`, so both must be tested. An entry
    // too long for the buffer also ends as not found. The strings of the entry point into the
    // buffer, hence the copy of the home below.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    home = found->pw_dir ? found->pw_dir : "";
    return true;
}

} // namespace

CertStorage *CertStorage::Open(const std::string &user, CertType type)
{
    return Open(user, type, VrtParamsStruct());
}

// The caller owns the result and releases it with Close. System kinds return from inside the
// switch without a user look-up; the per-user kinds leave it and need a known account.
CertStorage *CertStorage::Open(const std::string &user, CertType type, const VrtParamsStruct &folders)
{
    const vrt::AccountRights service;
    switch (type) {
    case CT_CA:
        return new CertStorageFS(folders.ca_cert_dir, service);
    case CT_TLSCA:
        return new CertStorageFS(folders.tls_ca_cert_dir, service);
    case CT_CRL:
        // CRLs get their own size limit; the other kinds keep the default for certificates.
        return new CertStorageFS(folders.crl_dir, service, vrt::bounded::kRevocationList);
    case CT_USER:
    case CT_AS:
    case CT_RES:
        break;
    default:
        return nullptr;
    }
    uid_t uid = 0;
    std::string home;
    // An unknown user has no home: no storage rather than one under "/".
    if (!lookupUser(user, uid, home))
        return nullptr;
    // Makes the user's certificate folders when they are missing.
    Personals personals(user, "");
    // A home known to Personals takes precedence over the one in the password database.
    if (!personals.home.empty())
        home = personals.home;
    // With the home "/home/u", "certs" becomes "/home/u/certs", while "/srv/certs" and an empty
    // setting stay as they are.
    const auto under = [&home](const std::string &dir) { return dir.empty() || dir[0] == '/' ? dir : home + "/" + dir; };
    const vrt::AccountRights owner = vrt::AccountRights::ofUid(uid);
    if (type == CT_USER)
        return new CertStorageFS(under(folders.user_cert_dir), owner);
    if (type == CT_RES)
        return new CertStorageFS(under(folders.res_cert_dir), owner);
    // Only CT_AS is left here. For uid 0 the configured folder is used as given; for other
    // accounts the folder is fixed under the home, whatever `folders` holds.
    if (uid == 0)
        return new CertStorageFS(folders.as_cert_dir, owner);
    return new CertStorageFS(home + "/" + ".vrt/cert/as", owner);
}

CertStorage *CertStorage::Open(PContext &ctx, CertType type)
{
    return Open(ctx.user(), type);
}

CertStorage *CertStorage::Open(PContext &ctx, CertType type, const VrtParamsStruct &folders)
{
    return Open(ctx.user(), type, folders);
}

void CertStorage::Close(CertStorage *storage)
{
    // Deleting null does nothing, so a null result of Open may be passed here.
    delete storage;
}

int CertStorage::Find(const SecContainer &cert)
{
    return getCertIndex(cert);
}

int CertStorage::Find(const CrlViewer &crl)
{
    std::list<int> indexes;
    // The result can be ignored: List empties the list before it can fail, and the search then
    // ends with -1.
    List(indexes);
    const auto wanted = crl.getIssuerFields();
    // Without this test, an input with no issuer fields would match a stored object that has none
    // either.
    if (wanted.empty())
        return -1;
    for (int index : indexes) {
        SecContainer bytes;
        if (getContainer(bytes, index) != 0)
            continue;
        CrlViewer stored(bytes.data(), static_cast<unsigned int>(bytes.size()));
        // The first match wins, and slots come in directory order, not by number. If several CRLs
        // share an issuer, which one is found is not defined.
        if (stored.getIssuerFields() == wanted)
            return index;
    }
    return -1;
}

int CertStorageFS::MakeCPath(std::string &path)
{
    path = m_base;
    return 0;
}

int CertStorageFS::Add(PkiProperties &props)
{
    return Add(props.certData, nullptr);
}

// Returns the new slot number, -1 when all slots are taken, or -14 when the rights, a folder or
// the write fails.
int CertStorageFS::Add(const SecContainer &bytes, PContext *)
{
    VRT_CERT_STORAGE_ACT(-14)
    vrt::UniqueFd baseFd(openBase(m_base));
    if (baseFd.get() < 0) {
        vrt::warnNotUsed(m_base, m_rights, errno);
        vrt::log::debug("storage_dir %s not found") % m_base;
        return -14;
    }
    int index = 0;
    struct stat st {};
    // Finds the lowest free number: with "0000", "0001" and "0003" present it stops at 2. An entry
    // of any type, a link included, counts as taken.
    while (index < kMaxSlots && fstatat(baseFd.get(), slotName(index).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        ++index;
    if (index == kMaxSlots) {
        vrt::log::debug("no room in certstorage");
        return -1;
    }
    const std::string slot = m_base + "/" + slotName(index);
    // This call claims the slot. If another process made the same folder since the search, mkdirat
    // fails, so two callers don't end up sharing a slot; the loser gets -14 and no further number
    // is tried.
    if (mkdirat(baseFd.get(), slotName(index).c_str(), kFolderMode) != 0) {
        vrt::warnNotUsed(m_base, m_rights, errno);
        vrt::log::debug("cant create %s") % slot;
        return -14;
    }
    vrt::UniqueFd slotFd(openFolder(baseFd.get(), slotName(index)));
    if (slotFd.get() < 0) {
        vrt::log::debug("cant create %s") % slot;
        return -14;
    }
    const std::string path = slot + "/" + kCertFile;
    if (replaceFile(slotFd.get(), kCertFile, bytes) != 0) {
        vrt::log::debug("cant write data to file %s") % path;
        return -14;
    }
    return index;
}

int CertStorageFS::Replace(int index, const SecContainer &bytes, PContext *)
{
    VRT_CERT_STORAGE_ACT(-14)
    std::string path;
    // The slot must already hold an object; -2 says it doesn't, and no slot is created here. The
    // slot's metadata file is left as it was.
    if (getCertFilePath(index, path) != 0)
        return -2;
    vrt::UniqueFd baseFd(openBase(m_base));
    vrt::UniqueFd slotFd(baseFd.get() >= 0 ? openFolder(baseFd.get(), slotName(index)) : -1);
    if (slotFd.get() < 0) {
        vrt::log::debug("cannot create file %s") % path;
        return -14;
    }
    if (replaceFile(slotFd.get(), kCertFile, bytes) != 0) {
        vrt::warnNotUsed(path, m_rights, errno);
        vrt::log::debug("cannot write data to file %s") % path;
        return -14;
    }
    return index;
}

int CertStorageFS::Get(PkiProperties &props, int index, int kind)
{
    SecContainer bytes;
    if (getContainer(bytes, index) != 0) {
        vrt::log::debug("cant get cert container");
        return -1;
    }
    const char *message = nullptr;
    // The kind chooses just the message for a failed parse. Kinds other than these three give -1,
    // although the object has been read.
    switch (kind) {
    case CT_USER:
        message = "cant parce cert";
        break;
    case CT_AS:
        message = "cant parce AS cert";
        break;
    case CT_CA:
        message = "cant parce CA";
        break;
    default:
        return -1;
    }
    Cert cert(bytes);
    // Copies the PkiProperties part of the parsed certificate. It happens before the state is
    // tested, so after a failed parse `props` holds that parse's outcome, while the earlier
    // failures leave it untouched.
    static_cast<PkiProperties &>(props) = static_cast<const PkiProperties &>(cert);
    if (props.state != PkiProperties::Parsed) {
        vrt::log::debug(message);
        return -1;
    }
    return 0;
}

int CertStorageFS::SetMeta(CertMetadata &meta, int index, PContext *)
{
    VRT_CERT_STORAGE_ACT(-14)
    SecContainer blob = meta;
    vrt::UniqueFd baseFd(openBase(m_base));
    if (baseFd.get() < 0) {
        vrt::warnNotUsed(m_base, m_rights, errno);
        vrt::log::debug("storage_dir %s not found") % m_base;
        return -14;
    }
    vrt::UniqueFd slotFd(openFolder(baseFd.get(), slotName(index)));
    // Gives -1 for a slot that isn't there, as against -14 for a storage or write failure. Only
    // the folder is required, not a certificate in it.
    if (index < 0 || slotFd.get() < 0)
        return -1;
    const std::string path = m_base + "/" + slotName(index) + "/" + kMetaFile;
    if (replaceFile(slotFd.get(), kMetaFile, blob) != 0) {
        vrt::warnNotUsed(path, m_rights, errno);
        vrt::log::debug("cant write data to file %s") % path;
        return -14;
    }
    return 0;
}

int CertStorageFS::GetMeta(CertMetadata &meta, int index)
{
    SecContainer blob;
    if (readSlotFile(m_base, m_rights, index, kMetaFile, vrt::bounded::kCertificateMetadata, blob) != 0)
        return -1;
    // Replaces all the records. When the read fails, a slot without metadata included, `meta`
    // keeps its former content.
    meta.records = CertMetadata(blob).records;
    return 0;
}

int CertStorageFS::Del(int index)
{
    VRT_CERT_STORAGE_ACT(-1039)
    vrt::UniqueFd baseFd(openBase(m_base));
    if (baseFd.get() < 0) {
        vrt::warnNotUsed(m_base, m_rights, errno);
        vrt::log::debug("storage_dir %s not found") % m_base;
        return -1039;
    }
    const std::string name = slotName(index);
    vrt::UniqueFd slotFd(index >= 0 ? openFolder(baseFd.get(), name) : -1);
    if (slotFd.get() < 0) {
        vrt::warnNotUsed(m_base + "/" + name, m_rights, errno);
        vrt::log::debug("cant find %s") % (m_base + "/" + name);
        return -1039;
    }
    // The object goes first: if it can't be removed, the metadata and the folder stay and the slot
    // is still whole. The error is returned negated, for example -13 for EACCES on Linux, and is
    // saved first because the warning may change errno.
    if (unlinkat(slotFd.get(), kCertFile, 0) != 0) {
        const int error = errno;
        vrt::warnNotUsed(m_base + "/" + name, m_rights, error);
        return -error;
    }
    // Metadata is optional, so a missing file is no error. If the file exists and can't be
    // removed, the folder removal below fails.
    unlinkat(slotFd.get(), kMetaFile, 0);
    // Succeeds only on an empty folder. Any other entry left in it gives a negative errno, with
    // the object already gone.
    if (unlinkat(baseFd.get(), name.c_str(), AT_REMOVEDIR) != 0)
        return -errno;
    return 0;
}

int CertStorageFS::List(std::list<int> &indexes)
{
    // Comes before the rights are taken, so each failure leaves an empty list; both Find and
    // getCertIndex depend on that, as they ignore the result.
    indexes.clear();
    VRT_CERT_STORAGE_ACT(-1)
    DIR *dir = opendir(m_base.c_str());
    if (!dir) {
        vrt::warnNotUsed(m_base, m_rights, errno);
        vrt::log::debug("storage_dir %s not found") % m_base;
        return -1;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        try {
            size_t used = 0;
            const int value = std::stoi(name, &used, 16);
            // The whole name must be hexadecimal. "001a" gives 26; "cert" stops after "ce" with 2
            // of 4 characters used and is dropped; "." makes stoi throw.
            if (used == name.size())
                indexes.push_back(value);
        } catch (const std::exception &) {
            // Not a slot.
        }
    }
    closedir(dir);
    return static_cast<int>(indexes.size());
}

int CertStorageFS::getContainer(SecContainer &out, int index)
{
    return readSlotFile(m_base, m_rights, index, kCertFile, m_objectLimit, out);
}

int CertStorageFS::getPublicContainer(std::vector<char> &out, int index)
{
    return readSlotFile(m_base, m_rights, index, kCertFile, m_objectLimit, out);
}

// Takes the path as given, not relative to the base folder; the storage contributes its rights and
// its size limit. Failure is reported as an empty container.
SecContainer CertStorageFS::getContainer(const std::string &path)
{
    SecContainer out;
    VRT_CERT_STORAGE_ACT(out)
    if (const int result = vrt::bounded::readBoundedFile(path, m_objectLimit, out, true)) {
        discard(out);
        vrt::warnNotRead(path, m_rights, result, m_objectLimit);
        vrt::log::debug("cant read data from file %s") % path;
    }
    return out;
}

// `path` is meaningful only when 0 is returned, since it is already set when the last check fails.
// The three existence checks are separate so that the log tells which level is missing.
int CertStorageFS::getCertFilePath(int index, std::string &path)
{
    VRT_CERT_STORAGE_ACT(-1)
    if (!exists(m_base)) {
        vrt::log::debug("storage_dir %s not found") % m_base;
        return -1;
    }
    if (index < 0) {
        vrt::log::debug("error getting container with index = %d\n") % index;
        return -1;
    }
    const std::string slot = m_base + "/" + slotName(index);
    if (!exists(slot)) {
        vrt::log::debug("cant find %s") % slot;
        return -1;
    }
    path = slot + "/" + kCertFile;
    if (!exists(path)) {
        vrt::log::debug("cant determine size of file %s") % path;
        return -1;
    }
    return 0;
}

int CertStorageFS::getCertIndex(const SecContainer &cert)
{
    std::list<int> indexes;
    List(indexes);
    // Computed once, then compared with the canonical form of slot after slot, so a search reads
    // and parses stored objects until one matches.
    const std::vector<char> wanted = canonical(cert);
    // Two things that are not certificates are not the same certificate.
    if (wanted.empty())
        return -2;
    for (int index : indexes) {
        SecContainer bytes;
        // An unreadable slot is passed over and doesn't end the search.
        if (getContainer(bytes, index) != 0)
            continue;
        if (canonical(bytes) == wanted)
            return index;
    }
    return -2;
}
