// A local datagram socket bound to a name of its own. Path texts such as
// "/tmp/vrtcmdm.soc" name Linux abstract sockets: no file exists, and any
// local process can send to a name, so a server learns who sent each
// datagram from the kernel, never from the datagram.
#pragma once

#include "ipc/container.h"
#include "vrtcore_export.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <utility>

class VRTCORE_API UnixSocket {
public:
    // Who sent a datagram, as the kernel reports it. Known only on a socket
    // bound to a fixed name (a server); otherwise pid 0 and uid and gid -1.
    struct VRTCORE_API Credentials {
        pid_t pid = 0;
        uid_t uid = static_cast<uid_t>(-1);
        gid_t gid = static_cast<gid_t>(-1);
        bool known() const { return pid != 0; }
    };

    // Binds to `path`, or to a fresh unique name when `path` is empty.
    // Throws std::runtime_error when the socket cannot be made or bound.
    explicit UnixSocket(const std::string &path);
    // A server's socket made without its name, which bindName gives it
    // later (vrt::ipc::ServedName). Until then it sends nothing: a send
    // fails with EDESTADDRREQ, so no datagram leaves it without the name
    // its peers know it by. Throws as above when it cannot be made.
    struct Unnamed {};
    explicit UnixSocket(Unnamed);
    virtual ~UnixSocket();
    UnixSocket(const UnixSocket &) = delete;
    UnixSocket &operator=(const UnixSocket &) = delete;

    // Shuts down and closes the socket once; later calls do nothing.
    void shutdown();
    // Send, then receive time-out; the result of the second setting.
    int setTimeout(unsigned ms);
    // 1 readable, 0 time-out, -errno on failure.
    int waitForData(unsigned sec, unsigned usec) const;

    // One masked datagram to `path`: the bytes sent, or -1. `flags` go to
    // sendto: MSG_DONTWAIT gives -1 with errno EAGAIN at once when the
    // receiver's queue is full, instead of waiting out the send time-out.
    int sendTo(const Container &data, const std::string &path, int flags = 0) const;
    // Connects to the socket that holds the name `path` now: sendConnected()
    // then reaches that very socket, never one that takes the name after it
    // closed (the first send after it closed fails with ECONNREFUSED, later
    // ones with ENOTCONN). An empty path undoes the connection. 0, or -1.
    int connectTo(const std::string &path);
    // One masked datagram of `n` plain bytes to the connected socket; as
    // sendBytes otherwise.
    int sendConnected(const unsigned char *bytes, size_t n, int flags = 0) const;
    // As sendTo, for `n` plain bytes the caller holds (a frame sent straight
    // from its own storage, with no container copy to make and wipe).
    int sendBytes(const unsigned char *bytes, size_t n, const std::string &path, int flags = 0) const;
    // Two datagrams to `path`, `first` then `second`, in one system call:
    // what two sendBytes calls would return, except that the second is not
    // tried once the first failed (-1 for both then).
    std::pair<int, int> sendBytesPair(const unsigned char *first, size_t firstSize, const unsigned char *second,
                                      size_t secondSize, const std::string &path, int flags = 0) const;
    // Fills all of `data` (sized by the caller's Init) from one or more
    // datagrams of one sender (same address and, on a server, same pid, uid
    // and gid) and unmasks it: the size, or the failing call's result. A
    // datagram from another sender ends the message with -1 and errno EPROTO
    // and is left queued for the next call. `sender` holds the credentials
    // every datagram of the message carried; unknown after a failure.
    int receiveFrom(Container &data, std::string &path) const;
    int receiveFrom(Container &data, std::string &path, Credentials &sender) const;
    int receive(Container &data) const;
    // Exactly one datagram: its first bytes fill `data` (sized by Init) and
    // are unmasked; the result is the datagram's whole length, so a caller
    // sees one that did not fit. 0 or less as receiveFrom.
    int receiveDatagram(Container &data, Credentials &sender) const;
    // As above; `path` is the sender's whole name (senderName), "" for a
    // sender without one.
    // `flags` go to recvmsg (MSG_DONTWAIT: -1 with EAGAIN when none waits).
    int receiveDatagram(Container &data, Credentials &sender, std::string &path, int flags = 0) const;
    // As above, into the `size` bytes at `bytes` and, of a longer datagram,
    // on into the `spillSize` bytes at `spill`, unmasked in place as one run:
    // a caller that keeps the bytes where they land.
    int receiveDatagram(unsigned char *bytes, size_t size, unsigned char *spill, size_t spillSize,
                        Credentials &sender, std::string &path, int flags = 0) const;
    // The whole length of the next queued datagram, which stays queued; -1
    // with errno EAGAIN at once when none is queued.
    int nextDatagramSize() const;

    // A 4-byte length datagram, then the bytes (an empty datagram for an
    // empty text): the length, or -1. `flags` as sendTo's.
    int sendStringTo(const std::string &text, const std::string &path, int flags = 0) const;
    // The mirror of sendStringTo, one datagram each for the length and the
    // bytes; `sender` is who sent the bytes. A length datagram that is not 4
    // bytes, a negative length or one above the settings' bound, and a bytes
    // datagram of another length give -1.
    int receiveString(std::string &text) const;
    int receiveString(std::string &text, Credentials &sender) const;

    // A sender's name from the address the kernel reported (`length` of its
    // bytes), in the form sendTo takes: "/" and the abstract name's bytes,
    // zero bytes within it kept, the zeros that pad it to the whole
    // structure dropped; so two names are the same only when the kernel's
    // are. Only an abstract name bound with the whole structure, as every
    // socket of the system binds, is one: any other address (none, a file,
    // a shorter abstract name) gives "", which no name equals and nobody
    // can be answered at.
    static std::string senderName(const sockaddr_un &address, socklen_t length);
    // `name` for a log line: bytes other than printable ASCII (a zero
    // within an abstract name) and the backslash as \xNN.
    static std::string printableName(const std::string &name);

    void setSockaddrPath(sockaddr_un &address, const std::string &path) const;
    bool bindToPath(const std::string &path);
    std::string makeRandomPath() const;

    // Binds a socket made Unnamed to the fixed name `path`, whose senders'
    // credentials it then learns: true; false with errno otherwise
    // (EADDRINUSE while another socket holds the name, EINVAL once this
    // one has a name). A failed bind leaves the socket as it was.
    bool bindName(const std::string &path);
    // False only for a socket made Unnamed that bindName has not bound.
    bool named() const { return !unnamed; }

protected:
    int sock = -1;
    sockaddr_un address{};

private:
    bool unnamed = false;
};
