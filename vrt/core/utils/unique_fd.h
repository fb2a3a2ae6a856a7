// Sole owner of one open descriptor: closed when the owner goes, unless it
// was handed on with release().
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vrt {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes `fd` as it comes from open() and its kind: -1 owns nothing.
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // The descriptor, no longer closed here.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held and takes `fd`. errno stays as it was: a caller
    // that failed reads its reason after its guards went.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    // Closes now and reports the close's own failure (a delayed write
    // error), -1 with EBADF when nothing was held.
    int close() noexcept
    {
        if (fd_ < 0) {
            errno = EBADF;
            return -1;
        }
        return ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

} // namespace vrt
