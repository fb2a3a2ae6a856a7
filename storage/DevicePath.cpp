/*
 * Keeps key containers as plain files and folders under one device folder, and finds such folders
 * among the registered paths and the mounted USB drives. Enumeration walks a folder with a heap
 * cursor handed round as an integer cookie: ReadContainerNext advances it and GetContainerInfo
 * builds a container from where it stands. Reading, writing, creating and deleting then work from
 * the container's type, name and remembered extension: the name goes through CheckName first, and
 * the type picks the file layout. New files go through createFile, replaced ones through
 * saveFiles, and errors come back as numeric codes.
 */
#include "DevicePath.h"

#include "Application.h"
#include "Etc.h"
#include "StorageErrors.h"
#include "Tlv.h"
#include "linux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enumeration matches this without regard to case; files created here get it in this lower-case
// spelling.
constexpr char kPKCS15Extension[] = ".p15";
constexpr char kInfoExtension[] = ".p15info";
constexpr char kCertificateExtension[] = ".cer";
// The old layout is the key file "TEcont.p15" with its certificate in "TE.cer" instead of
// "TEcont.cer". The name is also the default for a container created without one.
constexpr char kOldLayoutName[] = "TEcont";
constexpr char kOldLayoutCertificate[] = "TE.cer";
constexpr char kDefaultCProName[] = "CProCont";
constexpr char kVQRFolder[] = "topsecretkeys";
constexpr char kUserFolder[] = ".vrt";
constexpr char kUserKeyFolder[] = "key";
constexpr char kUserKeyFile[] = "key";
// Enumeration lists a file of "topsecretkeys" only when its name has exactly this many characters,
// and a folder of ".vrt/key" only when its name has exactly kUserKeyNameLength.
constexpr int kVQRNameLength = 64;
constexpr int kUserKeyNameLength = 4;

// The six files of a CryptoPro folder.
constexpr const char *kPrimary = "primary.key";
constexpr const char *kMasks = "masks.key";
constexpr const char *kPrimary2 = "primary2.key";
constexpr const char *kMasks2 = "masks2.key";
constexpr const char *kHeader = "header.key";
constexpr const char *kNameFile = "name.key";
// The position in this array is the file's bit in isCryptoProFolder, and CreateCProContainer
// refuses a folder that holds one of these names.
constexpr const char *kCProFiles[] = {kPrimary, kMasks, kPrimary2, kMasks2, kHeader, kNameFile};

constexpr char kPemHeader[] = "-----BEGIN CERTIFICATE-----";
constexpr char kPemFooter[] = "-----END CERTIFICATE-----";

// A container of a folder device remembers how its key file's extension is
// spelt, so that "KEY1.P15" is read and written as it was found.
class CPathContainer : public CContainer {
public:
    CPathContainer(unsigned int type, unsigned int flags, const char *extension = kPKCS15Extension)
        : CContainer(type, flags), m_strExtension(extension)
    {
    }
    // Includes the dot, so KeyFilePath can append it directly to the name.
    CStringA m_strExtension;
};

// The enumeration cursor; its address is the cookie.
struct SReadPath {
    // Stays open for the cursor's whole life, so the walk resumes at the next entry after a family
    // folder has been listed.
    DIR *directory = nullptr;
    // Non-null only while such a folder is being listed; familyKind and familyPath have a meaning
    // only during that time.
    DIR *family = nullptr; // "topsecretkeys" or ".vrt/key" being listed
    unsigned int familyKind = 0;
    CStringA familyPath;
    unsigned int kind = static_cast<unsigned int>(-1);
    // Full path of the current entry; GetContainerInfo takes an empty one as a cursor that stands
    // on nothing.
    CStringA path;
    CStringA name;
    // Set for ".p15" files only and left stale by other kinds, so it may be read only when kind is
    // a PKCS#15 type.
    CStringA extension;
    unsigned int flags = 0;

    // Deleting the cursor is the whole clean-up, which is why ReadContainerNext simply deletes it
    // when the listing ends or cannot start.
    ~SReadPath()
    {
        if (family)
            closedir(family);
        if (directory)
            closedir(directory);
    }
};

bool isDots(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

bool isRegular(const char *path)
{
    struct stat st;
    // lstat looks at the entry itself, so a link to a regular file does not count as one.
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// An entry that is neither a regular file nor a folder (a link, a FIFO, a
// device) is never taken for a container part: said once, naming it.
void traceSkipped(const char *path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
        theApp.Trace(CApplication::TraceWarning, theApp.m_nTraceTab, "Пропущен '%s': не обычный файл и не папка", path);
}

// Loads a file of the device folder; an error other than a missing file is
// said naming the file.
unsigned int loadFile(const CStringA &path, unsigned char *&data, unsigned int &length, bool base64 = false)
{
    unsigned int result = base64 ? CEtc::LoadFileBase64(path, data, length) : CEtc::LoadFile(path, data, length);
    // A missing file is left to the caller without a trace, since certificate and info files are
    // optional.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Ошибка чтения файла '%s', код ошибки: %u (0x%08X)",
                     static_cast<const char *>(path), result, result);
    return result;
}

bool endsWithOnce(const CStringA &path, const char *tail)
{
    int n = static_cast<int>(strlen(tail));
    // Find gives the first occurrence, so a tail that also stands earlier in the path does not
    // match: "/mnt/.vrt/.vrt" fails because ".vrt" is found at 5, not 10. The length test is
    // needed too: with a path one character shorter than the tail, Find's -1 would equal the
    // difference and pass.
    return path.GetLength() >= n && path.Find(tail) == path.GetLength() - n;
}

// True when the folder holds the six CryptoPro files (any case).
bool isCryptoProFolder(const CStringA &folder)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    // One bit per name, so two entries that differ only in case set the same bit and cannot stand
    // in for a missing file.
    unsigned int found = 0;
    while (dirent *entry = readdir(dir)) {
        for (unsigned int i = 0; i < sizeof kCProFiles / sizeof *kCProFiles; ++i)
            if (strcasecmp(entry->d_name, kCProFiles[i]) == 0 && isRegular(folder + "/" + entry->d_name))
                found |= 1u << i;
    }
    closedir(dir);
    // With six names the full mask is (1 << 6) - 1 = 63; a folder lacking just "header.key", bit
    // 4, gives 47 and is refused.
    return found == (1u << (sizeof kCProFiles / sizeof *kCProFiles)) - 1;
}

// Tells a real user key folder from any other folder with a four-character name: it must directly
// hold a regular file "key", in any case.
bool holdsUserKey(const CStringA &folder)
{
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = readdir(dir))
        if (strcasecmp(entry->d_name, kUserKeyFile) == 0 && isRegular(folder + "/" + entry->d_name)) {
            found = true;
            break;
        }
    closedir(dir);
    return found;
}

// The next container of the family folder being listed; false at its end.
bool nextInFamily(SReadPath &cursor)
{
    // Entries that do not qualify are passed over inside this loop, so one call either stops on a
    // container or exhausts the folder.
    while (dirent *entry = readdir(cursor.family)) {
        if (isDots(entry->d_name))
            continue;
        CStringA path = cursor.familyPath + "/" + entry->d_name;
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        traceSkipped(path, st);
        int length = static_cast<int>(strlen(entry->d_name));
        // The two families differ in shape: a VQR key is itself a file with a 64-character name, a
        // user key is a folder with a four-character name and the key file inside.
        bool found = cursor.familyKind == CContainer::TypeVQR
                         ? S_ISREG(st.st_mode) && length == kVQRNameLength
                         : S_ISDIR(st.st_mode) && length == kUserKeyNameLength && holdsUserKey(path);
        if (found) {
            cursor.kind = cursor.familyKind;
            cursor.path = path;
            cursor.name = entry->d_name;
            return true;
        }
    }
    // Clearing the pointer sends ReadContainerNext back to the device folder and keeps the
    // destructor from closing the same handle twice.
    closedir(cursor.family);
    cursor.family = nullptr;
    return false;
}

void wipeAndFree(unsigned char *&data, unsigned int &length)
{
    // explicit_bzero is used because the compiler may drop an ordinary memset on memory about to
    // be freed. It has to run before delete[], while length still tells the buffer's size.
    if (data)
        explicit_bzero(data, length);
    delete[] data;
    // With both reset, a second call on the same variables does nothing, and a caller cannot go on
    // using the freed buffer.
    data = nullptr;
    length = 0;
}

// Makes a new file of a container (never through what stands at its
// name); a failure is said naming the file.
unsigned int createFile(const CStringA &path, const unsigned char *data, unsigned int length)
{
    unsigned int result = CEtc::SaveNewFile(path, data, length);
    if (result != ERROR_SUCCESS)
        theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Ошибка создания файла '%s', код ошибки: %u (0x%08X)",
                     static_cast<const char *>(path), result, result);
    return result;
}

// Key data that is empty, or a DER element cut short, is a damaged
// container: never handed out as a key.
unsigned int checkedKeyData(unsigned int result, unsigned char *&data, unsigned int &length)
{
    // A load error passes through unchanged, so the caller still sees, for example, that the file
    // was missing.
    if (result != ERROR_SUCCESS)
        return result;
    unsigned long vo, vl;
    // Only data that starts with 0x30, the DER SEQUENCE tag, is parsed; any other first byte is
    // accepted as long as there is data. The length test comes first because data[0] may not be
    // read from an empty buffer.
    if (!length || (data[0] == 0x30 && CTlv::Initialize(data, 0, length, vo, vl) <= 0)) {
        wipeAndFree(data, length);
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

// The children of the one DER element that fills data exactly: up to
// `capacity` of them (offset and whole size); the count of all of them, or
// -1 when data is not one element or a child is malformed.
int splitElement(const unsigned char *data, unsigned int length, unsigned long *offsets, unsigned int *sizes, int capacity)
{
    unsigned long vo, vl;
    // The size must equal length exactly, so bytes after the element are refused as well as an
    // element cut short. For 30 06 02 01 05 02 01 07 the size is 8, the children lie at offsets 2
    // and 5 with size 3 each, and the count returned is 2.
    if (!data || !length || CTlv::Initialize(data, 0, length, vo, vl) != static_cast<long>(length))
        return -1;
    int count = 0;
    for (unsigned long at = vo; at < vo + vl;) {
        unsigned long co, cl;
        // The child is bounded by the parent's end, not by the buffer, so it cannot reach past the
        // element that holds it.
        long size = CTlv::Initialize(data, at, vo + vl, co, cl);
        // Stopping here also guarantees progress: a size of zero would leave the offset where it
        // is and the loop would not end.
        if (size <= 0)
            return -1;
        // Children past capacity are counted but not stored, so a caller must not read more than
        // capacity entries however large the count is.
        if (count < capacity) {
            offsets[count] = at;
            sizes[count] = static_cast<unsigned int>(size);
        }
        ++count;
        at += static_cast<unsigned long>(size);
    }
    return count;
}

// A real folder at path, made (0700) when missing; a link is not followed.
bool makeFolder(const CStringA &path, bool &made)
{
    // Trying mkdir first tells apart a folder made now from one already there; callers use that to
    // remove only what they made when a later step fails.
    made = mkdir(path, 0700) == 0;
    if (made)
        return true;
    struct stat st;
    // errno has to be tested before lstat runs, since lstat may overwrite it.
    return errno == EEXIST && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const CStringA &path)
{
    struct stat st;
    // A link counts as existing even when its target is missing, so creation refuses a name that a
    // dangling link occupies.
    return lstat(path, &st) == 0;
}

// The result is an errno value, not one of the ERROR_ constants; DeleteContainer relies on that
// when it compares it with ENOENT.
unsigned int removeFile(const CStringA &path) { return unlink(path) == 0 ? 0 : static_cast<unsigned int>(errno); }

// Replaces the files together. A link planted at a target is refused: a
// service running as root must not write wherever it points.
unsigned int saveFiles(const char *const *paths, const unsigned char *const *data, const unsigned int *lengths, unsigned int count)
{
    // Every target is looked at before the first one is written, so a link among them leaves the
    // whole set unchanged. A target that does not exist yet passes.
    for (unsigned int i = 0; i < count; ++i) {
        struct stat st;
        if (lstat(paths[i], &st) == 0 && S_ISLNK(st.st_mode))
            return ERROR_ACCESS_DENIED;
    }
    return CEtc::SaveFileSafely(paths, data, lengths, count);
}

unsigned int saveOne(const CStringA &path, const unsigned char *data, unsigned int length)
{
    const char *paths[] = {path};
    const unsigned char *datas[] = {data};
    return saveFiles(paths, datas, &length, 1);
}

// Paths compared as folders: without regard to case or to a final "/".
bool sameFolder(const CStringA &a, const CStringA &b)
{
    CStringA x = a, y = b;
    // The length test keeps "/" whole; without it the root would become an empty path.
    if (x.GetLength() > 1 && x[x.GetLength() - 1] == '/')
        x.Delete(x.GetLength() - 1);
    if (y.GetLength() > 1 && y[y.GetLength() - 1] == '/')
        y.Delete(y.GetLength() - 1);
    return x.CompareNoCase(y) == 0;
}

} // namespace

// ---- Device ------------------------------------------------------------------

CDevicePath::CDevicePath(const char *path, const char *name) : CDevice(TypePath), m_strPath(path), m_strName(name)
{
    // A non-empty path ends in "/" from here on, so other methods append names directly and cut
    // one character to get the folder. An empty path stays empty and marks a device without a
    // folder, which CheckName and ReadContainerNext turn away.
    if (!m_strPath.IsEmpty() && m_strPath[m_strPath.GetLength() - 1] != '/')
        m_strPath += '/';
}

CDevicePath::~CDevicePath() = default;

CStringA CDevicePath::GetDeviceLabel() const
{
    if (m_strPath.IsEmpty())
        return CStringA();
    // Drops the final "/"; for the root folder "/" the label is therefore empty.
    return m_strPath.Left(m_strPath.GetLength() - 1);
}

unsigned int CDevicePath::GetInfo(edo_DeviceInfo_S &) const { return 0; }

int CDevicePath::GetDevices(CList<CDevice *> &list) { return GetDevices(list, CUsbDrives()); }

int CDevicePath::GetDevices(CList<CDevice *> &list, const CUsbDrives &drives)
{
    // The list may already hold devices of other kinds; the difference at the end gives only those
    // appended here.
    unsigned int before = list.GetCount();
    for (POSITION pos = theApp.m_listPaths.GetHeadPosition(); pos;) {
        const CStringA &folder = theApp.m_listPaths.GetNext(pos);
        if (folder.IsEmpty())
            continue;
        CDevicePath *device = new (std::nothrow) CDevicePath(folder, folder);
        // The list takes the device over only when AddTail succeeds; otherwise it has to be freed
        // here.
        if (device && !list.AddTail(device))
            delete device;
    }
    // The registered folders go along so that a drive mounted on one of them does not appear as a
    // second device.
    drives.AddDevices(list, theApp.m_listPaths);
    return static_cast<int>(list.GetCount() - before);
}

unsigned int CDevicePath::ReadStreamFile(const char *path, CStringA &text)
{
    text.Empty();
    errno = 0;
    FILE *file = fopen(path, "r");
    if (!file)
        return static_cast<unsigned int>(errno);
    char chunk[1024];
    // Reads to the end without asking for the size first, since files under /proc usually report a
    // size of zero.
    for (;;) {
        size_t n = fread(chunk, 1, sizeof chunk - 1, file);
        if (n == 0)
            break;
        // Only the bytes before the first NUL of a chunk are kept, so the text holds no embedded
        // NUL and can be scanned as a C string.
        text.Append(chunk, static_cast<int>(strnlen(chunk, n)));
    }
    // Taken before fclose, which may change errno; EIO stands in when the stream reports an error
    // but errno was not set.
    int error = ferror(file) ? (errno ? errno : EIO) : 0;
    fclose(file);
    return static_cast<unsigned int>(error);
}

// ---- USB drives ----------------------------------------------------------------

CUsbDrives::CUsbDrives(const char *byIdFolder, const char *mountsFile) : m_strByIdFolder(byIdFolder), m_strMountsFile(mountsFile) {}

// Works in two passes: the links in the by-id folder give the device nodes of USB drives, then the
// mount table gives the folder each such node is mounted on. If either source cannot be read, no
// device is added.
int CUsbDrives::AddDevices(CList<CDevice *> &list, const CStringList &registered) const
{
    unsigned int before = list.GetCount();
    CStringList nodes;
    if (DIR *dir = opendir(m_strByIdFolder)) {
        while (dirent *entry = readdir(dir)) {
            if (strncasecmp(entry->d_name, "usb-", 4) != 0)
                continue;
            char target[2048];
            // readlink does not terminate the string, so the length it returns is passed on with
            // the buffer.
            ssize_t n = readlink(m_strByIdFolder + "/" + entry->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            CStringA node;
            // Link targets are usually relative: from "/dev/disk/by-id" the target "../../sdb1"
            // becomes "/dev/sdb1", the form the mount table uses. A target that climbs above the
            // root is dropped.
            if (GetNormalizePath(m_strByIdFolder, CStringA(target, static_cast<int>(n)), node))
                nodes.AddTail(node);
        }
        closedir(dir);
    }
    if (nodes.IsEmpty())
        return 0;

    CStringA table;
    if (CDevicePath::ReadStreamFile(m_strMountsFile, table) != 0)
        return 0;
    const char *p = table;
    const char *end = p + table.GetLength();
    // The newline is left out on purpose: it ends a record, while these characters only separate
    // fields within one.
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (p < end && !nodes.IsEmpty()) {
        while (p < end && (isBlank(*p) || *p == '\n'))
            ++p;
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lineEnd)
            lineEnd = end;
        CStringA fields[4];
        int count = 0;
        // Lines for anything but a "/dev/" node keep a count of 0 and are skipped below.
        if (lineEnd - p >= 5 && strncasecmp(p, "/dev/", 5) == 0) {
            const char *q = p;
            // A line must have at least four fields to be used, though only the first two, the
            // node and the mount folder, are read afterwards.
            for (; count < 4; ++count) {
                while (q < lineEnd && isBlank(*q))
                    ++q;
                const char *start = q;
                while (q < lineEnd && !isBlank(*q))
                    ++q;
                if (q == start)
                    break;
                fields[count] = CStringA(start, static_cast<int>(q - start));
            }
        }
        // Moves past the line before any of the continue statements below; a skipped line would
        // otherwise be parsed again without end.
        p = lineEnd;
        if (count < 4)
            continue;
        POSITION found = CEtc::listFindString(nodes, fields[0], false);
        if (!found)
            continue;
        // A match uses up its entry even if the folder proves to be registered, and the outer loop
        // can stop as soon as no nodes are left.
        nodes.RemoveAt(found);
        // Compared as the folder it names: "/media/my\040key" is the
        // registered "/media/my key/".
        CStringA folder = CEtc::txtSysToText(fields[1]);
        bool listed = false;
        for (POSITION pos = registered.GetHeadPosition(); pos && !listed;)
            listed = sameFolder(registered.GetNext(pos), folder);
        if (listed)
            continue;
        // Mid(5) cuts "/dev/", which the line was checked to start with: "/dev/sdb1" gives the
        // device name "sdb1".
        CDevicePath *device = new (std::nothrow) CDevicePath(folder, fields[0].Mid(5));
        if (device && !list.AddTail(device))
            delete device;
    }
    return static_cast<int>(list.GetCount() - before);
}

// Works on the text alone and does not ask the file system, so links inside either path are not
// resolved. False means that ".." tried to climb above the top; out is filled in that case too.
bool GetNormalizePath(const CStringA &base, const CStringA &relative, CStringA &out)
{
    if (relative.IsEmpty()) {
        out = base;
        return true;
    }
    // An absolute path is taken as it stands, and any "." or ".." in it is kept.
    if (relative[0] == '/') {
        out = relative;
        return true;
    }
    CStringA text = base;
    // Without this a base of "/dev/" joined with "x" would give "/dev//x"; a lone "/" is kept and
    // handled below.
    if (text.GetLength() > 1 && text[text.GetLength() - 1] == '/')
        text.Delete(text.GetLength() - 1);
    bool result = true;
    int start = 0;
    for (;;) {
        int slash = relative.Find('/', start);
        CStringA part = relative.Mid(start, slash < 0 ? relative.GetLength() - start : slash - start);
        if (part == "..") {
            if (text.IsEmpty() || text == "/") {
                result = false;
            } else {
                int last = -1;
                for (int i = 0; i < text.GetLength(); ++i)
                    if (text[i] == '/')
                        last = i;
                // Cuts the last component: "/dev/disk" gives "/dev", "/dev" gives "/" and "dev"
                // gives an empty text.
                text = last <= 0 ? CStringA(last == 0 ? "/" : "") : text.Left(last);
            }
        } else if (!(part == ".")) {
            // Back at the root, its own "/" serves: "/" and "x" give "/x".
            if (!(text == "/"))
                text += '/';
            text += part;
        }
        if (slash < 0)
            break;
        start = slash + 1;
    }
    out = text;
    return result;
}

// ---- Names and paths -------------------------------------------------------------

unsigned int CDevicePath::CheckName(const CStringA &name) const
{
    // Each accepted name stays one component below the device folder: a separator or ".." would
    // lead elsewhere, and an empty name or "." would mean the folder itself, which deletion of a
    // folder container would then remove. The strlen comparison catches an embedded NUL, at which
    // a system call would cut the path short.
    if (m_strPath.IsEmpty() || name.IsEmpty() || static_cast<int>(strlen(name)) != name.GetLength() || name == "." || name == ".." ||
        name.Find('/') >= 0 || name.Find('\\') >= 0)
        return ERROR_INVALID_PARAMETER;
    return 0;
}

CStringA CDevicePath::KeyFilePath(const CContainer &container) const
{
    // A container that was not made by this device has no remembered spelling and falls back to
    // ".p15".
    const CPathContainer *own = dynamic_cast<const CPathContainer *>(&container);
    return m_strPath + container.GetID() + (own ? static_cast<const char *>(own->m_strExtension) : kPKCS15Extension);
}

CStringA CDevicePath::CertificatePath(const CContainer &container) const
{
    // The type decides here, not the name: a "TEcont" container of the ordinary type uses
    // "TEcont.cer".
    if (container.GetType() == CContainer::TypePKCS15Old)
        return m_strPath + kOldLayoutCertificate;
    return m_strPath + container.GetID() + kCertificateExtension;
}

CStringA CDevicePath::ContainerFolder(const CContainer &container) const { return m_strPath + container.GetID() + "/"; }

// ---- Enumeration -------------------------------------------------------------------

unsigned long CDevicePath::ReadContainerNext(unsigned long cookie) const
{
    // A cookie of 0 starts a listing, and each non-zero result must be passed back to get the next
    // container. When 0 comes back the cursor has been deleted, so the old cookie must not be used
    // again.
    SReadPath *cursor = reinterpret_cast<SReadPath *>(cookie);
    if (m_strPath.IsEmpty()) {
        delete cursor;
        return 0;
    }
    CStringA folder = m_strPath.Left(m_strPath.GetLength() - 1);
    if (!cursor) {
        cursor = new (std::nothrow) SReadPath;
        if (!cursor)
            return 0;
        // For the root device, cutting the "/" leaves an empty text, which opendir would refuse.
        cursor->directory = opendir(folder.IsEmpty() ? "/" : static_cast<const char *>(folder));
        if (!cursor->directory) {
            delete cursor;
            return 0;
        }
    }
    for (;;) {
        // A family folder is listed to its end before the next entry of the device folder is read.
        if (cursor->family && nextInFamily(*cursor))
            return reinterpret_cast<unsigned long>(cursor);
        dirent *entry = readdir(cursor->directory);
        if (!entry) {
            delete cursor;
            return 0;
        }
        // "." is the device folder itself: taken for a CryptoPro folder,
        // its deletion would remove every key in it.
        if (isDots(entry->d_name))
            continue;
        CStringA path = folder + "/" + entry->d_name;
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        traceSkipped(path, st);
        // Clears what the previous container left, so an entry skipped further down does not keep
        // the old kind and name.
        cursor->kind = 0;
        cursor->path = path;
        cursor->name.Empty();
        if (S_ISREG(st.st_mode)) {
            // The last dot counts: "my.key.P15" gives the name "my.key" and the extension ".P15".
            const char *dot = strrchr(entry->d_name, '.');
            if (!dot || strcasecmp(dot, kPKCS15Extension) != 0)
                continue;
            cursor->name = CStringA(entry->d_name, static_cast<int>(dot - entry->d_name));
            cursor->extension = dot;
            cursor->kind = CContainer::TypePKCS15;
            // The old layout is chosen only when "TEcont.cer" is absent and "TE.cer" is there; if
            // both exist, the container is an ordinary one with "TEcont.cer".
            if (cursor->name.CompareNoCase(kOldLayoutName) == 0 && !isRegular(m_strPath + "TEcont.cer") &&
                isRegular(m_strPath + kOldLayoutCertificate))
                cursor->kind = CContainer::TypePKCS15Old;
            return reinterpret_cast<unsigned long>(cursor);
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        // With the flag set a CryptoPro folder is not recognised, but the entry is still tried as
        // a family folder below.
        if (!(theApp.m_dwFlags & CApplication::FlagIgnoreCryptoPro) && isCryptoProFolder(path)) {
            cursor->kind = CContainer::TypeCryptoPro;
            cursor->name = entry->d_name;
            return reinterpret_cast<unsigned long>(cursor);
        }
        // A family folder is not a container itself: it only sets up the inner listing, and the
        // top of the loop then returns the keys found in it.
        if (endsWithOnce(path, kVQRFolder)) {
            cursor->familyKind = CContainer::TypeVQR;
            cursor->familyPath = path;
        } else if (endsWithOnce(path, kUserFolder)) {
            cursor->familyKind = CContainer::TypeVQRUser;
            cursor->familyPath = path + "/" + kUserKeyFolder;
        } else {
            continue;
        }
        // The "key" folder inside ".vrt" is not entered through a link either.
        struct stat family;
        if (lstat(cursor->familyPath, &family) != 0)
            continue;
        // If opendir fails, family stays null and the walk goes on with the next entry of the
        // device folder.
        if (S_ISDIR(family.st_mode))
            cursor->family = opendir(cursor->familyPath);
        else
            traceSkipped(cursor->familyPath, family);
    }
}

CContainer *CDevicePath::GetContainerInfo(unsigned long cookie) const
{
    // The cursor is only read here, so the same cookie still serves for the next ReadContainerNext
    // call. It must be used before that call, which moves the cursor on or deletes it.
    const SReadPath *cursor = reinterpret_cast<const SReadPath *>(cookie);
    if (!cursor || cursor->path.IsEmpty())
        return nullptr;
    unsigned int type = cursor->kind;
    CPathContainer *container = CContainer::IsPKCS15(type) ? new (std::nothrow) CPathContainer(type, cursor->flags, cursor->extension)
                                                          : new (std::nothrow) CPathContainer(type, cursor->flags);
    if (!container) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    container->SetID(cursor->name);
    if (CContainer::IsPKCS15(type)) {
        unsigned char *info = nullptr;
        unsigned int infoLength = 0;
        // A missing info file is no error; info is then built from the certificate further down.
        // SetInfo is handed the buffer itself, and nothing here frees it.
        if (loadFile(m_strPath + cursor->name + kInfoExtension, info, infoLength, true) == 0)
            container->SetInfo(info, infoLength);
    }
    unsigned int result = ReadExtData(*container);
    // The two VQR types have no certificate in this layout, so they get neither certificate flag.
    if (type != CContainer::TypeVQR && type != CContainer::TypeVQRUser) {
        if (!container->GetCertificate()) {
            // Only a missing file means that there is no certificate; any other outcome that
            // leaves none, such as a read error or content that does not parse, marks it
            // unreadable.
            container->SetFlags(result == ERROR_FILE_NOT_FOUND ? CContainer::FlagNoCertificate : CContainer::FlagCertificateUnreadable);
        } else if (!container->GetInfo()) {
            unsigned int length = 0;
            unsigned char *info =
                CContainer::MakeContainerInfo(container->GetID(), container->GetCertificate(), container->GetCertificateLength(), length);
            container->SetInfo(info, length);
        }
    }
    // The container is returned even when its certificate could not be read, so a non-null result
    // can come with a non-zero last error that tells why.
    SetLastError(result);
    return container;
}

// ---- Key data -----------------------------------------------------------------------

unsigned int CDevicePath::ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const
{
    data = nullptr;
    length = 0;
    const CStringA name = container.GetID();
    if (unsigned int bad = CheckName(name))
        return bad;
    unsigned int type = container.GetType();
    // The PKCS#15 types are tested through IsPKCS15 before the bit tests below, and the other
    // methods that branch on the type keep this order.
    if (CContainer::IsPKCS15(type))
        return checkedKeyData(loadFile(KeyFilePath(container), data, length), data, length);
    // Only the first pair, "primary.key" and "masks.key", is read. The two are joined into one
    // SEQUENCE, the form that WriteKeyData takes apart again.
    if (type & CContainer::TypeCryptoPro) {
        const CStringA folder = ContainerFolder(container);
        unsigned char *primary = nullptr, *masks = nullptr;
        unsigned int primaryLength = 0, masksLength = 0;
        unsigned int result = loadFile(folder + kPrimary, primary, primaryLength);
        if (result == 0)
            result = loadFile(folder + kMasks, masks, masksLength);
        if (result == 0) {
            unsigned long vo, vl;
            long first = primary ? CTlv::Initialize(primary, 0, primaryLength, vo, vl) : 0;
            long second = masks ? CTlv::Initialize(masks, 0, masksLength, vo, vl) : 0;
            // A part that is no DER element is no key part either.
            if (first <= 0 || second <= 0) {
                result = ERROR_INVALID_DATA;
            } else {
                const unsigned char *parts[] = {primary, masks};
                // The element sizes are used, not the file sizes, so bytes after the element in
                // either file do not get into the result.
                unsigned int sizes[] = {static_cast<unsigned int>(first), static_cast<unsigned int>(second)};
                data = CContainer::MakeSequence(parts, sizes, 2, length);
                if (!data)
                    result = ERROR_OUTOFMEMORY;
            }
        }
        // The separate parts are key material, so they are wiped on success and on failure alike;
        // a part that was not loaded is null and is passed over.
        wipeAndFree(primary, primaryLength);
        wipeAndFree(masks, masksLength);
        return result;
    }
    if (type & CContainer::TypeVQR)
        return checkedKeyData(loadFile(m_strPath + kVQRFolder + "/" + name, data, length), data, length);
    if (type & CContainer::TypeVQRUser)
        return checkedKeyData(loadFile(m_strPath + kUserFolder + "/" + kUserKeyFolder + "/" + name + "/" + kUserKeyFile, data, length),
                              data, length);
    return ERROR_INVALID_PARAMETER;
}

unsigned int CDevicePath::WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length)
{
    const CStringA name = container.GetID();
    if (unsigned int bad = CheckName(name))
        return bad;
    // A null pointer with length 0 is let through as empty data; only a null pointer that claims a
    // length is refused.
    if (!data && length)
        return ERROR_INVALID_PARAMETER;
    unsigned int type = container.GetType();
    if (CContainer::IsPKCS15(type))
        return saveOne(KeyFilePath(container), data, length);
    if (type & CContainer::TypeCryptoPro) {
        unsigned long offsets[4];
        unsigned int sizes[4];
        int count = splitElement(data, length, offsets, sizes, 4);
        // Two children replace the first pair of files, four replace both pairs. Three would leave
        // a primary without its masks, and the -1 for malformed data falls under the first test.
        if (count < 2 || count == 3)
            return ERROR_INVALID_DATA;
        const CStringA folder = ContainerFolder(container);
        const CStringA files[] = {folder + kPrimary, folder + kMasks, folder + kPrimary2, folder + kMasks2};
        const char *paths[] = {files[0], files[1], files[2], files[3]};
        // With two children the last two offsets were not filled in, so they must not be used; the
        // count passed to saveFiles then leaves out these entries and their sizes.
        const unsigned char *parts[] = {data + offsets[0], data + offsets[1], count > 2 ? data + offsets[2] : nullptr,
                                        count > 2 ? data + offsets[3] : nullptr};
        // More than four children are accepted, but only the first four are stored.
        return saveFiles(paths, parts, sizes, count >= 4 ? 4 : 2);
    }
    if (type & CContainer::TypeVQR)
        return saveOne(m_strPath + kVQRFolder + "/" + name, data, length);
    if (type & CContainer::TypeVQRUser)
        return saveOne(m_strPath + kUserFolder + "/" + kUserKeyFolder + "/" + name + "/" + kUserKeyFile, data, length);
    return ERROR_INVALID_PARAMETER;
}

// Takes the two pairs as separate elements, unlike WriteKeyData, which expects the parts side by
// side in one. For a PKCS#15 container only the first element is written, just as it is, and the
// second is ignored.
unsigned int CDevicePath::WriteKeyDataCProFull(const CContainer &container, const unsigned char *first, unsigned int firstLength,
                                               const unsigned char *second, unsigned int secondLength)
{
    const CStringA name = container.GetID();
    if (unsigned int bad = CheckName(name))
        return bad;
    if (CContainer::IsPKCS15(container.GetType())) {
        if (!first && firstLength)
            return ERROR_INVALID_PARAMETER;
        return saveOne(KeyFilePath(container), first, firstLength);
    }
    unsigned long firstOffsets[2], secondOffsets[2];
    // Zeroed because the first element may hold a single child, whose missing masks part is then
    // passed on as null with length 0.
    unsigned int sizes[4] = {0, 0, 0, 0};
    int firstCount = splitElement(first, firstLength, firstOffsets, sizes, 2);
    // Stored from index 2 on, so that the sizes line up with the order of files and parts below.
    int secondCount = splitElement(second, secondLength, secondOffsets, sizes + 2, 2);
    if (firstCount < 1 || secondCount < 2)
        return ERROR_INVALID_DATA;
    const CStringA folder = ContainerFolder(container);
    const CStringA files[] = {folder + kPrimary, folder + kMasks, folder + kPrimary2, folder + kMasks2};
    const char *paths[] = {files[0], files[1], files[2], files[3]};
    const unsigned char *parts[] = {first + firstOffsets[0], firstCount > 1 ? first + firstOffsets[1] : nullptr,
                                    second + secondOffsets[0], second + secondOffsets[1]};
    return saveFiles(paths, parts, sizes, 4);
}

// ---- Creation and deletion ----------------------------------------------------------------

unsigned int CDevicePath::CreateContainer(const char *name, const unsigned char *key, unsigned int keyLength,
                                          const unsigned char *info, unsigned int infoLength, CContainer *&out)
{
    out = nullptr;
    // An empty or null name gives "TEcont", so a container created without a name takes the old
    // layout's name.
    const CStringA id(name && *name ? name : kOldLayoutName);
    if (unsigned int bad = CheckName(id))
        return bad;
    if (!key && keyLength)
        return ERROR_INVALID_PARAMETER;
    // Made before the file because KeyFilePath and SetType need it; each failure below must
    // therefore delete it.
    CPathContainer *container = new (std::nothrow) CPathContainer(CContainer::TypePKCS15, CContainer::FlagNoCertificate);
    if (!container)
        return ERROR_OUTOFMEMORY;
    container->SetID(id);
    const CStringA keyFile = KeyFilePath(*container);
    if (exists(keyFile)) {
        delete container;
        return ERROR_FILE_EXISTS;
    }
    if (unsigned int result = createFile(keyFile, key, keyLength)) {
        delete container;
        return result;
    }
    const bool oldName = id.CompareNoCase(kOldLayoutName) == 0;
    // Without info the container is handled as old layout at once, so its certificate will be
    // written to "TE.cer", where the next enumeration also looks for it.
    if (oldName && !info)
        container->SetType(CContainer::TypePKCS15Old);
    // A certificate left by an earlier container of this name would otherwise be shown with the
    // new key. "TE.cer" goes only when "TEcont.cer" was not there, the same precedence that
    // enumeration uses.
    if (unlink(m_strPath + id + kCertificateExtension) != 0 && errno == ENOENT && oldName)
        unlink(m_strPath + kOldLayoutCertificate);
    if (info && infoLength) {
        if (!container->CopyInfo(info, infoLength)) {
            // The key file is taken back, or a retry would answer that the file exists although no
            // container was returned.
            unlink(keyFile);
            delete container;
            return ERROR_OUTOFMEMORY;
        }
        // A stale one (or a link planted in its place) goes first: the new
        // file is made afresh, never written through what stood there.
        const CStringA infoFile = m_strPath + id + kInfoExtension;
        unlink(infoFile);
        createFile(infoFile, info, infoLength);
    }
    out = container;
    return 0;
}

unsigned int CDevicePath::CreateCProContainer(const char *name, const unsigned char *primary, unsigned int primaryLength,
                                              const unsigned char *primary2, unsigned int primary2Length, const unsigned char *masks,
                                              unsigned int masksLength, const unsigned char *masks2, unsigned int masks2Length,
                                              const unsigned char *nameRecord, unsigned int nameRecordLength, CContainer *&out)
{
    out = nullptr;
    const CStringA id(name && *name ? name : kDefaultCProName);
    if (unsigned int bad = CheckName(id))
        return bad;
    const CStringA folder = m_strPath + id;
    bool madeFolder = false;
    if (!makeFolder(folder, madeFolder))
        return ERROR_INVALID_DATA;
    // One existing file of the six is enough to refuse, even "header.key", which is not created
    // here, so a folder that holds part of a key is not filled up with parts of another.
    for (const char *file : kCProFiles)
        if (exists(folder + "/" + file)) {
            if (madeFolder)
                rmdir(folder);
            return ERROR_FILE_EXISTS;
        }
    // "header.key" is missing on purpose from this list: WriteCertificate writes it. Until then
    // the folder has five of the six files and enumeration does not list it as a CryptoPro
    // container.
    const char *files[] = {kPrimary, kPrimary2, kMasks, kMasks2, kNameFile};
    const unsigned char *parts[] = {primary, primary2, masks, masks2, nameRecord};
    const unsigned int lengths[] = {primaryLength, primary2Length, masksLength, masks2Length, nameRecordLength};
    unsigned int result = ERROR_SUCCESS;
    unsigned int written = 0;
    // written counts attempts, not successes: if the third file fails, the loop ends with written
    // at 3 and only the first two were made.
    for (; written < 5 && result == ERROR_SUCCESS; ++written)
        result = createFile(folder + "/" + files[written], parts[written], lengths[written]);
    CPathContainer *container = nullptr;
    if (result == ERROR_SUCCESS) {
        container = new (std::nothrow) CPathContainer(CContainer::TypeCryptoPro, CContainer::FlagNoCertificate);
        if (!container)
            result = ERROR_OUTOFMEMORY;
    }
    if (result != ERROR_SUCCESS) {
        // What this creation made goes again, or every retry would meet a
        // folder that is never listed and answers "file exists".
        for (unsigned int i = 0; i + 1 < written; ++i)
            unlink(folder + "/" + files[i]);
        // When only the container could not be allocated, the fifth file was made as well: the
        // loop removed files 0 to 3 and this removes file 4.
        if (result == ERROR_OUTOFMEMORY)
            unlink(folder + "/" + files[written - 1]);
        if (madeFolder)
            rmdir(folder);
        return result;
    }
    container->SetID(id);
    out = container;
    return 0;
}

unsigned int CDevicePath::CreateVQRContainer(const char *name, const unsigned char *key, unsigned int length, CContainer *&out)
{
    out = nullptr;
    // There is no default name for this type; an empty one is refused by CheckName.
    const CStringA id(name);
    if (unsigned int bad = CheckName(id))
        return bad;
    if (!key && length)
        return ERROR_INVALID_PARAMETER;
    const CStringA folder = m_strPath + kVQRFolder;
    bool madeFolder = false;
    if (!makeFolder(folder, madeFolder))
        return ERROR_INVALID_DATA;
    const CStringA file = folder + "/" + id;
    unsigned int result = exists(file) ? ERROR_FILE_EXISTS : createFile(file, key, length);
    CPathContainer *container = nullptr;
    if (result == ERROR_SUCCESS) {
        // No certificate flag is set, which matches what GetContainerInfo gives for this type.
        container = new (std::nothrow) CPathContainer(CContainer::TypeVQR, 0);
        if (!container) {
            // The file was made a moment ago by this call, so it can be removed without touching
            // an older key.
            unlink(file);
            result = ERROR_OUTOFMEMORY;
        }
    }
    if (result != ERROR_SUCCESS) {
        // Only a folder made by this call is removed; an existing "topsecretkeys" stays, even when
        // empty.
        if (madeFolder)
            rmdir(folder);
        return result;
    }
    container->SetID(id);
    out = container;
    return 0;
}

unsigned int CDevicePath::DeleteContainer(const CContainer &container)
{
    const CStringA name = container.GetID();
    if (unsigned int bad = CheckName(name))
        return bad;
    unsigned int type = container.GetType();
    if (CContainer::IsPKCS15(type)) {
        // The key goes first: if it cannot be removed, the certificate and info stay and the
        // container is still complete.
        if (unsigned int error = removeFile(KeyFilePath(container)))
            return error;
        unsigned int result = removeFile(m_strPath + name + kCertificateExtension);
        // A container without a certificate is normal, so a missing file counts as success. Any
        // other error is returned although the key is already gone, and the info file is still
        // removed.
        if (result == ENOENT) {
            if (name.CompareNoCase(kOldLayoutName) == 0)
                unlink(m_strPath + kOldLayoutCertificate);
            result = 0;
        }
        unlink(m_strPath + name + kInfoExtension);
        return result;
    }
    // Removes the folder with its contents, which is why a name that could stand for the device
    // folder must be stopped by CheckName above.
    if (type & CContainer::TypeCryptoPro)
        return CEtc::fileDeleteFolder(ContainerFolder(container));
    if (type & CContainer::TypeVQR)
        return removeFile(m_strPath + kVQRFolder + "/" + name);
    // Only the key file is removed. The four-character folder stays, but holdsUserKey then fails
    // and it is no longer listed.
    if (type & CContainer::TypeVQRUser)
        return removeFile(m_strPath + kUserFolder + "/" + kUserKeyFolder + "/" + name + "/" + kUserKeyFile);
    return ERROR_INVALID_PARAMETER;
}

// ---- Certificates ------------------------------------------------------------------------

unsigned int CDevicePath::ReadExtData(CContainer &container) const
{
    // Cleared before anything can fail, so an error does not leave the data of an earlier read in
    // the container.
    container.ClearExtData();
    if (unsigned int bad = CheckName(container.GetID()))
        return bad;
    unsigned int type = container.GetType();
    if (CContainer::IsPKCS15(type)) {
        unsigned char *certificate = nullptr;
        unsigned int length = 0;
        unsigned int result = loadFile(CertificatePath(container), certificate, length, true);
        // The container is handed the buffer and nothing here frees it, unlike in the CryptoPro
        // branch, where the buffers are deleted below and InitExtDataCryptoPro must not keep
        // pointers into them.
        if (result == 0)
            container.InitExtDataPKCS15(certificate, length);
        return result;
    }
    // The VQR types have nothing to read beside the key, which counts as success.
    if (type != CContainer::TypeCryptoPro)
        return 0;
    const CStringA folder = ContainerFolder(container);
    unsigned char *nameRecord = nullptr, *header = nullptr;
    unsigned int nameLength = 0, headerLength = 0;
    // Both files are needed. If either is missing the result is ERROR_FILE_NOT_FOUND, which
    // GetContainerInfo shows as no certificate.
    unsigned int result = loadFile(folder + kNameFile, nameRecord, nameLength);
    if (result == 0)
        result = loadFile(folder + kHeader, header, headerLength);
    if (result == 0)
        result = container.InitExtDataCryptoPro(nameRecord, nameLength, header, headerLength);
    delete[] nameRecord;
    delete[] header;
    return result;
}

unsigned int CDevicePath::WriteCertificate(const unsigned char *data, unsigned int length, CContainer &container)
{
    const CStringA name = container.GetID();
    if (unsigned int bad = CheckName(name))
        return bad;
    if (!data || !length)
        return ERROR_INVALID_PARAMETER;
    unsigned char *decoded = nullptr;
    unsigned int decodedLength = 0;
    // Accepts both Base64 text and binary. After decoding, data points into decoded, so that
    // buffer may be freed only once data is no longer used.
    if (CEtc::txtCheckBase64(data, length)) {
        decoded = CEtc::txtBase64ToBuffer(reinterpret_cast<const char *>(data), length, decodedLength);
        data = decoded;
        length = decodedLength;
    }
    // Tried aside first: data that holds no certificate leaves the
    // container's own certificate as it was.
    CContainer probe(container.GetType(), 0);
    probe.SetID(name);
    probe.UpdateExtData(data, length);
    if (!probe.GetCertificate()) {
        delete[] decoded;
        return ERROR_OUTOFMEMORY;
    }
    if (!CContainer::IsCertificate(probe.GetCertificate(), probe.GetCertificateLength())) {
        delete[] decoded;
        theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Контейнер '%s': данные не являются сертификатом X.509",
                     static_cast<const char *>(name));
        return ERROR_INVALID_DATA;
    }
    // The container in memory changes before the file is written; if saving fails, it already
    // holds the new certificate while the storage keeps the old state.
    container.UpdateExtData(data, length);
    unsigned int result;
    if (CContainer::IsPKCS15(container.GetType())) {
        CStringA setting;
        // PEM text is the default: it is written when the setting is absent or switched on, and
        // only a setting that is switched off gives the binary form.
        if (!theApp.GetParameterValue("Base64Cert", setting) || CEtc::CheckValueON(setting)) {
            CStringA pem;
            CEtc::txtBufferToBase64(container.GetCertificate(), container.GetCertificateLength(), kPemHeader, kPemFooter, pem);
            result = pem.IsEmpty() ? ERROR_OUTOFMEMORY
                                   : saveOne(CertificatePath(container), reinterpret_cast<const unsigned char *>(static_cast<const char *>(pem)),
                                             static_cast<unsigned int>(pem.GetLength()));
        } else {
            result = saveOne(CertificatePath(container), container.GetCertificate(), container.GetCertificateLength());
        }
        container.ClearFlags(CContainer::FlagCertificateUnreadable);
    } else {
        // The given data is stored whole as "header.key", not just the certificate taken from it,
        // because ReadExtData later reads that file as the complete header.
        result = saveOne(ContainerFolder(container) + kHeader, data, length);
    }
    delete[] decoded;
    if (result == 0) {
        // Info that already exists is kept. New info is set in memory only, since GetContainerInfo
        // builds it again from the certificate when there is no info file.
        if (!container.GetInfo()) {
            unsigned int infoLength = 0;
            unsigned char *info = CContainer::MakeContainerInfo(name, container.GetCertificate(), container.GetCertificateLength(), infoLength);
            container.SetInfo(info, infoLength);
        }
        // Cleared only after a successful save, so the flag keeps telling what the storage holds.
        container.ClearFlags(CContainer::FlagNoCertificate);
    }
    return result;
}
