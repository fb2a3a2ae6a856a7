#include "SocketHandler/BaseHandler.h"

#include "hui/codes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

using UserInterface::Message;

// The transport with its descriptor in reach, so that the receive loop can
// wait on it together with the stop event.
class BaseHandler::Socket : public UnixSocket {
public:
    using UnixSocket::UnixSocket;
    int fd() const { return sock; }
};

BaseHandler::BaseHandler(const std::string &path)
    : socket(std::make_unique<Socket>(UnixSocket::Unnamed{})),
      name(std::make_unique<vrt::ipc::ServedName>(*socket, path))
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        throw std::runtime_error("failed to create the handler's stop event");
}

BaseHandler::~BaseHandler()
{
    stopThread();
    {
        std::lock_guard<std::mutex> lock(clientLock);
        clients.clear();
    }
    name.reset();
    socket.reset();
    close(wakeFd);
}

void BaseHandler::onIdle() {}

void BaseHandler::startThread()
{
    if (thread.joinable())
        return;
    stopRequested = false;
    uint64_t drained;
    while (read(wakeFd, &drained, sizeof drained) > 0) {
    }
    thread = std::thread([this] { receiveLoop(); });
}

void BaseHandler::stopThread()
{
    if (!thread.joinable())
        return;
    stopRequested = true;
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
    thread.join();
}

UnixSocket &BaseHandler::getSocket()
{
    return *socket;
}

bool BaseHandler::nameHeld() const
{
    return name->held();
}

bool BaseHandler::waitReadable(int timeoutMs) const
{
    pollfd p[2] = {{socket->fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        int r = poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || stopRequested)
            return false;
        return (p[0].revents & POLLIN) != 0;
    }
}

void BaseHandler::receiveLoop()
{
    // The receive time-out the subclass set paces the idle turns; none set
    // means a wait without end, broken only by a frame or a stop.
    timeval tv{};
    socklen_t len = sizeof tv;
    int timeoutMs = -1;
    if (getsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len) == 0 && (tv.tv_sec || tv.tv_usec))
        timeoutMs = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    const int retryMs = static_cast<int>(vrt::ipc::ServedName::kRetry.count());
    while (!stopRequested) {
        if (!name->held()) {
            // Another account's socket holds the name: nothing can reach
            // this socket until it is let go. A stop ends the wait at once.
            waitReadable(retryMs);
            if (!stopRequested)
                name->claim();
            continue;
        }
        if (!waitReadable(timeoutMs)) {
            if (stopRequested)
                break;
            onIdle();
            continue;
        }
        Message msg;
        Sender sender;
        // What is queued is taken at once: a header whose payload is still
        // on its way waits in its sender's entry, not in this thread.
        while (!stopRequested && receive(msg, sender) >= 0)
            ProcessMsg(msg, sender, false);
        onIdle();
    }
}

int BaseHandler::receive(Message &msg, Sender &sender)
{
    std::lock_guard<std::mutex> lock(receiveLock);
    pending.expire();
    for (;;) {
        const int size = socket->nextDatagramSize();
        if (size < 0)
            return -1;
        // A datagram longer than any part of a frame is taken with no room
        // for its bytes: the kernel drops the rest.
        const bool oversize = static_cast<uint32_t>(size) > kMaxPayload;
        Container data;
        data.Init(oversize ? 0u : static_cast<unsigned>(size));
        Sender from;
        const int got = socket->receiveDatagram(data, from.credentials, from.path, MSG_DONTWAIT);
        if (got < 0)
            return -1;
        const vrt::ipc::SenderKey key(from.path, from.credentials);
        if (const PendingHeader *head = pending.find(key)) {
            const PendingHeader frame = *head;
            pending.erase(key);
            if (!oversize && static_cast<uint32_t>(got) == frame.length) {
                msg = Message(frame.code, data.data(), frame.length);
                remember(from.path);
                sender = std::move(from);
                return got;
            }
            // Not the payload its header announced: that frame is dropped,
            // and the datagram is judged as the start of the next one.
        }
        if (oversize || static_cast<size_t>(got) < Message::kHeaderSize)
            continue;
        int32_t code;
        uint32_t length;
        std::memcpy(&code, data.data(), sizeof code);
        std::memcpy(&length, data.data() + 4, sizeof length);
        // The length comes from another process and must not size a buffer
        // on its word alone.
        if (length > kMaxPayload)
            continue;
        if (length == 0) {
            msg = Message(code, nullptr, 0);
            remember(from.path);
            sender = std::move(from);
            return 0;
        }
        pending.begin(key, PendingHeader{code, length});
    }
}

void BaseHandler::remember(const std::string &path)
{
    // A sender without a name of the system's form cannot be answered.
    if (path.empty())
        return;
    std::lock_guard<std::mutex> lock(clientLock);
    clients.insert(path);
}

std::set<std::string> BaseHandler::sendFrame(const Message &msg, const std::set<std::string> &paths,
                                             std::set<std::string> *unheld) const
{
    Container head;
    head.Init(const_cast<unsigned char *>(msg.data()), Message::kHeaderSize);
    Container body;
    if (msg.payloadSize() > 0)
        body.Init(const_cast<unsigned char *>(msg.payload()), static_cast<unsigned>(msg.payloadSize()));
    const bool hasBody = msg.payloadSize() > 0;

    // Each client's next datagram: 0 the header, 1 the payload.
    std::map<std::string, int> next;
    for (const std::string &path : paths)
        if (!path.empty())
            next.emplace(path, 0);
    std::set<std::string> reached;
    const auto deadline = std::chrono::steady_clock::now() + kSendGrace;
    for (;;) {
        for (auto it = next.begin(); it != next.end();) {
            bool failed = false;
            while (it->second < (hasBody ? 2 : 1)) {
                const Container &part = it->second == 0 ? head : body;
                if (socket->sendTo(part, it->first, MSG_DONTWAIT) == static_cast<int>(part.size())) {
                    ++it->second;
                    continue;
                }
                // A full queue may drain soon; anything else (no such name)
                // will not.
                failed = errno != EAGAIN && errno != EWOULDBLOCK;
                if (unheld && (errno == ECONNREFUSED || errno == ENOENT))
                    unheld->insert(it->first);
                break;
            }
            if (it->second == (hasBody ? 2 : 1)) {
                reached.insert(it->first);
                it = next.erase(it);
            } else if (failed) {
                it = next.erase(it);
            } else {
                ++it;
            }
        }
        if (next.empty() || std::chrono::steady_clock::now() >= deadline)
            return reached;
        // No event tells when another process's queue has room again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

BaseHandler::Delivery BaseHandler::deliver(const Message &msg, const std::string &path)
{
    if (path.empty())
        return Delivery::failed;
    std::lock_guard<std::mutex> lock(sendLock);
    std::set<std::string> unheld;
    if (sendFrame(msg, {path}, &unheld).count(path))
        return Delivery::sent;
    forgetClient(path);
    return unheld.count(path) ? Delivery::noHolder : Delivery::failed;
}

bool BaseHandler::sendToClient(const Message &msg, const std::string &path)
{
    return deliver(msg, path) == Delivery::sent;
}

int BaseHandler::broadcast(const Message &msg, const std::set<std::string> &except)
{
    // Lock order: the send lock, then (inside copyClients and forgetClient)
    // the client lock.
    std::lock_guard<std::mutex> lock(sendLock);
    std::set<std::string> all = copyClients();
    for (const std::string &path : except)
        all.erase(path);
    const std::set<std::string> reached = sendFrame(msg, all);
    for (const std::string &path : all)
        if (!reached.count(path))
            forgetClient(path);
    return static_cast<int>(reached.size());
}

int BaseHandler::broadcastTyped(int code, const std::string &text)
{
    return broadcast(Message(code, text.c_str(), text.size() + 1));
}

int BaseHandler::broadcastSuccess(const std::string &text)
{
    return broadcastTyped(REPLY_SUCCESS_TYPE, text);
}

int BaseHandler::broadcastError(const std::string &text)
{
    return broadcastTyped(REPLY_ERROR_TYPE, text);
}

int BaseHandler::broadcastText(const std::string &text)
{
    return broadcastTyped(REPLY_INFO_TYPE, text);
}

int BaseHandler::broadcastFinish(int32_t result)
{
    return broadcast(Message(REPLY_FINISH_TYPE, &result, sizeof result));
}

std::set<std::string> BaseHandler::copyClients() const
{
    std::lock_guard<std::mutex> lock(clientLock);
    return clients;
}

void BaseHandler::forgetClient(const std::string &path)
{
    std::lock_guard<std::mutex> lock(clientLock);
    clients.erase(path);
}
