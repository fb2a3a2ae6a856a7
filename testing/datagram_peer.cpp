/*
 * Plays the other end of a datagram protocol whose frame is an 8-byte header (code and payload
 * length) followed by the payload as a second datagram. DatagramPeer receives on its own thread,
 * pairs headers with payloads by sender, records each whole frame and sends the replies scripted
 * for its code; a mutex guards the record, the script and the closing flag. UserPeer drives such a
 * peer in a separate program over a socket pair, one answer list for each request list. The
 * remaining helpers run a function under another user's ids, in a forked child or on a thread.
 */
#include "datagram_peer.h"

#include "hui/codes.h"
#include "test_util.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>

namespace vrt::test {

// A payload that is not exactly four bytes gives 0, which the caller can't tell from a code of 0.
int32_t finishCode(const PeerFrame &frame)
{
    int32_t code = 0;
    if (frame.payload.size() == sizeof code)
        std::memcpy(&code, frame.payload.data(), sizeof code);
    return code;
}

// Cuts at the first zero byte; without one, find gives npos and substr takes the whole payload.
std::string textOf(const PeerFrame &frame)
{
    return frame.payload.substr(0, frame.payload.find('\0'));
}

bool toldEstablished(const std::vector<PeerFrame> &frames)
{
    return std::any_of(frames.begin(), frames.end(), [](const PeerFrame &f) {
        return f.code == REPLY_SUCCESS_TYPE && textOf(f).find("established") != std::string::npos;
    });
}

namespace {

// The receiving socket's fresh name: the transport's own when none is given.
std::string nameFor(const std::string &name)
{
    if (!name.empty())
        return name;
    // mkstemp is used for its unused name. The file it makes is removed again, since a socket
    // can't be bound to a path that exists.
    char path[] = "/tmp/vrt_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        ::close(fd);
        unlink(path);
    }
    return path;
}

} // namespace

// The script is in place before the receiving thread starts, so the first frame it handles already
// finds its replies.
DatagramPeer::DatagramPeer(const std::string &name, PeerScript script)
    : boundName(nameFor(name)), socket(boundName), answers(std::move(script))
{
    // Short waits, so that close() ends the receiving thread at once.
    socket.setTimeout(100);
    thread = std::thread([this] {
        quiet.started();
        receiveLoop();
    });
    quiet.waitStarted();
}

DatagramPeer::~DatagramPeer()
{
    close();
}

void DatagramPeer::close()
{
    {
        // The flag is set under the lock, but the join below must run without it: the receiving
        // thread takes the same mutex to see the flag and would otherwise never end. A second
        // call, such as the destructor's after an explicit close, returns here.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        closed = true;
    }
    if (thread.joinable())
        thread.join();
    // Only after the join, because the receiving thread uses the socket until it ends.
    socket.shutdown();
}

void DatagramPeer::script(int32_t code, PeerReplies replies)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces the earlier replies to this code. A frame being answered right now keeps the old
    // ones, as the loop works on a copy.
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
    // Both numbers go in the machine's own byte order. A payload of 5 bytes gives a datagram of 8
    // bytes and then one of 5; an empty payload gives the header alone, with length 0.
    int32_t header[2] = {code, static_cast<int32_t>(payload.size())};
    if (!sendDatagram(to, std::string(reinterpret_cast<const char *>(header), sizeof header)))
        return false;
    return payload.empty() || sendDatagram(to, payload);
}

namespace {

// A sender as the kernel names it: its whole address and its credentials.
using SenderId = std::tuple<std::string, pid_t, uid_t, gid_t>;

// A header whose payload has not come yet.
struct WaitingHeader {
    // Keeps the code and the sender from the header until the payload completes the frame.
    PeerFrame frame;
    size_t length = 0;
};

constexpr size_t kHeaderSize = 8;
// No frame of the system's is larger.
constexpr int32_t kMaxPayload = 1 << 20;

} // namespace

void DatagramPeer::receiveLoop()
{
    // The headers that wait for their payload, by sender: a payload may come
    // long after its header, and other senders' datagrams between the two.
    std::map<SenderId, WaitingHeader> waiting;
    std::vector<unsigned char> datagram;
    const auto drop = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        ++drops;
    };
    for (;;) {
        // Waits at most 100 ms, so the closing flag is looked at several times a second even when
        // nothing comes.
        const int ready = socket.waitForData(0, 100 * 1000);
        auto working = quiet.work();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) {
                // A header still waiting at the end will not become a frame, so it counts as
                // dropped.
                drops += waiting.size();
                waiting.clear();
                datagram = {};
                return;
            }
        }
        if (ready <= 0)
            continue;
        const int size = socket.nextDatagramSize();
        if (size < 0)
            continue;
        // Room for the largest frame's payload; a longer datagram is taken
        // whole all the same (its length tells) and dropped.
        datagram.resize(std::min(static_cast<size_t>(size), static_cast<size_t>(kMaxPayload)) + 1);
        PeerFrame frame;
        const int got = socket.receiveDatagram(datagram.data(), datagram.size(), nullptr, 0, frame.sender, frame.from,
                                               MSG_DONTWAIT);
        if (got < 0)
            continue;
        // An oversized datagram can't pass for a payload: the buffer holds up to 1048577 bytes,
        // one more than the largest length a header may announce. The extra byte also keeps the
        // buffer from being empty for an empty datagram.
        const size_t length = static_cast<size_t>(got);
        // The credentials belong to the key because an address alone does not tell two processes
        // apart; their headers and payloads would be mixed.
        const SenderId sender{frame.from, frame.sender.pid, frame.sender.uid, frame.sender.gid};
        bool complete = false;
        if (auto it = waiting.find(sender); it != waiting.end()) {
            WaitingHeader header = std::move(it->second);
            // Removed before the lengths are compared: whatever came, this header has had its one
            // chance.
            waiting.erase(it);
            // After a header announcing 12, a datagram of 12 bytes completes the frame, one of 8
            // drops the old header and is read as a new one, and one of 5 drops it and is skipped.
            // After a header announcing 8, the next 8 bytes are taken as payload even if they look
            // like a header.
            if (length == header.length) {
                frame = std::move(header.frame);
                frame.payload.assign(reinterpret_cast<const char *>(datagram.data()), length);
                complete = true;
            } else {
                // Its payload never came whole. A header in its place
                // starts the next frame.
                drop();
                if (length != kHeaderSize)
                    continue;
            }
        }
        if (!complete) {
            // The empty datagram that some senders send as the payload of
            // a frame without one.
            if (length == 0)
                continue;
            if (length != kHeaderSize) {
                drop();
                continue;
            }
            int32_t announced = 0;
            std::memcpy(&frame.code, datagram.data(), 4);
            std::memcpy(&announced, datagram.data() + 4, 4);
            // The sign is tested before the length is turned into a size_t, where a negative
            // number would become a huge one.
            if (announced < 0 || announced > kMaxPayload) {
                drop();
                continue;
            }
            // A header announcing 0 is a whole frame already and goes on to be recorded with an
            // empty payload.
            if (announced > 0) {
                waiting[sender] = WaitingHeader{std::move(frame), static_cast<size_t>(announced)};
                continue;
            }
        }
        // The frame is on record before any answer goes out: a client woken
        // by the answer may look at once at what the peer received.
        PeerReplies replies;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The replies are copied under the lock, so they can be sent without it while script()
            // changes the table.
            auto it = answers.find(frame.code);
            if (it != answers.end())
                replies = it->second;
            received.push_back(frame);
            arrived.notify_all();
        }
        // Replies go out in the order of the script to the address the frame came from; a failed
        // send does not stop the rest.
        for (const auto &reply : replies)
            send(frame.from, reply.first, reply.second);
    }
}

size_t DatagramPeer::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return drops;
}

std::vector<PeerFrame> DatagramPeer::frames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

bool DatagramPeer::waitForFrames(size_t count, int seconds) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The count is of all frames since the peer began, not of new ones, so a wait for frames that
    // have already come returns at once.
    return arrived.wait_for(lock, std::chrono::seconds(seconds), [&] { return received.size() >= count; });
}

namespace {

bool writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed channel into an error here; without it SIGPIPE
        // could end the test program.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream counts as failure even between two items, since the caller still expects
        // bytes.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A list of byte strings: their count, then each one's length and bytes.
bool writeList(int fd, const std::vector<std::string> &list)
{
    // For example {"ab", ""} travels as count 2, length 2, "ab", length 0: 14 bytes in all. The
    // numbers are in native byte order, as both ends run on the same machine.
    const uint32_t count = static_cast<uint32_t>(list.size());
    if (!writeAll(fd, &count, sizeof count))
        return false;
    for (const std::string &item : list) {
        const uint32_t size = static_cast<uint32_t>(item.size());
        if (!writeAll(fd, &size, sizeof size) || !writeAll(fd, item.data(), item.size()))
            return false;
    }
    return true;
}

// The list is filled as the bytes come, so after a false result it may hold a part of the items.
bool readList(int fd, std::vector<std::string> &list)
{
    uint32_t count = 0;
    if (!readAll(fd, &count, sizeof count))
        return false;
    list.assign(count, {});
    for (std::string &item : list) {
        uint32_t size = 0;
        if (!readAll(fd, &size, sizeof size))
            return false;
        item.resize(size);
        if (!readAll(fd, item.data(), size))
            return false;
    }
    return true;
}

int32_t numberOf(const std::string &text)
{
    return static_cast<int32_t>(std::stol(text));
}

} // namespace

// Serves one request list after another until the channel ends or an empty list comes. The first
// string names the request, and each request gets exactly one answer list, which keeps the two
// ends in step.
[[noreturn]] void serveUserPeer(const std::string &name, int channel, pid_t parent)
{
    // Ends with the test, even one killed before it could end this.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died before the prctl call, for whose death no signal would come.
    if (getppid() != parent)
        _exit(0);
    // Nothing of the test's but the channel: an inherited socket would keep
    // a name bound that the test means to free.
    if (channel != kUserPeerChannel) {
        // The copy made by dup2 is not close-on-exec and has the fixed number, so the range closed
        // below, which begins just after it, spares it.
        dup2(channel, kUserPeerChannel);
        channel = kUserPeerChannel;
    }
    close_range(kUserPeerChannel + 1, ~0U, 0);
    // Bound at the first request, as a peer made at that point would be.
    std::unique_ptr<DatagramPeer> bound;
    // The sockets of other types that hold names (holdName).
    std::vector<int> held;
    std::vector<std::string> request;
    while (readList(channel, request) && !request.empty()) {
        // A script request is the name, the code and then pairs of reply code and payload, so its
        // size is even: {"script", "5", "6", "ok"} answers code 5 with frame 6 "ok", and
        // {"script", "5"} leaves code 5 without replies.
        const bool scripting = request[0] == "script" && request.size() % 2 == 0;
        PeerReplies replies;
        if (scripting)
            for (size_t i = 2; i + 1 < request.size(); i += 2)
                replies.emplace_back(numberOf(request[i]), request[i + 1]);
        std::vector<std::string> answer;
        if (!bound && scripting) {
            // In force from the bind on: a question that comes at once is
            // answered.
            bound = std::make_unique<DatagramPeer>(name, PeerScript{{numberOf(request[1]), std::move(replies)}});
            // Written after the bind, so a caller that gets "1" knows that the name exists and the
            // script is in force.
            if (!writeList(channel, {"1"}))
                break;
            continue;
        }
        if (!bound)
            bound = std::make_unique<DatagramPeer>(name);
        DatagramPeer &peer = *bound;
        if (scripting) {
            peer.script(numberOf(request[1]), std::move(replies));
            answer.push_back("1");
        } else if (request[0] == "send" && request.size() == 4) {
            answer.push_back(peer.send(request[1], numberOf(request[2]), request[3]) ? "1" : "0");
        } else if (request[0] == "datagram" && request.size() == 3) {
            answer.push_back(peer.sendDatagram(request[1], request[2]) ? "1" : "0");
        } else if (request[0] == "hold" && request.size() == 3) {
            const int type = static_cast<int>(numberOf(request[1]));
            const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            // The address as UnixSocket makes it: "/" the abstract
            // namespace's zero byte, zeros up to the whole structure.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, request[2].data(), std::min(request[2].size(), sizeof address.sun_path));
            address.sun_path[0] = '\0';
            // listen is part of the test, so this works for connection types such as SOCK_STREAM;
            // a datagram type is answered "0".
            const bool ok = fd >= 0 &&
                            ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
                            ::listen(fd, 4) == 0;
            // The open descriptor is what holds the name, so a success is kept until the loop
            // ends.
            if (fd >= 0)
                (ok ? held.push_back(fd) : void(::close(fd)));
            answer.push_back(ok ? "1" : "0");
        } else if (request[0] == "dropped") {
            answer.push_back(std::to_string(peer.dropped()));
        } else if (request[0] == "frames") {
            for (const PeerFrame &f : peer.frames()) {
                // Six strings for each frame, in the order in which UserPeer::frames reads them
                // back.
                answer.insert(answer.end(), {std::to_string(f.code), f.payload, f.from, std::to_string(f.sender.pid),
                                             std::to_string(f.sender.uid), std::to_string(f.sender.gid)});
            }
        }
        // A request that matched no branch is answered with an empty list, which callers waiting
        // for "1" take as failure.
        if (!writeList(channel, answer))
            break;
    }
    // Done by hand because _exit runs no destructors; this ends the receiving thread first.
    bound.reset();
    for (const int fd : held)
        ::close(fd);
    _exit(0);
}

UserPeer::UserPeer(uid_t uid, gid_t gid, const std::string &name)
{
    int ends[2];
    // Both ends are close-on-exec; the child gets its end as the copy that the spawn action below
    // makes under the fixed number.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // A program of its own, not a fork: this process may have threads, and
    // the peer starts one.
    // The name in hex: an argument ends at its first zero byte.
    const std::vector<std::string> argv = {"user_peer", std::to_string(uid), std::to_string(gid),
                                           toHex(reinterpret_cast<const uint8_t *>(name.data()), name.size()),
                                           std::to_string(getpid())};
    // These pointers lead into the strings of argv, which must stay alive and unchanged until the
    // spawn call has returned.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kUserPeerChannel);
    std::fflush(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, VRT_USER_PEER_PROGRAM, &actions, nullptr, args.data(), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The child's end is closed on this side, so when the child dies a read in call() meets the
    // end of the stream instead of waiting for ever.
    channel = ends[0];
    if (pid < 0) {
        ::close(channel);
        channel = -1;
    }
}

UserPeer::~UserPeer()
{
    // A shutdown, not only a close: children forked later hold copies of
    // this end, and the child must see the end of its requests all the same.
    if (channel >= 0) {
        ::shutdown(channel, SHUT_RDWR);
        ::close(channel);
    }
    finishAs(pid);
}

std::vector<std::string> UserPeer::call(const std::vector<std::string> &request)
{
    std::vector<std::string> answer;
    // On a broken exchange the channel is shut down before the child is waited for: a child that
    // still runs sees the end of its requests and exits, where waiting first could block. From
    // then on pid is -1 and calls return an empty list at once.
    if (pid > 0 && !(writeList(channel, request) && readList(channel, answer))) {
        answer.clear();
        ::shutdown(channel, SHUT_RDWR);
        ::close(channel);
        channel = -1;
        finishAs(pid);
        pid = -1;
    }
    return answer;
}

bool UserPeer::script(int32_t code, const PeerReplies &replies)
{
    std::vector<std::string> request{"script", std::to_string(code)};
    for (const auto &[replyCode, payload] : replies) {
        request.push_back(std::to_string(replyCode));
        request.push_back(payload);
    }
    return call(request) == std::vector<std::string>{"1"};
}

bool UserPeer::send(const std::string &to, int32_t code, const std::string &payload)
{
    return call({"send", to, std::to_string(code), payload}) == std::vector<std::string>{"1"};
}

bool UserPeer::sendDatagram(const std::string &to, const std::string &bytes)
{
    return call({"datagram", to, bytes}) == std::vector<std::string>{"1"};
}

bool UserPeer::holdName(int type, const std::string &name)
{
    return call({"hold", std::to_string(type), name}) == std::vector<std::string>{"1"};
}

std::vector<PeerFrame> UserPeer::frames()
{
    const std::vector<std::string> fields = call({"frames"});
    std::vector<PeerFrame> out;
    // Takes whole groups of six, so an empty answer gives no frames.
    for (size_t i = 0; i + 6 <= fields.size(); i += 6) {
        PeerFrame f;
        f.code = numberOf(fields[i]);
        f.payload = fields[i + 1];
        f.from = fields[i + 2];
        f.sender.pid = static_cast<pid_t>(std::stol(fields[i + 3]));
        f.sender.uid = static_cast<uid_t>(std::stoul(fields[i + 4]));
        f.sender.gid = static_cast<gid_t>(std::stoul(fields[i + 5]));
        out.push_back(std::move(f));
    }
    return out;
}

long UserPeer::dropped()
{
    const std::vector<std::string> answer = call({"dropped"});
    // -1 stands for a peer that gave no answer, apart from 0 for one that dropped nothing.
    return answer.size() == 1 ? std::stol(answer[0]) : -1;
}

bool UserPeer::waitForFrames(size_t count, int seconds)
{
    // The wait also ends when the peer stops running, so the frames are counted once more to
    // decide the result.
    return waitUntil([&] { return frames().size() >= count || !running(); }, seconds) && frames().size() >= count;
}

pid_t startAs(uid_t uid, gid_t gid, const std::function<int()> &body)
{
    // Flushed before the fork; otherwise buffered output would be copied into the child and
    // written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The user id goes last, because after giving up root the process may no longer change its
    // groups. Status 255 means that a step failed or that the body threw.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(255);
    int status = 255;
    try {
        status = body();
    } catch (...) {
    }
    // _exit skips the test program's exit handlers and also the flushing of stdio, so that is done
    // here.
    std::fflush(nullptr);
    _exit(status);
}

int finishAs(pid_t child)
{
    int status = 0;
    // No child, a failed wait and a child ended by a signal all give -1. An exit status has 8
    // bits, so a body that returns 256 is seen as 0.
    if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

OtherAccountHold::OtherAccountHold(uid_t uid, gid_t gid, const std::function<bool()> &take)
{
    // The child reports over ready that it has taken the thing, then waits on letGo until this
    // side closes its end.
    int ready[2], letGo[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (pipe2(letGo, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid = startAs(uid, gid, [&] {
        close(ready[0]);
        // The child must close its own copy of the writing end, or its read below would never see
        // the end of the pipe.
        close(letGo[1]);
        if (!take())
            return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            return 2;
        (void)!read(letGo[0], &c, 1); // until the holder's end closes it
        return 0;
    });
    // Without this close, the read below would hang when the child ends without writing, as it
    // does when take() fails.
    close(ready[1]);
    close(letGo[0]);
    release = letGo[1];
    char c = 0;
    held_ = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
}

OtherAccountHold::~OtherAccountHold()
{
    // The close lets the child go and must come before the wait, which would otherwise never
    // return.
    if (release >= 0)
        close(release);
    finishAs(pid);
}

OtherAccountLock::OtherAccountLock(uid_t uid, gid_t gid, const std::string &path)
    : OtherAccountHold(uid, gid, [&path] {
          // The descriptor is left open on purpose, as the lock lasts while the child has it open.
          // O_NONBLOCK concerns the opening; flock still waits while another holds an exclusive
          // lock.
          const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0 && flock(fd, LOCK_SH) == 0;
      })
{
}

OtherAccountListener::OtherAccountListener(uid_t uid, gid_t gid, const std::string &address, std::uint16_t port,
                                           bool dualStack)
    : OtherAccountHold(uid, gid, [&] {
          sockaddr_in6 v6{};
          sockaddr_in v4{};
          // The address is tried as IPv6 first, then as IPv4; text that is neither makes the hold
          // fail.
          const bool ipv6 = inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1;
          if (!ipv6 && inet_pton(AF_INET, address.c_str(), &v4.sin_addr) != 1)
              return false;
          const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (fd < 0)
              return false;
          // Matters for IPv6 alone: with 0, a listener on "::" also takes IPv4 connections to the
          // port.
          const int v6Only = dualStack ? 0 : 1;
          if (ipv6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0)
              return false;
          v6.sin6_family = AF_INET6;
          v6.sin6_port = htons(port);
          v4.sin_family = AF_INET;
          v4.sin_port = htons(port);
          const bool bound = ipv6 ? bind(fd, reinterpret_cast<sockaddr *>(&v6), sizeof v6) == 0
                                  : bind(fd, reinterpret_cast<sockaddr *>(&v4), sizeof v4) == 0;
          return bound && listen(fd, 4) == 0;
      })
{
}

int runAs(uid_t uid, gid_t gid, const std::function<int()> &body)
{
    // A result of 255 may come from the change of ids as well as from the body.
    return finishAs(startAs(uid, gid, body));
}

int runOnThreadAs(uid_t uid, gid_t gid, const std::function<int()> &body)
{
    // Stays 255 if an id can't be changed or the body throws. Unlike with runAs, the body shares
    // this process's memory, and the thread ends afterwards instead of taking its old ids back.
    int status = 255;
    std::thread own([&] {
        // The raw system calls: glibc's wrappers change the ids of every
        // thread of the process.
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            syscall(SYS_setresuid, uid, uid, uid) != 0)
            return;
        try {
            status = body();
        } catch (...) {
        }
    });
    own.join();
    return status;
}

} // namespace vrt::test
