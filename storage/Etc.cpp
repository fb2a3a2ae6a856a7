/*
 * Gives CEtc its file and text helpers: bounded loads, plain and side-file saves, folder removal,
 * text splitting and searching, and conversions between UTF-8, UTF-16, hex, Base64 and CRC-16. A
 * load passes openRegular and the vrt::bounded checks and, for text, goes on to decodeTextContent,
 * while each save ends in writeAll. Most errors travel as return values built from errno, so errno
 * has to be read before another call can change it; the two text-file functions report through
 * SetLastError instead. Buffers handed out through a pointer come from new[] and belong to the
 * caller, who releases them with delete[].
 */
#include "Etc.h"

#include "StorageErrors.h"
#include "linux.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the kWholeText marker into a real length; an explicit length comes back untouched even
// when `text` is null, so a null pointer counts as empty only together with the marker.
unsigned int lengthOf(const char *text, unsigned int length)
{
    if (length != kWholeText)
        return length;
    if (!text)
        return 0;
    size_t n = strlen(text);
    // A measured length is capped one below kWholeText, so it can never be mistaken for the marker
    // when it is passed on to another function here.
    return n >= kWholeText ? kWholeText - 1 : static_cast<unsigned int>(n);
}

// An errno of 0 would read as success to the caller, so the fallback takes its place and the
// result of a failed step stays non-zero.
unsigned int errnoOr(unsigned int fallback) { return errno ? static_cast<unsigned int>(errno) : fallback; }

// Writes all of `data` to `fd`; false with errno set on failure.
bool writeAll(int fd, const unsigned char *data, unsigned int length)
{
    size_t done = 0;
    while (done < length) {
        // write may accept only part of the range; the next round resumes at data + done with what
        // is left.
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0) {
            // A signal that arrives before any byte was written is no failure: the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of zero bytes sets no errno, and looping on it might never end, so it is turned
        // into EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The text behind a byte-order mark, or the bytes as they stand, as UTF-8.
// `complete` turns false when memory ran out on the way.
int decodeTextContent(const unsigned char *data, unsigned int length, CStringA &text, bool &complete)
{
    text.Empty();
    complete = true;
    if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        bool bigEndian = data[0] == 0xFE;
        // A trailing odd byte is left out: 7 bytes give (7 - 2) / 2 = 2 units, and the last byte
        // is not read.
        unsigned int units = (length - 2) / 2;
        // A file that holds nothing but the mark is a complete, empty text.
        if (units == 0)
            return bigEndian ? TextKindUtf16BE : TextKindUtf16LE;
        wchar_t *wide = new (std::nothrow) wchar_t[units];
        if (!wide) {
            complete = false;
            return bigEndian ? TextKindUtf16BE : TextKindUtf16LE;
        }
        for (unsigned int i = 0; i < units; ++i) {
            unsigned char a = data[2 + 2 * i], b = data[3 + 2 * i];
            // `a` is the earlier byte of the pair. FF FE 41 00 is little-endian, so a = 0x41 and b
            // = 0x00 give 0x0041; behind FE FF the same letter is stored as 00 41.
            wide[i] = static_cast<wchar_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
        }
        // The first pass only measures; the second, into the buffer of exactly that size, writes.
        unsigned int bytes = CEtc::txtUnicodeToUtf8(wide, units, nullptr, 0);
        char *out = text.GetBuffer(static_cast<int>(bytes));
        if (out)
            text.ReleaseBuffer(static_cast<int>(CEtc::txtUnicodeToUtf8(wide, units, out, bytes)));
        else
            complete = false;
        // LoadFileBase64 sends key containers through here, so the wide copy is wiped before its
        // memory goes back to the heap.
        explicit_bzero(wide, units * sizeof(wchar_t));
        delete[] wide;
        return bigEndian ? TextKindUtf16BE : TextKindUtf16LE;
    }
    if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        text.Append(reinterpret_cast<const char *>(data) + 3, static_cast<int>(length - 3));
        // Comparing lengths is how a failed Append is noticed, because its outcome is not reported
        // in any other way here.
        complete = static_cast<unsigned int>(text.GetLength()) == length - 3;
        return TextKindUtf8Bom;
    }
    text.Append(reinterpret_cast<const char *>(data), static_cast<int>(length));
    complete = static_cast<unsigned int>(text.GetLength()) == length;
    return TextKindPlain;
}

// Tag, counter and tilde add 5 + 1 + 1 = 7 bytes, and 248 + 7 = 255 is the longest file name that
// common Linux file systems take.
constexpr unsigned int kNameCut = 248;
// One character per attempt, so a target has at most 36 side names of each kind before the callers
// give up with ERROR_FILE_EXISTS.
constexpr char kCounterChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The target's file name cut to its first kNameCut bytes, then ".old_N~" or
// ".new_N~", in the target's own folder: only the name is cut, so a long
// path never puts a side file into some other folder.
CStringA sideName(const char *path, const char *tag, char counter)
{
    // "/a/key.bin" with ".new_" and '0' becomes "/a/key.bin.new_0~". Staying in the same folder
    // also keeps the later renames within one file system, which rename requires.
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    CStringA name(path, static_cast<int>(base - path));
    name.Append(base, static_cast<int>(strnlen(base, kNameCut)));
    name += tag;
    name += counter;
    name += '~';
    return name;
}

// Opens a file that the library reads or replaces. A FIFO or a device would
// block or feed data without end, and a link planted in a folder that a user
// owns would let a process running as root read or write wherever it points:
// both are refused (EACCES), as an open that fails for a reader-less FIFO is.
int openRegular(const char *path, int flags, bool followLink, mode_t mode = 0)
{
    // O_NONBLOCK makes the open of a FIFO return at once, so that the type check below is reached;
    // it has no effect on reads and writes of a regular file.
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW), mode);
    if (fd < 0) {
        // ELOOP is what O_NOFOLLOW yields for a link and ENXIO what a FIFO without a reader
        // yields. Folding both into EACCES leaves callers a single refusal code to test.
        if (errno == ELOOP || errno == ENXIO)
            errno = EACCES;
        return -1;
    }
    struct stat st;
    // The type is taken from the open descriptor, not from the path, so the file that was checked
    // is the very file that is used afterwards.
    int error = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EACCES);
    if (error) {
        close(fd);
        // close may change errno, so the reason is put back after it.
        errno = error;
        return -1;
    }
    return fd;
}

// Meant for the moment right after a failed open: a refusal becomes the library's own access code,
// and any other errno passes through as it is.
unsigned int openError() { return errno == EACCES ? ERROR_ACCESS_DENIED : errnoOr(ERROR_INTERNAL_ERROR); }

// Writes and closes; the error of the first step that failed.
unsigned int writeAndClose(int fd, const unsigned char *data, unsigned int length)
{
    errno = 0;
    bool ok = writeAll(fd, data, length);
    unsigned int error = errnoOr(ERROR_INTERNAL_ERROR);
    // close can report a write error that the system had delayed, so it counts as a failure too,
    // but only when the writing itself went well; otherwise the earlier error is kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errnoOr(ERROR_INTERNAL_ERROR);
    }
    return ok ? ERROR_SUCCESS : error;
}

// The folder that holds `path`.
CStringA folderOf(const char *path)
{
    CStringA folder(path);
    int slash = -1;
    for (int i = 0; i < folder.GetLength(); ++i)
        if (folder[i] == '/')
            slash = i;
    // Without a slash the folder is the current one: "key" gives ".", "/key" gives "/" and
    // "/a/key" gives "/a".
    return slash < 0 ? CStringA(".") : (slash == 0 ? CStringA("/") : folder.Left(slash));
}

// Flushes the folder entry, since a rename or unlink is recorded there and not in the file. This
// is best effort: no failure is reported, as the outcome of the save is already settled.
void syncFolderOf(const char *path)
{
    int fd = open(folderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// How far one target has come in SaveFileSafely, kept so that rollBack knows what to undo.
// `written` means the side file exists, `moved` that the old content sits under oldName, and
// `replaced` that newName has become the target and no longer exists by itself.
struct SafeSlot {
    CStringA target, newName, oldName;
    bool written = false, moved = false, replaced = false;
};

// The target keeps its owner through a rewrite only where it is its own
// owner's plain file in that owner's folder: a link, a file of several
// links (another account's, linked in) or a file in someone else's folder
// gives the new file to nobody but its writer. (A caller acting with a
// user's rights makes the user's files anyway.)
bool keepsOwner(const char *path, struct stat &target)
{
    // lstat looks at the entry itself, so a link fails the regular-file test instead of being
    // judged by what it points to. `target` is meant to be used only when the result is true.
    if (lstat(path, &target) != 0 || !S_ISREG(target.st_mode) || target.st_nlink != 1)
        return false;
    struct stat dir;
    return stat(folderOf(path), &dir) == 0 && S_ISDIR(dir.st_mode) && dir.st_uid == target.st_uid;
}

// Writes one file's new content under a fresh side name that nobody else
// can have planted (exclusive, no link followed), owned like the target
// where that is the target's owner's own (keepsOwner).
unsigned int writeNewSide(SafeSlot &slot, const unsigned char *data, unsigned int length)
{
    struct stat target;
    bool haveTarget = keepsOwner(slot.target, target);
    // A name that is already taken is skipped and never overwritten; any other failure to create
    // ends the search at once.
    for (const char *c = kCounterChars; *c; ++c) {
        CStringA name = sideName(slot.target, ".new_", *c);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno == EACCES ? ERROR_ACCESS_DENIED : errnoOr(ERROR_INTERNAL_ERROR);
        }
        // Recorded before the first byte is written, so that rollBack can remove the side file
        // even when the write or the sync fails.
        slot.newName = name;
        slot.written = true;
        // fchown is needed only where the new file's owner or group would differ. If it is refused
        // the save goes on, and the file stays with its writer under mode 0600.
        if (haveTarget && (target.st_uid != geteuid() || target.st_gid != getegid()))
            (void)!fchown(fd, target.st_uid, target.st_gid);
        // The content has to be on disk before the rename gives it the target's name; otherwise a
        // crash could leave the name pointing at an empty or partial file.
        if (!writeAll(fd, data, length) || fsync(fd) != 0) {
            unsigned int error = errnoOr(ERROR_INTERNAL_ERROR);
            close(fd);
            return error;
        }
        if (close(fd) != 0)
            return errnoOr(ERROR_INTERNAL_ERROR);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_EXISTS;
}

// Gives the old file a free backup name. RENAME_NOREPLACE makes the test for a free name and the
// move a single step, so a backup left by another run is not overwritten.
unsigned int moveToBackup(SafeSlot &slot)
{
    for (const char *c = kCounterChars; *c; ++c) {
        CStringA name = sideName(slot.target, ".old_", *c);
        if (renameat2(AT_FDCWD, slot.target, AT_FDCWD, name, RENAME_NOREPLACE) == 0) {
            slot.oldName = name;
            slot.moved = true;
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST)
            return errnoOr(ERROR_INTERNAL_ERROR);
    }
    return ERROR_FILE_EXISTS;
}

// Puts every target back as it was and removes the side files.
void rollBack(SafeSlot *slots, unsigned int count)
{
    // Works from the flags alone, so slots that were never reached are skipped. Renaming the
    // backup over the target also covers a slot already replaced, as rename overwrites the new
    // content; a side file is left to unlink only where it was not moved into place.
    for (unsigned int i = 0; i < count; ++i) {
        if (slots[i].moved)
            rename(slots[i].oldName, slots[i].target);
        if (slots[i].written && !slots[i].replaced)
            unlink(slots[i].newName);
    }
}

// Takes over `dirFd`: once fdopendir succeeds closedir closes it, and on failure it is closed
// here, so the caller must not close it. Entries are reached relative to this descriptor, which
// keeps the walk inside the opened folder even if a path above it is renamed. Each nesting level
// holds one descriptor open.
unsigned int deleteFolderAt(int dirFd, unsigned int *removed)
{
    DIR *dir = fdopendir(dirFd);
    if (!dir) {
        unsigned int error = errnoOr(ERROR_INTERNAL_ERROR);
        close(dirFd);
        return error;
    }
    unsigned int result = ERROR_SUCCESS;
    while (result == ERROR_SUCCESS) {
        errno = 0;
        dirent *entry = readdir(dir);
        if (!entry)
            break;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        // The flag reports a link as a link. An entry that cannot be examined is passed over; if
        // it still exists, removing the enclosing folder fails later as not empty.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Sockets, FIFOs and devices match neither branch and stay, so a folder that holds one
        // cannot be removed and its error is returned.
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            // A link is removed as an entry; its target is never touched.
            if (unlinkat(dirfd(dir), entry->d_name, 0) != 0)
                result = errnoOr(ERROR_INTERNAL_ERROR);
            else if (removed)
                ++*removed;
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW covers the gap after fstatat: a folder exchanged for a link in between is
            // refused instead of entered.
            int sub = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                result = errnoOr(ERROR_INTERNAL_ERROR);
                break;
            }
            // `sub` now belongs to the nested call. The folder itself can go only after that call
            // has emptied it, and the first error stops the loops on all levels.
            result = deleteFolderAt(sub, removed);
            if (result == ERROR_SUCCESS) {
                if (unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0)
                    result = errnoOr(ERROR_INTERNAL_ERROR);
                else if (removed)
                    ++*removed;
            }
        }
    }
    closedir(dir);
    return result;
}

constexpr bool isBase64Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Maps a character to its six bits: 'A' is 65 - 65 = 0, 'a' is 97 - 71 = 26 and '0' is 48 + 4 =
// 52. '=' counts as zero bits, and the decoder tracks the padding separately.
unsigned int base64Value(unsigned char c)
{
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 0;
    // Other bytes are not rejected: callers that need validation check first.
    if (c < ':')
        return (c + 4) & 0x3F;
    if (c <= 'Z')
        return (c - 65) & 0x3F;
    if (c <= 'z')
        return (c - 71) & 0x3F;
    return 0;
}

// A character that is no hex digit counts as 0 and is not reported, so a caller that cares must
// test it first, as txtSysToText does with isxdigit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// One entry per byte value, computed at compile time, so CalcCRC16 can take a byte per step
// instead of a bit.
struct Crc16Table {
    unsigned short v[256];
    constexpr Crc16Table() : v()
    {
        for (unsigned int i = 0; i < 256; ++i) {
            unsigned int c = i;
            // Bits leave at the low end, and the constant is mixed in when a 1 falls out. Entry 1
            // runs 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301, 0xC181 and ends as 0xC0C1.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            v[i] = static_cast<unsigned short>(c);
        }
    }
};
constexpr Crc16Table kCrc16;

// Encodes one code of at most 16 bits and returns the bytes used; `out` must have room for three.
// 0x20AC has the parts 2, 0x02 and 0x2C, which become E2 82 AC.
unsigned int putUtf8(unsigned int code, char *out)
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
}

} // namespace

// ---- Files -------------------------------------------------------------------

unsigned int CEtc::LoadFile(const char *path, unsigned char *&data, unsigned int &length, bool followLink, size_t limit)
{
    // Cleared before any check, so on every failure the caller holds null and 0 and has nothing to
    // release.
    data = nullptr;
    length = 0;
    if (!path)
        return ERROR_FILE_NOT_FOUND;
    int fd = openRegular(path, O_RDONLY, followLink);
    if (fd < 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    // The size is checked before anything is allocated, and the read stops
    // at it: a sparse file of any length, or one growing meanwhile, is
    // refused (EFBIG, EAGAIN) at no cost.
    size_t size = 0;
    // The cap below kWholeText keeps the size within the unsigned int handed back, and keeps a
    // loaded length from looking like the marker.
    int error = vrt::bounded::boundedSize(fd, limit < kWholeText ? limit : kWholeText - 1, size);
    // An empty file ends here as well: `error` is then 0, so the call succeeds with `data` null
    // and `length` 0. Callers must allow for a null buffer on success.
    if (error || size == 0) {
        close(fd);
        return static_cast<unsigned int>(error);
    }
    unsigned char *buffer = new (std::nothrow) unsigned char[size];
    if (!buffer) {
        close(fd);
        return ERROR_OUTOFMEMORY;
    }
    error = vrt::bounded::readExactly(fd, buffer, size);
    close(fd);
    if (error) {
        // Part of a key may already have been read, so the buffer is wiped before it is released.
        explicit_bzero(buffer, size);
        delete[] buffer;
        return static_cast<unsigned int>(error);
    }
    data = buffer;
    length = static_cast<unsigned int>(size);
    return ERROR_SUCCESS;
}

// Rewrites in place: an existing file keeps its owner, mode and links, and 0600 applies only when
// the file is created here. A failure after the cut leaves the file short, because the old content
// is gone by then.
unsigned int CEtc::SaveFile(const char *path, const unsigned char *data, unsigned int length)
{
    if (!path || (!data && length))
        return ERROR_INVALID_PARAMETER;
    // Key files: nobody but the owner reads a file this library creates.
    int fd = openRegular(path, O_WRONLY | O_CREAT, false, 0600);
    if (fd < 0)
        return openError();
    // Cut only once the file is known to be a regular one.
    if (ftruncate(fd, 0) != 0) {
        unsigned int error = errnoOr(ERROR_INTERNAL_ERROR);
        close(fd);
        return error;
    }
    return writeAndClose(fd, data, length);
}

// Creates or fails. O_EXCL reports an existing entry, even a dangling link, as ERROR_FILE_EXISTS,
// so the unlink below can only concern a file that this call made.
unsigned int CEtc::SaveNewFile(const char *path, const unsigned char *data, unsigned int length)
{
    if (!path || (!data && length))
        return ERROR_INVALID_PARAMETER;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? ERROR_FILE_EXISTS : openError();
    unsigned int result = writeAndClose(fd, data, length);
    // A file cut short (a full disk) is no file at all.
    if (result != ERROR_SUCCESS)
        unlink(path);
    return result;
}

// Replaces a group of files so that they change together or stay as they were. Where all of them
// exist, it writes the new contents to side files, moves the old files to backups, renames the new
// ones into place and then drops the backups. If even one is missing, it falls back to plain
// SaveFile for the whole group, without roll-back.
unsigned int CEtc::SaveFileSafely(const char *const *paths, const unsigned char *const *data, const unsigned int *lengths,
                                  unsigned int count)
{
    if (!count)
        return ERROR_SUCCESS;
    if (!paths || !data || !lengths)
        return ERROR_INVALID_PARAMETER;
    // The 8 covers the 7 bytes a side name adds plus the terminating zero, so every side path
    // still fits PATH_MAX.
    for (unsigned int i = 0; i < count; ++i)
        if (!paths[i] || !*paths[i] || (!data[i] && lengths[i]) || strlen(paths[i]) + 8 > PATH_MAX)
            return ERROR_INVALID_PARAMETER;

    bool allExist = true;
    for (unsigned int i = 0; i < count && allExist; ++i) {
        struct stat st;
        allExist = stat(paths[i], &st) == 0;
    }
    if (!allExist) {
        unsigned int first = ERROR_SUCCESS;
        // Each file is attempted even after one has failed, and the first error is the one
        // returned.
        for (unsigned int i = 0; i < count; ++i) {
            unsigned int r = SaveFile(paths[i], data[i], lengths[i]);
            if (first == ERROR_SUCCESS)
                first = r;
        }
        return first;
    }

    SafeSlot *slots = new (std::nothrow) SafeSlot[count];
    if (!slots)
        return ERROR_OUTOFMEMORY;
    unsigned int result = ERROR_SUCCESS;
    // Each stage finishes for all slots before the next begins. While the side files are being
    // written no target has been touched, so a full disk costs nothing but the side files.
    for (unsigned int i = 0; i < count && result == ERROR_SUCCESS; ++i) {
        slots[i].target = paths[i];
        result = writeNewSide(slots[i], data[i], lengths[i]);
    }
    for (unsigned int i = 0; i < count && result == ERROR_SUCCESS; ++i)
        result = moveToBackup(slots[i]);
    for (unsigned int i = 0; i < count && result == ERROR_SUCCESS; ++i) {
        // rename swaps the name in one step, so a reader sees no half-written file under the
        // target's name.
        if (rename(slots[i].newName, slots[i].target) != 0)
            result = errnoOr(ERROR_INTERNAL_ERROR);
        else
            slots[i].replaced = true;
    }
    if (result != ERROR_SUCCESS) {
        // A failure half-way must not leave a target missing or half replaced.
        rollBack(slots, count);
    } else {
        // The backups may go only now that every new file is in place; until then they are what
        // rollBack restores from.
        for (unsigned int i = 0; i < count; ++i)
            unlink(slots[i].oldName);
    }
    for (unsigned int i = 0; i < count; ++i)
        syncFolderOf(slots[i].target);
    delete[] slots;
    return result;
}

// Hands back binary content whether the file holds it directly or as Base64, with or without PEM
// lines. When the text is decoded, the loaded buffer is exchanged for the decoded one, so the
// caller still owns exactly one buffer.
unsigned int CEtc::LoadFileBase64(const char *path, unsigned char *&data, unsigned int &length, bool followLink)
{
    unsigned int result = LoadFile(path, data, length, followLink, vrt::bounded::kKeyContainer);
    if (result != ERROR_SUCCESS)
        return result;
    // The whole content is tested, not its start: a DER sequence opens with 0x30, which is also
    // the character '0', and only a later byte outside the Base64 set shows it to be binary.
    bool text = (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) ||
                (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) || txtCheckBase64(data, length);
    if (!text)
        return ERROR_SUCCESS; // DER as it stands
    CStringA content;
    bool complete;
    decodeTextContent(data, length, content, complete);
    if (!complete) {
        explicit_bzero(data, length);
        delete[] data;
        data = nullptr;
        length = 0;
        return ERROR_OUTOFMEMORY;
    }
    if (content.IsEmpty())
        return ERROR_SUCCESS;
    unsigned int decodedLength = 0;
    // txtBase64ToBuffer returns null both for lack of memory and for text that yields no bytes.
    // Clearing errno first lets ENOMEM tell the two apart.
    errno = 0;
    unsigned char *decoded = txtBase64ToBuffer(content, static_cast<unsigned int>(content.GetLength()), decodedLength);
    bool outOfMemory = errno == ENOMEM;
    // The encoded text is as secret as the key it carries, so it is wiped before being replaced.
    explicit_bzero(data, length);
    delete[] data;
    data = decoded;
    length = decodedLength;
    if (!decoded)
        return outOfMemory ? ERROR_OUTOFMEMORY : ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

// Returns the kind of text found and leaves the error code in SetLastError. If memory runs out
// during decoding the kind is still returned, so a caller has to check the last error and not just
// for TextKindNone.
int CEtc::fileLoadTextFileContent(const char *path, CStringA &text)
{
    text.Empty();
    unsigned char *data = nullptr;
    unsigned int length = 0;
    // Parameter files may be links (an administrator's choice); they still
    // must be regular files.
    unsigned int result = LoadFile(path, data, length, true, vrt::bounded::kStorageParameters);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return TextKindNone;
    }
    bool complete;
    int kind = decodeTextContent(data, length, text, complete);
    // An empty file loads as a null buffer, which explicit_bzero should not be given.
    if (data)
        explicit_bzero(data, length);
    delete[] data;
    SetLastError(complete ? ERROR_SUCCESS : ERROR_OUTOFMEMORY);
    return kind;
}

// Takes UTF-8 and writes it in the encoding named by `kind`, by way of wide characters; a kind
// that is neither UTF-16 nor UTF-8 with mark is written as UTF-8 without one. The last error is
// set on failure only.
bool CEtc::fileSaveTextFileContent(const char *path, int kind, const char *text, unsigned int length)
{
    length = lengthOf(text, length);
    unsigned int chars = length ? txtUtf8ToUnicode(text, length, nullptr, 0) : 0;
    wchar_t *wide = chars ? new (std::nothrow) wchar_t[chars] : nullptr;
    if (chars && !wide) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    if (chars)
        chars = txtUtf8ToUnicode(text, length, wide, chars);
    unsigned int size;
    unsigned char *out;
    if (kind == TextKindUtf16BE || kind == TextKindUtf16LE) {
        // Two bytes for the mark and two per character: "AB" as little-endian takes 6 bytes, FF FE
        // 41 00 42 00.
        size = 2 + 2 * chars;
        out = new (std::nothrow) unsigned char[size];
        if (out) {
            bool be = kind == TextKindUtf16BE;
            out[0] = be ? 0xFE : 0xFF;
            out[1] = be ? 0xFF : 0xFE;
            for (unsigned int i = 0; i < chars; ++i) {
                unsigned int c = static_cast<unsigned int>(wide[i]) & 0xFFFF;
                // The cast keeps the low byte, so only the half that comes from the high bits
                // needs a shift.
                out[2 + 2 * i] = static_cast<unsigned char>(be ? c >> 8 : c);
                out[3 + 2 * i] = static_cast<unsigned char>(be ? c : c >> 8);
            }
        }
    } else {
        unsigned int mark = kind == TextKindUtf8Bom ? 3 : 0;
        unsigned int bytes = txtUnicodeToUtf8(wide, chars, nullptr, 0);
        size = mark + bytes;
        out = new (std::nothrow) unsigned char[size ? size : 1];
        if (out) {
            // With no mark wanted the count is 0 and nothing is copied; the text then starts at
            // the first byte.
            memcpy(out, "\xEF\xBB\xBF", mark);
            txtUnicodeToUtf8(wide, chars, reinterpret_cast<char *>(out) + mark, bytes);
        }
    }
    delete[] wide;
    if (!out) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    unsigned int result = SaveFile(path, out, size);
    delete[] out;
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return false;
    }
    return true;
}

// Removes a folder with its contents. `removed` is added to and never reset, so the caller must
// set its start value; after a failure it tells how many entries had already gone.
unsigned int CEtc::fileDeleteFolder(const char *path, unsigned int *removed)
{
    if (!path || !*path)
        return ERROR_INVALID_PARAMETER;
    CStringA folder(path);
    int n = folder.GetLength();
    // With a trailing slash the system would resolve a link in spite of O_NOFOLLOW, so it is cut
    // off before the open. A lone "/" stays as it is.
    if (n > 1 && (folder[n - 1] == '/' || folder[n - 1] == '\\'))
        folder.Delete(n - 1, 1);
    // The folder itself is not entered through a link either.
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errnoOr(ERROR_INTERNAL_ERROR);
    unsigned int result = deleteFolderAt(fd, removed);
    if (result != ERROR_SUCCESS)
        return result;
    if (rmdir(path) != 0)
        return errnoOr(ERROR_INTERNAL_ERROR);
    if (removed)
        ++*removed;
    return ERROR_SUCCESS;
}

// Builds a path next to the running program. With "/opt/app/tool.bin" as the program, no name and
// the extension "ini" it gives "/opt/app/tool.ini"; with the name "x" it gives "/opt/app/x.ini".
void CEtc::MakePathName(const char *name, const char *extension, CStringA &path)
{
    path.Empty();
    char link[64];
    snprintf(link, sizeof link, "/proc/%u/exe", static_cast<unsigned int>(getpid()));
    char exe[2048];
    ssize_t n = readlink(link, exe, sizeof exe - 1);
    // If the link cannot be read the program path counts as empty, and the result is just the name
    // and extension, relative to the current folder.
    if (n <= 0)
        n = 0;
    exe[n] = 0;
    ssize_t dot = -1, nameStart = 0;
    // Scanning backwards stops at the first slash, so a dot in a folder name is not taken for an
    // extension, and the last dot of the file name wins.
    for (ssize_t i = n - 1; i >= 0; --i) {
        if (exe[i] == '/' || exe[i] == '\\') {
            nameStart = i + 1;
            break;
        }
        if (exe[i] == '.' && dot < 0)
            dot = i;
    }
    path.Append(exe, static_cast<int>(nameStart));
    if (name)
        path += name;
    else
        path.Append(exe + nameStart, static_cast<int>((dot >= 0 ? dot : n) - nameStart));
    if (extension) {
        path += '.';
        path += extension;
    }
}

// ---- Text --------------------------------------------------------------------

unsigned int CEtc::txtSplitText(const char *text, unsigned int length, const char *separators, unsigned int separatorCount,
                                CStringList &pieces, bool escapes, char escape)
{
    length = lengthOf(text, length);
    if (separatorCount == kWholeText)
        separatorCount = separators ? static_cast<unsigned int>(strlen(separators)) : 0;
    // memchr with a count, not a string search, lets a zero byte serve as a separator when
    // separatorCount is given explicitly.
    auto isSeparator = [&](char c) { return separators && memchr(separators, c, separatorCount) != nullptr; };
    unsigned int count = 0;
    CStringA piece;
    // The extra round at i == length delivers the last piece. "a,,b" therefore gives "a", "" and
    // "b", and an empty text gives one empty piece. `pieces` is added to, not cleared.
    for (unsigned int i = 0; i <= length; ++i) {
        if (i == length || isSeparator(text[i])) {
            if (pieces.AddTail(piece))
                ++count;
            piece.Empty();
            continue;
        }
        // The character behind the escape is taken literally, so "a\,b" split at commas stays one
        // piece, "a,b". An escape that ends the text has nothing to protect and is kept as a
        // character.
        if (escapes && text[i] == escape && i + 1 < length)
            ++i;
        piece += text[i];
    }
    return count;
}

// Walks the lines of a parameter text and calls back once per entry. Names and values are passed
// as pointers into `text` with lengths, without a terminating zero, so the callback must go by the
// lengths and copy whatever it wants to outlive the text.
void CEtc::txtGetParamValues(const char *text, unsigned int length, char assign, char lineSeparator, PFN_PARAM_VALUE callback,
                             void *user)
{
    length = lengthOf(text, length);
    if (!text || !callback)
        return;
    const char *section = nullptr;
    unsigned int sectionLength = 0;
    unsigned int pos = 0;
    while (pos < length) {
        unsigned int start = pos, end = pos;
        while (end < length && text[end] != lineSeparator)
            ++end;
        pos = end + 1;
        // Tested before the blanks are trimmed, so a comment must start in the first column of its
        // line.
        if (end - start >= 2 && text[start] == '/' && text[start + 1] == '/')
            continue;
        while (start < end && isspace(static_cast<unsigned char>(text[start])))
            ++start;
        while (end > start && isspace(static_cast<unsigned char>(text[end - 1])))
            --end;
        if (start == end)
            continue;
        const void *eq = memchr(text + start, assign, end - start);
        // Brackets make a section only when the line has no assign character: with '=', the line
        // "[a=b]" is an entry with the key "[a" and the value "b]". A section holds until the next
        // one; entries before the first get a null section.
        if (!eq && text[start] == '[' && text[end - 1] == ']' && end - start >= 2) {
            section = text + start + 1;
            sectionLength = end - start - 2;
            continue;
        }
        // The first assign character splits the line, so "a=b=c" has the key "a" and the value
        // "b=c". Blanks next to it are passed along. Without one the whole line is the key and the
        // value has length 0.
        unsigned int keyEnd = eq ? static_cast<unsigned int>(static_cast<const char *>(eq) - text) : end;
        unsigned int valueStart = eq ? keyEnd + 1 : end;
        callback(section, sectionLength, text + start, keyEnd - start, text + valueStart, end - valueStart, user);
    }
}

POSITION CEtc::listFindString(const CStringList &list, const char *text, bool caseSensitive)
{
    if (!text)
        text = "";
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        // GetNext moves `pos` on to the following item, so the position to return is saved before
        // the call.
        POSITION here = pos;
        const CStringA &item = list.GetNext(pos);
        if (caseSensitive ? item.Compare(text) == 0 : item.CompareNoCase(text) == 0)
            return here;
    }
    return nullptr;
}

bool CEtc::CheckValueON(const char *text)
{
    if (!text || !*text)
        return false;
    // A single character counts only as '1', 'y' or 'Y'. Longer texts must be "yes" or "true" in
    // any case; everything else, "on" included, is false.
    if (!text[1])
        return *text == '1' || *text == 'y' || *text == 'Y';
    return strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0;
}

// Returns how many leading characters fit, not a yes or no: the caller compares the result with
// the text's length. "12KB" with the marker "kb" gives 4 and a marker position of 2, while "12x"
// gives 2. The marker is accepted once, and digits may follow it.
unsigned int CEtc::txtIsNumber(const char *text, const char *marker, unsigned int *markerPosition)
{
    if (markerPosition)
        *markerPosition = kWholeText;
    if (!text)
        return 0;
    size_t markerLength = marker ? strlen(marker) : 0;
    bool markerSeen = false;
    unsigned int i = 0;
    while (text[i]) {
        if (isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        if (!markerSeen && markerLength && strncasecmp(text + i, marker, markerLength) == 0) {
            markerSeen = true;
            if (markerPosition)
                *markerPosition = i;
            i += static_cast<unsigned int>(markerLength);
            continue;
        }
        break;
    }
    return i;
}

unsigned int CEtc::txtFindText(const char *text, unsigned int length, int start, const char *word, unsigned int flags, bool atEnd)
{
    length = lengthOf(text, length);
    if (!text || !word || start < 0)
        return kWholeText;
    // A leading byte 0x01 in `word` is a sign, not text to find: the rest may match only at the
    // very start of the text.
    bool anchored = static_cast<unsigned char>(word[0]) == 0x01;
    if (anchored)
        ++word;
    unsigned int wl = static_cast<unsigned int>(strlen(word));
    // This check also keeps length - wl from wrapping below zero further down.
    if (wl == 0 || wl > length)
        return kWholeText;
    auto wordChar = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto matchAt = [&](unsigned int pos) {
        if (anchored && pos != 0)
            return false;
        // With atEnd a match must finish exactly where the text does.
        if (atEnd && pos + wl != length)
            return false;
        if (flags & FindCaseSensitive) {
            if (memcmp(text + pos, word, wl) != 0)
                return false;
        } else {
            for (unsigned int k = 0; k < wl; ++k)
                if (tolower(static_cast<unsigned char>(text[pos + k])) != tolower(static_cast<unsigned char>(word[k])))
                    return false;
        }
        // A neighbour that is a letter, digit or underscore spoils a whole-word match; the ends of
        // the text count as word borders.
        if (flags & FindWholeWord) {
            if (pos > 0 && wordChar(text[pos - 1]))
                return false;
            if (pos + wl < length && wordChar(text[pos + wl]))
                return false;
        }
        return true;
    };
    unsigned int last = length - wl;
    if (flags & FindBackward) {
        // The start is pulled back to the last place where the word still fits: with 10 characters
        // and a word of 3, a start of 9 becomes 7. `pos` is signed so that the loop can end by
        // going below 0.
        for (long pos = static_cast<unsigned int>(start) < last ? start : last; pos >= 0; --pos)
            if (matchAt(static_cast<unsigned int>(pos)))
                return static_cast<unsigned int>(pos);
    } else {
        for (unsigned int pos = static_cast<unsigned int>(start); pos <= last; ++pos)
            if (matchAt(pos))
                return pos;
    }
    return kWholeText;
}

unsigned int CEtc::txtSysToText(const char *text, unsigned int length, char *out)
{
    // Resolves backslash escapes and returns the resulting length; with `out` null it only
    // measures. Up to three octal digits or, behind "x", up to two hex digits form a code, which
    // is stored as UTF-8: "\101" is 64 + 1 = 65, the letter A, and "\xE9" becomes C3 A9.
    length = lengthOf(text, length);
    unsigned int n = 0;
    char utf8[3];
    for (unsigned int i = 0; i < length;) {
        if (text[i] != '\\') {
            if (out)
                out[n] = text[i];
            ++n;
            ++i;
            continue;
        }
        bool hex = i + 1 < length && text[i + 1] == 'x';
        unsigned int p = i + (hex ? 2 : 1);
        unsigned int maxDigits = hex ? 2 : 3, digits = 0, code = 0;
        // Stops at the first character that is no digit of the chosen base, so a shorter escape is
        // accepted and that character is handled as ordinary text.
        while (digits < maxDigits && p < length) {
            char c = text[p];
            if (hex && isxdigit(static_cast<unsigned char>(c)))
                code = code * 16 + static_cast<unsigned int>(hexValue(c));
            else if (!hex && c >= '0' && c <= '7')
                code = code * 8 + static_cast<unsigned int>(c - '0');
            else
                break;
            ++digits;
            ++p;
        }
        i = p;
        if (digits == 0)
            continue; // a lone backslash (and its "x") drops out
        unsigned int k = putUtf8(code, utf8);
        if (out)
            memcpy(out + n, utf8, k);
        n += k;
    }
    return n;
}

void CEtc::txtSysToText(const char *text, unsigned int length, CStringA &out)
{
    length = lengthOf(text, length);
    out.Empty();
    if (!length)
        return;
    // The input length is room enough: a code that needs two bytes takes at least four characters
    // to write, so the result is never longer than the source. `text` must not point into `out`,
    // which is emptied before it is read.
    char *p = out.GetBuffer(static_cast<int>(length));
    if (p)
        out.ReleaseBuffer(static_cast<int>(txtSysToText(text, length, p)));
}

CStringA CEtc::txtSysToText(const CStringA &text)
{
    CStringA out;
    txtSysToText(text, static_cast<unsigned int>(text.GetLength()), out);
    return out;
}

// ---- Unicode -----------------------------------------------------------------

unsigned int CEtc::txtUtf8ToUnicode(const char *text, unsigned int length, wchar_t *out, unsigned int capacity)
{
    length = lengthOf(text, length);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    unsigned int n = 0;
    for (unsigned int i = 0; i < length;) {
        unsigned char b = s[i];
        unsigned int need;
        if (b < 0x80)
            need = 1;
        else if ((b & 0xF0) == 0xE0)
            need = 3;
        else if ((b & 0xE0) == 0xC0)
            need = 2;
        else {
            ++i; // continuation bytes and four-byte leads drop out
            continue;
        }
        // i is below length here, so the subtraction cannot wrap, and the check keeps the reads of
        // s[i + 1] and s[i + 2] inside the text.
        if (need > length - i)
            break; // a sequence cut by the end of the text drops out
        if (out) {
            // A buffer that is too small gives 0 rather than a partial result. Callers first
            // measure with `out` null and then allocate.
            if (n >= capacity)
                return 0;
            // The lead byte supplies the high bits and each following byte six more: E2 82 AC
            // gives 2 << 12 | 2 << 6 | 0x2C = 0x20AC.
            unsigned int c = need == 1 ? b : need == 2 ? ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
                                                      : ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            out[n] = static_cast<wchar_t>(c);
        }
        ++n;
        i += need;
    }
    return n;
}

unsigned int CEtc::txtUnicodeToUtf8(const wchar_t *text, unsigned int count, char *out, unsigned int capacity)
{
    if (!text)
        return 0;
    if (count == kWholeText)
        count = static_cast<unsigned int>(wcslen(text));
    unsigned int n = 0;
    char buf[3];
    for (unsigned int i = 0; i < count; ++i) {
        unsigned int c = static_cast<unsigned int>(text[i]);
        // wchar_t has 32 bits on Linux; the mask keeps each code within the 16 bits that putUtf8
        // can encode.
        if (c > 0xFFFF)
            c &= 0xFFFF;
        unsigned int k = putUtf8(c, buf);
        if (out) {
            // Zero means that the buffer is too small. No terminating zero is added, so a CStringA
            // buffer is closed with the returned length.
            if (k > capacity - n || n > capacity)
                return 0;
            memcpy(out + n, buf, k);
        }
        n += k;
    }
    return n;
}

CStringA CEtc::txtUtf8ToText(const char *text, unsigned int length)
{
    length = lengthOf(text, length);
    CStringW wide(text ? text : "", static_cast<int>(length));
    return CStringA(static_cast<const wchar_t *>(wide), wide.GetLength());
}

bool CEtc::txtCheckUtf8(const char *text, unsigned int length)
{
    length = lengthOf(text, length);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (unsigned int i = 0; i < length; ++i) {
        unsigned char b = s[i];
        if (b < 0x80)
            continue;
        // C0 and C1 are refused because they could only begin overlong forms of ASCII characters.
        // Leads from F0 up are refused too, in step with txtUtf8ToUnicode, which does not convert
        // four-byte sequences.
        if (b >= 0xC2 && b <= 0xDF)
            i += 1;
        else if (b >= 0xE0 && b <= 0xEF)
            i += 2;
        else
            return false;
    }
    return true;
}

unsigned int CEtc::txtMultiByteToWideChar(const char *text, unsigned int length, wchar_t *out, unsigned int capacity)
{
    length = lengthOf(text, length);
    // An upper bound is enough for the caller's allocation: each wide character comes from at
    // least one byte.
    if (!out)
        return length;
    unsigned int n = length < capacity ? length : capacity;
    // mbstowcs needs a terminated string, which `text` with an explicit length may not be. The
    // conversion follows the process locale, and a sequence invalid there makes the result 0.
    CStringA copy(text, static_cast<int>(n));
    size_t r = mbstowcs(out, copy, capacity);
    return r == static_cast<size_t>(-1) ? 0 : static_cast<unsigned int>(r);
}

unsigned int CEtc::txtWideCharToMultiByte(const wchar_t *text, unsigned int count, char *out, unsigned int capacity)
{
    if (!text)
        return 0;
    if (count == kWholeText)
        count = static_cast<unsigned int>(wcslen(text));
    if (!out)
        return count;
    unsigned int n = count < capacity ? count : capacity;
    // As in the opposite direction, the copy supplies the terminator that wcstombs relies on; a
    // character the locale cannot express gives 0.
    CStringW copy(text, static_cast<int>(n));
    size_t r = wcstombs(out, copy, capacity);
    return r == static_cast<size_t>(-1) ? 0 : static_cast<unsigned int>(r);
}

// ---- Encodings and checksums ---------------------------------------------------

void CEtc::txtBufferToHex(const unsigned char *data, unsigned int length, CStringA &hex)
{
    static const char digits[] = "0123456789ABCDEF";
    hex.Empty();
    if (!data || !length)
        return;
    char *p = hex.GetBuffer(static_cast<int>(2 * length));
    if (!p)
        return;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x3F is written as "3F".
        p[2 * i] = digits[data[i] >> 4];
        p[2 * i + 1] = digits[data[i] & 15];
    }
    hex.ReleaseBuffer(static_cast<int>(2 * length));
}

unsigned char *CEtc::txtHexToBuffer(const char *hex, unsigned int length, unsigned int &outLength)
{
    length = lengthOf(hex, length);
    outLength = 0;
    unsigned int n = length / 2;
    if (!hex || n == 0)
        return nullptr;
    unsigned char *out = new (std::nothrow) unsigned char[n];
    if (!out)
        return nullptr;
    // Pairs are read from the end: with an odd length the first digit is ignored.
    unsigned int base = length - 2 * n;
    // "ABC" has n = 1 and base = 1, so it yields the single byte 0xBC. Digits are not validated:
    // hexValue reads a foreign character as 0.
    for (unsigned int k = 0; k < n; ++k)
        out[k] = static_cast<unsigned char>(hexValue(hex[base + 2 * k]) << 4 | hexValue(hex[base + 2 * k + 1]));
    outLength = n;
    return out;
}

void CEtc::txtBufferToBase64(const unsigned char *data, unsigned int length, const char *header, const char *footer, CStringA &text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    text.Empty();
    if (!data)
        length = 0;
    bool framed = header || footer;
    // Three bytes, or a started group of three, take four characters. The 64-bit arithmetic keeps
    // a length near the top of unsigned int from wrapping.
    unsigned long long chars = 4ull * ((length + 2ull) / 3);
    unsigned long long size = chars;
    if (framed) {
        // Two bytes of line end for each started line of 64: 100 bytes make 136 characters, hence
        // 3 lines and 6 extra bytes.
        size += 2 * ((chars + 63) / 64);
        if (header)
            size += strlen(header) + 2;
        if (footer)
            size += strlen(footer) + 2;
    }
    // GetBuffer takes a signed int, so a larger result is not attempted; `text` then stays empty,
    // just as for empty input without a frame.
    if (size == 0 || size >= 0x7FFFFFFF)
        return;
    char *p = text.GetBuffer(static_cast<int>(size));
    if (!p)
        return;
    char *w = p;
    if (header) {
        size_t h = strlen(header);
        memcpy(w, header, h);
        w += h;
        *w++ = '\r';
        *w++ = '\n';
    }
    unsigned int column = 0;
    for (unsigned int i = 0; i < length; i += 3) {
        unsigned int rest = length - i;
        // Up to three bytes are packed into 24 bits and read off six at a time from the top. The
        // single byte 0x4D gives 0x4D0000, the values 19 and 16, and so "TQ==".
        unsigned int v = static_cast<unsigned int>(data[i]) << 16;
        if (rest > 1)
            v |= static_cast<unsigned int>(data[i + 1]) << 8;
        if (rest > 2)
            v |= data[i + 2];
        char quad[4] = {alphabet[v >> 18], alphabet[(v >> 12) & 63], rest > 1 ? alphabet[(v >> 6) & 63] : '=',
                        rest > 2 ? alphabet[v & 63] : '='};
        for (char c : quad) {
            *w++ = c;
            // Lines are broken only inside a header or footer frame; unframed output is one line
            // without an end.
            if (framed && ++column == 64) {
                *w++ = '\r';
                *w++ = '\n';
                column = 0;
            }
        }
    }
    // Closes a last line shorter than 64; a full one was already closed in the loop and has reset
    // the column.
    if (framed && column) {
        *w++ = '\r';
        *w++ = '\n';
    }
    if (footer) {
        size_t f = strlen(footer);
        memcpy(w, footer, f);
        w += f;
        *w++ = '\r';
        *w++ = '\n';
    }
    text.ReleaseBuffer(static_cast<int>(w - p));
}

unsigned char *CEtc::txtBase64ToBuffer(const char *text, unsigned int length, unsigned int &outLength)
{
    length = lengthOf(text, length);
    outLength = 0;
    if (!text)
        return nullptr;
    unsigned int begin = 0, end = length;
    while (begin < end && isBase64Space(text[begin]))
        ++begin;
    while (end > begin && isBase64Space(text[end - 1]))
        --end;
    // PEM framing: drop the header line and the footer line.
    if (begin < end && text[begin] == '-') {
        // If the header has no line end nothing can follow it, so the range becomes empty and the
        // result is null.
        const void *lf = memchr(text + begin, '\n', end - begin);
        begin = lf ? static_cast<unsigned int>(static_cast<const char *>(lf) - text) + 1 : end;
    }
    if (begin < end && text[end - 1] == '-') {
        // Steps back to just behind the last line feed, which removes the footer line whole,
        // including any letters in it.
        unsigned int e = end;
        while (e > begin && text[e - 1] != '\n')
            --e;
        end = e > begin ? e : begin;
    }
    unsigned int remaining = end - begin;
    if (remaining == 0)
        return nullptr;
    // Each started group of four characters yields at most three bytes, so the writes below stay
    // within this reserve.
    unsigned long long reserve = 3ull * ((remaining + 3ull) / 4);
    unsigned char *out = new (std::nothrow) unsigned char[reserve];
    if (!out) {
        errno = ENOMEM;
        return nullptr;
    }
    unsigned int n = 0, pads = 0;
    unsigned int i = begin;
    while (i < end) {
        unsigned int v = 0, got = 0;
        // Blanks and line ends do not count towards the four, so a group may run across a line
        // break.
        while (got < 4 && i < end) {
            char c = text[i++];
            if (isBase64Space(c))
                continue;
            if (c == '=')
                ++pads;
            v = (v << 6) | base64Value(static_cast<unsigned char>(c));
            ++got;
        }
        if (got == 0)
            break;
        // Text without its padding decodes alike: "TQ" is filled up with two zero groups and gives
        // 0x4D, just as "TQ==" does.
        for (; got < 4; ++got) {
            v <<= 6; // missing characters count as "="
            ++pads;
        }
        // Each padding character takes one byte off the three: "TQ==" has two and yields 1 byte.
        // Three or more leave nothing to store.
        unsigned int bytes = pads >= 3 ? 0 : 3 - pads;
        unsigned char group[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        memcpy(out + n, group, bytes);
        n += bytes;
    }
    // Nothing was decoded, so the result is null with errno left alone, which LoadFileBase64
    // reports as invalid data and not as lack of memory.
    if (n == 0) {
        delete[] out;
        return nullptr;
    }
    outLength = n;
    return out;
}

// Tests characters only, not structure. '-' and the space are allowed so that PEM header and
// footer lines pass; a tab is not. Null data passes only with length 0.
bool CEtc::txtCheckBase64(const unsigned char *data, unsigned int length)
{
    if (!data)
        return length == 0;
    for (unsigned int i = 0; i < length; ++i) {
        unsigned char c = data[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == '+' || c == '-' || c == '/' || c == '=' || (c >= '0' && c <= '9') ||
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            continue;
        return false;
    }
    return true;
}

// `crc` is the value to continue from, so data in several blocks can be summed by passing each
// result into the next call; null data returns it unchanged.
unsigned short CEtc::CalcCRC16(const unsigned char *data, unsigned int length, unsigned short crc)
{
    if (!data)
        return crc;
    for (unsigned int i = 0; i < length; ++i)
        crc = static_cast<unsigned short>((crc >> 8) ^ kCrc16.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Writes the checksum as four hex digits, or one such group for each half of the text. `out` must
// hold 5 characters, or 9 with `halves`.
void CEtc::txtCalcCRC(const char *text, unsigned int length, bool halves, char *out)
{
    length = lengthOf(text, length);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
    if (!halves) {
        snprintf(out, 5, "%04hX", CalcCRC16(s, length, 0));
        return;
    }
    // With an odd length the second half is the longer one: 5 bytes split into 2 and 3.
    unsigned int h = length / 2;
    snprintf(out, 5, "%04hX", CalcCRC16(s, h, 0));
    out[4] = 0;
    // The second group overwrites the first one's terminator, giving eight digits in a row. Only
    // an empty text skips it and yields just "0000".
    if (h != length)
        snprintf(out + 4, 5, "%04hX", CalcCRC16(s + h, length - h, 0));
}
