// The real backend: the tun driver, rtnetlink through libmnl, nftables
// through libnftables, and the resolver file.
#include "quillan_internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <nftables/libnftables.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace quillan {

namespace {

std::atomic<quillan_info_clbk> g_info{nullptr};
std::atomic<quillan_error_clbk> g_error{nullptr};

void info(bool detailed, const std::string &what, const std::string &text)
{
    if (quillan_info_clbk cb = g_info.load())
        cb(detailed, what.c_str(), text.c_str());
}

void error(const std::string &what, const std::string &text)
{
    if (quillan_error_clbk cb = g_error.load())
        cb(what.c_str(), text.c_str());
}

// A host route that vpn_protect_by_ip added and vpn_down removes.
struct HostRoute {
    uint32_t address;
    uint32_t gateway; // 0: directly on the link
    uint32_t oif;
};

struct State {
    // Timed: a stop that must end goes ahead when an operation is wedged.
    std::timed_mutex mutex;
    std::string resolverFile = "/etc/resolv.conf";
    // A copy of resolverFile for vpn_recover, which may run without `mutex`.
    std::mutex pathMutex;
    std::string recoveryPath = "/etc/resolv.conf";
    // The interface of the last vpn_up, let through the blocking.
    std::string tunnel;
    int tunnelIndex = 0;
    bool resolverSaved = false;
    bool resolverExisted = false;
    std::string savedResolverFile; // where the original was kept
    std::vector<HostRoute> hostRoutes;
    std::vector<uint32_t> protectedAddresses;
    bool blocked = false;
};

State &state()
{
    static State s;
    return s;
}

// --- rtnetlink ---------------------------------------------------------

using ReplyHandler = mnl_cb_t;

// One request and its acknowledgement: 0, or the kernel's errno.
int netlinkRequest(nlmsghdr *request, ReplyHandler onReply = nullptr, void *data = nullptr)
{
    mnl_socket *nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!nl)
        return errno;
    int result = 0;
    // The kernel answers at once; the time-out only keeps a wedged stack from
    // holding the caller for ever.
    const timeval limit{5, 0};
    setsockopt(mnl_socket_get_fd(nl), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        result = errno;
    } else {
        const unsigned portid = mnl_socket_get_portid(nl);
        request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
        request->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
        if (mnl_socket_sendto(nl, request, request->nlmsg_len) < 0) {
            result = errno;
        } else {
            char buffer[MNL_SOCKET_BUFFER_SIZE];
            for (;;) {
                const ssize_t n = mnl_socket_recvfrom(nl, buffer, sizeof buffer);
                if (n < 0) {
                    result = errno;
                    break;
                }
                const int r = mnl_cb_run(buffer, static_cast<size_t>(n), request->nlmsg_seq, portid, onReply, data);
                if (r == MNL_CB_ERROR) {
                    result = errno ? errno : EIO;
                    break;
                }
                if (r == MNL_CB_STOP)
                    break;
            }
        }
    }
    mnl_socket_close(nl);
    return result;
}

int setLinkUp(int index, bool up)
{
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_NEWLINK;
    auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    ifi->ifi_family = AF_UNSPEC;
    ifi->ifi_index = index;
    ifi->ifi_flags = up ? IFF_UP : 0;
    ifi->ifi_change = IFF_UP;
    return netlinkRequest(nlh);
}

int addPeerAddress(int index, uint32_t local, uint32_t peer)
{
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_NEWADDR;
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
    auto *ifa = static_cast<ifaddrmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = 32;
    ifa->ifa_scope = RT_SCOPE_UNIVERSE;
    ifa->ifa_index = static_cast<uint32_t>(index);
    mnl_attr_put_u32(nlh, IFA_LOCAL, local);
    mnl_attr_put_u32(nlh, IFA_ADDRESS, peer);
    return netlinkRequest(nlh);
}

// The routing protocol number of the exemption routes of vpn_protect_by_ip:
// a process killed while up leaves them, and vpn_recover finds them by it
// (a number no routing daemon of the system uses).
constexpr unsigned char kExemptionProtocol = 147;

// Adds (EXCL: a route of the machine is never replaced) or deletes a route
// of the main table.
int changeRoute(uint16_t type, const Network &dst, uint32_t gateway, uint32_t oif,
                unsigned char protocol = RTPROT_STATIC)
{
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = type;
    if (type == RTM_NEWROUTE)
        nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET;
    rtm->rtm_dst_len = static_cast<unsigned char>(dst.prefix);
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = protocol;
    rtm->rtm_scope = gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rtm->rtm_type = RTN_UNICAST;
    if (dst.prefix > 0)
        mnl_attr_put_u32(nlh, RTA_DST, dst.address);
    if (gateway)
        mnl_attr_put_u32(nlh, RTA_GATEWAY, gateway);
    mnl_attr_put_u32(nlh, RTA_OIF, oif);
    return netlinkRequest(nlh);
}

struct RouteAnswer {
    unsigned type = RTN_UNSPEC;
    uint32_t gateway = 0;
    uint32_t oif = 0;
};

int routeAttribute(const nlattr *attr, void *data)
{
    auto *answer = static_cast<RouteAnswer *>(data);
    const int type = mnl_attr_get_type(attr);
    if ((type == RTA_GATEWAY || type == RTA_OIF) && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
        if (type == RTA_GATEWAY)
            answer->gateway = mnl_attr_get_u32(attr);
        else
            answer->oif = mnl_attr_get_u32(attr);
    }
    return MNL_CB_OK;
}

int routeReply(const nlmsghdr *nlh, void *data)
{
    if (nlh->nlmsg_type != RTM_NEWROUTE)
        return MNL_CB_OK;
    const auto *rtm = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(nlh));
    static_cast<RouteAnswer *>(data)->type = rtm->rtm_type;
    return mnl_attr_parse(nlh, sizeof(rtmsg), routeAttribute, data) < 0 ? MNL_CB_ERROR : MNL_CB_OK;
}

int hostRouteAttribute(const nlattr *attr, void *data)
{
    auto *route = static_cast<HostRoute *>(data);
    if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0)
        return MNL_CB_OK;
    switch (mnl_attr_get_type(attr)) {
    case RTA_DST:
        route->address = mnl_attr_get_u32(attr);
        break;
    case RTA_GATEWAY:
        route->gateway = mnl_attr_get_u32(attr);
        break;
    case RTA_OIF:
        route->oif = mnl_attr_get_u32(attr);
        break;
    default:
        break;
    }
    return MNL_CB_OK;
}

// The exemption routes in the main table now, whoever added them.
int routeEntry(const nlmsghdr *nlh, void *data)
{
    if (nlh->nlmsg_type != RTM_NEWROUTE)
        return MNL_CB_OK;
    const auto *rtm = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(nlh));
    if (rtm->rtm_family != AF_INET || rtm->rtm_table != RT_TABLE_MAIN || rtm->rtm_protocol != kExemptionProtocol ||
        rtm->rtm_dst_len != 32)
        return MNL_CB_OK;
    HostRoute route{0, 0, 0};
    if (mnl_attr_parse(nlh, sizeof(rtmsg), hostRouteAttribute, &route) < 0)
        return MNL_CB_ERROR;
    static_cast<std::vector<HostRoute> *>(data)->push_back(route);
    return MNL_CB_OK;
}

int exemptionRoutes(std::vector<HostRoute> &routes)
{
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_GETROUTE;
    nlh->nlmsg_flags = NLM_F_DUMP;
    auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET;
    return netlinkRequest(nlh, routeEntry, &routes);
}

// The route the kernel uses now for `address`.
int currentRoute(uint32_t address, RouteAnswer &answer)
{
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr *nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_GETROUTE;
    auto *rtm = static_cast<rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET;
    rtm->rtm_dst_len = 32;
    mnl_attr_put_u32(nlh, RTA_DST, address);
    return netlinkRequest(nlh, routeReply, &answer);
}

// --- nftables ------------------------------------------------------------

// Runs one transaction: empty, or nftables' own message.
std::string runNft(const std::string &commands)
{
    nft_ctx *ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!ctx)
        return "cannot start nftables";
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    std::string result;
    if (nft_run_cmd_from_buffer(ctx, commands.c_str()) != 0) {
        const char *message = nft_ctx_get_error_buffer(ctx);
        result = message && *message ? message : "nftables refused the rules";
        while (!result.empty() && result.back() == '\n')
            result.pop_back();
    }
    nft_ctx_free(ctx);
    return result;
}

// --- the resolver file -----------------------------------------------------

std::string systemError(int e)
{
    char buffer[256];
    return strerror_r(e, buffer, sizeof buffer);
}

// All of `content` to `fd`, synced: 0, or the errno of the failure.
int writeAllSynced(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) != 0 ? errno : 0;
}

// A file bind-mounted over the resolver file (containers do this) can be
// neither linked under another name nor renamed over: its text is copied
// and written in place instead. 0, or the errno of the failure.
int copyResolverText(const std::string &from, const std::string &to, int createFlags)
{
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st;
    std::string text;
    int failure = fstat(in, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    char buffer[4096];
    // A resolver file is a few lines: anything this large is not one.
    constexpr size_t kLimit = 1 << 20;
    while (!failure) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = errno;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kLimit)
            failure = EFBIG;
    }
    close(in);
    if (failure)
        return failure;
    const int out = open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | createFlags, 0644);
    if (out < 0)
        return errno;
    failure = writeAllSynced(out, text);
    close(out);
    return failure;
}

// Beside the resolver file while a tunnel's file stands where the machine
// had none.
std::string noneMark(const std::string &path)
{
    return path + ".vpn-none";
}

bool isMountedOver(int e)
{
    return e == EXDEV || e == EBUSY;
}

// Keeps the original under a second name (a hard link: the file, or the
// link systemd made, comes back as it was; a copy when a file is mounted
// over it) and renames a new file over it, or writes in place over a
// mounted one. A copy kept by a process that ended without vpn_down is the
// original and stays.
std::string writeResolverFile(State &s, const char *const *dns, size_t count)
{
    const std::string &path = s.resolverFile;
    if (!s.resolverSaved) {
        const std::string saved = path + ".vpn-saved";
        if (link(path.c_str(), saved.c_str()) == 0 || errno == EEXIST) {
            s.resolverExisted = true;
        } else if (errno == ENOENT) {
            struct stat st;
            if (lstat(saved.c_str(), &st) == 0) {
                s.resolverExisted = true;
            } else {
                // The machine had none: a mark says so to a recovery after
                // a kill, which must then remove the tunnel's file.
                const int mark = open(noneMark(path).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (mark < 0)
                    return "cannot keep " + path + ": " + systemError(errno);
                close(mark);
                s.resolverExisted = false;
            }
        } else if (errno == EXDEV) {
            if (const int e = copyResolverText(path, saved, O_CREAT | O_EXCL); e != 0) {
                unlink(saved.c_str());
                return "cannot keep " + path + ": " + systemError(e);
            }
            s.resolverExisted = true;
        } else {
            return "cannot keep " + path + ": " + systemError(errno);
        }
        s.savedResolverFile = saved;
        s.resolverSaved = true;
    }
    const std::string temporary = path + ".vpn-new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot write " + temporary + ": " + systemError(errno);
    int failure = writeAllSynced(fd, resolverText(dns, count));
    close(fd);
    if (!failure && rename(temporary.c_str(), path.c_str()) != 0) {
        failure = errno;
        if (isMountedOver(failure))
            failure = copyResolverText(temporary, path, O_TRUNC);
    }
    unlink(temporary.c_str());
    if (failure)
        return "cannot write " + path + ": " + systemError(failure);
    return {};
}

// Puts the kept original back over `path` (or removes the tunnel's file
// when there was none): true when it is back.
bool putBackResolverFile(const std::string &path, const std::string &saved, bool existed, const char *what)
{
    if (!existed)
        unlink(noneMark(path).c_str());
    int result = existed ? rename(saved.c_str(), path.c_str()) : unlink(path.c_str());
    if (result != 0 && existed && isMountedOver(errno)) {
        errno = copyResolverText(saved, path, O_TRUNC);
        result = errno == 0 ? unlink(saved.c_str()) : -1;
    }
    if (result != 0 && !(errno == ENOENT && !existed)) {
        error(what, "cannot restore " + path + ": " + systemError(errno));
        return false;
    }
    info(true, what, "restored " + path);
    return true;
}

void restoreResolverFile(State &s)
{
    if (!s.resolverSaved)
        return;
    putBackResolverFile(s.resolverFile, s.savedResolverFile, s.resolverExisted, "vpn_down");
    s.resolverSaved = false;
}

std::vector<Network> allowedNetworks(const quillan_net *a, size_t na, const quillan_net *b, size_t nb,
                                     const std::vector<uint32_t> &hosts)
{
    std::vector<Network> out;
    for (size_t i = 0; i < na; ++i)
        out.push_back(normalise(a[i]));
    for (size_t i = 0; i < nb; ++i)
        out.push_back(normalise(b[i]));
    for (uint32_t h : hosts)
        out.push_back(Network{h, 32});
    return out;
}

bool isLoopback(uint32_t address)
{
    return (ntohl(address) >> 24) == 127;
}

} // namespace

} // namespace quillan

using namespace quillan;

extern "C" {

QUILLAN_API int quillan_register_info_clbk(quillan_info_clbk callback)
{
    g_info.store(callback);
    return 0;
}

QUILLAN_API int quillan_register_error_clbk(quillan_error_clbk callback)
{
    g_error.store(callback);
    return 0;
}

QUILLAN_API int quillan_set_resolver_file(const char *path)
{
    State &s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    if (s.resolverSaved)
        return -1; // the file of a tunnel that is up comes back where it was
    s.resolverFile = path && *path ? path : "/etc/resolv.conf";
    std::lock_guard<std::mutex> paths(s.pathMutex);
    s.recoveryPath = s.resolverFile;
    return 0;
}

QUILLAN_API int32_t vpn_init(char *name, size_t size)
{
    if (!name || size == 0) {
        errno = EINVAL;
        return -1;
    }
    name[0] = '\0';
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "vrt%d", IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    const size_t length = strnlen(ifr.ifr_name, IFNAMSIZ);
    if (length + 1 > size) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, ifr.ifr_name, length);
    name[length] = '\0';
    info(true, "vpn_init", name);
    return fd;
}

QUILLAN_API int32_t vpn_get_tun_index(const char *name)
{
    if (!name)
        return -1;
    const unsigned index = if_nametoindex(name);
    return index == 0 ? -1 : static_cast<int32_t>(index);
}

QUILLAN_API int32_t vpn_up(int32_t index, uint32_t client, uint32_t server, const quillan_net *routes,
                           size_t route_count, const char *const *dns, size_t dns_count, const char * /*options*/)
{
    char nameBuffer[IF_NAMESIZE] = {};
    std::string problem;
    if (index <= 0 || !if_indextoname(static_cast<unsigned>(index), nameBuffer))
        problem = "no interface with index " + std::to_string(index);
    else if (client == INADDR_NONE || server == INADDR_NONE)
        problem = "the client or server address is not an IPv4 address";
    else if (!(problem = checkNets(routes, route_count)).empty())
        problem = "route " + problem.substr(problem.find(' ') + 1);
    else
        problem = checkDnsServers(dns, dns_count);
    if (!problem.empty()) {
        error("vpn_up", problem);
        return -1;
    }

    State &s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    info(false, "vpn_up", std::string(nameBuffer) + " " + dotted(client) + " peer " + dotted(server));
    int e = addPeerAddress(index, client, server);
    if (e) {
        error("vpn_up", "address " + dotted(client) + ": " + systemError(e));
        return -1;
    }
    if ((e = setLinkUp(index, true))) {
        error("vpn_up", std::string("link up: ") + systemError(e));
        return -1;
    }
    for (const Network &n : tunnelRoutes(routes, route_count)) {
        if ((e = changeRoute(RTM_NEWROUTE, n, 0, static_cast<uint32_t>(index)))) {
            // The routes already made go with the link.
            setLinkUp(index, false);
            error("vpn_up", "route " + text(n) + ": " + systemError(e));
            return -1;
        }
        info(true, "route", text(n));
    }
    if (dns_count > 0) {
        const std::string failure = writeResolverFile(s, dns, dns_count);
        if (!failure.empty()) {
            setLinkUp(index, false);
            error("vpn_up", failure);
            return -1;
        }
        info(true, "dns", s.resolverFile);
    }
    s.tunnel = nameBuffer;
    s.tunnelIndex = index;
    return 0;
}

QUILLAN_API int32_t vpn_block_networks(const quillan_net *tunnel, size_t tunnel_count, const quillan_net *outside,
                                       size_t outside_count)
{
    std::string problem = checkNets(tunnel, tunnel_count);
    if (problem.empty())
        problem = checkNets(outside, outside_count);
    if (!problem.empty()) {
        error("vpn_block_networks", problem);
        return -1;
    }
    State &s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    const std::string device = plainInterfaceName(s.tunnel) ? s.tunnel : std::string();
    const std::string failure = runNft(
        blockRuleset(device, allowedNetworks(tunnel, tunnel_count, outside, outside_count, s.protectedAddresses)));
    if (!failure.empty()) {
        error("vpn_block_networks", failure);
        return -1;
    }
    s.blocked = true;
    info(false, "vpn_block_networks", "table inet " + std::string(kTable));
    return 0;
}

QUILLAN_API int32_t vpn_unblock_networks(void)
{
    State &s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    const std::string failure = runNft(unblockRuleset());
    if (!failure.empty()) {
        error("vpn_unblock_networks", failure);
        return -1;
    }
    s.blocked = false;
    info(false, "vpn_unblock_networks", "table inet " + std::string(kTable));
    return 0;
}

QUILLAN_API int32_t vpn_down(int32_t index)
{
    State &s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    int32_t result = 0;
    if (index > 0) {
        // Down takes the tunnel's routes with it; its address goes with the
        // interface.
        if (const int e = setLinkUp(index, false)) {
            error("vpn_down", std::string("link down: ") + systemError(e));
            result = -1;
        }
    }
    for (const HostRoute &r : s.hostRoutes)
        changeRoute(RTM_DELROUTE, Network{r.address, 32}, r.gateway, r.oif, kExemptionProtocol);
    s.hostRoutes.clear();
    s.protectedAddresses.clear();
    restoreResolverFile(s);
    if (index == s.tunnelIndex) {
        s.tunnel.clear();
        s.tunnelIndex = 0;
    }
    info(false, "vpn_down", std::to_string(index));
    return result;
}

QUILLAN_API int32_t vpn_deinit(int32_t fd)
{
    if (fd < 0)
        return -1;
    return close(fd);
}

QUILLAN_API int32_t vpn_read(int32_t fd, int32_t timeout_us)
{
    pollfd p{fd, POLLIN, 0};
    const long us = timeout_us < 0 ? 0 : timeout_us;
    const timespec limit{us / 1000000, (us % 1000000) * 1000};
    return ppoll(&p, 1, &limit, nullptr);
}

QUILLAN_API int32_t vpn_recover(int32_t wait_ms)
{
    State &s = state();
    std::unique_lock<std::timed_mutex> lock(s.mutex, std::defer_lock);
    // Tries in short steps rather than try_lock_for: its clock wait
    // (pthread_mutex_clocklock) is invisible to ThreadSanitizer, which then
    // takes the unlock for one of a mutex nobody holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    bool locked = lock.try_lock();
    while (!locked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        locked = lock.try_lock();
    }
    std::string path;
    {
        std::lock_guard<std::mutex> paths(s.pathMutex);
        path = s.recoveryPath;
    }
    int32_t found = 0;
    bool failed = false;
    if (runNft(std::string("list table inet ") + kTable).empty()) {
        found |= QUILLAN_FOUND_BLOCKING;
        const std::string failure = runNft(unblockRuleset());
        if (!failure.empty()) {
            error("vpn_recover", failure);
            failed = true;
        } else {
            info(false, "vpn_recover", "removed table inet " + std::string(kTable));
        }
    }
    // The kept original is the machine's file whoever kept it: a tunnel of
    // this process, or one of a process that ended without vpn_down. A
    // tunnel that had no file to keep leaves none, and its file stays.
    const std::string saved = path + ".vpn-saved";
    struct stat st;
    if (lstat(saved.c_str(), &st) == 0) {
        found |= QUILLAN_FOUND_RESOLVER;
        if (!putBackResolverFile(path, saved, true, "vpn_recover"))
            failed = true;
    } else if (lstat(noneMark(path).c_str(), &st) == 0) {
        found |= QUILLAN_FOUND_RESOLVER;
        if (!putBackResolverFile(path, saved, false, "vpn_recover"))
            failed = true;
    }
    unlink((path + ".vpn-new").c_str());
    // The exemption routes, this process's and a killed one's: left behind,
    // one would send the server's traffic to a gateway of an earlier
    // network.
    std::vector<HostRoute> routes;
    if (const int e = exemptionRoutes(routes)) {
        error("vpn_recover", "routes: " + systemError(e));
        failed = true;
    }
    for (const HostRoute &r : routes) {
        found |= QUILLAN_FOUND_ROUTES;
        if (const int e = changeRoute(RTM_DELROUTE, Network{r.address, 32}, r.gateway, r.oif, kExemptionProtocol);
            e && e != ESRCH) {
            error("vpn_recover", "route " + dotted(r.address) + ": " + systemError(e));
            failed = true;
        }
    }
    if (locked) {
        if (!failed) {
            s.blocked = false;
            s.resolverSaved = false;
        }
        s.hostRoutes.clear();
        s.protectedAddresses.clear();
    }
    return failed ? -1 : found;
}

QUILLAN_API int32_t vpn_protect_by_ip(int /*socket*/, const char *address)
{
    in_addr a{};
    if (!address || inet_pton(AF_INET, address, &a) != 1) {
        error("vpn_protect_by_ip", "not an IPv4 address");
        return 0;
    }
    if (isLoopback(a.s_addr))
        return 1;
    State &s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    RouteAnswer now;
    if (const int e = currentRoute(a.s_addr, now)) {
        error("vpn_protect_by_ip", std::string(address) + ": " + systemError(e));
        return 0;
    }
    if (now.type == RTN_LOCAL)
        return 1;
    if (now.type != RTN_UNICAST || now.oif == 0) {
        error("vpn_protect_by_ip", std::string(address) + ": no usable route");
        return 0;
    }
    if (s.tunnelIndex > 0 && now.oif == static_cast<uint32_t>(s.tunnelIndex)) {
        error("vpn_protect_by_ip", std::string(address) + ": the route leads into the tunnel");
        return 0;
    }
    const int e = changeRoute(RTM_NEWROUTE, Network{a.s_addr, 32}, now.gateway, now.oif, kExemptionProtocol);
    if (e && e != EEXIST) {
        error("vpn_protect_by_ip", std::string(address) + ": " + systemError(e));
        return 0;
    }
    if (!e)
        s.hostRoutes.push_back(HostRoute{a.s_addr, now.gateway, now.oif});
    bool known = false;
    for (uint32_t h : s.protectedAddresses)
        known = known || h == a.s_addr;
    if (!known)
        s.protectedAddresses.push_back(a.s_addr);
    if (s.blocked) {
        const std::string failure = runNft(allowRuleset(a.s_addr));
        if (!failure.empty()) {
            error("vpn_protect_by_ip", failure);
            return 0;
        }
    }
    info(true, "vpn_protect_by_ip", address);
    return 1;
}

} // extern "C"
