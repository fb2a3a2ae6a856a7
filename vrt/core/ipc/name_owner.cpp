#include "ipc/name_owner.h"

#include "utils/unique_fd.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vrt::ipc {

namespace {

// The bytes of sun_path the system's sockets bind: the leading "/" turned
// into the abstract namespace's zero byte, the rest of the field zeros.
std::string boundName(const std::string &path)
{
    sockaddr_un address{};
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path));
    address.sun_path[0] = '\0';
    return std::string(address.sun_path, sizeof address.sun_path);
}

// A dump never ends on its own when the kernel stops answering: a bound on
// the time each read may wait.
constexpr timeval kReadLimit{5, 0};

} // namespace

std::optional<uid_t> socketNameOwner(const std::string &path)
{
    if (path.empty())
        return std::nullopt;
    vrt::UniqueFd link{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (link.get() < 0)
        return std::nullopt;
    setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &kReadLimit, sizeof kReadLimit);

    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(link.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    const std::string wanted = boundName(path);
    std::optional<uid_t> owner;
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t got = recv(link.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return std::nullopt;
        int left = static_cast<int>(got);
        for (auto *message = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE)
                return owner;
            if (message->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto *entry = static_cast<const unix_diag_msg *>(NLMSG_DATA(message));
            // A stream or seqpacket socket may hold the same abstract name
            // (the kernel keeps the names apart by type): only the datagram
            // socket receives what is sent to it.
            if (entry->udiag_type != SOCK_DGRAM)
                continue;
            int attributesLeft = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *entry));
            bool named = false;
            std::optional<uid_t> uid;
            for (auto *attribute = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(entry) + 1);
                 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                const auto *data = static_cast<const char *>(RTA_DATA(attribute));
                const size_t size = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == UNIX_DIAG_NAME)
                    named = std::string(data, size) == wanted;
                else if (attribute->rta_type == UNIX_DIAG_UID && size >= sizeof(uint32_t)) {
                    uint32_t value;
                    std::memcpy(&value, data, sizeof value);
                    uid = static_cast<uid_t>(value);
                }
            }
            // One datagram socket at most holds a name; a dump that showed
            // no uid (a kernel too old to tell) proves nothing.
            if (named)
                owner = uid;
        }
    }
}

} // namespace vrt::ipc
