// Reading a file whole when its content comes from someone else: a user's
// store, a file a user's record names, a file a user hands over. The size is
// checked before a byte is read and the read itself stops at that size, so
// a sparse file of any length, or one that grows while it is read, costs
// nothing: it is refused. Nothing blocks (a FIFO, a device) and no link at
// the name is followed unless the caller says the name may be one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vrt::bounded {

// The largest file of each kind that is read whole: the largest such file
// honestly is, with room to spare, and far below any machine's memory.
// One certificate, or a bundle of a few (DER or PEM).
inline constexpr size_t kCertificate = 1u << 20;
// A stored certificate's records: a key's storage type, index, paths and
// names, a few URLs.
inline constexpr size_t kCertificateMetadata = 64u << 10;
// A key slot of a key folder: a key container (about 1 KiB) and its name.
inline constexpr size_t kKeyRecord = 64u << 10;
// One file of a key container in a folder or on a removable drive (a
// container's parts, a PKCS#12 file with its certificates).
inline constexpr size_t kKeyContainer = 256u << 10;
// The key-storage library's parameter file (an operator's or a user's):
// lines of names and values.
inline constexpr size_t kStorageParameters = 1u << 20;
// A profile or an entropy file to import: kilobytes; a few megabytes leave
// room for the certificates and keys of many accounts.
inline constexpr size_t kProfile = 4u << 20;
// A certificate revocation list: large authorities list many thousands.
inline constexpr size_t kRevocationList = 64u << 20;

// Results besides an errno of open(): the file is no regular file (a FIFO,
// a device, a folder), it is larger than its bound, or its size changed
// while it was read.
inline constexpr int kNotRegular = EINVAL;
inline constexpr int kTooLarge = EFBIG;
inline constexpr int kChanged = EAGAIN;

// Opens `name` (below the folder `dir`, or AT_FDCWD) for reading:
// close-on-exec, non-blocking, never a controlling terminal, and never
// through a link at the name itself unless `followLink`. -1 with errno set.
inline int openForReading(int dir, const char *name, bool followLink = false)
{
    return ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
}

// The size of the regular file open on `fd` when it is at most `limit`:
// 0, kNotRegular, kTooLarge, or the errno of fstat.
inline int boundedSize(int fd, size_t limit, size_t &size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return kNotRegular;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return kTooLarge;
    size = static_cast<size_t>(st.st_size);
    return 0;
}

// Reads exactly `size` bytes from `fd` into `out` and then sees the end of
// the file: 0, kChanged when the file ended earlier or goes on, or the
// errno of read.
inline int readExactly(int fd, unsigned char *out, size_t size)
{
    size_t done = 0;
    for (;;) {
        unsigned char probe;
        unsigned char *to = done < size ? out + done : &probe;
        const size_t want = done < size ? size - done : 1;
        const ssize_t n = ::read(fd, to, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return done == size ? 0 : kChanged;
        if (done == size)
            return kChanged;
        done += static_cast<size_t>(n);
    }
}

// The whole regular file open on `fd`, at most `limit` bytes, into `out`
// (a std::string, a std::vector of bytes, a SecContainer): 0 or a result as
// above. `out` is sized once, to the file's size, so no copy of the bytes
// is left behind; on failure it is wiped and emptied.
template <class Bytes>
int readBounded(int fd, size_t limit, Bytes &out)
{
    out.clear();
    size_t size = 0;
    int result = boundedSize(fd, limit, size);
    if (result != 0)
        return result;
    out.resize(size);
    result = readExactly(fd, reinterpret_cast<unsigned char *>(out.data()), size);
    if (result != 0) {
        if (!out.empty())
            ::explicit_bzero(out.data(), out.size());
        out.clear();
    }
    return result;
}

// The whole regular file `name` (below `dir`, or AT_FDCWD), opened as
// openForReading opens it: 0, an errno of open (ELOOP for a link), or a
// result as above.
template <class Bytes>
int readBoundedFile(int dir, const char *name, size_t limit, Bytes &out, bool followLink = false)
{
    out.clear();
    const int fd = openForReading(dir, name, followLink);
    if (fd < 0)
        return errno;
    const int result = readBounded(fd, limit, out);
    ::close(fd);
    return result;
}

template <class Bytes>
int readBoundedFile(const std::string &path, size_t limit, Bytes &out, bool followLink = false)
{
    return readBoundedFile(AT_FDCWD, path.c_str(), limit, out, followLink);
}

// Why a file was not read, for a line about it ("... is not used: <why>").
inline std::string refusal(int result, size_t limit)
{
    switch (result) {
    case kNotRegular:
        return "it is not a regular file";
    case kTooLarge:
        return "it is larger than " + std::to_string(limit) + " bytes";
    case kChanged:
        return "it changed while it was read";
    case ELOOP:
        return "it is a link";
    default:
        return std::strerror(result);
    }
}

} // namespace vrt::bounded
