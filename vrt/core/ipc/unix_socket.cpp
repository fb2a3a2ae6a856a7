#include "ipc/unix_socket.h"
#include "ipc/mask_key.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

// Every address travels as the whole structure, trailing zeros included, so
// that both ends name the same abstract socket.
constexpr socklen_t kAddressLength = sizeof(sockaddr_un);
static_assert(kAddressLength == 110, "the socket names are 110-byte addresses");

// Reads the credentials of one received message and closes any descriptor
// a peer passed along: a server must not collect other processes' files.
void takeControl(msghdr &msg, UnixSocket::Credentials &sender)
{
    sender = UnixSocket::Credentials{};
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            sender.pid = cred.pid;
            sender.uid = cred.uid;
            sender.gid = cred.gid;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
            }
        }
    }
}

} // namespace

UnixSocket::UnixSocket(const std::string &path)
{
    sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        throw std::runtime_error("failed to create socket");
    // The mode every socket of the system has carried; with an abstract
    // name there is no file whose mode could limit anything.
    (void)fchmod(sock, 0666);
    std::string name = path;
    bool reserved = false;
    if (name.empty()) {
        name = makeRandomPath();
        reserved = !name.empty();
    }
    // The name reserved a file only to be unique: it goes before the bind.
    if (reserved)
        unlink(name.c_str());
    bool bound = false;
    try {
        bound = bindToPath(name);
    } catch (...) {
        shutdown();
        throw;
    }
    if (!bound) {
        shutdown();
        throw std::runtime_error("failed to bind socket to " + name);
    }
    // A server learns every sender's uid, gid and pid from the kernel.
    if (!reserved) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    }
}

UnixSocket::UnixSocket(Unnamed) : unnamed(true)
{
    sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        throw std::runtime_error("failed to create socket");
    (void)fchmod(sock, 0666);
}

bool UnixSocket::bindName(const std::string &path)
{
    if (!unnamed || sock < 0 || path.empty()) {
        errno = EINVAL;
        return false;
    }
    sockaddr_un wanted;
    setSockaddrPath(wanted, path);
    if (bind(sock, reinterpret_cast<const sockaddr *>(&wanted), kAddressLength) != 0)
        return false;
    address = wanted;
    unnamed = false;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    return true;
}

UnixSocket::~UnixSocket()
{
    shutdown();
}

void UnixSocket::shutdown()
{
    if (sock < 0)
        return;
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    sock = -1;
}

int UnixSocket::setTimeout(unsigned ms)
{
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int UnixSocket::waitForData(unsigned sec, unsigned usec) const
{
    pollfd p{sock, POLLIN, 0};
    timespec ts;
    ts.tv_sec = static_cast<time_t>(sec) + usec / 1000000;
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    // A cancellation point: a server's thread is stopped while it waits here.
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r < 0)
        return -errno;
    if (r > 0 && (p.revents & POLLNVAL))
        return -EBADF;
    return r > 0 ? 1 : 0;
}

int UnixSocket::sendTo(const Container &data, const std::string &path, int flags) const
{
    return sendBytes(data.data(), data.size(), path, flags);
}

namespace {

// One masked datagram of the caller's plain `n` bytes, to `to` or, without
// it, to the connected socket.
int sendMasked(int sock, const unsigned char *bytes, size_t n, const sockaddr_un *to, int flags)
{
    // The caller's bytes stay plain, so one container can go to several
    // peers. Small datagrams (commands, log records) are masked on the stack.
    unsigned char small[512];
    std::vector<unsigned char> large;
    unsigned char *copy = small;
    if (n > sizeof small) {
        large.resize(n);
        copy = large.data();
    }
    if (n)
        std::memcpy(copy, bytes, n);
    vrt::ipc::applyMask(copy, n);
    ssize_t r = sendto(sock, copy, n, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(to),
                       to ? kAddressLength : 0);
    // The masked copy is as good as plain: cleared with the library's
    // non-elidable fill (a random wipe would cost more than the send).
    int saved = errno;
    hlc_memset_s(copy, static_cast<int64_t>(n), 0, n);
    errno = saved;
    return static_cast<int>(r);
}

} // namespace

int UnixSocket::sendBytes(const unsigned char *bytes, size_t n, const std::string &path, int flags) const
{
    if (path.empty())
        return -1;
    if (unnamed) {
        errno = EDESTADDRREQ;
        return -1;
    }
    sockaddr_un to;
    setSockaddrPath(to, path);
    return sendMasked(sock, bytes, n, &to, flags);
}

int UnixSocket::connectTo(const std::string &path)
{
    sockaddr_un to;
    if (path.empty()) {
        std::memset(&to, 0, sizeof to);
        to.sun_family = AF_UNSPEC;
    } else {
        setSockaddrPath(to, path);
    }
    return ::connect(sock, reinterpret_cast<const sockaddr *>(&to), kAddressLength);
}

int UnixSocket::sendConnected(const unsigned char *bytes, size_t n, int flags) const
{
    if (unnamed) {
        errno = EDESTADDRREQ;
        return -1;
    }
    return sendMasked(sock, bytes, n, nullptr, flags);
}

std::pair<int, int> UnixSocket::sendBytesPair(const unsigned char *first, size_t firstSize,
                                              const unsigned char *second, size_t secondSize,
                                              const std::string &path, int flags) const
{
    if (path.empty())
        return {-1, -1};
    if (unnamed) {
        errno = EDESTADDRREQ;
        return {-1, -1};
    }
    sockaddr_un to;
    setSockaddrPath(to, path);
    // Masked copies as sendBytes makes them, both alive until the one call.
    unsigned char small[512];
    std::vector<unsigned char> large;
    unsigned char *copy = small;
    const size_t total = firstSize + secondSize;
    if (total > sizeof small) {
        large.resize(total);
        copy = large.data();
    }
    if (firstSize)
        std::memcpy(copy, first, firstSize);
    if (secondSize)
        std::memcpy(copy + firstSize, second, secondSize);
    // Each datagram is masked on its own, from the key's first byte.
    vrt::ipc::applyMask(copy, firstSize);
    vrt::ipc::applyMask(copy + firstSize, secondSize);
    iovec iov[2] = {{copy, firstSize}, {copy + firstSize, secondSize}};
    mmsghdr messages[2]{};
    for (int i = 0; i < 2; ++i) {
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = kAddressLength;
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(sock, messages, 2, flags | MSG_NOSIGNAL);
    // The first failure's errno, as the second sendto would have left it.
    const int saved = errno;
    if (total)
        hlc_memset_s(copy, static_cast<int64_t>(total), 0, total);
    errno = saved;
    if (sent < 0)
        return {-1, -1};
    const int firstSent = static_cast<int>(messages[0].msg_len);
    if (sent < 2)
        return {firstSent, -1};
    return {firstSent, static_cast<int>(messages[1].msg_len)};
}

int UnixSocket::receiveFrom(Container &data, std::string &path) const
{
    Credentials ignored;
    return receiveFrom(data, path, ignored);
}

namespace {

// One recvmsg into the `count` segments of `iov`: the kernel's result, the
// sender's address (`fromLength` of its bytes are the kernel's) and
// credentials.
ssize_t receiveVector(int sock, iovec *iov, size_t count, int flags, sockaddr_un &from, socklen_t &fromLength,
                      UnixSocket::Credentials &sender)
{
    std::memset(&from, 0, sizeof from);
    // Room for the credentials and a few passed descriptors (closed at once).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t r = recvmsg(sock, &msg, flags | MSG_CMSG_CLOEXEC);
    fromLength = r >= 0 ? std::min<socklen_t>(msg.msg_namelen, sizeof from) : 0;
    if (r >= 0)
        takeControl(msg, sender);
    return r;
}

// One recvmsg into `bytes`.
ssize_t receiveOne(int sock, unsigned char *bytes, size_t len, int flags, sockaddr_un &from, socklen_t &fromLength,
                   UnixSocket::Credentials &sender)
{
    iovec iov{bytes, len};
    return receiveVector(sock, &iov, 1, flags, from, fromLength, sender);
}

} // namespace

namespace {

// The same address is the same length and the same bytes: abstract names
// may differ only in their length or past a zero byte.
bool sameSender(const sockaddr_un &a, socklen_t aLength, const UnixSocket::Credentials &x, const sockaddr_un &b,
                socklen_t bLength, const UnixSocket::Credentials &y)
{
    return aLength == bLength && std::memcmp(&a, &b, aLength) == 0 && x.pid == y.pid && x.uid == y.uid &&
           x.gid == y.gid;
}

} // namespace

int UnixSocket::receiveFrom(Container &data, std::string &path, Credentials &sender) const
{
    sender = Credentials{};
    size_t n = data.size();
    unsigned char *bytes = data;
    sockaddr_un from{}, next{};
    socklen_t fromLength = 0, nextLength = 0;
    Credentials who;
    size_t got = 0;
    // Any local process can send to a server's name: a message is built only
    // from datagrams of one sender, or its bytes would pass as the last
    // sender's. A datagram from someone else ends the message with EPROTO and
    // stays queued, so that it starts the next one.
    auto foreign = [&] {
        sender = Credentials{};
        errno = EPROTO;
        return -1;
    };
    while (got < n) {
        if (got > 0) {
            ssize_t r = receiveOne(sock, nullptr, 0, MSG_PEEK | MSG_TRUNC, next, nextLength, who);
            if (r < 0) {
                sender = Credentials{};
                return static_cast<int>(r);
            }
            if (!sameSender(from, fromLength, sender, next, nextLength, who))
                return foreign();
        }
        ssize_t r = receiveOne(sock, bytes + got, n - got, 0, next, nextLength, who);
        if (r <= 0) {
            sender = Credentials{};
            return static_cast<int>(r);
        }
        if (got == 0) {
            from = next;
            fromLength = nextLength;
            sender = who;
        } else if (!sameSender(from, fromLength, sender, next, nextLength, who)) {
            // Another reader of this socket took the peeked datagram.
            return foreign();
        }
        // Each datagram was masked on its own, from the key's first byte.
        vrt::ipc::applyMask(bytes + got, static_cast<size_t>(r));
        got += static_cast<size_t>(r);
    }
    // Nothing received names nobody; "/" as the transport has always said.
    path = n == 0 ? std::string("/") : senderName(from, fromLength);
    return static_cast<int>(n);
}

int UnixSocket::receiveDatagram(Container &data, Credentials &sender) const
{
    std::string ignored;
    return receiveDatagram(data, sender, ignored);
}

namespace {

// One datagram into the segments of `iov`, still masked: its whole length,
// or recvmsg's failure; `path` is the sender's name when it has one.
int receiveMasked(int sock, iovec *iov, size_t count, UnixSocket::Credentials &sender, std::string &path, int flags)
{
    sender = UnixSocket::Credentials{};
    path.clear();
    sockaddr_un from;
    socklen_t fromLength = 0;
    ssize_t r = receiveVector(sock, iov, count, flags | MSG_TRUNC, from, fromLength, sender);
    if (r < 0)
        return static_cast<int>(r);
    path = UnixSocket::senderName(from, fromLength);
    return r > INT_MAX ? INT_MAX : static_cast<int>(r);
}

} // namespace

int UnixSocket::receiveDatagram(Container &data, Credentials &sender, std::string &path, int flags) const
{
    iovec iov{static_cast<unsigned char *>(data), data.size()};
    const int r = receiveMasked(sock, &iov, 1, sender, path, flags);
    if (r > 0)
        data.mask();
    return r;
}

int UnixSocket::receiveDatagram(unsigned char *bytes, size_t size, unsigned char *spill, size_t spillSize,
                                Credentials &sender, std::string &path, int flags) const
{
    iovec iov[2] = {{bytes, size}, {spill, spillSize}};
    const int r = receiveMasked(sock, iov, spill && spillSize ? 2 : 1, sender, path, flags);
    if (r <= 0)
        return r;
    const size_t got = static_cast<size_t>(r);
    vrt::ipc::applyMask(bytes, std::min(got, size));
    if (got > size && spill)
        vrt::ipc::applyMask(spill, std::min(got - size, spillSize), size);
    return r;
}

int UnixSocket::nextDatagramSize() const
{
    char none;
    ssize_t r = recv(sock, &none, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (r < 0)
        return -1;
    return r > INT_MAX ? INT_MAX : static_cast<int>(r);
}

int UnixSocket::receive(Container &data) const
{
    std::string path;
    return receiveFrom(data, path);
}

int UnixSocket::sendStringTo(const std::string &text, const std::string &path, int flags) const
{
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return -1;
    int32_t len = static_cast<int32_t>(text.size());
    Container head;
    head.Init(reinterpret_cast<unsigned char *>(&len), sizeof len);
    if (sendTo(head, path, flags) <= 0)
        return -1;
    Container body;
    body.Init(reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())), static_cast<unsigned>(text.size()));
    if (sendTo(body, path, flags) < 0)
        return -1;
    return len;
}

int UnixSocket::receiveString(std::string &text) const
{
    Credentials ignored;
    return receiveString(text, ignored);
}

int UnixSocket::receiveString(std::string &text, Credentials &sender) const
{
    Container head;
    head.Init(sizeof(int32_t));
    if (receiveDatagram(head, sender) != static_cast<int>(sizeof(int32_t)))
        return -1;
    int32_t len;
    std::memcpy(&len, head.data(), sizeof len);
    // The length comes from another process: never allocate on its word alone.
    if (len < 0 || static_cast<size_t>(len) > vrt::settings::kIpcMaxStringLength)
        return -1;
    if (len == 0) {
        text.clear();
        return 0;
    }
    Container body;
    body.Init(static_cast<unsigned>(len));
    if (receiveDatagram(body, sender) != len)
        return -1;
    text.assign(reinterpret_cast<const char *>(body.data()), body.size());
    return len;
}

std::string UnixSocket::senderName(const sockaddr_un &from, socklen_t length)
{
    // Only the system's own form names a sender: the abstract namespace and
    // the whole structure. Cut at a zero byte, or padded to the whole
    // structure, any other address would pass for a name it is not.
    if (length != kAddressLength || from.sun_family != AF_UNIX || from.sun_path[0] != '\0')
        return {};
    size_t end = sizeof from.sun_path;
    while (end > 1 && from.sun_path[end - 1] == '\0')
        --end;
    std::string name(from.sun_path, end);
    name[0] = '/';
    return name;
}

std::string UnixSocket::printableName(const std::string &name)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

void UnixSocket::setSockaddrPath(sockaddr_un &addr, const std::string &path) const
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path));
    // The leading "/" becomes the zero byte of the abstract namespace.
    addr.sun_path[0] = '\0';
}

bool UnixSocket::bindToPath(const std::string &path)
{
    if (path.empty())
        return false;
    setSockaddrPath(address, path);
    if (bind(sock, reinterpret_cast<const sockaddr *>(&address), kAddressLength) != 0)
        throw std::runtime_error("failed to bind socket to " + path);
    return true;
}

std::string UnixSocket::makeRandomPath() const
{
    char name[] = "/tmp/vrt_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return {};
    close(fd);
    return name;
}
