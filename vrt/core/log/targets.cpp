#include "log/targets.h"
#include "system_log.h"
#include "ipc/name_owner.h"
#include "ipc/unix_socket.h"
#include "utils/user_rights.h"
#include "vrtcore_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>

namespace vrt::log::targets {

System::System() : sender(std::make_unique<systemlog::Sender>()) {}

System::~System() = default;

std::string System::id() const
{
    return "syslog";
}

void System::write(int priority, const std::string &text, const std::string &)
{
    sender->write(priority, text);
}

unsigned long System::dropped() const
{
    return sender->dropped();
}

File::File(const std::string &p, int m, std::optional<uid_t> r)
    : mode(m), path(p), maxBytes(settings::kLogFileMaxBytes), userMaxBytes(settings::kLogUserFileMaxBytes),
      besideMaxBytes(settings::kLogKeptBesideMaxBytes), reader(r)
{
    // Never through a link: the mode is meant for the log file itself. A
    // file with a reader gets its access list at the first record (a mode
    // set now would take the reader's access away until then).
    if (!reader)
        (void)fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW);
}

std::string File::id() const
{
    return "file:" + path;
}

namespace {

// The log file is readable by all (the events view and the diagnostics
// archive read it as the user), so any account may open it and hold its
// lock for good: the lock is tried a few times without waiting and then
// done without. A record still goes in one append, whole either way; the
// lock only keeps the writers of several processes from rotating at once.
// `elsewhere` says the last try failed: the next tries once, with no pause,
// so a lock held for good costs each record one call.
constexpr int kLockTries = 5;
constexpr useconds_t kLockPauseUs = 1000;

bool tryLock(int fd, bool &elsewhere)
{
    for (int attempt = 1;; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            elsewhere = false;
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || elsewhere || attempt >= kLockTries)
            break;
        usleep(kLockPauseUs);
    }
    elsewhere = true;
    return false;
}

// The log file opened for appending, locked when it could be (`locked`),
// and what fstat says of it then (its size decides the rotation); -1 when
// it cannot be opened. A writer that opened the file while another renamed
// it away opens the new one.
int openAppending(const std::string &path, int mode, struct stat &held, bool &locked, bool &elsewhere)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Non-blocking: a fifo on the path without a reader fails the open
        // instead of holding the writer (and every thread that logs) for
        // good; a regular file is written as it would be without it.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      static_cast<mode_t>(mode));
        if (fd < 0)
            return -1;
        struct stat named;
        locked = tryLock(fd, elsewhere);
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return -1;
        }
        if (lstat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            return fd;
        close(fd);
    }
    return -1;
}

// The access list "owner: `mode`'s owner bits, the account `reader`: read,
// group and others: none", in the kernel's own form (the extended
// attribute system.posix_acl_access). Setting it sets the file's mode bits
// to match.
bool setReaderAcl(int fd, int mode, uid_t reader)
{
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    constexpr uint32_t kNoId = UINT32_MAX;
    struct {
        uint32_t version = 2;
        Entry entries[5];
    } acl;
    acl.entries[0] = {kUserObj, static_cast<uint16_t>((mode >> 6) & 7), kNoId};
    acl.entries[1] = {kUser, 4, reader};
    acl.entries[2] = {kGroupObj, 0, kNoId};
    acl.entries[3] = {kMask, 4, kNoId};
    acl.entries[4] = {kOther, 0, kNoId};
    static_assert(sizeof acl == 4 + 5 * 8);
    return fsetxattr(fd, "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

// Gives the open file `fd` (whose stat is `st`) its mode, and its reader
// when it has one. A file system without access lists leaves it root's
// alone: the reader loses its view, nobody else gains one.
void applyAccess(int fd, const struct stat &st, int mode, std::optional<uid_t> reader)
{
    if (reader && *reader != st.st_uid && setReaderAcl(fd, mode, *reader))
        return;
    if ((st.st_mode & 07777) != static_cast<mode_t>(mode))
        (void)fchmod(fd, static_cast<mode_t>(mode));
}

// Forks of this process so far: a child shares its parent's open files, and
// with them their locks, so a child's target opens its log file anew.
std::atomic<unsigned> forks{0};

unsigned forkCount()
{
    static const bool counting = [] {
        return pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
    }();
    (void)counting;
    return forks.load(std::memory_order_relaxed);
}

} // namespace

File::~File()
{
    closeKept();
}

void File::closeKept()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool File::lockKept(struct stat &held, bool &locked)
{
    if (fd < 0)
        return false;
    if (keptPath == path && keptIn == forkCount()) {
        locked = tryLock(fd, lockElsewhere);
        // Looked at under the lock (when had), where a rotation renames. The
        // name's own stat serves whole: the same file, so its size is the
        // kept file's.
        if (lstat(path.c_str(), &held) == 0 && held.st_ino == keptIno && held.st_dev == keptDev)
            return true;
        if (locked)
            flock(fd, LOCK_UN);
    }
    closeKept();
    return false;
}

bool File::openKept(struct stat &held, bool &locked)
{
    fd = openAppending(path, mode, held, locked, lockElsewhere);
    if (fd < 0)
        return false;
    applyAccess(fd, held, mode, reader);
    keptPath = path;
    keptIn = forkCount();
    keptIno = held.st_ino;
    keptDev = held.st_dev;
    return true;
}

void File::write(int, const std::string &text, const std::string &header)
{
    // The log is the process's own, whichever user's files the thread is
    // working on: a record written inside a user's scope would else fail to
    // rotate, or be lost when the file must be opened anew.
    const vrt::OwnRights own;
    std::lock_guard<std::mutex> guard(mutex);
    struct stat held;
    bool locked = false;
    if (!lockKept(held, locked) && !openKept(held, locked))
        return;
    if (maxBytes && static_cast<size_t>(held.st_size) >= maxBytes) {
        // One older file is kept; the rename happens under the lock, so two
        // writers never both rotate. A lock not had is held by no writer
        // (a writer holds it for one append) but by an account that opened
        // the file to read: the bound holds all the same.
        const std::string older = path + ".1";
        if (rename(path.c_str(), older.c_str()) == 0) {
            closeKept();
            if (!openKept(held, locked))
                return;
        }
    }
    // Header, text and newline in one append: a short write ends the record.
    iovec parts[3];
    int n = 0;
    if (!header.empty())
        parts[n++] = iovec{const_cast<char *>(header.data()), header.size()};
    parts[n++] = iovec{const_cast<char *>(text.data()), text.size()};
    parts[n++] = iovec{const_cast<char *>("\n"), 1};
    (void)!writev(fd, parts, n);
    if (locked)
        flock(fd, LOCK_UN);
}

std::string userFilePath(const std::string &path, uid_t uid)
{
    return path + ".uid" + std::to_string(uid);
}

std::string otherIdsFilePath(const std::string &path)
{
    return path + ".others";
}

std::vector<std::string> keptSuffixes(const std::string &path)
{
    std::vector<std::string> found;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return found;
    const auto digits = [](const std::string &s, size_t from, size_t to) {
        return to > from && s.find_first_not_of("0123456789", from) >= to;
    };
    while (const dirent *entry = readdir(dir)) {
        const std::string other = entry->d_name;
        if (other.size() <= name.size() || other.compare(0, name.size(), name) != 0)
            continue;
        std::string suffix = other.substr(name.size());
        // ".1", ".others", ".uid<n>" and those with ".1": what this target
        // and a log server keep, nothing else that shares the name's
        // beginning.
        std::string account = suffix;
        if (account.size() > 2 && account.compare(account.size() - 2, 2, ".1") == 0)
            account.resize(account.size() - 2);
        const bool kept = suffix == ".1" || account == ".others" ||
                          (account.compare(0, 4, ".uid") == 0 && digits(account, 4, account.size()));
        struct stat st;
        if (kept && fstatat(dirfd(dir), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.push_back(std::move(suffix));
    }
    closedir(dir);
    // ".1" first, then by account, each account's file before its older one.
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        // Numbers by length, then digit by digit: no number is too long.
        const auto key = [](const std::string &s) {
            if (s == ".1")
                return std::make_tuple(0, size_t{0}, std::string(), s.size());
            if (s.compare(0, 7, ".others") == 0)
                return std::make_tuple(1, size_t{0}, std::string(), s.size());
            const std::string number = s.substr(4, s.find('.', 4) - 4);
            return std::make_tuple(2, number.size(), number, s.size());
        };
        return key(a) < key(b);
    });
    return found;
}

void restrictKeptFiles(const std::string &path)
{
    for (const std::string &suffix : keptSuffixes(path)) {
        if (suffix == ".1")
            continue;
        std::optional<uid_t> reader;
        if (suffix.compare(0, 4, ".uid") == 0) {
            const unsigned long long uid = std::strtoull(suffix.c_str() + 4, nullptr, 10);
            if (uid > 0 && uid < UINT32_MAX)
                reader = static_cast<uid_t>(uid);
        }
        const int fd = open((path + suffix).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // Only root's own files: anything else is not the log server's.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1)
            applyAccess(fd, st, kKeptFileMode, reader);
        close(fd);
    }
}

Daemon::Daemon() : socket(std::make_shared<UnixSocket>(""))
{
}

std::string Daemon::id() const
{
    return "daemon";
}

bool Daemon::reachServer()
{
    if (connected)
        return true;
    const Clock::time_point now = Clock::now();
    if (now < recheckAt)
        return false;
    // No server: tried again at the next record, which costs one call.
    if (socket->connectTo(kDaemonSocket) != 0)
        return false;
    // Any account may take the name while the service is down, and would
    // read every record of this program: records go only to root's server.
    // Connected first, checked after: the connection's peer is the socket
    // checked, or is closed (and the next send finds that out). Another
    // holder is asked after again only after a while: the lookup reads the
    // kernel's whole table of sockets (again when one listing left the
    // name out).
    const auto holder = vrt::ipc::findNameHolder(kDaemonSocket);
    if (!holder || holder->uid != 0) {
        (void)socket->connectTo("");
        recheckAt = now + kRecheckOtherHolder;
        return false;
    }
    connected = true;
    return true;
}

bool Daemon::send(int32_t priority, const std::string &text, const std::string &header)
{
    if (!reachServer())
        return false;
    const auto put = [this](const void *bytes, size_t n) {
        return socket->sendConnected(static_cast<const unsigned char *>(bytes), n, MSG_DONTWAIT);
    };
    int sent = put(&priority, sizeof priority);
    if (sent < 0 && (errno == ECONNREFUSED || errno == ENOTCONN)) {
        // The server went (a restart): whoever holds the name now is
        // checked anew.
        connected = false;
        if (!reachServer())
            return false;
        sent = put(&priority, sizeof priority);
    }
    if (sent != static_cast<int>(sizeof priority))
        return false;
    // The rest of a begun record follows at once; should the queue fill in
    // between, the server drops the torn record on its own.
    const auto putString = [&put](const std::string &bytes) {
        if (bytes.size() > static_cast<size_t>(INT32_MAX))
            return false;
        const int32_t length = static_cast<int32_t>(bytes.size());
        return put(&length, sizeof length) == static_cast<int>(sizeof length) &&
               put(bytes.data(), static_cast<size_t>(length)) >= 0;
    };
    if (putString(text))
        putString(header);
    return true;
}

void Daemon::write(int priority, const std::string &text, const std::string &header)
{
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (droppedRecords) {
        const std::string note = (boost::format("%lu log records dropped: the log server did not take them") %
                                  droppedRecords)
                                     .str();
        if (!send(4 | (priority & kFacilityMask), note, header)) {
            ++droppedRecords;
            return;
        }
        droppedRecords = 0;
    }
    if (!send(priority, text, header))
        ++droppedRecords;
}

unsigned long Daemon::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return droppedRecords;
}

} // namespace vrt::log::targets
