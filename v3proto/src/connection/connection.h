// One transport to the access server per connection attempt: UDP datagrams,
// or records (AA 01, 16-bit little-endian length, payload) over TCP, directly
// or through an HTTP proxy's tunnel. Driven by one thread; no locks.
#pragma once

#include "connection/proxy_auth_observer.h"
#include "v3proto_types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace V3Proto {

class ConnectionObserver {
public:
    virtual void onConnectionError(Error error) = 0;
    virtual void onNewData(const char *data, size_t len) = 0;
    virtual ~ConnectionObserver() = default;
};

constexpr int kDefaultConnectTimeoutMs = 5000;
constexpr size_t kMaxRecordPayload = 65535;

class TcpDataMonitor {
public:
    virtual void onTcpPacketReady(const unsigned char *data, size_t len) = 0;
    virtual ~TcpDataMonitor() = default;
};

// Reassembles records from stream bytes. A header with a bad marker or a
// zero length can never be passed, so the buffer stops taking input and
// reports it; the caller ends the attempt.
class tcpBuffer {
public:
    class State {
    public:
        State(tcpBuffer *buffer, size_t need, int number) : mBuffer(buffer), mNeed(need), mNumber(number) {}
        virtual ~State() = default;
        virtual size_t send_from_buff() = 0;
        int number() const { return mNumber; }
        void setNeed(size_t need) { mNeed = need; }

    protected:
        tcpBuffer *mBuffer;
        size_t mNeed;
        int mNumber;
    };

    explicit tcpBuffer(TcpDataMonitor &monitor);
    // False once a bad header has been seen; later bytes are dropped.
    bool addData(const unsigned char *bytes, size_t n);
    tcpBuffer &operator<<(const std::vector<unsigned char> &bytes);
    int getState() const { return mState->number(); }
    bool broken() const { return mBroken; }
    size_t buffered() const { return mBytes.size(); }

private:
    class readHeaderState;
    class readPayloadState;
    friend class readHeaderState;
    friend class readPayloadState;

    State *mState;
    std::shared_ptr<State> mHeaderState;
    std::shared_ptr<State> mPayloadState;
    std::vector<unsigned char> mBytes;
    size_t mStart = 0; // consumed bytes at the front, compacted per call
    TcpDataMonitor &mMonitor;
    bool mBroken = false;
};

class ConnectionParamsHolder {
public:
    explicit ConnectionParamsHolder(const ConnectionParams &params) : mParams(params) {}
    const ConnectionParams &connectionParams() const { return mParams; }

private:
    ConnectionParams mParams;
};

class ConnectionImplBase {
public:
    ConnectionImplBase(ConnectionObserver &observer, int connectTimeoutMs);
    virtual ~ConnectionImplBase() = default;
    virtual int createSocket() = 0;
    virtual bool bind(int fd) = 0;
    virtual bool connect(int fd) = 0;
    virtual int readData(int fd);
    // Never waits: -1 with EAGAIN when the socket takes nothing now. A frame
    // the socket took only in part counts as written; its rest goes out
    // through flushData before anything else.
    virtual ssize_t writeData(int fd, const char *data, size_t len);
    // 1: nothing left of an earlier frame; 0: the socket still takes nothing;
    // -1: an error (errno).
    virtual int flushData(int fd);
    virtual void onReadData(const char *data, size_t len);

protected:
    int socketOf(int type);
    bool bindLocal(int fd, int localPort, bool reuse);
    bool resolve(const std::string &host, sockaddr_in &out);
    bool doConnectNonBlock(int fd, const sockaddr *address, socklen_t length);
    bool report(Error error);

    ConnectionObserver &mObserver;
    std::vector<char> mReceive;
    int mConnectTimeoutMs;
};

class UdpConnectionImpl : public ConnectionImplBase, public ConnectionParamsHolder {
public:
    UdpConnectionImpl(ConnectionObserver &observer, const ConnectionParams &params, int connectTimeoutMs);
    int createSocket() override;
    bool bind(int fd) override;
    bool connect(int fd) override;
    int readData(int fd) override;
    void onReadData(const char *data, size_t len) override;
};

class TcpConnectionImpl : public ConnectionImplBase, public ConnectionParamsHolder, public TcpDataMonitor {
public:
    TcpConnectionImpl(ConnectionObserver &observer, const ConnectionParams &params, int connectTimeoutMs);
    int createSocket() override;
    bool bind(int fd) override;
    bool connect(int fd) override;
    int readData(int fd) override;
    ssize_t writeData(int fd, const char *data, size_t len) override;
    int flushData(int fd) override;
    void onReadData(const char *data, size_t len) override;
    void onTcpPacketReady(const unsigned char *data, size_t len) override;
    // Bytes that arrived with the proxy's answer, already part of the stream.
    bool feed(const unsigned char *data, size_t len);

private:
    tcpBuffer mBuffer;
    unsigned char mHeader[4] = {0xAA, 0x01, 0x00, 0x00};
    // The unsent end of a record the socket took in part.
    std::string mRest;
    size_t mRestDone = 0;
};

class ProxyConnectionImpl : public ConnectionImplBase, public ConnectionParamsHolder, public ProxyAuthObserver {
public:
    ProxyConnectionImpl(ConnectionObserver &observer, const ConnectionParams &params, int connectTimeoutMs,
                        const ProxyAuthenticatorFactory &factory);
    int createSocket() override;
    bool bind(int fd) override;
    bool connect(int fd) override;
    int readData(int fd) override;
    ssize_t writeData(int fd, const char *data, size_t len) override;
    int flushData(int fd) override;
    void onProxyAuthError(ProxyAuthObserver::Error error) override;

private:
    TcpConnectionImpl mTcp;
    std::unique_ptr<ProxyAuthenticatorBase> mAuth;
};

class Connection {
public:
    // connectTimeoutMs bounds the TCP handshake; authFactory builds the
    // proxy authenticator when the parameters ask for a proxy (empty: the
    // real one, with its 10 s limit per answer).
    Connection(ConnectionObserver &observer, const ConnectionParams &params,
               int connectTimeoutMs = kDefaultConnectTimeoutMs, const ProxyAuthenticatorFactory &authFactory = {});
    ~Connection();
    // Whether the parameters name a transport this class builds: TCP or UDP,
    // and TCP only through a proxy. Checked (and logged) before building;
    // building from unusable parameters is a programming error.
    static bool paramsUsable(const ConnectionParams &params);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int createSocket() { return mImpl->createSocket(); }
    bool bind(int fd) { return mImpl->bind(fd); }
    bool connect(int fd) { return mImpl->connect(fd); }
    int readData(int fd) { return mImpl->readData(fd); }
    ssize_t writeData(int fd, const char *data, size_t len) { return mImpl->writeData(fd, data, len); }
    int flushData(int fd) { return mImpl->flushData(fd); }

private:
    ConnectionImplBase *mImpl = nullptr;
};

} // namespace V3Proto
