#include "ipc/name_owner.h"

#include "utils/unique_fd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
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

// The kernel's answers never stop coming on their own when it stops
// answering: a bound on the time each read may wait.
constexpr timeval kReadLimit{5, 0};

// A socket of the kernel's sock_diag family, or none.
vrt::UniqueFd openDiag()
{
    vrt::UniqueFd link(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (link.ok())
        setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &kReadLimit, sizeof kReadLimit);
    return link;
}

bool ask(int link, const unix_diag_req &request, std::uint16_t flags)
{
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | flags;
    query.header.nlmsg_seq = 1;
    query.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(link, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(sizeof query);
}

unix_diag_req showNameAndUid()
{
    unix_diag_req request{};
    request.sdiag_family = AF_UNIX;
    request.udiag_states = ~0u;
    request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    return request;
}

// What one entry of the kernel's answer says of its socket.
struct Entry {
    NameHolder socket;
    bool named = false; // bound to the name looked for
    bool uidShown = false;
    std::uint32_t peer = 0; // the inode of the socket it is connected to
};

std::optional<Entry> readEntry(const nlmsghdr *message, const std::string &wanted)
{
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return std::nullopt;
    const auto *shown = static_cast<const unix_diag_msg *>(NLMSG_DATA(message));
    Entry entry;
    entry.socket.inode = shown->udiag_ino;
    entry.socket.cookie[0] = shown->udiag_cookie[0];
    entry.socket.cookie[1] = shown->udiag_cookie[1];
    entry.socket.type = shown->udiag_type;
    int attributesLeft = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *shown));
    for (auto *attribute = reinterpret_cast<const rtattr *>(shown + 1); RTA_OK(attribute, attributesLeft);
         attribute = RTA_NEXT(attribute, attributesLeft)) {
        const auto *data = static_cast<const char *>(RTA_DATA(attribute));
        const size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == UNIX_DIAG_NAME) {
            entry.named = std::string(data, size) == wanted;
        } else if (attribute->rta_type == UNIX_DIAG_UID && size >= sizeof(std::uint32_t)) {
            std::uint32_t value;
            std::memcpy(&value, data, sizeof value);
            entry.socket.uid = static_cast<uid_t>(value);
            entry.uidShown = true;
        } else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
            std::memcpy(&entry.peer, data, sizeof entry.peer);
        }
    }
    return entry;
}

enum class Listing { found, none, failed };

// One listing of the whole table.
Listing listOnce(const std::string &wanted, NameHolder &found)
{
    const vrt::UniqueFd link = openDiag();
    if (!link.ok() || !ask(link.get(), showNameAndUid(), NLM_F_DUMP))
        return Listing::failed;
    bool seen = false;
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t got = recv(link.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return Listing::failed;
        int left = static_cast<int>(got);
        for (auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE)
                return seen ? Listing::found : Listing::none;
            if (message->nlmsg_type == NLMSG_ERROR)
                return Listing::failed;
            const std::optional<Entry> entry = readEntry(message, wanted);
            // A stream or seqpacket socket may hold the same abstract name
            // (the kernel keeps the names apart by type): only the datagram
            // socket receives what is sent to it, and one at most holds a
            // name. An entry without its uid (a kernel too old to tell)
            // names nobody.
            if (entry && entry->named && entry->socket.type == SOCK_DGRAM && entry->uidShown) {
                found = entry->socket;
                seen = true;
            }
        }
    }
}

} // namespace

std::optional<NameHolder> findNameHolder(const std::string &path, int looks)
{
    if (path.empty())
        return std::nullopt;
    const std::string wanted = boundName(path);
    for (int look = 0; look < std::max(looks, 1); ++look) {
        NameHolder found;
        switch (listOnce(wanted, found)) {
        case Listing::found:
            return found;
        case Listing::failed:
            return std::nullopt;
        case Listing::none:
            break;
        }
    }
    return std::nullopt;
}

std::optional<NameHolder> lookUpNameHolder(const std::string &path)
{
    std::optional<NameHolder> holder = askNameHolder(path);
    if (!holder)
        holder = findNameHolder(path);
    return holder;
}

namespace {

std::mutex &refusedMutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

// Never destroyed: a command thread may still send during the process's
// exit.
std::optional<RefusedName> &refused()
{
    static auto *last = new std::optional<RefusedName>;
    return *last;
}

} // namespace

void noteCheckedSend(const std::string &path, const std::optional<NameHolder> &otherAccount)
{
    std::lock_guard<std::mutex> lock(refusedMutex());
    if (otherAccount)
        refused() = RefusedName{path, *otherAccount};
    else
        refused().reset();
}

std::optional<RefusedName> lastRefusedName()
{
    std::lock_guard<std::mutex> lock(refusedMutex());
    return refused();
}

namespace {

// The kernel's answer about the one socket `request` names by its inode
// (and cookie): its entry, or nullopt with the kernel's error in `error`
// (ENOENT: no socket of that inode; ESTALE: the first of that inode has
// another cookie), 0 when the kernel could not be asked.
std::optional<Entry> askExact(const unix_diag_req &request, const std::string &wanted, int &error)
{
    error = 0;
    const vrt::UniqueFd link = openDiag();
    if (!link.ok() || !ask(link.get(), request, 0))
        return std::nullopt;
    std::vector<char> buffer(8192);
    const ssize_t got = recv(link.get(), buffer.data(), buffer.size(), 0);
    if (got <= 0)
        return std::nullopt;
    int left = static_cast<int>(got);
    const auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data());
    if (!NLMSG_OK(message, left))
        return std::nullopt;
    if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
            error = -static_cast<const nlmsgerr *>(NLMSG_DATA(message))->error;
        return std::nullopt;
    }
    return readEntry(message, wanted);
}

// A datagram socket connected to the one that holds `path` now, from the
// kernel's look-up of the name itself (no listing; nothing is sent): none,
// with errno, when the connect failed (ECONNREFUSED: nobody holds it).
vrt::UniqueFd probeName(const std::string &path)
{
    vrt::UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.ok())
        return probe;
    const std::string bound = boundName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bound.data(), sizeof address.sun_path);
    if (connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        probe = vrt::UniqueFd();
        errno = error;
    }
    return probe;
}

// Whether any datagram socket holds `path` now: exact. nullopt when the
// kernel did not say.
std::optional<bool> nameTaken(const std::string &path)
{
    if (probeName(path).ok())
        return true;
    // The holder is connected to another socket: it still holds the name.
    if (errno == EPERM)
        return true;
    if (errno == ECONNREFUSED)
        return false;
    return std::nullopt;
}

} // namespace

Holding stillHeld(const NameHolder &holder, const std::string &path)
{
    if (path.empty())
        return Holding::gone;
    unix_diag_req request = showNameAndUid();
    request.udiag_ino = holder.inode;
    request.udiag_cookie[0] = holder.cookie[0];
    request.udiag_cookie[1] = holder.cookie[1];
    int error = 0;
    const std::optional<Entry> entry = askExact(request, boundName(path), error);
    // No socket of that inode at all: exact.
    if (error == ENOENT)
        return Holding::gone;
    // The first socket of that inode is another one (its cookie differs):
    // `holder` may live on beside it.
    if (error == ESTALE)
        return confirmGone(holder, path);
    if (!entry || !entry->uidShown)
        return Holding::unknown;
    const NameHolder &now = entry->socket;
    const bool same = now.inode == holder.inode && now.cookie[0] == holder.cookie[0] &&
                      now.cookie[1] == holder.cookie[1] && now.type == holder.type && now.uid == holder.uid;
    return same && entry->named ? Holding::held : Holding::gone;
}

std::optional<NameHolder> askNameHolder(const std::string &path)
{
    if (path.empty())
        return std::nullopt;
    const vrt::UniqueFd probe = probeName(path);
    struct stat own {};
    std::uint64_t cookie = 0;
    socklen_t cookieSize = sizeof cookie;
    if (!probe.ok() || fstat(probe.get(), &own) != 0 ||
        getsockopt(probe.get(), SOL_SOCKET, SO_COOKIE, &cookie, &cookieSize) != 0)
        return std::nullopt;
    const std::string wanted = boundName(path);
    // The probe by its own inode and cookie: the inode of its peer.
    unix_diag_req request{};
    request.sdiag_family = AF_UNIX;
    request.udiag_states = ~0u;
    request.udiag_show = UDIAG_SHOW_PEER;
    request.udiag_ino = static_cast<std::uint32_t>(own.st_ino);
    request.udiag_cookie[0] = static_cast<std::uint32_t>(cookie);
    request.udiag_cookie[1] = static_cast<std::uint32_t>(cookie >> 32);
    int error = 0;
    const std::optional<Entry> self = askExact(request, wanted, error);
    if (!self || self->peer == 0)
        return std::nullopt;
    // The peer by its inode, whatever its cookie: the answer says which it
    // is, and counts only when it is the datagram socket of the name (a
    // socket that took a used inode number is another one).
    request = showNameAndUid();
    request.udiag_ino = self->peer;
    request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const std::optional<Entry> peer = askExact(request, wanted, error);
    if (!peer || !peer->named || !peer->uidShown || peer->socket.type != SOCK_DGRAM || peer->socket.inode != self->peer)
        return std::nullopt;
    return peer->socket;
}

Holding confirmGone(const NameHolder &holder, const std::string &path, int looks)
{
    if (path.empty())
        return Holding::gone;
    // A live socket keeps its name to its end: a name nobody holds is gone.
    const std::optional<bool> taken = nameTaken(path);
    if (taken && !*taken)
        return Holding::gone;
    const std::string wanted = boundName(path);
    for (int look = 0; look < std::max(looks, 1); ++look) {
        NameHolder found;
        switch (listOnce(wanted, found)) {
        case Listing::found:
            // One datagram socket holds a name: that one, or another.
            return found.inode == holder.inode && found.cookie[0] == holder.cookie[0] &&
                           found.cookie[1] == holder.cookie[1]
                       ? Holding::held
                       : Holding::gone;
        case Listing::failed:
            return Holding::unknown;
        case Listing::none:
            break;
        }
    }
    return Holding::unknown;
}

NameWatch::NameWatch(std::string path) : name(std::move(path)) {}

std::optional<NameHolder> NameWatch::holder()
{
    // The kernel is asked outside the lock: one caller's look never holds
    // up another's.
    std::optional<NameHolder> last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = known;
    }
    if (last && stillHeld(*last, name) == Holding::held)
        return last;
    std::optional<NameHolder> found = lookUpNameHolder(name);
    std::lock_guard<std::mutex> lock(mutex);
    known = found;
    return found;
}

} // namespace vrt::ipc
