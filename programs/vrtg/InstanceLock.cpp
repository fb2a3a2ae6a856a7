#include "InstanceLock.h"

#include "utils/crash_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vrtg {

namespace {

// What /proc/<pid>/stat tells of a process: its name (which may itself hold
// spaces and parentheses: it runs to the last ')'), its state and its start
// in clock ticks after boot.
struct ProcessStat {
    std::string name;
    char state = 0;
    unsigned long long start = 0;
};

bool readStat(long long pid, ProcessStat &out)
{
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    const std::string text(buffer, static_cast<size_t>(n));
    const size_t opening = text.find('('), closing = text.rfind(')');
    if (opening == std::string::npos || closing == std::string::npos || closing < opening ||
        closing + 2 >= text.size())
        return false;
    out.name = text.substr(opening + 1, closing - opening - 1);
    // The fields after the name, from the third (the state) on; the start
    // is the 22nd.
    std::istringstream fields(text.substr(closing + 2));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3)
            out.state = field.empty() ? 0 : field[0];
        if (number == 22) {
            char *end = nullptr;
            errno = 0;
            out.start = std::strtoull(field.c_str(), &end, 10);
            return errno == 0 && end && *end == '\0' && out.state != 0;
        }
    }
    return false;
}

// When the machine started, in seconds of the wall clock; 0 unknown.
long long bootTime()
{
    std::ifstream in("/proc/stat");
    for (std::string word; in >> word;)
        if (word == "btime") {
            long long seconds = 0;
            in >> seconds;
            return in ? seconds : 0;
        }
    return 0;
}

// The name at `path` is absent, or this user's own regular file of one link.
bool ownOrAbsent(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st;
    const bool own =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
    ::close(fd);
    return own;
}

} // namespace

InstanceLock::InstanceLock(const std::string &lockPath) : path(lockPath) {}

InstanceLock::~InstanceLock()
{
    vrt::crash::forgetOnCrash(crashSlot);
}

bool InstanceLock::isClient(long long pid, uid_t uid)
{
    if (pid <= 1 || pid > INT_MAX || pid == getpid())
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat owner;
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != uid)
        return false;
    ProcessStat process;
    if (!readStat(pid, process) || process.state == 'Z' || process.state == 'X')
        return false;
    struct stat program, own;
    if (::stat((proc + "/exe").c_str(), &program) == 0)
        return ::stat("/proc/self/exe", &own) == 0 && program.st_dev == own.st_dev && program.st_ino == own.st_ino;
    // Another account's program file is hidden from all but root: its
    // process's name is what there is to go by. Naming a process so is no
    // easier than running the client itself.
    if (errno != EACCES && errno != EPERM)
        return false;
    return process.name == kProgramName;
}

bool InstanceLock::askToShow(long long pid)
{
    return isClient(pid, getuid()) && ::kill(static_cast<pid_t>(pid), SIGUSR2) == 0;
}

long long InstanceLock::earlierClientOfThisUser()
{
    ProcessStat self;
    if (!readStat(getpid(), self))
        return 0;
    DIR *folder = ::opendir("/proc");
    if (!folder)
        return 0;
    long long found = 0;
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (!end || *end != '\0' || !isClient(pid, geteuid()))
            continue;
        ProcessStat other;
        if (readStat(pid, other) && (other.start < self.start || (other.start == self.start && pid < getpid()))) {
            found = pid;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

long long InstanceLock::anotherAccountsClient() const
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    char buffer[64] = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid();
    const ssize_t n = regular ? ::read(fd, buffer, sizeof buffer - 1) : -1;
    ::close(fd);
    if (n <= 0)
        return 0;
    // The holder's pid, the file's first line.
    char *end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(buffer, &end, 10);
    if (errno != 0 || end == buffer || *end != '\n' || !isClient(pid, st.st_uid))
        return 0;
    // The holder wrote the file after it started: a process that started
    // later took the pid over from a client that is gone.
    ProcessStat process;
    const long long boot = bootTime();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!readStat(pid, process) || boot == 0 || ticks <= 0)
        return 0;
    const long long started = boot + static_cast<long long>(process.start / static_cast<unsigned long long>(ticks));
    return started <= static_cast<long long>(st.st_mtime) + 1 ? pid : 0;
}

bool InstanceLock::acquire()
{
    // Another user's lock, a link or something else planted there: left as
    // it is, and nothing held.
    foreignFile = !ownOrAbsent(path);
    if (foreignFile)
        return true;
    lock = std::make_unique<QLockFile>(QString::fromStdString(path));
    // Only a holder that no longer runs makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        crashSlot = vrt::crash::removeOnCrash(path.c_str());
        return true;
    }
    if (lock->error() == QLockFile::NoError)
        return true;
    // Planted between the look and the try: as if it had been there.
    if (!ownOrAbsent(path)) {
        lock.reset();
        foreignFile = true;
        return true;
    }
    qint64 pid = 0;
    QString host, application;
    if (lock->getLockInfo(&pid, &host, &application)) {
        askToShow(pid);
        lock->removeStaleLockFile();
    }
    return false;
}

std::string InstanceLock::hostNameForFile()
{
    char name[HOST_NAME_MAX + 2] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char *c = name; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '.' || byte == '-' || byte == '_')
            text += static_cast<char>(byte);
        else
            text += {'%', hex[byte >> 4], hex[byte & 15]};
    }
    return text;
}

std::string InstanceLock::userLockPath()
{
    // The user's runtime folder, which the system makes for the user on
    // this machine: when it is a folder of the user's own that no other
    // account can write, no other account can put a file at the name first,
    // and no other machine shares it.
    const std::string runtime = "/run/user/" + std::to_string(geteuid());
    struct stat folder;
    if (::lstat(runtime.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == geteuid() &&
        (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return runtime + "/" + kUserLockName;
    // A home may be shared between machines, and a lock naming another host
    // tells nothing of a client here (its pid is another machine's), so it
    // would never be taken: each host keeps its own, and a dead client's
    // lock of this host is taken as stale.
    const passwd *entry = getpwuid(geteuid());
    const std::string host = hostNameForFile();
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/' && !host.empty()) {
        struct stat home;
        if (::stat(entry->pw_dir, &home) == 0 && S_ISDIR(home.st_mode) && home.st_uid == geteuid())
            return std::string(entry->pw_dir) + "/" + kHomeLockPrefix + host + kHomeLockSuffix;
    }
    return "/tmp/vrtg-" + std::to_string(geteuid()) + ".pid";
}

void InstanceLock::release()
{
    vrt::crash::forgetOnCrash(crashSlot);
    crashSlot = -1;
    if (held())
        lock->unlock();
}

} // namespace vrtg
