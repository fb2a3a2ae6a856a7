/*
 * Carries packets over UDP, TCP or TCP through a proxy, with the transport picked once in
 * Connection's constructor. A socket goes through createSocket, bind and connect, and then
 * readData and writeData; the descriptor is passed in each time, and nothing here closes it. On a
 * stream each packet travels behind a four-byte header, which writeData adds and tcpBuffer strips
 * while cutting the stream back into packets for the observer. The proxy variant adds a login and
 * then leaves the traffic to a TcpConnectionImpl. Failures reach the observer through report.
 */
#include "connection/connection.h"

#include "connection/proxy_authenticator.h"

#include "log_impl.h"
#include "v3_assert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace V3Proto {

namespace {

void logErrno(const char *message)
{
    // Saved first, because the calls below may change errno. This strerror_r returns the text,
    // which need not be in buf, so its result is what gets printed.
    int e = errno;
    char buf[256];
    Log::err("%s: %s (%d)", message, strerror_r(e, buf, sizeof buf), e);
}

// Each record is one tunnelled packet: holding it back until earlier
// segments are acknowledged only adds latency to the tunnel.
void noDelay(int fd)
{
    int one = 1;
    // A failure is only logged, since the connection works without the option.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        logErrno("Could not set sockopt");
}

} // namespace

// ---- tcpBuffer

class tcpBuffer::readHeaderState : public tcpBuffer::State {
public:
    explicit readHeaderState(tcpBuffer *b) : State(b, 4, 0) {}
    // Returns the number of bytes consumed, or 0 when more are needed or the stream is broken;
    // addData repeats the call until it gets 0.
    size_t send_from_buff() override
    {
        auto &v = mBuffer->mBytes;
        size_t avail = v.size() - mBuffer->mStart;
        if (avail < 4)
            return 0;
        const unsigned char *h = v.data() + mBuffer->mStart;
        // The length is stored low byte first: 0x2C 0x01 gives 0x2C + 0x100 = 300. Byte 1 is not
        // checked.
        size_t len = h[2] | (size_t(h[3]) << 8);
        // A zero length must be refused here: the payload state would return 0 for it, which
        // addData takes as a wait for more bytes.
        if (h[0] != 0xAA || len == 0) {
            mBuffer->mBroken = true;
            return 0;
        }
        mBuffer->mStart += 4;
        mBuffer->mPayloadState->setNeed(len);
        mBuffer->mState = mBuffer->mPayloadState.get();
        return 4;
    }
};

class tcpBuffer::readPayloadState : public tcpBuffer::State {
public:
    explicit readPayloadState(tcpBuffer *b) : State(b, 0, 1) {}
    size_t send_from_buff() override
    {
        auto &v = mBuffer->mBytes;
        if (v.size() - mBuffer->mStart < mNeed)
            return 0;
        size_t need = mNeed;
        const unsigned char *p = v.data() + mBuffer->mStart;
        // The position and the state move on before the callback, so the buffer already stands at
        // the next header when the monitor runs.
        mBuffer->mStart += need;
        mBuffer->mState = mBuffer->mHeaderState.get();
        // p points into mBytes. The monitor must use or copy the bytes before it returns and must
        // not feed this buffer from the callback, since growing the vector could move them.
        mBuffer->mMonitor.onTcpPacketReady(p, need);
        return need;
    }
};

tcpBuffer::tcpBuffer(TcpDataMonitor &monitor)
    : mHeaderState(std::make_shared<readHeaderState>(this)), mPayloadState(std::make_shared<readPayloadState>(this)),
      mMonitor(monitor)
{
    mState = mHeaderState.get();
    mBytes.reserve(3000);
}

// Takes pieces of any size. Ten bytes holding a header for length 3, its payload and three bytes
// of the next header are consumed as 4 + 3; the last three wait for the next call. Once a header
// has been bad, each later call returns false, because the record boundaries are lost.
bool tcpBuffer::addData(const unsigned char *bytes, size_t n)
{
    if (mBroken)
        return false;
    mBytes.insert(mBytes.end(), bytes, bytes + n);
    while (!mBroken && mState->send_from_buff() != 0) {
    }
    // Consumed bytes are removed once, after the loop, which keeps the payload pointers valid
    // during the callbacks and avoids moving the remainder for each record.
    mBytes.erase(mBytes.begin(), mBytes.begin() + static_cast<std::ptrdiff_t>(mStart));
    mStart = 0;
    if (mBroken)
        mBytes.clear();
    return !mBroken;
}

// The result of addData is dropped here, so a caller has to ask broken() afterwards.
tcpBuffer &tcpBuffer::operator<<(const std::vector<unsigned char> &bytes)
{
    addData(bytes.data(), bytes.size());
    return *this;
}

// ---- common steps

ConnectionImplBase::ConnectionImplBase(ConnectionObserver &observer, int connectTimeoutMs)
    : mObserver(observer), mReceive(65536), mConnectTimeoutMs(connectTimeoutMs)
{
}

// Returns false so that a failing step can report and return in one statement.
bool ConnectionImplBase::report(Error error)
{
    mObserver.onConnectionError(error);
    return false;
}

// Passes what one read brings to the virtual onReadData before returning the count. 0 is the end
// of a stream, or an empty datagram on UDP; a negative value is an error.
int ConnectionImplBase::readData(int fd)
{
    ssize_t n;
    do {
        n = ::read(fd, mReceive.data(), kMaxRecordPayload);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        onReadData(mReceive.data(), static_cast<size_t>(n));
    return static_cast<int>(n);
}

ssize_t ConnectionImplBase::writeData(int fd, const char *data, size_t len)
{
    // A datagram goes whole or not at all.
    ssize_t n;
    do {
        // A full send buffer gives -1 with EAGAIN instead of a wait.
        n = ::send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Datagrams leave nothing behind to send later. The values are shared with the TCP version: 1 for
// all sent, 0 for a full socket, -1 for an error.
int ConnectionImplBase::flushData(int) { return 1; }

void ConnectionImplBase::onReadData(const char *, size_t) {}

int ConnectionImplBase::socketOf(int type)
{
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        logErrno("Could not create socket");
        report(InternalFatalError);
        return -1;
    }
    return fd;
}

bool ConnectionImplBase::bindLocal(int fd, int localPort, bool reuse)
{
    // Must precede bind to have an effect. It lets a fixed local port be bound again while an
    // earlier TCP connection on it is still in its closing wait.
    if (reuse) {
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            logErrno("Could not set sockopt");
    }
    // Port 0 leaves the choice to the system when the socket connects.
    if (localPort == 0)
        return true;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(localPort));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        logErrno("Could not bind local port");
        return report(ServerUnreach);
    }
    return true;
}

// Looks up IPv4 only and takes the first address found. The port stays 0, so callers set sin_port
// afterwards. The lookup blocks and is not limited by mConnectTimeoutMs.
bool ConnectionImplBase::resolve(const std::string &host, sockaddr_in &out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        Log::err("Bad server address provided: %s", host.c_str());
        return report(ServerUnreach);
    }
    std::memcpy(&out, res->ai_addr, sizeof out);
    ::freeaddrinfo(res);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &out.sin_addr, text, sizeof text);
    Log::inf("Connecting to %s", text);
    return true;
}

// Connects in non-blocking mode only to be able to limit the wait with select; the socket gets its
// former flags back on each way out after the switch. fd must be below FD_SETSIZE.
bool ConnectionImplBase::doConnectNonBlock(int fd, const sockaddr *address, socklen_t length)
{
    Log::inf("Using non-blocking connection");
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        logErrno("Could not get socket flags");
        return report(InternalFatalError);
    }
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        logErrno("Could not make socket nonblock");
        return report(InternalFatalError);
    }
    auto restore = [&](bool ok) {
        ::fcntl(fd, F_SETFL, flags);
        return ok;
    };
    if (::connect(fd, address, length) != 0) {
        // An error at once is reported as InternalNonfatalError, while one that turns up after the
        // wait becomes ServerUnreach. A connect that succeeds at once skips the wait.
        if (errno != EINPROGRESS) {
            logErrno("Connect error");
            return restore(report(InternalNonfatalError));
        }
        fd_set rs, ws;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_SET(fd, &rs);
        FD_SET(fd, &ws);
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
        timeval tv{mConnectTimeoutMs / 1000, (mConnectTimeoutMs % 1000) * 1000};
        int r = ::select(fd + 1, &rs, &ws, nullptr, &tv);
        if (r <= 0) {
            Log::err("Connection time out");
            return restore(report(ServerTimeout));
        }
        if (!FD_ISSET(fd, &rs) && !FD_ISSET(fd, &ws)) {
            Log::err("Select error: socket not set");
            return restore(report(ServerTimeout));
        }
        int pending = 0;
        socklen_t sl = sizeof pending;
        // select tells only that the attempt is over, and a refused connection makes the socket
        // ready too; SO_ERROR holds the actual outcome.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &sl) != 0) {
            logErrno("Cannot get socket options");
            return restore(report(InternalFatalError));
        }
        if (pending != 0) {
            errno = pending;
            logErrno("Connect error");
            return restore(report(ServerUnreach));
        }
    }
    return restore(true);
}

// ---- UDP

UdpConnectionImpl::UdpConnectionImpl(ConnectionObserver &observer, const ConnectionParams &params, int timeoutMs)
    : ConnectionImplBase(observer, timeoutMs), ConnectionParamsHolder(params)
{
    Log::inf("Connecting using UDP proto");
}

int UdpConnectionImpl::createSocket() { return socketOf(SOCK_DGRAM); }

bool UdpConnectionImpl::bind(int fd) { return bindLocal(fd, connectionParams().localPort, false); }

bool UdpConnectionImpl::connect(int fd)
{
    sockaddr_in a{};
    if (!resolve(connectionParams().serverAddress, a))
        return false;
    a.sin_port = htons(static_cast<uint16_t>(connectionParams().serverPort));
    Log::inf("Using blocking connection");
    // On a datagram socket this sends nothing: it fixes the peer for later sends and filters out
    // datagrams from other addresses. Success does not show that the server answers.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        logErrno("Could not set remote IP and port");
        report(ServerUnreach);
        Log::err("Unable establish connection");
        return false;
    }
    Log::inf("Socket connection established!");
    return true;
}

int UdpConnectionImpl::readData(int fd) { return ConnectionImplBase::readData(fd); }

// One datagram is one packet, so it needs no buffer or header.
void UdpConnectionImpl::onReadData(const char *data, size_t len) { mObserver.onNewData(data, len); }

// ---- TCP

TcpConnectionImpl::TcpConnectionImpl(ConnectionObserver &observer, const ConnectionParams &params, int timeoutMs)
    : ConnectionImplBase(observer, timeoutMs), ConnectionParamsHolder(params), mBuffer(*this)
{
    Log::inf("Connecting using TCP proto");
}

int TcpConnectionImpl::createSocket() { return socketOf(SOCK_STREAM); }

bool TcpConnectionImpl::bind(int fd) { return bindLocal(fd, connectionParams().localPort, true); }

bool TcpConnectionImpl::connect(int fd)
{
    sockaddr_in a{};
    if (!resolve(connectionParams().serverAddress, a))
        return false;
    a.sin_port = htons(static_cast<uint16_t>(connectionParams().serverPort));
    bool ok = doConnectNonBlock(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (ok) {
        noDelay(fd);
        Log::inf("Socket connection established!");
    }
    else
        Log::err("Unable establish connection");
    return ok;
}

int TcpConnectionImpl::readData(int fd)
{
    int n = ConnectionImplBase::readData(fd);
    if (n == 0) {
        // The server closed the stream: the attempt is over.
        Log::err("Connection closed by server");
        report(DisconnectedByServer);
    } else if (n > 0 && mBuffer.broken()) {
        // onReadData cannot return a failure, so a bad header found during this read is picked up
        // here. feed has already reported it.
        return -1;
    }
    return n;
}

// The entry for all stream bytes, whether read from the socket or left over from the proxy's
// answer.
bool TcpConnectionImpl::feed(const unsigned char *data, size_t len)
{
    if (mBuffer.addData(data, len))
        return true;
    Log::err("Invalid record header received");
    return report(DisconnectedByServer);
}

void TcpConnectionImpl::onReadData(const char *data, size_t len)
{
    feed(reinterpret_cast<const unsigned char *>(data), len);
}

void TcpConnectionImpl::onTcpPacketReady(const unsigned char *data, size_t len)
{
    mObserver.onNewData(reinterpret_cast<const char *>(data), len);
}

ssize_t TcpConnectionImpl::writeData(int fd, const char *data, size_t len)
{
    // The length has to fit the header's two bytes, and the reading side treats a zero length as a
    // broken stream.
    if (len == 0 || len > kMaxRecordPayload) {
        Log::err("Invalid payload length: %zu", len);
        report(InternalNonfatalError);
        errno = EMSGSIZE;
        return -1;
    }
    // The rest of an earlier record goes first. While some of it remains, the new record is
    // refused whole with EAGAIN, and the caller may offer it again later.
    const int flushed = flushData(fd);
    if (flushed <= 0) {
        if (flushed == 0)
            errno = EAGAIN;
        return -1;
    }
    // Low byte first, as readHeaderState expects: 300 is stored as 0x2C, 0x01.
    mHeader[2] = static_cast<unsigned char>(len & 0xFF);
    mHeader[3] = static_cast<unsigned char>((len >> 8) & 0xFF);
    // Header and payload leave in one call: two writes would let the
    // stream's small-segment delay hold the payload back.
    iovec parts[2] = {{mHeader, sizeof mHeader}, {const_cast<char *>(data), len}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // A peer that has gone gives an error here, never SIGPIPE; a peer that
    // stops reading never makes the caller wait.
    ssize_t n;
    do {
        n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // With a payload of 300 the total is 304; if 100 bytes went out, the last 204 are kept in
    // mRest.
    const size_t total = sizeof mHeader + len;
    if (static_cast<size_t>(n) < total) {
        // The stream holds part of the record: the rest must follow before
        // any other byte.
        std::string record(reinterpret_cast<const char *>(mHeader), sizeof mHeader);
        record.append(data, len);
        mRest = record.substr(static_cast<size_t>(n));
        mRestDone = 0;
    }
    // The payload counts as accepted even if part of it sits in mRest. The caller must not send it
    // again, but has to let flushData or the next write finish it.
    return static_cast<ssize_t>(len);
}

// Returns 1 when nothing is left, 0 when the socket is full and -1 on an error. mRestDone
// remembers the progress, so the next call goes on at the right byte.
int TcpConnectionImpl::flushData(int fd)
{
    while (mRestDone < mRest.size()) {
        ssize_t n = ::send(fd, mRest.data() + mRestDone, mRest.size() - mRestDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        mRestDone += static_cast<size_t>(n);
    }
    mRest.clear();
    mRestDone = 0;
    return 1;
}

// ---- proxy

ProxyConnectionImpl::ProxyConnectionImpl(ConnectionObserver &observer, const ConnectionParams &params,
                                         int timeoutMs, const ProxyAuthenticatorFactory &factory)
    : ConnectionImplBase(observer, timeoutMs), ConnectionParamsHolder(params), mTcp(observer, params, timeoutMs)
{
    // A factory may return null; connect checks for that.
    if (factory)
        mAuth = factory(connectionParams(), *this);
    else
        mAuth.reset(new ProxyAuthenticator(connectionParams(), *this));
    Log::inf("Connecting using proxy");
}

int ProxyConnectionImpl::createSocket() { return socketOf(SOCK_STREAM); }

// The configured local port is not used on the way through a proxy.
bool ProxyConnectionImpl::bind(int) { return true; }

bool ProxyConnectionImpl::connect(int fd)
{
    const ProxyParams &p = connectionParams().proxyParams;
    sockaddr_in a{};
    if (!resolve(p.address, a))
        return false;
    a.sin_port = htons(static_cast<uint16_t>(p.port));
    if (!doConnectNonBlock(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) {
        Log::err("Unable establish connection");
        return false;
    }
    Log::inf("Socket connection established!");
    if (!mAuth) {
        Log::err("No proxy authenticator available");
        return report(InternalFatalError);
    }
    // The login runs over the socket before any record does; its errors come back through
    // onProxyAuthError.
    if (!mAuth->DoAuthentication(fd))
        return false;
    noDelay(fd);
    // The login may have read past the proxy's answer. Those bytes already belong to the server's
    // stream and must enter the buffer before the first readData, or the record boundaries would
    // be lost.
    std::vector<unsigned char> rest = mAuth->takeBytesAfterAnswer();
    return rest.empty() || mTcp.feed(rest.data(), rest.size());
}

// The buffer and the unsent rest live in mTcp, so reading, writing and flushing all have to go
// through it.
int ProxyConnectionImpl::readData(int fd) { return mTcp.readData(fd); }

ssize_t ProxyConnectionImpl::writeData(int fd, const char *data, size_t len) { return mTcp.writeData(fd, data, len); }

int ProxyConnectionImpl::flushData(int fd) { return mTcp.flushData(fd); }

// TimeOutOnProxy and LoginFailOnProxy are final in ClientImpl::tryAgain, whereas
// InternalNonfatalError, used for a socket error, allows a retry.
void ProxyConnectionImpl::onProxyAuthError(ProxyAuthObserver::Error error)
{
    switch (error) {
    case Timeout: report(TimeOutOnProxy); break;
    case BadAnswer:
    case LoginRejected: report(LoginFailOnProxy); break;
    case SocketError: report(InternalNonfatalError); break;
    default: report(InternalFatalError); break;
    }
}

// ---- Connection

bool Connection::paramsUsable(const ConnectionParams &params)
{
    if (params.transport != Udp && params.transport != Tcp) {
        Log::err("Invalid transport type: %d", static_cast<int>(params.transport));
        return false;
    }
    if (params.useProxy && params.transport != Tcp) {
        Log::err("Invalid using tcp implementation!");
        return false;
    }
    return true;
}

Connection::Connection(ConnectionObserver &observer, const ConnectionParams &params, int connectTimeoutMs,
                       const ProxyAuthenticatorFactory &authFactory)
{
    // Tested before the transport, because a proxy connection also has transport Tcp.
    if (params.useProxy) {
        V3_ASSERT_MSG(params.transport == Tcp, "Invalid using tcp implementation!");
        mImpl = new ProxyConnectionImpl(observer, params, connectTimeoutMs, authFactory);
    } else if (params.transport == Udp) {
        mImpl = new UdpConnectionImpl(observer, params, connectTimeoutMs);
    } else {
        V3_ASSERT_MSG(params.transport == Tcp, "Invalid transport type: %d", static_cast<int>(params.transport));
        mImpl = new TcpConnectionImpl(observer, params, connectTimeoutMs);
    }
    V3_ASSERT_MSG(mImpl != nullptr, "Connection implementation is not set!");
}

// Only the implementation goes; closing the descriptor is left to whoever holds it.
Connection::~Connection() { delete mImpl; }

} // namespace V3Proto
