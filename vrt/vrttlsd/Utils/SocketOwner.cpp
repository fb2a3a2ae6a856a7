#include "Utils/SocketOwner.h"

#include "utils/unique_fd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace utils {

namespace {

namespace ip = boost::asio::ip;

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
constexpr unsigned char kListen = 10;

bool liveState(unsigned char state) { return state == kEstablished || state == kFinWait1 || state == kFinWait2; }

// An address as the kernel's table writes it: the four bytes of IPv4, the
// sixteen of IPv6.
std::array<unsigned char, 16> tableBytes(const ip::address &address)
{
    std::array<unsigned char, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::memcpy(bytes.data(), v4.data(), v4.size());
    } else {
        const auto v6 = address.to_v6().to_bytes();
        std::memcpy(bytes.data(), v6.data(), v6.size());
    }
    return bytes;
}

// The address of a table entry of `family`, in one form.
ip::address entryAddress(int family, const __be32 *words)
{
    if (family == AF_INET) {
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), words, bytes.size());
        return ip::address_v4(bytes);
    }
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), words, bytes.size());
    return oneForm(ip::address_v6(bytes));
}

// What a table entry says of itself beyond inet_diag_msg.
struct EntryDetails {
    // Of an IPv6 socket that listens or is only bound: whether it takes
    // IPv6 alone (IPV6_V6ONLY); none when the kernel did not say.
    std::optional<bool> v6Only;
};

EntryDetails entryDetails(const nlmsghdr *header)
{
    EntryDetails details;
    const auto *entry = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    int left = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (auto *attribute =
             reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(entry) + NLMSG_ALIGN(sizeof *entry));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
            details.v6Only = *static_cast<const std::uint8_t *>(RTA_DATA(attribute)) != 0;
    return details;
}

std::size_t addressSize(int family) { return family == AF_INET ? 4 : 16; }

// Asks the kernel about the TCP sockets of `family` that `request` names
// (one exact socket, or a listing with NLM_F_DUMP) and hands each entry to
// `seen` until it returns false. False with the reason in `error` when the
// kernel could not be asked or answered with an error.
bool askKernel(const inet_diag_req_v2 &request, std::uint16_t flags,
               const std::function<bool(const inet_diag_msg &, const EntryDetails &)> &seen, std::string &error)
{
    const vrt::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.ok()) {
        error = systemText("socket", errno);
        return false;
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
    query.header.nlmsg_flags = NLM_F_REQUEST | flags;
    query.header.nlmsg_seq = 1;
    query.request = request;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query)) {
        error = systemText("sendto", errno);
        return false;
    }
    alignas(nlmsghdr) char answer[16384];
    for (;;) {
        const ssize_t n = ::recv(diag.get(), answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemText("recv", errno);
            return false;
        }
        if (n == 0) {
            error = "sock_diag: no answer";
            return false;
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
                            : "sock_diag: no such socket";
                return false;
            }
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            if (!seen(*static_cast<const inet_diag_msg *>(NLMSG_DATA(header)), entryDetails(header)))
                return true;
        }
        // An exact question has one answer and no end mark.
        if (!(flags & NLM_F_DUMP))
            return true;
    }
}

inet_diag_req_v2 tcpRequest(int family)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

} // namespace

ip::address oneForm(const ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return address.to_v6().to_v4();
    return address;
}

std::optional<uid_t> connectionOwner(const ip::tcp::endpoint &localEnd, const ip::tcp::endpoint &remoteEnd,
                                     std::string &error)
{
    // A dual-stack socket's IPv4 connection is an IPv4 connection: the
    // kernel files it with the others, under its IPv4 addresses.
    const ip::address local = oneForm(localEnd.address()), remote = oneForm(remoteEnd.address());
    if (local.is_v4() != remote.is_v4()) {
        error = "the endpoints are of two address families";
        return std::nullopt;
    }
    const int family = local.is_v4() ? AF_INET : AF_INET6;
    const std::size_t size = addressSize(family);
    inet_diag_req_v2 request = tcpRequest(family);
    // The socket asked for is the connecting one: its source is our peer.
    request.id.idiag_sport = htons(remoteEnd.port());
    request.id.idiag_dport = htons(localEnd.port());
    const auto remoteBytes = tableBytes(remote);
    const auto localBytes = tableBytes(local);
    std::memcpy(&request.id.idiag_src[0], remoteBytes.data(), size);
    std::memcpy(&request.id.idiag_dst[0], localBytes.data(), size);

    std::optional<uid_t> owner;
    bool answered = false;
    const bool asked = askKernel(
        request, 0,
        [&](const inet_diag_msg &found, const EntryDetails &) {
            answered = true;
            // Only the connection asked for counts, never a listener. A
            // dual-stack client's socket answers in its own family, with
            // the IPv4-mapped form of the addresses asked for.
            if (found.id.idiag_sport != request.id.idiag_sport || found.id.idiag_dport != request.id.idiag_dport ||
                entryAddress(found.idiag_family, found.id.idiag_src) != remote ||
                entryAddress(found.idiag_family, found.id.idiag_dst) != local) {
                error = "sock_diag: another socket answered";
                return false;
            }
            // A time-wait or request socket, or one its process closed
            // already, reports uid 0 and no inode: it belongs to nobody now,
            // whoever made it. Only a socket a process still holds, in a
            // state where that process still speaks, names its owner.
            if (found.idiag_inode == 0 || !liveState(found.idiag_state)) {
                error = "sock_diag: the connection is closed (state " + std::to_string(found.idiag_state) + ")";
                return false;
            }
            owner = static_cast<uid_t>(found.idiag_uid);
            return false;
        },
        error);
    if (asked && !answered)
        error = "sock_diag: no such connection";
    return owner;
}

std::optional<uid_t> connectionOwner(ip::tcp::socket &accepted, std::string &error)
{
    boost::system::error_code ec;
    auto local = accepted.local_endpoint(ec);
    if (ec) {
        error = "local endpoint: " + ec.message();
        return std::nullopt;
    }
    // A connection the packet filter diverted here (transparent mode, IPv4
    // only) left its socket for the address it was meant for: the
    // connecting side knows it by that one.
    sockaddr_in original{};
    socklen_t length = sizeof original;
    if (local.address().is_v4() &&
        ::getsockopt(accepted.native_handle(), SOL_IP, kOriginalDestination, &original, &length) == 0 &&
        original.sin_family == AF_INET)
        local = ip::tcp::endpoint(ip::address_v4(ntohl(original.sin_addr.s_addr)), ntohs(original.sin_port));
    const auto remote = accepted.remote_endpoint(ec);
    if (ec) {
        error = "remote endpoint: " + ec.message();
        return std::nullopt;
    }
    return connectionOwner(local, remote, error);
}

std::optional<uid_t> listenerAt(const ip::address &asked, std::uint16_t port, std::string &error)
{
    const ip::address address = oneForm(asked);
    const int family = address.is_v4() ? AF_INET : AF_INET6;
    const std::size_t size = addressSize(family);
    inet_diag_req_v2 request = tcpRequest(family);
    // The kernel looks the socket up as it would for a packet from the
    // destination to the source: no connection of those four matches, so
    // the listener that would take a connection to `address`:`port` answers.
    request.id.idiag_sport = htons(port);
    request.id.idiag_dport = 0;
    const auto bytes = tableBytes(address);
    std::memcpy(&request.id.idiag_src[0], bytes.data(), size);
    std::memcpy(&request.id.idiag_dst[0], bytes.data(), size);
    std::optional<uid_t> listener;
    bool answered = false;
    const bool reached = askKernel(
        request, 0,
        [&](const inet_diag_msg &found, const EntryDetails &) {
            answered = true;
            if (found.idiag_state != kListen || found.idiag_inode == 0 || ntohs(found.id.idiag_sport) != port) {
                error = "sock_diag: no listener answered";
                return false;
            }
            listener = static_cast<uid_t>(found.idiag_uid);
            return false;
        },
        error);
    if (reached && !answered)
        error = "sock_diag: no listener";
    return listener;
}

std::optional<uid_t> portHolder(const ip::address &asked, std::uint16_t port, std::string &error)
{
    const ip::address address = oneForm(asked);
    // The listener that takes the connections, without a listing.
    std::string unanswered;
    if (const std::optional<uid_t> listening = listenerAt(address, port, unanswered))
        return listening;
    // An IPv4 address is held by a bind to it or to 0.0.0.0, and by an
    // IPv6 socket's to its mapped form or to a [::] that takes IPv4 too;
    // an IPv6 one by a bind to it or to [::].
    std::vector<int> families{address.is_v4() ? AF_INET : AF_INET6};
    if (address.is_v4())
        families.push_back(AF_INET6);
    std::optional<uid_t> listener, other;
    error.clear();
    for (const int family : families) {
        const ip::address wildcard =
            family == AF_INET ? ip::address(ip::address_v4::any()) : ip::address(ip::address_v6::any());
        std::string failure;
        const bool listed = askKernel(
            tcpRequest(family), NLM_F_DUMP,
            [&](const inet_diag_msg &found, const EntryDetails &details) {
                // A socket its process let go of (time-wait) holds nothing.
                if (found.idiag_inode == 0 || ntohs(found.id.idiag_sport) != port)
                    return true;
                const ip::address bound = entryAddress(found.idiag_family, found.id.idiag_src);
                const bool holds = bound == address ||
                                   (bound == wildcard && (address.is_v6() || family == AF_INET ||
                                                          !details.v6Only.value_or(false)));
                if (!holds)
                    return true;
                if (found.idiag_state == kListen)
                    listener = static_cast<uid_t>(found.idiag_uid);
                else if (!other)
                    other = static_cast<uid_t>(found.idiag_uid);
                return !listener;
            },
            failure);
        if (listener)
            return listener;
        if (other)
            return other;
        if (!listed && error.empty())
            error = failure;
    }
    if (error.empty())
        error = "no socket on port " + std::to_string(port) + " in the kernel's table";
    return std::nullopt;
}

std::string peerText(const ip::tcp::socket &socket)
{
    boost::system::error_code ec;
    const ip::tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return "an unknown peer";
    const std::string host = peer.address().to_string();
    return (peer.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(peer.port());
}

} // namespace utils
