#include "hui/cmd_issuer.h"

#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "ipc/name_owner.h"
#include "log/log.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace UserInterface {

// The command socket, which the destructor can wake from a blocked receive
// without closing the descriptor under the receiving thread.
class CmdIssuer::Socket : public UnixSocket {
public:
    using UnixSocket::UnixSocket;
    void wake() { ::shutdown(sock, SHUT_RDWR); }
    // A client's fresh name gets no credentials by default: the channel
    // wants the kernel's word on every sender.
    void passCredentials()
    {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    }
    std::string name() const
    {
        const char *begin = address.sun_path + 1;
        return "/" + std::string(begin, strnlen(begin, sizeof address.sun_path - 1));
    }
};

namespace {

void realSleep(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

// The system clock's sleep is this function: its waits may end early when
// a frame arrives. Any other sleeper is a test's and decides the time.
bool sleepsInRealTime(const CmdIssuer::Clock &clock)
{
    auto target = clock.sleep.target<void (*)(std::chrono::milliseconds)>();
    return target && *target == &realSleep;
}

// The bare futex under pause(): a condition variable's wait and broadcast
// cost more system calls per wake-up (its own bookkeeping, and the mutex
// taken again on waking), and every wake-up is a command's round trip.
void futexWait(std::atomic<uint32_t> &word, uint32_t expected, std::chrono::nanoseconds limit)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");
    timespec ts;
    ts.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(limit.count() % 1000000000);
    // EAGAIN (the word moved), EINTR and ETIMEDOUT all send the caller back
    // to its own checks.
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t> &word)
{
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

thread_local const CmdIssuer::Delivery *tCurrentDelivery = nullptr;
thread_local const RequestGiveUp *tGiveUp = nullptr;

bool sameSender(const UnixSocket::Credentials &a, const std::string &aPath, const UnixSocket::Credentials &b,
                const std::string &bPath)
{
    return aPath == bPath && a.pid == b.pid && a.uid == b.uid && a.gid == b.gid;
}

} // namespace

RequestGiveUp::Scope::Scope(std::shared_ptr<const RequestGiveUp> token) : token(std::move(token)), outer(tGiveUp)
{
    tGiveUp = this->token.get();
}

RequestGiveUp::Scope::~Scope()
{
    tGiveUp = outer;
}

bool RequestGiveUp::current()
{
    return tGiveUp && tGiveUp->givenUp();
}

CmdIssuer::Clock CmdIssuer::Clock::system()
{
    return {[] { return static_cast<long>(std::time(nullptr)); }, &realSleep};
}

CmdIssuer::CmdIssuer(HUI *owner, const std::string &peer, const std::string &ownName, Clock clock,
                     std::optional<Sender> onlyFrom, bool listenNow)
    : owner(owner), peer(peer), clock(std::move(clock)), onlyFrom(std::move(onlyFrom)),
      peerHolder(std::make_unique<vrt::ipc::NameWatch>(peer)), socket(std::make_unique<Socket>(ownName))
{
    own = socket->name();
    socket->passCredentials();
    socket->setTimeout(kSocketTimeoutMs);
    if (listenNow)
        listen();
}

void CmdIssuer::listen()
{
    std::call_once(listening, [this] { thread = std::thread([this] { Proc(); }); });
}

CmdIssuer::CmdIssuer(HUI *owner, const std::string &peer) : CmdIssuer(owner, peer, std::string()) {}

CmdIssuer::CmdIssuer(HUI *owner) : CmdIssuer(owner, vrt::settings::kVpnCommandSocket) {}

CmdIssuer::~CmdIssuer()
{
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        running = false;
    }
    wakeWaiters();
    socket->wake();
    if (thread.joinable())
        thread.join();
    socket->shutdown();
    Clear();
}

int CmdIssuer::Transmit(const Message &message)
{
    listen();
    // Another user's process on the service's name gets nothing: its
    // answers would be dropped unheard, and a frame may carry a secret (an
    // answer to a question the service asked before it went away). Nor
    // does a name whose holder the kernel did not show: a listing may leave
    // out any one socket, that process's too. Another account's socket is
    // kept for the user's text, which names it.
    if (onlyFrom) {
        const auto holder = peerHolder->holder();
        if (holder && holder->uid != onlyFrom->uid) {
            vrt::ipc::noteCheckedSend(peer, holder);
            vrt::log::warning("The socket on \"%s\" is not the service's (uid %u): nothing sent") % peer %
                static_cast<unsigned>(holder->uid);
            return -1;
        }
        vrt::ipc::noteCheckedSend(peer, std::nullopt);
        if (!holder)
            return -1;
    }
    // Straight from the frame's own bytes: the socket masks a stack copy and
    // clears it, so no further copy of a secret payload is made. Both
    // datagrams go in one system call, which also wakes the peer once with
    // the whole frame queued rather than once per datagram.
    std::lock_guard<std::mutex> lock(transmitMutex);
    const auto sent = socket->sendBytesPair(message.data(), Message::kHeaderSize, message.payload(),
                                            message.payloadSize(), peer);
    return sent.first + sent.second;
}

int CmdIssuer::SendData(const Message &message)
{
    if (owner)
        owner->clearForSend();
    return Transmit(message);
}

int CmdIssuer::Put(const Message &message, long seconds)
{
    // Never destroyed: a command thread that a program leaves running at
    // its exit may still be in a Put while the static objects go.
    static const std::set<int> &finishing = *new const std::set<int>{REPLY_FINISH_TYPE, REPLY_SUCCESS_TYPE};
    return Put(message, seconds, finishing);
}

int CmdIssuer::Put(const Message &message, long seconds, const std::set<int> &finishing)
{
    if (owner)
        owner->clearForSend();
    awaitOwedReply();
    // Given up before it went: nothing is sent, nothing is owed.
    if (RequestGiveUp::current())
        return -1022;
    {
        // A finishing reply queued before the send answers an earlier
        // request, never this one; while another request of this channel
        // waits, it may be that one's.
        std::lock_guard<std::mutex> lock(replyMutex);
        if (waiting++ == 0)
            replies.remove_if([&](const Reply &r) { return finishing.count(r.frame.code()) != 0; });
    }
    struct Waiting {
        CmdIssuer &issuer;
        ~Waiting()
        {
            std::lock_guard<std::mutex> lock(issuer.replyMutex);
            --issuer.waiting;
        }
    } waitingMark{*this};
    const long start = clock.now();
    if (Transmit(message) != static_cast<int>(message.size()))
        return -1080;
    // Only a connect is asked questions while it waits.
    const bool connect = message.code() == COMMAND_CONNECT_TYPE;
    Reply reply;
    for (;;) {
        const unsigned long seen = arrivalCount();
        if (Get(reply, finishing, start))
            break;
        if (waitsStopped || RequestGiveUp::current() || clock.now() - start > seconds) {
            std::lock_guard<std::mutex> lock(replyMutex);
            owedCode = message.code() ? message.code() : -1;
            return -1022;
        }
        if (connect)
            MaintainConnection(message);
        pause(kPollInterval, seen);
    }
    if (auto result = finishResult(reply.frame))
        return *result;
    return 0;
}

void CmdIssuer::awaitOwedReply()
{
    int code;
    unsigned long seen;
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        code = owedCode;
        seen = arrivals;
    }
    if (!code)
        return;
    vrt::log::info("Waiting up to %d s for the late reply to request %d") % kLateReplyGrace % code;
    const long start = clock.now();
    bool came = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(replyMutex);
            if (!running || waitsStopped || RequestGiveUp::current())
                return;
            if (!owedCode) {
                came = true;
                break;
            }
            if (clock.now() - start >= kLateReplyGrace) {
                owedCode = 0;
                break;
            }
        }
        pause(kPollInterval, seen);
        seen = arrivalCount();
    }
    vrt::log::info(came ? "The late reply to request %d came: the next request goes"
                        : "No late reply to request %d: the next request goes") %
        code;
}

void CmdIssuer::Post(const Message &message)
{
    deliver(Message(message), UnixSocket::Credentials{}, std::string());
}

void CmdIssuer::deliver(Message message, const UnixSocket::Credentials &sender, const std::string &path)
{
    if (owner) {
        const Delivery delivery{this, sender, path};
        const Delivery *outer = tCurrentDelivery;
        tCurrentDelivery = &delivery;
        struct Restore {
            const Delivery *outer;
            ~Restore() { tCurrentDelivery = outer; }
        } restore{outer};
        Message copy(message);
        owner->CallbackNotify(copy);
    }
    const long now = clock.now();
    bool overflow = false;
    int lateFor = 0;
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        const int code = message.code();
        if (!waiting && (code == REPLY_FINISH_TYPE || code == REPLY_SUCCESS_TYPE)) {
            // Nobody waits: the reply of a request given up, or one meant
            // for another client. Kept, it would answer the next request.
            if (code == REPLY_FINISH_TYPE) {
                lateFor = owedCode;
                owedCode = 0;
            }
            ++arrivals;
        } else {
            replies.remove_if([&](const Reply &r) { return now - r.time > kReplyMaxAge; });
            if (replies.size() >= kMaxQueuedReplies) {
                replies.pop_front();
                overflow = true;
            }
            replies.push_back({now, std::move(message)});
            ++arrivals;
        }
    }
    wakeWaiters();
    if (lateFor)
        vrt::log::debug("Late finishing reply on %s dropped (request %d was given up)") % own % lateFor;
    if (overflow)
        vrt::log::debug("Reply queue of %s full: the oldest frame dropped") % own;
}

const CmdIssuer::Delivery *CmdIssuer::currentDelivery()
{
    return tCurrentDelivery;
}

UnixSocket::Credentials CmdIssuer::lastSender() const
{
    std::lock_guard<std::mutex> lock(senderMutex);
    return lastCredentials;
}

bool CmdIssuer::peerIsRoot() const
{
    std::lock_guard<std::mutex> lock(senderMutex);
    return lastCredentials.known() && lastCredentials.uid == 0 && lastPath == peer;
}

bool CmdIssuer::peerHeldByRoot() const
{
    const auto holder = peerHolder->holder();
    // A secret held back from another account's socket: the user is told
    // whose it is. Root's socket: the send that follows says how it went.
    if (!holder || holder->uid != 0)
        vrt::ipc::noteCheckedSend(peer, holder);
    return holder && holder->uid == 0;
}

bool CmdIssuer::accepted(const UnixSocket::Credentials &sender, const std::string &path) const
{
    if (!onlyFrom)
        return true;
    return sender.known() && sender.uid == onlyFrom->uid && path == onlyFrom->path;
}

unsigned long CmdIssuer::arrivalCount()
{
    return arrivals;
}

void CmdIssuer::wakeWaiters()
{
    // The step comes after the change it announces; a waiter that counted
    // itself in before this load is woken, one that comes later sees the
    // step (or the change) and does not sleep.
    ++wakeups;
    if (sleepers)
        futexWakeAll(wakeups);
}

void CmdIssuer::pause(std::chrono::milliseconds limit, unsigned long seen)
{
    if (!sleepsInRealTime(clock)) {
        clock.sleep(limit);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const uint32_t step = wakeups;
        ++sleepers;
        const bool done = arrivals != seen || !running || waitsStopped;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (!done && left > std::chrono::nanoseconds::zero())
            futexWait(wakeups, step, left);
        --sleepers;
        if (done || left <= std::chrono::nanoseconds::zero())
            return;
    }
}

void CmdIssuer::stopWaiting()
{
    waitsStopped = true;
    wakeWaiters();
}

void CmdIssuer::resumeWaiting()
{
    waitsStopped = false;
}

bool CmdIssuer::Get(Reply &reply, const std::set<int> &codes, long since)
{
    std::lock_guard<std::mutex> lock(replyMutex);
    auto it = std::find_if(replies.begin(), replies.end(),
                           [&](const Reply &r) { return r.time >= since && codes.count(r.frame.code()); });
    if (it == replies.end())
        return false;
    reply = std::move(*it);
    replies.erase(it);
    return true;
}

int CmdIssuer::WaitFor(const std::set<int> &codes, Message &message, long seconds)
{
    const long start = clock.now();
    Reply reply;
    for (;;) {
        const unsigned long seen = arrivalCount();
        if (Get(reply, codes, 0))
            break;
        if (waitsStopped || RequestGiveUp::current() || clock.now() - start > seconds)
            return -1022;
        pause(kPollInterval, seen);
    }
    message = std::move(reply.frame);
    return 0;
}

int CmdIssuer::WaitFor(const std::set<int> &codes, long seconds)
{
    Message message;
    const int result = WaitFor(codes, message, seconds);
    return result == 0 ? message.code() : result;
}

bool CmdIssuer::Pop(Reply &reply)
{
    std::lock_guard<std::mutex> lock(replyMutex);
    if (replies.empty())
        return false;
    reply = std::move(replies.front());
    replies.pop_front();
    return true;
}

void CmdIssuer::Clear()
{
    std::lock_guard<std::mutex> lock(replyMutex);
    replies.clear();
}

void CmdIssuer::Proc()
{
    FrameReader reader;
    // A header lands here; a payload lands in the frame it completes.
    uint8_t header[Message::kHeaderSize];
    // What a datagram longer than the awaited payload brings beyond it:
    // enough for another sender's header, which starts the next frame.
    uint8_t spill[Message::kHeaderSize];
    UnixSocket::Credentials sender;
    std::string path;
    // The sender of the header whose payload is awaited.
    bool inFrame = false;
    UnixSocket::Credentials frameSender;
    std::string framePath;
    while (running) {
        uint8_t *const space = reader.payloadSpace();
        uint8_t *into = space ? space : header;
        const size_t room = space ? reader.expected() : sizeof header;
        const int length = socket->receiveDatagram(into, room, spill, space ? sizeof spill : 0, sender, path);
        if (!running)
            break;
        if (length < 0) {
            // A time-out or an error: the socket stays; look again shortly
            // (real time: the engine's clock is the protocol's, not this).
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        const size_t got = static_cast<size_t>(length);
        // Bytes past the awaited payload may be another payload's.
        const bool spilled = space && got > room;
        if (!accepted(sender, path)) {
            if (spilled)
                hlc_memreset_s(spill, sizeof spill);
            vrt::log::debug("Dropped a datagram to %s from \"%s\" (uid %d)") % own %
                UnixSocket::printableName(path) %
                static_cast<long>(sender.known() ? static_cast<long>(sender.uid) : -1L);
            continue;
        }
        // A frame is made of one sender's datagrams: another's datagram in
        // the middle of a frame starts over, so its bytes never pass as the
        // first sender's.
        if (inFrame && !sameSender(sender, path, frameSender, framePath)) {
            // It landed in the first sender's frame: the header it may be
            // leaves before that frame is wiped.
            const size_t first = std::min({got, room, sizeof header});
            std::memmove(header, into, first);
            if (spilled)
                std::memcpy(header + first, spill, std::min(got, sizeof header) - first);
            into = header;
            reader.reset();
            inFrame = false;
        }
        if (spilled)
            hlc_memreset_s(spill, sizeof spill);
        const auto step = reader.feed(into, got);
        // Whatever came where a header was awaited may be part of a payload.
        if (into == header && got != sizeof header)
            hlc_memreset_s(header, sizeof header);
        // In the header state only an 8-byte header that announced a payload
        // leaves the reader waiting.
        if (step == FrameReader::Step::Pending && !inFrame && got == Message::kHeaderSize) {
            inFrame = true;
            frameSender = sender;
            framePath = path;
            continue;
        }
        if (step == FrameReader::Step::Pending)
            continue;
        inFrame = false;
        if (step != FrameReader::Step::Complete)
            continue;
        {
            std::lock_guard<std::mutex> lock(senderMutex);
            lastCredentials = sender;
            lastPath = path;
        }
        deliver(reader.take(), sender, path);
    }
}

} // namespace UserInterface
