#include "SocketHandler/BaseHandler.h"

#include "hui/codes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

using UserInterface::Message;

// The transport with its descriptor in reach, so that the receive loop can
// wait on it together with the stop event.
class BaseHandler::Socket : public UnixSocket {
public:
    using UnixSocket::UnixSocket;
    int fd() const { return sock; }
};

BaseHandler::BaseHandler(const std::string &path) : socket(std::make_unique<Socket>(path))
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
    while (!stopRequested) {
        if (!waitReadable(timeoutMs)) {
            if (stopRequested)
                break;
            onIdle();
            continue;
        }
        Message msg;
        Sender sender;
        if (receive(msg, sender) < 0) {
            onIdle();
            // A pause after a broken frame, cut short by a stop.
            pollfd p{wakeFd, POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        ProcessMsg(msg, sender, false);
    }
}

int BaseHandler::receive(Message &msg, Sender &sender)
{
    Container head;
    head.Init(Message::kHeaderSize);
    Sender from;
    if (socket->receiveFrom(head, from.path, from.credentials) != static_cast<int>(Message::kHeaderSize))
        return -1;
    int32_t code;
    uint32_t length;
    std::memcpy(&code, head.data(), sizeof code);
    std::memcpy(&length, head.data() + 4, sizeof length);
    if (length > kMaxPayload)
        return -1;
    Container body;
    if (length) {
        body.Init(length);
        std::string bodyPath;
        UnixSocket::Credentials bodySender;
        if (socket->receiveFrom(body, bodyPath, bodySender) != static_cast<int>(length))
            return -1;
        // A payload is taken only from the process that sent its header:
        // another client's datagram must not complete someone else's frame.
        if (bodyPath != from.path || bodySender.pid != from.credentials.pid ||
            bodySender.uid != from.credentials.uid)
            return -1;
    }
    msg = Message(code, body.data(), length);
    {
        std::lock_guard<std::mutex> lock(clientLock);
        clients.insert(from.path);
    }
    sender = std::move(from);
    return static_cast<int>(length);
}

long BaseHandler::sendFrame(const Message &msg, const std::string &path) const
{
    Container head;
    head.Init(const_cast<unsigned char *>(msg.data()), Message::kHeaderSize);
    long sent = socket->sendTo(head, path);
    if (sent > 0 && msg.payloadSize() > 0) {
        Container body;
        body.Init(const_cast<unsigned char *>(msg.payload()), static_cast<unsigned>(msg.payloadSize()));
        int more = socket->sendTo(body, path);
        if (more > 0)
            sent += more;
    }
    return sent;
}

bool BaseHandler::sendToClient(const Message &msg, const std::string &path)
{
    std::lock_guard<std::mutex> lock(sendLock);
    if (sendFrame(msg, path) == static_cast<long>(msg.size()))
        return true;
    forgetClient(path);
    return false;
}

int BaseHandler::broadcast(const Message &msg)
{
    // Lock order: the send lock, then (inside copyClients and forgetClient)
    // the client lock.
    std::lock_guard<std::mutex> lock(sendLock);
    int reached = 0;
    for (const std::string &path : copyClients()) {
        if (sendFrame(msg, path) == static_cast<long>(msg.size()))
            ++reached;
        else
            forgetClient(path);
    }
    return reached;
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
