/*
 * Gives a descriptor one owner at a time: a move leaves -1 in the source.
 */
#include "Utils/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

bool setCloseOnExec(int fd) noexcept
{
    // Read first so that setting FD_CLOEXEC keeps the other descriptor flags.
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    // A self-move would otherwise close the descriptor and keep -1.
    if (this != &other) {
        close();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

void FileDescriptor::close() noexcept
{
    if (_fd != -1) {
        // Linux releases the descriptor even when close reports EINTR.
        ::close(_fd);
        _fd = -1;
    }
}
