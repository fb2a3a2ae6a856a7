/*
 * Stateless text, certificate and file helpers; pemToDer relies on eraseAll to strip line breaks
 * before it decodes.
 */
#include "hui/helpers.h"

#include "config/secret_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace UserInterface {

bool stringContainsOneOf(const std::string &text, const std::string &characters)
{
    return !characters.empty() && text.find_first_of(characters) != std::string::npos;
}

void eraseAll(std::string &text, const std::string &what)
{
    // An empty pattern is found at position 0 every time, so the loop below would never end.
    if (what.empty())
        return;
    // Each search restarts at the front, so a match formed by a removal goes too: taking "ab" out
    // of "aabb" leaves nothing.
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.erase(at, what.size());
}

std::vector<uint8_t> pemToDer(const std::string &pem)
{
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    size_t from = pem.find(begin);
    from = from == std::string::npos ? 0 : from + begin.size();
    size_t to = pem.find(end, from);
    if (to == std::string::npos)
        to = pem.size();
    std::string body = pem.substr(from, to - from);
    eraseAll(body, "\r\n");
    eraseAll(body, "\n");
    const VrtSecContainer der = vrt::config::base64Decode(body);
    return std::vector<uint8_t>(der.begin(), der.end());
}

int writeBytesToFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Without O_TRUNC a file keeps its content until the checks on the open descriptor pass;
    // O_NONBLOCK stops a FIFO with no reader from blocking the open.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return 5;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || ftruncate(fd, 0) != 0) {
        close(fd);
        return 5;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return 5;
        }
        done += static_cast<size_t>(n);
    }
    // A delayed write error may surface only at close, so its result counts.
    return close(fd) == 0 ? 0 : 5;
}

} // namespace UserInterface
