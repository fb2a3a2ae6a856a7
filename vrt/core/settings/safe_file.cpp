#include "settings/safe_file.h"

#include "log/log.h"
#include "utils/unique_fd.h"

#include <bounded_read.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrt::settings {

namespace {

bool writeSafe(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string temporaryName(const std::string &base)
{
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL ^ static_cast<unsigned long>(clock());
        for (size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string name = "." + base + ".";
    for (unsigned char c : random)
        name += alphabet[c & 63];
    return name;
}

// The folder of `path`, opened, and the name in it; 0 or an errno. A root
// process acting for another user opens the folder without following a
// link, and only when it belongs to root or that user.
int openFolderOf(const std::string &path, const FileOwner *owner, vrt::UniqueFd &dir, std::string &base)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return base.empty() ? ENOENT : EISDIR;
    const bool forAnotherUser = owner && geteuid() == 0 && owner->uid != 0;
    dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (forAnotherUser ? O_NOFOLLOW : 0)));
    struct stat dirStat {};
    if (dir.get() < 0 || fstat(dir.get(), &dirStat) != 0)
        return errno;
    if (forAnotherUser && dirStat.st_uid != 0 && dirStat.st_uid != owner->uid)
        return EPERM;
    return 0;
}

} // namespace

bool ownerOf(const std::string &name, FileOwner &owner)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    owner = {entry.pw_uid, entry.pw_gid};
    return true;
}

ReplaceFileResult replaceFile(const std::string &path, const std::string &text, int mode, const FileOwner *owner)
{
    ReplaceFileResult result;
    vrt::UniqueFd dir;
    std::string base;
    if (const int error = openFolderOf(path, owner, dir, base)) {
        result.stage = ReplaceFileResult::open;
        result.error = error;
        return result;
    }

    std::string temporary;
    vrt::UniqueFd file;
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temporary = temporaryName(base);
        file.reset(openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0 && errno != EEXIST)
            break;
    }
    if (file.get() < 0) {
        result.stage = ReplaceFileResult::open;
        result.error = errno;
        return result;
    }

    result.ownerChanged = true;
    if (owner && fchown(file.get(), owner->uid, owner->gid) != 0)
        result.ownerChanged = false;
    // The mode after the owner: a change of owner may clear mode bits.
    bool ok = writeSafe(file.get(), text) && fsync(file.get()) == 0 &&
              fchmod(file.get(), static_cast<mode_t>(mode) & 07777) == 0;
    int error = ok ? 0 : errno;
    if (file.close() != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && renameat(dir.get(), temporary.c_str(), dir.get(), base.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlinkat(dir.get(), temporary.c_str(), 0);
        result.stage = ReplaceFileResult::write;
        result.error = error;
        return result;
    }
    // The rename itself lasts once the folder is on disk too.
    fsync(dir.get());
    return result;
}

int openFolder(const std::string &path, const FileOwner *owner, std::string &base)
{
    vrt::UniqueFd dir;
    if (const int error = openFolderOf(path, owner, dir, base)) {
        errno = error;
        return -1;
    }
    return dir.release();
}

int removeFile(const std::string &path, const FileOwner *owner)
{
    vrt::UniqueFd dir;
    std::string base;
    if (const int error = openFolderOf(path, owner, dir, base))
        return error;
    return unlinkat(dir.get(), base.c_str(), 0) == 0 ? 0 : errno;
}

int openUserFile(const std::string &path, int flags, int mode, const FileOwner *owner)
{
    flags |= O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    if (!owner || geteuid() != 0 || owner->uid == 0)
        return ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    // Root working for a user: a folder the user made a link (to root's
    // folder, to another account's) or one of a third owner would show
    // root's or that account's file as the user's.
    vrt::UniqueFd dir;
    std::string base;
    if (const int error = openFolderOf(path, owner, dir, base)) {
        if (error == ELOOP || error == ENOTDIR)
            vrt::log::warning("\"%s\" is not used for uid %u: its folder is a link or no folder") % path % owner->uid;
        else if (error == EPERM)
            vrt::log::warning("\"%s\" is not used for uid %u: its folder belongs to another account") % path %
                owner->uid;
        errno = error;
        return -1;
    }
    vrt::UniqueFd file(::openat(dir.get(), base.c_str(), flags, static_cast<mode_t>(mode)));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0)
        return -1;
    // A hard link the user made to another's file is not the user's file.
    if (S_ISREG(st.st_mode) && ((st.st_uid != 0 && st.st_uid != owner->uid) || st.st_nlink != 1)) {
        vrt::log::warning("\"%s\" is not used for uid %u: another account owns it or it has other links") % path %
            owner->uid;
        errno = EPERM;
        return -1;
    }
    return file.release();
}

bool readRegularFile(const std::string &path, std::string &text, size_t limit, const FileOwner *owner)
{
    // Root reads files in folders a user can write: a link planted at the
    // path is refused, never followed (ELOOP), and a fifo must not hang the
    // reader (non-blocking open, then only a regular file is read).
    vrt::UniqueFd file(openUserFile(path, O_RDONLY, 0, owner));
    if (file.get() < 0)
        return false;
    std::string content;
    if (const int result = vrt::bounded::readBounded(file.get(), limit, content)) {
        errno = result;
        return false;
    }
    text.swap(content);
    return true;
}

} // namespace vrt::settings
