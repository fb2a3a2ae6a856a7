#include "CryptoUtils/FileBytes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace crypto_utils {

FileBytesResult readFileBytes(const std::string &path, std::vector<char> &out)
{
    out.clear();
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open())
        return FileBytesResult::CannotOpen;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return FileBytesResult::CannotRead;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return FileBytesResult::CannotRead;
    std::vector<char> bytes(static_cast<size_t>(size), 0);
    file.seekg(0);
    file.read(bytes.data(), size);
    if (file.bad() || file.fail())
        return FileBytesResult::CannotRead;
    out.swap(bytes);
    return FileBytesResult::Ok;
}

} // namespace crypto_utils
