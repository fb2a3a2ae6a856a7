#include "Utils/SocketOwner.h"

#include "utils/unique_fd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace utils {

namespace {

// SO_ORIGINAL_DST of <linux/netfilter_ipv4.h>, whose headers clash with
// <netinet/in.h>.
constexpr int kOriginalDestination = 80;

std::string systemText(const char *step, int error) { return std::string(step) + ": " + std::strerror(error); }

// The states of <net/tcp_states.h> in which the connecting side is still
// open: established, or it ended its sending but still holds the socket
// and reads the answer.
constexpr unsigned char kEstablished = 1;
constexpr unsigned char kFinWait1 = 4;
constexpr unsigned char kFinWait2 = 5;

bool liveState(unsigned char state) { return state == kEstablished || state == kFinWait1 || state == kFinWait2; }

} // namespace

std::optional<uid_t> connectionOwner(const boost::asio::ip::tcp::endpoint &local,
                                     const boost::asio::ip::tcp::endpoint &remote, std::string &error)
{
    if (!local.address().is_v4() || !remote.address().is_v4()) {
        error = "not an IPv4 connection";
        return std::nullopt;
    }
    const vrt::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.ok()) {
        error = systemText("socket", errno);
        return std::nullopt;
    }
    // The kernel answers at once; the bound only guards against a kernel
    // without the diagnostics module answering nothing.
    const timeval limit{1, 0};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The socket asked for is the connecting one: its source is our peer.
    query.request.id.idiag_sport = htons(remote.port());
    query.request.id.idiag_dport = htons(local.port());
    const auto remoteBytes = remote.address().to_v4().to_bytes();
    const auto localBytes = local.address().to_v4().to_bytes();
    std::memcpy(&query.request.id.idiag_src[0], remoteBytes.data(), remoteBytes.size());
    std::memcpy(&query.request.id.idiag_dst[0], localBytes.data(), localBytes.size());
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query)) {
        error = systemText("sendto", errno);
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        const ssize_t n = ::recv(diag.get(), answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemText("recv", errno);
            return std::nullopt;
        }
        int left = static_cast<int>(n);
        for (auto *header = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != query.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto *failure = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                error = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && failure->error != 0
                            ? systemText("sock_diag", -failure->error)
                            : "sock_diag: no such connection";
                return std::nullopt;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                error = "sock_diag: no such connection";
                return std::nullopt;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // Only the connection asked for counts, never a listener.
            if (found->id.idiag_sport != query.request.id.idiag_sport ||
                found->id.idiag_dport != query.request.id.idiag_dport ||
                std::memcmp(found->id.idiag_src, query.request.id.idiag_src, 4) != 0 ||
                std::memcmp(found->id.idiag_dst, query.request.id.idiag_dst, 4) != 0) {
                error = "sock_diag: another socket answered";
                return std::nullopt;
            }
            // A time-wait or request socket, or one its process closed
            // already, reports uid 0 and no inode: it belongs to nobody now,
            // whoever made it. Only a socket a process still holds, in a
            // state where that process still speaks, names its owner.
            if (found->idiag_inode == 0 || !liveState(found->idiag_state)) {
                error = "sock_diag: the connection is closed (state " + std::to_string(found->idiag_state) + ")";
                return std::nullopt;
            }
            return static_cast<uid_t>(found->idiag_uid);
        }
    }
}

std::optional<uid_t> connectionOwner(boost::asio::ip::tcp::socket &accepted, std::string &error)
{
    boost::system::error_code ec;
    auto local = accepted.local_endpoint(ec);
    if (ec) {
        error = "local endpoint: " + ec.message();
        return std::nullopt;
    }
    // A connection the packet filter diverted here (transparent mode) left
    // its socket for the address it was meant for: the connecting side
    // knows it by that one.
    sockaddr_in original{};
    socklen_t length = sizeof original;
    if (::getsockopt(accepted.native_handle(), SOL_IP, kOriginalDestination,
                     &original, &length) == 0 &&
        original.sin_family == AF_INET)
        local = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4(ntohl(original.sin_addr.s_addr)),
                                               ntohs(original.sin_port));
    const auto remote = accepted.remote_endpoint(ec);
    if (ec) {
        error = "remote endpoint: " + ec.message();
        return std::nullopt;
    }
    return connectionOwner(local, remote, error);
}

std::string peerText(const boost::asio::ip::tcp::socket &socket)
{
    boost::system::error_code ec;
    const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
    return ec ? std::string("an unknown peer") : peer.address().to_string() + ":" + std::to_string(peer.port());
}

} // namespace utils
