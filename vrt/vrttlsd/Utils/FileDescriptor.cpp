#include "Utils/FileDescriptor.h"

#include <unistd.h>

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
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
