/*
 * A child process takes on the user's identity, opens the file and copies it to standard output,
 * which reaches the parent as the output of runChild. The account lookup comes first, in the
 * parent, because the child must not allocate. The exit status tells the outcome: 0 for a complete
 * copy, 1 for a file refused or failed, 2 for an identity that could not be taken on.
 */
#include "UserFile.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vrtd {

namespace {

// The supplementary groups of uid's account; none for a uid without one.
std::vector<gid_t> groupsOf(uid_t uid, gid_t gid)
{
    passwd entry;
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        // On a short buffer getgrouplist puts the needed number in count: with 100 groups the call
        // fails at 64, the buffer grows to 100 and the next call succeeds. A count that did not
        // grow, or one above 65536, yields no groups.
        if (count <= static_cast<int>(groups.size()) || count > 65536)
            return {};
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// In the child: nothing that allocates.
int copyAs(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const char *path, size_t limit)
{
    // The user id changes last: once setuid has dropped root, setgroups and setgid would be
    // refused.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid ||
        geteuid() != uid)
        return 2;
    // Non-blocking: a fifo must not hold the reader.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > limit)
        return 1;
    char buffer[8192];
    size_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            return 0;
        total += static_cast<size_t>(n);
        // The size is checked again because the file can grow after fstat; the block that crosses
        // the limit is not written.
        if (total > limit || !writeAll(STDOUT_FILENO, buffer, static_cast<size_t>(n)))
            return 1;
    }
}

} // namespace

bool readFileAs(uid_t uid, gid_t gid, const std::string &path, size_t limit, std::chrono::milliseconds timeout,
                std::string &content, int cancel)
{
    const std::vector<gid_t> groups = groupsOf(uid, gid);
    const char *name = path.c_str();
    ChildResult child = runChild([&] { return copyAs(uid, gid, groups, name, limit); }, limit, timeout, cancel);
    if (!child.finished || child.exitStatus != 0)
        return false;
    // Assigned on success alone: a partial copy is discarded and the caller's content stays as it
    // was.
    content = std::move(child.output);
    return true;
}

} // namespace vrtd
