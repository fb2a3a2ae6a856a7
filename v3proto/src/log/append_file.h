// Appending one line to a file in a folder that anyone may write (/tmp): a
// planted symbolic link, a file of another owner, or a hard link to another
// file is skipped rather than written through. Shared by the line logger and
// the NTLM error dump of libv4proto.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

inline void appendLineNoFollow(const char *path, const char *line, size_t n)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return;
    }
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return;
    }
    if (write(fd, line, n) == static_cast<ssize_t>(n))
        (void)!write(fd, "\n", 1);
    flock(fd, LOCK_UN);
    close(fd);
}
