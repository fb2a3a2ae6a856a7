#include "name_churn.h"

#include "datagram_peer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vrt::test {

namespace {

sockaddr_un boundAddress(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path));
    address.sun_path[0] = '\0';
    return address;
}

} // namespace

unsigned unixNameChain(const std::string &path)
{
    // net/unix/af_unix.c: the folded ones' complement sum of the whole
    // address (csum_partial, csum_fold), its high byte folded into its low
    // one, the socket type mixed in; bound names take the table's upper
    // half.
    const sockaddr_un address = boundAddress(path);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&address);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < sizeof address; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
    if (sizeof address % 2)
        sum += bytes[sizeof address - 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    unsigned hash = ~sum & 0xffff;
    hash ^= hash >> 8;
    hash ^= SOCK_DGRAM;
    return 256 + (hash & 255);
}

std::vector<std::string> namesInChainOf(const std::string &path, std::size_t count, const std::string &prefix)
{
    const unsigned chain = unixNameChain(path);
    std::vector<std::string> names;
    // Two free bytes at the end, one on each side of the sum's 16-bit words
    // (the name is made of bytes, not text): every chain is reached as
    // often as any other.
    for (unsigned long n = 0; names.size() < count && n < 1000 * (count + 1) * 256; ++n) {
        std::string name = prefix + std::to_string(n / (255 * 255)) + '.';
        name += static_cast<char>(1 + n % 255);
        name += static_cast<char>(1 + n / 255 % 255);
        if (name != path && unixNameChain(name) == chain)
            names.push_back(std::move(name));
    }
    return names;
}

NameChurn::NameChurn(uid_t uid, gid_t gid, const std::vector<std::string> &names, int processes)
{
    const std::size_t share = (names.size() + processes - 1) / std::max(processes, 1);
    // Made before the forks: a child allocates nothing.
    std::vector<sockaddr_un> addresses;
    for (const std::string &name : names)
        addresses.push_back(boundAddress(name));
    std::vector<int> sockets(share, -1);
    const pid_t parent = getpid();
    for (int p = 0; p < processes; ++p) {
        const std::size_t first = std::min(addresses.size(), p * share);
        const std::size_t last = std::min(addresses.size(), first + share);
        const pid_t child = startAs(uid, gid, [&, first, last] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                return 1;
            // All closed, then all bound again: a close alone moves the
            // chain's later sockets back, a bind puts its socket at the
            // chain's head (which moves them on again).
            for (;;) {
                for (int &fd : sockets) {
                    if (fd >= 0)
                        close(fd);
                    fd = -1;
                }
                for (std::size_t i = first; i < last; ++i) {
                    int &fd = sockets[i - first];
                    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    if (fd >= 0)
                        bind(fd, reinterpret_cast<const sockaddr *>(&addresses[i]), sizeof addresses[i]);
                }
            }
            return 0;
        });
        if (child > 0)
            children.push_back(child);
    }
}

NameChurn::~NameChurn()
{
    for (const pid_t child : children)
        kill(child, SIGKILL);
    for (const pid_t child : children)
        waitpid(child, nullptr, 0);
}

bool NameChurn::running() const
{
    if (children.empty())
        return false;
    for (const pid_t child : children) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) != 0)
            return false;
    }
    return true;
}

} // namespace vrt::test
