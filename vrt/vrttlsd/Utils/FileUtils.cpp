#include "Utils/FileUtils.h"

#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/ScopeGuard.h"
#include "utils/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace utils {

namespace {

ssize_t writeBytes(int fd, const void *data, std::size_t length)
{
    const ssize_t written = ::write(fd, data, length);
    if (written == -1) {
        const int error = errno;
        VRTTLS_LOG(error, "Cannot write to file: %s") % std::strerror(error);
        errno = error;
    }
    return written;
}

} // namespace

int create_file(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd == -1) {
        // The caller may still want to know why.
        const int error = errno;
        VRTTLS_LOG(error, "Cannot open file %s: %s") % path % std::strerror(error);
        errno = error;
    }
    return fd;
}

ssize_t write_file(int fd, const std::vector<uint8_t> &bytes)
{
    return writeBytes(fd, bytes.data(), bytes.size());
}

ssize_t write_file(int fd, const std::string &text)
{
    return writeBytes(fd, text.data(), text.size());
}

std::vector<uint8_t> read_file(int fd, std::size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    if (::read(fd, bytes.data(), size) == -1) {
        const int error = errno;
        VRTTLS_LOG(error, "Cannot read from file: %s") % std::strerror(error);
        errno = error;
        return {};
    }
    return bytes;
}

int64_t size(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        VRTTLS_LOG(error, "Cannot get file size: %s") % std::strerror(error);
        errno = error;
        return -1;
    }
    return st.st_size;
}

int64_t file_size(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

} // namespace utils

bool setCloseOnExec(int fd) noexcept
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

namespace {

// Folder and name of a path, for a temporary file beside it.
std::pair<std::string, std::string> splitPath(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void syncFolder(const std::string &folder)
{
    vrt::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only the rename's durability is at stake: the new content is in place.
    if (fd.ok())
        ::fsync(fd.get());
}

} // namespace

bool write_json_file(const std::string &path, const nlohmann::json &value)
{
    const std::string text = value.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);

    const auto [folder, name] = splitPath(path);
    std::string temporary = folder + "/." + name + ".XXXXXX";
    vrt::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.ok()) {
        VRTTLS_LOG(error, "Cannot open file %s: %s") % temporary % std::strerror(errno);
        return false;
    }
    utils::ScopeGuardList removeTemporary([&temporary] { ::unlink(temporary.c_str()); });

    // The replacement keeps the access mode of the regular file it replaces
    // (a new file gets 0600). Its owner is whoever writes it: the service
    // for its own files, the user for a user's file written with the user's
    // rights (Utils/UserFiles.h). Nothing is given away: another account's
    // file or a link planted at the path would otherwise choose whom root's
    // new file goes to.
    struct stat old;
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), old.st_mode & 0777);

    const ssize_t count = utils::write_file(fd.get(), text);
    if (count < 0)
        return false;
    if (static_cast<std::size_t>(count) != text.size()) {
        VRTTLS_LOG(error, "Cannot write to file: %s") % "short write";
        return false;
    }
    if (::fsync(fd.get()) != 0) {
        VRTTLS_LOG(error, "Cannot write to file: %s") % std::strerror(errno);
        return false;
    }
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        VRTTLS_LOG(error, "Cannot replace file %s: %s") % path % std::strerror(errno);
        return false;
    }
    removeTemporary.dismiss();
    syncFolder(folder);
    return true;
}

nlohmann::json parse_json_config(const std::string &path)
{
    vrt::UniqueFd fd(utils::create_file(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        throw utils::LogException<std::system_error>(__FILE__, "parse_json_config", __LINE__,
                                                     std::error_code(errno, std::generic_category()));
    const int64_t length = utils::size(fd.get());
    if (length < 0)
        throw utils::LogException<std::system_error>(__FILE__, "parse_json_config", __LINE__,
                                                     std::error_code(errno, std::generic_category()));
    const std::vector<uint8_t> bytes = utils::read_file(fd.get(), static_cast<std::size_t>(length));
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("Configuration file can not contains only digits");
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true);
}
