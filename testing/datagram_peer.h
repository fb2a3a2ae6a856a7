// A scripted peer of the system's local datagram sockets: it stands in for
// the GUI, the VPN service or the TLS service. It binds a name of its own
// (or a fresh one), records every frame it receives with the kernel's word
// on the sender, answers frames from a script, and sends frames or raw
// datagrams of any shape. runAs forks it off as another user.
#pragma once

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

class DatagramPeer {
public:
    // Binds `name`, or a fresh name when it is empty, and starts receiving.
    explicit DatagramPeer(const std::string &name = {});
    ~DatagramPeer();
    DatagramPeer(const DatagramPeer &) = delete;
    DatagramPeer &operator=(const DatagramPeer &) = delete;

    // The name others send to.
    const std::string &name() const { return boundName; }

    // Each frame of `code` that arrives is answered, to its sender, with
    // these frames in order.
    void script(int32_t code, std::vector<std::pair<int32_t, std::string>> answers);

    // A frame as the system's senders send it: the 8-byte header datagram,
    // then the payload datagram unless the payload is empty.
    bool send(const std::string &to, int32_t code, const std::string &payload = {});
    // One datagram of exactly these bytes (masked as every datagram is).
    bool sendDatagram(const std::string &to, const std::string &bytes);

    std::vector<PeerFrame> frames() const;
    // Waits until `count` frames arrived (true) or `seconds` passed.
    bool waitForFrames(size_t count, int seconds = 20) const;

    // Closes the socket: the name is free and sends to it fail.
    void close();

private:
    void receiveLoop();

    std::string boundName;
    UnixSocket socket;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<PeerFrame> received;
    std::map<int32_t, std::vector<std::pair<int32_t, std::string>>> answers;
    std::thread thread;
    bool closed = false;
};

// The payload of a finishing reply: one int32 in the host byte order.
inline std::string int32Payload(int32_t value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// Runs `body` in a forked child as the user `uid` (group `gid`, no
// supplementary groups); the child's exit status is `body`'s result, 255
// when the identity could not be taken. Needs root.
int runAs(uid_t uid, gid_t gid, const std::function<int()> &body);

} // namespace vrt::test
