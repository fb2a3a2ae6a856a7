#include "InstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vrtg {

InstanceLock::InstanceLock(const std::string &lockPath) : path(lockPath) {}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::askToShow(long long pid)
{
    if (pid <= 1 || pid > INT_MAX || pid == getpid())
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    const char *slash = std::strrchr(exe, '/');
    if (std::strcmp(slash ? slash + 1 : exe, kProgramName) != 0)
        return false;
    struct stat owner;
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != getuid())
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGUSR2) == 0;
}

bool InstanceLock::acquire()
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
        struct stat st;
        const bool own = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                         st.st_nlink == 1;
        if (fd >= 0)
            ::close(fd);
        // Another user's lock, a link or something else planted there: left
        // as it is, and no client of this user's, so it keeps none from
        // running (nothing held).
        if (!own)
            return true;
    }
    lock = std::make_unique<QLockFile>(QString::fromStdString(path));
    // Only a holder that no longer runs makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    if (lock->error() == QLockFile::NoError)
        return true;
    qint64 pid = 0;
    QString host, application;
    if (lock->getLockInfo(&pid, &host, &application)) {
        askToShow(pid);
        lock->removeStaleLockFile();
    }
    return false;
}

std::string InstanceLock::userLockPath()
{
    const passwd *entry = getpwuid(geteuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        struct stat home;
        if (::stat(entry->pw_dir, &home) == 0 && S_ISDIR(home.st_mode) && home.st_uid == geteuid())
            return std::string(entry->pw_dir) + "/" + kUserLockName;
    }
    // The user's runtime folder, when it is the user's own and closed to
    // others: no other account can put a file at the name first.
    const std::string runtime = "/run/user/" + std::to_string(geteuid());
    struct stat folder;
    if (::lstat(runtime.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == geteuid() &&
        (folder.st_mode & 077) == 0)
        return runtime + "/" + kUserLockName;
    return "/tmp/vrtg-" + std::to_string(geteuid()) + ".pid";
}

void InstanceLock::release()
{
    if (held())
        lock->unlock();
}

} // namespace vrtg
