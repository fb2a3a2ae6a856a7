// A scripted peer of the system's local datagram sockets: it stands in for
// the GUI, the VPN service or the TLS service. It binds a name of its own
// (or a fresh one), records every frame it receives with the kernel's word
// on the sender, answers frames from a script, and sends frames or raw
// datagrams of any shape. runAs forks it off as another user. A process may
// fork while its peers run: the fork waits until each peer is idle.
//
// It reads one datagram at a time, as the system's own client does: a
// header waits for its payload (from the same sender) however late the
// payload comes, until the peer is closed, so a frame whose two datagrams
// were sent far apart (a loaded machine) is not lost. What makes no frame
// is counted (dropped()): a test that relies on every frame asserts that it
// is zero.
#pragma once

#include "fork_quiet.h"
#include "ipc/unix_socket.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrt::test {

struct PeerFrame {
    int32_t code = 0;
    std::string payload;
    std::string from;
    UnixSocket::Credentials sender;
};

// The frames a peer answers a frame of one code with, in order.
using PeerReplies = std::vector<std::pair<int32_t, std::string>>;
// Answers by the code they answer.
using PeerScript = std::map<int32_t, PeerReplies>;

class DatagramPeer {
public:
    // Binds `name`, or a fresh name when it is empty, and starts receiving
    // with `script` in force: a service that asks a question the moment the
    // name is bound gets its answer.
    explicit DatagramPeer(const std::string &name = {}, PeerScript script = {});
    ~DatagramPeer();
    DatagramPeer(const DatagramPeer &) = delete;
    DatagramPeer &operator=(const DatagramPeer &) = delete;

    // The name others send to.
    const std::string &name() const { return boundName; }

    // Each frame of `code` that arrives from now on is answered, to its
    // sender, with these frames in order. A frame that came before is not:
    // a peer whose questions may come at once gets its script when it is
    // made.
    void script(int32_t code, PeerReplies answers);

    // A frame as the system's senders send it: the 8-byte header datagram,
    // then the payload datagram unless the payload is empty.
    bool send(const std::string &to, int32_t code, const std::string &payload = {});
    // One datagram of exactly these bytes (masked as every datagram is).
    bool sendDatagram(const std::string &to, const std::string &bytes);

    std::vector<PeerFrame> frames() const;
    // Waits until `count` frames arrived (true) or `seconds` passed.
    bool waitForFrames(size_t count, int seconds = 20) const;
    // Datagrams that made no frame (a header of another size or of a length
    // out of bounds, a payload of another size than its header said), and
    // the headers still waiting for their payload when the peer was closed.
    size_t dropped() const;

    // Closes the socket: the name is free and sends to it fail.
    void close();

private:
    void receiveLoop();

    std::string boundName;
    UnixSocket socket;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<PeerFrame> received;
    size_t drops = 0;
    PeerScript answers;
    // Forks wait until the receiving thread waits for data.
    ForkQuiet quiet;
    std::thread thread;
    bool closed = false;
};

// The payload of a finishing reply: one int32 in the host byte order.
inline std::string int32Payload(int32_t value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// The result a finishing reply carries; 0 for a payload of another size.
int32_t finishCode(const PeerFrame &frame);
// The text a frame carries, without the zero the system's texts end with.
std::string textOf(const PeerFrame &frame);
// Whether the service told, in one of `frames`, that its connection is
// established (the success text that ends a connect's way up).
bool toldEstablished(const std::vector<PeerFrame> &frames);

// Runs `body` in a forked child as the user `uid` (group `gid`, no
// supplementary groups); the child's exit status is `body`'s result, 255
// when the identity could not be taken. Needs root.
int runAs(uid_t uid, gid_t gid, const std::function<int()> &body);

// A DatagramPeer of another user, in a helper program started when this
// object is made and driven from here through a socket pair. A program of
// its own, not a fork, it may be made while the test's threads run (a
// handler, an engine). Needs root. The program ends when this object dies.
// Its name may hold zero bytes (another abstract name to the kernel).
class UserPeer {
public:
    UserPeer(uid_t uid, gid_t gid, const std::string &name = {});
    ~UserPeer();
    UserPeer(const UserPeer &) = delete;
    UserPeer &operator=(const UserPeer &) = delete;

    // False when the child could not be made or answers no more.
    bool running() const { return pid > 0; }
    // The helper's process, the sender the kernel names.
    pid_t processId() const { return pid; }
    // As DatagramPeer's. The helper binds its name at the first request: a
    // script as the first request is in force from the bind on.
    bool script(int32_t code, const PeerReplies &answers);
    bool send(const std::string &to, int32_t code, const std::string &payload = {});
    bool sendDatagram(const std::string &to, const std::string &bytes);
    // Binds a socket of `type` (SOCK_STREAM or SOCK_SEQPACKET, listening)
    // to the abstract name `name` as the system names it, and keeps it
    // while the program runs: the kernel lets it share a datagram socket's
    // name. False when the bind failed.
    bool holdName(int type, const std::string &name);
    // The frames received so far (the kernel's word on each sender kept).
    std::vector<PeerFrame> frames();
    bool waitForFrames(size_t count, int seconds = 20);
    // As DatagramPeer's; -1 when the helper does not answer.
    long dropped();

private:
    // One request and its answer: a list of byte strings each way.
    std::vector<std::string> call(const std::vector<std::string> &request);

    pid_t pid = -1;
    int channel = -1;
};

// The helper program's side of a UserPeer, as `uid` already: serves the
// requests that come on `channel` until it closes or `parent` ends.
inline constexpr int kUserPeerChannel = 3;
[[noreturn]] void serveUserPeer(const std::string &name, int channel, pid_t parent);

// As runAs without a fork, for a process whose threads already run (a child
// forked from it could inherit their locks, and may not start threads of
// its own under ThreadSanitizer): `body` runs on a thread of its own that
// alone takes the user's ids, and the threads it starts take them with it.
// The process stays root's: its other threads, and /proc/<pid> (the first
// thread's). For code that acts on its own user's behalf (an engine as
// another user), not for a hostile sender: that is a process of its own
// (UserPeer). 255 when the ids could not be taken.
int runOnThreadAs(uid_t uid, gid_t gid, const std::function<int()> &body);

// runAs in two steps: the child is forked at once (its pid, -1 when none)
// and finishAs waits for it and gives its status as runAs does. For a child
// that must run while this process starts threads of its own: forked
// first, it inherits none of their locks.
pid_t startAs(uid_t uid, gid_t gid, const std::function<int()> &body);
int finishAs(pid_t child);

// A process of the account `uid` (group `gid`) that takes something
// (`take` returns true once it holds it) and holds it, as that account can,
// until this object dies. held() is false when it could not. Forks at once:
// make it before the test's threads start. Needs root.
class OtherAccountHold {
public:
    OtherAccountHold(uid_t uid, gid_t gid, const std::function<bool()> &take);
    ~OtherAccountHold();
    OtherAccountHold(const OtherAccountHold &) = delete;
    OtherAccountHold &operator=(const OtherAccountHold &) = delete;
    bool held() const { return held_; }

private:
    pid_t pid = -1;
    int release = -1;
    bool held_ = false;
};

// Opens the file at `path` read-only and holds a shared flock on it, as any
// account that may read the file can (false when the file or its folders
// are closed to the account).
class OtherAccountLock : public OtherAccountHold {
public:
    OtherAccountLock(uid_t uid, gid_t gid, const std::string &path);
};

// Listens on TCP `address`:`port` ("127.0.0.1", "::1", "::",
// "::ffff:127.0.0.1"; an IPv6 one taking IPv4 too when `dualStack`).
class OtherAccountListener : public OtherAccountHold {
public:
    OtherAccountListener(uid_t uid, gid_t gid, const std::string &address, std::uint16_t port,
                         bool dualStack = false);
};

} // namespace vrt::test
