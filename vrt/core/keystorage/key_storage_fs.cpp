/*
 * Keeps private keys in numbered slot folders on disk, one key file to a slot, and reads imported
 * containers from a folder beside the key folder. The storage methods that touch files first take
 * the storage's rights through an Acting object and give up when it refuses. Slot work then goes
 * by descriptor from folder to slot to key file, so a path swapped midway cannot lead it
 * elsewhere. New data is written under a hidden name and appears under its final one by a rename.
 * A read that yields bytes records its file and index; Update depends on that record and reads the
 * slot itself when it names another.
 */
#include "keystorage/key_storage_fs.h"

#include "keystorage/older_container.h"
#include "log/log.h"
#include "log/server.h"
#include "utils/bounded_file.h"
#include "utils/unique_fd.h"
#include "utils/utils.h"

#include <hlcrypt/hlc_instance.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A link to the key folder itself is followed here, while the slots below it are opened with
// O_NOFOLLOW. On failure errno is left for the caller's warning.
int openKeyFolder(const std::string &path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

int openSubfolder(int parent, const std::string &name)
{
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool folderExists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A regular file below a folder, never through a link.
int openRegularAt(int parent, const char *name, struct stat &st)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO put in the key's place. The type is then
    // checked on the open descriptor, so the file checked is the file read.
    const int fd = openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Callers hand errno to their warning, and a file of the wrong type leaves no error of its
        // own there.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads exactly `length` bytes unless the file ends first; the count read.
size_t readKeyFile(int fd, unsigned char *out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Writes all `length` bytes, going on after short writes and interrupted calls; a write that makes
// no progress counts as failure.
bool writeKeyFile(int fd, const unsigned char *data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Six random bytes become twelve hex digits after the prefix: ".slot-" gives 18 characters, well
// inside the buffer. Such a name is no slot index, so List and the search for a free slot pass it
// by.
std::string hiddenName(const char *prefix)
{
    unsigned char r[6];
    system_random(r, sizeof r);
    char text[32];
    std::snprintf(text, sizeof text, "%s%02x%02x%02x%02x%02x%02x", prefix, r[0], r[1], r[2], r[3], r[4], r[5]);
    return text;
}

// A new file `final` in `folder` with the key's bytes, written under a
// hidden name and renamed over whatever `final` was.
bool writeKeyFile(int folder, const char *final, const SecContainer &key)
{
    // Only a name already taken is worth another try; other errors end the write at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string temp = hiddenName(".key-");
        const int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete file. On the next line close comes first in the condition so that the
        // descriptor is released even after a failed write.
        bool ok = writeKeyFile(fd, key.data(), key.size()) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && renameat(folder, temp.c_str(), folder, final) == 0;
        if (!ok)
            unlinkat(folder, temp.c_str(), 0);
        return ok;
    }
    return false;
}

} // namespace

// Takes the storage's rights for as long as the object lives. A storage with no account that is
// not the service's own is refused on a thread already holding a user's rights: rights_ stays
// empty and the caller has to stop. Otherwise such a storage would bring the service's rights into
// work done for that user.
KeyStorageFS::Acting::Acting(const KeyStorageFS &storage)
{
    if (!storage.rights.forAccount && !storage.serviceOwn && vrt::UserRights::held()) {
        const uid_t uid = vrt::UserRights::current();
        const vrt::OwnRights own;
        vrt::log::About(uid).warning("\"%s\" is not used for uid %u: the service's rights are not taken for it") %
            storage.dir % uid;
        return;
    }
    rights_.emplace(storage.rights);
}

// The base class is handed an empty PIN and type 0; the real ones are kept in this class's own
// members, so code here must test fs_type and not the base's type.
KeyStorageFS::KeyStorageFS(const std::string &dir_, const std::string &pin_, int type_)
    : KeyStorage(dir_, "", 0), fs_type(type_),
      pin_container(reinterpret_cast<const unsigned char *>(pin_.data()),
                    reinterpret_cast<const unsigned char *>(pin_.data()) + pin_.size())
{
}

KeyStorageFS::~KeyStorageFS() = default;

// Stores the key in the lowest free slot and returns its index, or -1. On success last_key_file
// names the new key file.
int KeyStorageFS::Add(SecContainer &key)
{
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(dir, rights, 0);
        return -1;
    }
    // Only a DEVICE_PATH folder is made on demand; for other types a missing folder is an error. A
    // failed mkdir_p shows up when the folder is opened below.
    if (fs_type == DEVICE_PATH) {
        vrt::mkdir_p(dir, 0755);
    } else if (!folderExists(dir)) {
        vrt::log::debug("storage_dir %s not found") % dir;
        return -1;
    }
    vrt::UniqueFd folder(openKeyFolder(dir));
    if (!folder.ok()) {
        vrt::warnNotUsed(dir, rights, errno);
        vrt::log::debug("storage_dir %s not found") % dir;
        return -1;
    }
    // The slot is built whole under a hidden name, then renamed into the
    // first free index: a crash leaves no half slot, and two writers that
    // race for one index both end up in slots of their own.
    std::string temp;
    for (int attempt = 0; attempt < 8 && temp.empty(); ++attempt) {
        temp = hiddenName(".slot-");
        if (mkdirat(folder.get(), temp.c_str(), 0700) != 0)
            temp.clear();
    }
    if (temp.empty()) {
        vrt::log::debug("cant create %s") % (dir + "/.slot");
        return -1;
    }
    // The key file goes first, since AT_REMOVEDIR removes only an empty folder.
    auto discard = [&] {
        vrt::UniqueFd slot(openSubfolder(folder.get(), temp));
        if (slot.ok())
            unlinkat(slot.get(), kKeyFile, 0);
        unlinkat(folder.get(), temp.c_str(), AT_REMOVEDIR);
    };
    {
        vrt::UniqueFd slot(openSubfolder(folder.get(), temp));
        if (!slot.ok()) {
            discard();
            return -1;
        }
        if (!writeKeyFile(slot.get(), kKeyFile, key)) {
            vrt::log::debug("cant write data to file %s") % (dir + "/" + temp + "/" + kKeyFile);
            discard();
            return -1;
        }
    }
    // With 0, 1 and 3 present, the key goes into 2. AT_SYMLINK_NOFOLLOW makes anything bearing the
    // name, even a dangling link, count as taken.
    for (int i = 0; i < kMaxSlots; ++i) {
        const std::string name = vrt::indexToString(i);
        struct stat st {};
        if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // A plain rename would replace an empty folder of that name. With RENAME_NOREPLACE a
        // writer that took the index since the check gives EEXIST, and the loop moves on to the
        // next one.
        if (renameat2(folder.get(), temp.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
            last_key_file = dir + "/" + name + "/" + kKeyFile;
            return i;
        }
        if (errno != EEXIST) {
            vrt::log::debug("cant create %s") % (dir + "/" + name);
            discard();
            return -1;
        }
    }
    vrt::log::debug("no room in keystorage");
    discard();
    return -1;
}

// Forgets the last slot read before trying, so that after a failed read Update cannot take an
// earlier slot for this one.
int KeyStorageFS::Get(SecContainer &key, int index, int size)
{
    read_key_file.clear();
    read_key_index = -1;
    vrt::log::debug("Get user key %s") % dir;
    return ReadKey(key, dir + "/", index, size);
}

// Reads a slot's key and returns the byte count. A negative `size` takes the whole file, otherwise
// exactly `size` bytes are wanted. `folderPath` must end in a slash, as the slot name is appended
// directly.
int KeyStorageFS::ReadKey(SecContainer &key, const std::string &folderPath, int index, int size)
{
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(folderPath, rights, 0);
        return vrt::keystorage::kStorageNotOpened;
    }
    vrt::UniqueFd folder(openKeyFolder(folderPath));
    if (!folder.ok()) {
        vrt::warnNotUsed(folderPath, rights, errno);
        vrt::log::debug("storage_dir %s not found") % dir;
        return vrt::keystorage::kStorageNotOpened;
    }
    const std::string slotName = vrt::indexToString(index);
    const std::string file = folderPath + slotName + "/" + kKeyFile;
    vrt::log::debug("ReadKey %s") % file;
    // The range is checked after the folder is opened, so a bad index in a folder that cannot be
    // opened reports kStorageNotOpened.
    if (index < 0 || index >= kMaxSlots) {
        vrt::log::debug("cant find %s") % file;
        return vrt::keystorage::kKeyNotLoaded;
    }
    vrt::UniqueFd slot(openSubfolder(folder.get(), slotName));
    struct stat st {};
    vrt::UniqueFd fd(slot.ok() ? openRegularAt(slot.get(), kKeyFile, st) : -1);
    if (!fd.ok()) {
        vrt::warnNotUsed(file, rights, errno);
        vrt::log::debug("cant find %s") % file;
        return vrt::keystorage::kKeyNotLoaded;
    }
    // Up to here a failure leaves the caller's key as it was; from here on it is emptied, and a
    // short read leaves it partly filled.
    key.clear();
    // A key record is a container of about a kilobyte and its name: a slot
    // file far larger is nobody's key, and is not read.
    constexpr size_t limit = vrt::bounded::kKeyRecord;
    // Both the file's size and the requested size are held to the limit, the latter before it is
    // used to allocate. The sign test comes first because a negative size cast to size_t would be
    // huge.
    if (static_cast<unsigned long long>(st.st_size) > limit || (size >= 0 && static_cast<size_t>(size) > limit)) {
        vrt::warnNotRead(file, rights, vrt::bounded::kTooLarge, limit);
        return vrt::keystorage::kKeyNotLoaded;
    }
    size_t n = 0;
    if (size < 0) {
        // The limit is passed again because the file may have grown since its size was taken.
        if (const int result = vrt::bounded::readBounded(fd.get(), limit, key)) {
            vrt::warnNotRead(file, rights, result, limit);
            vrt::log::debug("error while reading data from file %s") % file;
            return vrt::keystorage::kKeyNotLoaded;
        }
        n = key.size();
    } else {
        key.resize(static_cast<size_t>(size));
        n = readKeyFile(fd.get(), key.data(), key.size());
        // Asking for 1024 bytes of a 1000-byte file fails with n = 1000; of a longer file only the
        // first 1024 are taken.
        if (n != key.size()) {
            vrt::log::debug("error while reading data from file %s: read %u from %u bytes") % file % n % key.size();
            return vrt::keystorage::kKeyNotLoaded;
        }
    }
    vrt::log::debug("readFile %s %d") % file % n;
    // An empty read returns 0 but is not recorded, so a following Update does not treat the slot
    // as opened.
    if (n > 0) {
        read_key_file = file;
        read_key_index = index;
    }
    vrt::log::debug("ReadKey bytes_read_count = %d") % n;
    return static_cast<int>(n);
}

// The caller sizes `key` beforehand: exactly key.size() bytes are read, and a shorter file is an
// error.
int KeyStorageFS::readFile(SecContainer &key, const std::string &path)
{
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(path, rights, 0);
        return vrt::keystorage::kKeyNotLoaded;
    }
    struct stat st {};
    // AT_FDCWD makes this an ordinary open by path; O_NOFOLLOW then guards only the last
    // component, not the folders leading to it.
    vrt::UniqueFd fd(openRegularAt(AT_FDCWD, path.c_str(), st));
    if (!fd.ok()) {
        vrt::warnNotUsed(path, rights, errno);
        vrt::log::debug("cant open file %s") % path;
        return vrt::keystorage::kKeyNotLoaded;
    }
    const size_t n = readKeyFile(fd.get(), key.data(), key.size());
    if (n != key.size()) {
        vrt::log::debug("error while reading data from file %s: read %u from %u bytes") % path % n % key.size();
        return vrt::keystorage::kKeyNotLoaded;
    }
    vrt::log::debug("readFile %s %d") % path % n;
    return static_cast<int>(n);
}

// Unlike readFile, takes its length from the file and not from the size of `key`. The path is used
// as given, such as a storage_path from ImportedList; `dir` plays no part.
int KeyStorageFS::GetImportedKey(SecContainer &key, const std::string &path)
{
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(path, rights, 0);
        return vrt::keystorage::kKeyNotLoaded;
    }
    struct stat st {};
    vrt::UniqueFd fd(openRegularAt(AT_FDCWD, path.c_str(), st));
    if (!fd.ok()) {
        vrt::warnNotUsed(path, rights, errno);
        vrt::log::debug("cant determine size of file %s") % path;
        return vrt::keystorage::kKeyNotLoaded;
    }
    // An imported key is a container's file a user named: read only up to
    // the largest such file.
    if (const int result = vrt::bounded::readBounded(fd.get(), vrt::bounded::kKeyContainer, key)) {
        vrt::warnNotRead(path, rights, result, vrt::bounded::kKeyContainer);
        vrt::log::debug("error while reading data from file %s") % path;
        return vrt::keystorage::kKeyNotLoaded;
    }
    return static_cast<int>(key.size());
}

// Replaces the key of a slot that has been read, reading it first if need be. `size` serves only
// that read; what is written is the whole of `key`.
int KeyStorageFS::Update(const SecContainer &key, int index, int size)
{
    if (index < 0)
        return vrt::keystorage::kInvalidArgument;
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(dir, rights, 0);
        return vrt::keystorage::kStorageNotOpened;
    }
    // After Get of slot 0, an Update of slot 3 reads 3 into a scratch key. Get's result is not
    // needed, since the recorded index tells whether the read worked.
    if (read_key_file.empty() || read_key_index != index) {
        vrt::log::debug("KeyStorageFS has not been opened, opening...");
        SecContainer scratch;
        Get(scratch, index, size);
        if (read_key_file.empty() || read_key_index != index)
            return vrt::keystorage::kStorageNotOpened;
    }
    vrt::log::debug("updating key %s (%04x)") % read_key_file % index;
    // The read closed its descriptors when it returned, so folder and slot are opened again, still
    // under the rights taken above.
    vrt::UniqueFd folder(openKeyFolder(dir));
    vrt::UniqueFd slot(folder.ok() ? openSubfolder(folder.get(), vrt::indexToString(index)) : -1);
    // The new blob replaces the file whole: a shorter one leaves no old tail
    // to be read as part of the key's name.
    if (!slot.ok() || !writeKeyFile(slot.get(), kKeyFile, key)) {
        vrt::log::debug("cant write data to file %s") % read_key_file;
        return vrt::keystorage::kKeyNotSaved;
    }
    return 0;
}

// Removes the slot's key file and then its folder; 0 once the key file is gone, -1 if it could not
// be removed.
int KeyStorageFS::Del(int index)
{
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(dir, rights, 0);
        return -1;
    }
    vrt::UniqueFd folder(openKeyFolder(dir));
    if (!folder.ok()) {
        vrt::warnNotUsed(dir, rights, errno);
        vrt::log::debug("storage_dir %s not found") % dir;
        return -1;
    }
    const std::string name = vrt::indexToString(index);
    vrt::UniqueFd slot(index >= 0 ? openSubfolder(folder.get(), name) : -1);
    if (!slot.ok()) {
        vrt::log::debug("cant find %s") % (dir + "/" + name);
        return -1;
    }
    if (unlinkat(slot.get(), kKeyFile, 0) != 0)
        return -1;
    // A folder holding other files cannot be removed and is only logged, as the key itself is
    // gone. List still shows that index and Add passes over it.
    if (unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0)
        vrt::log::debug("cant remove %s") % (dir + "/" + name);
    return 0;
}

// Probes each possible slot name instead of reading the directory, which gives the indices in
// rising order and skips hidden folders. Only the slot folder is checked, not whether it holds a
// key file.
int KeyStorageFS::List(std::list<int> &indices)
{
    indices.clear();
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(dir, rights, 0);
        return -1;
    }
    vrt::UniqueFd folder(openKeyFolder(dir));
    if (!folder.ok()) {
        vrt::warnNotUsed(dir, rights, errno);
        vrt::log::debug("storage_dir %s not found") % dir;
        return -1;
    }
    for (int i = 0; i < kMaxSlots; ++i) {
        struct stat st {};
        if (fstatat(folder.get(), vrt::indexToString(i).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            indices.push_back(i);
    }
    return static_cast<int>(indices.size());
}

// Lists the imported containers whose description can be read, and returns their number. Files
// that are no container are skipped; a file that cannot be opened for a reason other than being a
// link ends the listing with -1, while `out` keeps what was found before it.
int KeyStorageFS::ImportedList(std::vector<KeyStorage::key_param> &out)
{
    out.clear();
    const Acting acting(*this);
    if (!acting.ok()) {
        vrt::warnNotUsed(dir, rights, 0);
        return -1;
    }
    // The "topsecretkeys" folder beside the ".vrt" of a key folder ".vrt/key".
    constexpr size_t kKeyFolderSuffix = 8;
    const std::string pattern =
        (dir.size() >= kKeyFolderSuffix ? dir.substr(0, dir.size() - kKeyFolderSuffix) : std::string()) +
        "topsecretkeys/*";
    glob_t found {};
    // No match is reported by glob as an error too, and means only that nothing was imported. The
    // "*" does not match names that begin with a dot.
    if (glob(pattern.c_str(), GLOB_NOESCAPE, nullptr, &found) != 0) {
        globfree(&found);
        return 0;
    }
    int result = 0;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string path = found.gl_pathv[i];
        const int raw = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (raw < 0 && errno == ELOOP) {
            // A link is nobody's container: the listing is not spoilt by one.
            vrt::log::debug("%s is not a key container file") % path;
            continue;
        }
        if (raw < 0) {
            vrt::log::debug("cant open file %s") % path;
            result = -1;
            break;
        }
        vrt::UniqueFd fd(raw);
        struct stat st {};
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            vrt::log::debug("%s is not a key container file") % path;
            continue;
        }
        // Only the first kImageSize bytes are needed for the description; whatever follows them in
        // the file is ignored.
        std::string image(VarmondeKeyContainerDecryptImpl::kImageSize, '\0');
        const size_t n = readKeyFile(fd.get(), reinterpret_cast<unsigned char *>(&image[0]), image.size());
        if (n < image.size()) {
            // Zero-filling a cut file would decrypt a description out of
            // nothing.
            vrt::log::debug("%s is too short for a key container: %u bytes") % path % n;
            hlc_memreset_s(&image[0], static_cast<int64_t>(image.size()));
            continue;
        }
        std::string description;
        {
            // The inner block ends the decryptor's life before the image it was built from is
            // wiped.
            VarmondeKeyContainerDecryptImpl decryptor(image, std::string(), std::string());
            description = decryptor.getDescription();
        }
        // The image holds key material, and a string's destructor frees its memory without
        // clearing it.
        hlc_memreset_s(&image[0], static_cast<int64_t>(image.size()));
        if (description.empty()) {
            vrt::log::debug("%s is not a key container") % path;
            continue;
        }
        // storage_path is what GetImportedKey takes to load the container; the fields not set here
        // keep their defaults.
        KeyStorage::key_param entry;
        entry.storage_path = path;
        entry.name = description;
        out.push_back(entry);
    }
    globfree(&found);
    return result < 0 ? result : static_cast<int>(out.size());
}
