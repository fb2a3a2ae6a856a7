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

namespace {

// The pid on the first line of a lock file (QLockFile's layout), read
// from an already checked descriptor; 0 when there is none.
long long pidIn(int fd)
{
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char *end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || (*end != '\n' && *end != '\0') || pid <= 0 || pid > INT_MAX)
        return 0;
    return pid;
}

} // namespace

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
        if (!own) {
            // Another user's lock, a link or something else planted there:
            // left as it is.
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                askToShow(pidIn(fd));
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        ::close(fd);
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
    return "/tmp/vrtg-" + std::to_string(geteuid()) + ".pid";
}

void InstanceLock::release()
{
    if (held())
        lock->unlock();
}

} // namespace vrtg
