// Sole owner of one open file descriptor, closed when the owner goes.
#pragma once

// Marks `fd` close-on-exec: no program the service starts inherits it.
// False when the system refused.
bool setCloseOnExec(int fd) noexcept;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : _fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor &&other) noexcept : _fd(other._fd) { other._fd = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    void close() noexcept;
    bool isOpen() const noexcept { return _fd != -1; }
    int get() const noexcept { return _fd; }
    // Hands the descriptor over to the caller, who closes it.
    int release() noexcept
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};
