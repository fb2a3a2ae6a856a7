#include "log/targets.h"
#include "ipc/unix_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vrt::log::targets {

std::string System::id() const
{
    return "syslog";
}

void System::write(int priority, const std::string &text, const std::string &)
{
    syslog(priority, "%s", text.c_str());
}

File::File(const std::string &p) : mode(0644), path(p)
{
    // Never through a link: the mode is meant for the log file itself.
    (void)fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW);
}

std::string File::id() const
{
    return "file:" + path;
}

void File::write(int, const std::string &text, const std::string &header)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return;
    }
    // Header, text and newline in one append: a short write ends the record.
    iovec parts[3];
    int n = 0;
    if (!header.empty())
        parts[n++] = iovec{const_cast<char *>(header.data()), header.size()};
    parts[n++] = iovec{const_cast<char *>(text.data()), text.size()};
    parts[n++] = iovec{const_cast<char *>("\n"), 1};
    (void)!writev(fd, parts, n);
    flock(fd, LOCK_UN);
    close(fd);
}

Daemon::Daemon() : socket(std::make_shared<UnixSocket>(""))
{
    socket->setTimeout(60000);
}

std::string Daemon::id() const
{
    return "daemon";
}

void Daemon::write(int priority, const std::string &text, const std::string &header)
{
    if (text.empty())
        return;
    int32_t value = priority;
    Container head;
    head.Init(reinterpret_cast<unsigned char *>(&value), sizeof value);
    if (socket->sendTo(head, kDaemonSocket) != static_cast<int>(sizeof value))
        return;
    if (socket->sendStringTo(text, kDaemonSocket) > 0)
        socket->sendStringTo(header, kDaemonSocket);
}

} // namespace vrt::log::targets
