#include "datagram_peer.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace vrt::test {

namespace {

// The receiving socket's fresh name: the transport's own when none is given.
std::string nameFor(const std::string &name)
{
    if (!name.empty())
        return name;
    char path[] = "/tmp/vrt_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        ::close(fd);
        unlink(path);
    }
    return path;
}

} // namespace

DatagramPeer::DatagramPeer(const std::string &name) : boundName(nameFor(name)), socket(boundName)
{
    // Short waits, so that close() ends the receiving thread at once.
    socket.setTimeout(100);
    thread = std::thread([this] { receiveLoop(); });
}

DatagramPeer::~DatagramPeer()
{
    close();
}

void DatagramPeer::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        closed = true;
    }
    if (thread.joinable())
        thread.join();
    socket.shutdown();
}

void DatagramPeer::script(int32_t code, std::vector<std::pair<int32_t, std::string>> replies)
{
    std::lock_guard<std::mutex> lock(mutex);
    answers[code] = std::move(replies);
}

bool DatagramPeer::sendDatagram(const std::string &to, const std::string &bytes)
{
    Container data;
    data.Init(reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data())), static_cast<unsigned>(bytes.size()));
    return socket.sendTo(data, to) == static_cast<int>(bytes.size());
}

bool DatagramPeer::send(const std::string &to, int32_t code, const std::string &payload)
{
    int32_t header[2] = {code, static_cast<int32_t>(payload.size())};
    if (!sendDatagram(to, std::string(reinterpret_cast<const char *>(header), sizeof header)))
        return false;
    return payload.empty() || sendDatagram(to, payload);
}

void DatagramPeer::receiveLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed)
                return;
        }
        Container head;
        head.Init(8);
        PeerFrame frame;
        if (socket.receiveFrom(head, frame.from, frame.sender) != 8)
            continue;
        int32_t length;
        std::memcpy(&frame.code, head.data(), 4);
        std::memcpy(&length, head.data() + 4, 4);
        if (length < 0 || length > (1 << 20))
            continue;
        if (length > 0) {
            Container body;
            body.Init(static_cast<unsigned>(length));
            std::string bodyFrom;
            UnixSocket::Credentials bodySender;
            if (socket.receiveFrom(body, bodyFrom, bodySender) != length)
                continue;
            frame.payload.assign(reinterpret_cast<const char *>(body.data()), body.size());
        }
        // The frame is on record before any answer goes out: a client woken
        // by the answer may look at once at what the peer received.
        std::vector<std::pair<int32_t, std::string>> replies;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = answers.find(frame.code);
            if (it != answers.end())
                replies = it->second;
            received.push_back(frame);
            arrived.notify_all();
        }
        for (const auto &reply : replies)
            send(frame.from, reply.first, reply.second);
    }
}

std::vector<PeerFrame> DatagramPeer::frames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

bool DatagramPeer::waitForFrames(size_t count, int seconds) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(seconds), [&] { return received.size() >= count; });
}

int runAs(uid_t uid, gid_t gid, const std::function<int()> &body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(255);
        int status = 255;
        try {
            status = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace vrt::test
