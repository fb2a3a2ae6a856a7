#include "CryptoUtils/FileBytes.h"

#include <fcntl.h>
#include <unistd.h>

namespace crypto_utils {

FileBytesResult readFileBytes(const std::string &path, size_t limit, std::vector<char> &out, std::string *why)
{
    out.clear();
    // The path may lead through links (the stores' folders may); only a
    // FIFO or a device must not hold the reader.
    const int fd = vrt::bounded::openForReading(AT_FDCWD, path.c_str(), true);
    if (fd < 0) {
        if (why)
            *why = vrt::bounded::refusal(errno, limit);
        return FileBytesResult::CannotOpen;
    }
    const int result = vrt::bounded::readBounded(fd, limit, out);
    ::close(fd);
    if (result == 0)
        return FileBytesResult::Ok;
    if (why)
        *why = vrt::bounded::refusal(result, limit);
    return FileBytesResult::CannotRead;
}

} // namespace crypto_utils
