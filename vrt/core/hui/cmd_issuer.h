// The client end of one datagram command channel: it sends frames to one
// peer, receives every frame that arrives on its own name in a thread of its
// own, hands each to its engine and keeps it, time-stamped, for the callers
// that wait for their answers.
#pragma once

#include "hui/message.h"
#include "ipc/unix_socket.h"
#include "vrtcore_export.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace vrt::ipc {
class NameWatch;
}

namespace UserInterface {

class HUI;

// A request its caller may stop waiting for from another thread: once given
// up, every wait of the requests the holding thread makes (the semaphore,
// the late reply before a send, the service's answer) ends at once, failed,
// while other threads' requests go on. The window gives up a command it no
// longer waits for, so that the engine is free for the next one.
class VRTCORE_API RequestGiveUp {
public:
    void giveUp() { given = true; }
    bool givenUp() const { return given; }

    // While a Scope lives, the calling thread's waits watch `token`.
    class VRTCORE_API Scope {
    public:
        explicit Scope(std::shared_ptr<const RequestGiveUp> token);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        std::shared_ptr<const RequestGiveUp> token;
        const RequestGiveUp *outer;
    };

    // True when the calling thread's requests were given up.
    static bool current();

private:
    std::atomic<bool> given{false};
};

class VRTCORE_API CmdIssuer {
public:
    // Whole seconds since the epoch, and the pause between two looks at the
    // received frames; tests put a fake clock in their place.
    struct VRTCORE_API Clock {
        std::function<long()> now;
        std::function<void(std::chrono::milliseconds)> sleep;
        // The system clock and a real sleep.
        static Clock system();
    };

    struct Reply {
        long time = 0;
        Message frame;
    };

    // The one sender whose frames a channel takes, when it names one: its
    // name and the uid the kernel reports for it.
    struct Sender {
        std::string path;
        uid_t uid = 0;
    };

    // The frame the owner's CallbackNotify is being handed: the channel that
    // received it and the kernel's word on who sent it (unknown for a frame
    // posted by hand).
    struct Delivery {
        const CmdIssuer *channel = nullptr;
        UnixSocket::Credentials sender;
        std::string path;
    };

    static constexpr std::chrono::milliseconds kPollInterval{100};
    // Received frames nobody took are dropped at the first arrival after
    // they are this old.
    static constexpr long kReplyMaxAge = 300;
    // The most frames kept for the callers: a peer that sends faster than
    // they take costs the oldest, never unbounded memory.
    static constexpr size_t kMaxQueuedReplies = 512;
    static constexpr unsigned kSocketTimeoutMs = 60000;
    // After a request was given up, the next one waits this long for its
    // late finishing reply before it is sent, so that reply cannot answer
    // it; the frames carry no request number to tell them apart.
    static constexpr long kLateReplyGrace = 2;

    // `own` empty: a fresh name. A null owner is told nothing (tools and
    // tests that only send and wait). With `onlyFrom`, datagrams of any
    // other name or uid are dropped unread. With `listenNow` false, frames
    // wait in the socket until listen(): an owner still being made must not
    // be handed frames by the receiving thread.
    CmdIssuer(HUI *owner, const std::string &peer, const std::string &own, Clock clock = Clock::system(),
              std::optional<Sender> onlyFrom = std::nullopt, bool listenNow = true);
    CmdIssuer(HUI *owner, const std::string &peer);
    explicit CmdIssuer(HUI *owner);
    virtual ~CmdIssuer();
    CmdIssuer(const CmdIssuer &) = delete;
    CmdIssuer &operator=(const CmdIssuer &) = delete;

    // Starts the receiving thread (once; later calls do nothing). A send
    // starts it too, so that a reply is never left unread.
    void listen();

    // Header datagram, then payload datagram (zero-length when the payload
    // is empty): the sum of the two send results. On a channel that names
    // its sender, -1 and nothing sent unless the kernel shows that uid's
    // datagram socket on the peer's name; another account's socket there
    // is kept for the user's text (vrt::ipc::noteCheckedSend).
    int Transmit(const Message &message);
    // Clears the owner's cancel and answer flags, then Transmit; no waiting.
    int SendData(const Message &message);
    // Sends and waits up to `seconds` for REPLY_FINISH_TYPE or
    // REPLY_SUCCESS_TYPE received since the send's second: the int32 of a
    // 12-byte finishing reply, else 0; -1080 when the send failed or, on a
    // channel that names its sender, the kernel shows another uid's socket
    // on the peer's name, or none (nothing is sent then); -1022 on time-out. A
    // finishing reply queued before the send is not this request's.
    int Put(const Message &message, long seconds);
    // As Put, waiting for a reply of one of `finishing` only.
    int Put(const Message &message, long seconds, const std::set<int> &finishing);

    // Hands the frame to the owner, drops the aged replies, queues the frame.
    void Post(const Message &message);
    // The oldest queued reply of one of `codes` received at or after `since`.
    bool Get(Reply &reply, const std::set<int> &codes, long since);
    // Any queued reply with one of `codes`, within `seconds`: 0 or -1022.
    int WaitFor(const std::set<int> &codes, Message &message, long seconds);
    // As above; the matched code, or -1022.
    int WaitFor(const std::set<int> &codes, long seconds);
    bool Pop(Reply &reply);
    void Clear();

    // Ends every wait of Put and WaitFor at once, with -1022, now and until
    // resumeWaiting: an engine that stops does not sit out a stalled
    // service's time-out.
    void stopWaiting();
    void resumeWaiting();

    // One step of the answers to the service's questions about the pending
    // connect frame: the cancel, the server answer and the recorded
    // password, PIN or entropy answer, each sent once per recording.
    void MaintainConnection(const Message &pending);

    // Who sent the last whole frame received (unknown before the first).
    UnixSocket::Credentials lastSender() const;
    // True when the last whole frame came from the peer's name and uid 0:
    // the service is the system's, not a process that took its name first.
    bool peerIsRoot() const;
    // True when the kernel shows root's socket on the peer's name now: what
    // a secret waits for before it leaves. Another account's socket there
    // is kept for the user's text, as Transmit keeps it.
    bool peerHeldByRoot() const;
    // On the receiving thread, inside the owner's CallbackNotify: the frame
    // being handed over; null elsewhere.
    static const Delivery *currentDelivery();

    // The name the peer answers to.
    const std::string &ownPath() const { return own; }
    const std::string &peerPath() const { return peer; }

private:
    class Socket;

    void Proc();
    // Post with the kernel's word on the sender, for the owner to ask.
    void deliver(Message message, const UnixSocket::Credentials &sender, const std::string &path);
    bool accepted(const UnixSocket::Credentials &sender, const std::string &path) const;
    // Waits up to `limit` for a frame after the `seen`th to arrive: on the
    // system clock the receiving thread wakes it at once; a test's clock is
    // only advanced.
    void pause(std::chrono::milliseconds limit, unsigned long seen);
    unsigned long arrivalCount();
    // Steps `wakeups` and wakes the threads in pause(), if any.
    void wakeWaiters();
    // Before a send: waits (at most kLateReplyGrace) for the reply a
    // given-up request still owes, then forgets it.
    void awaitOwedReply();

    HUI *owner;
    std::string peer;
    std::string own;
    Clock clock;
    std::optional<Sender> onlyFrom;
    // Who holds the peer's name: the socket found once is asked for by
    // itself before each send.
    std::unique_ptr<vrt::ipc::NameWatch> peerHolder;
    std::unique_ptr<Socket> socket;
    mutable std::mutex senderMutex;
    UnixSocket::Credentials lastCredentials;
    std::string lastPath;
    std::atomic<bool> running{true};
    std::once_flag listening;
    std::atomic<bool> waitsStopped{false};
    std::list<Reply> replies;
    std::mutex replyMutex;
    // Under the reply mutex: requests waiting for their finishing reply
    // (a finishing reply that comes while none waits belongs to nobody and
    // is not kept), and the code of the last request given up while its
    // reply is still owed (0: none).
    unsigned waiting = 0;
    int owedCode = 0;
    // Every frame received counts in `arrivals` (changed under the reply
    // mutex). Each change a waiter in pause() looks for (a frame, the end of
    // the waits, the channel's end) is followed by a step of `wakeups`, the
    // word the `sleepers` wait on; the receiving thread makes a system call
    // to wake them only when one sleeps.
    std::atomic<unsigned long> arrivals{0};
    std::atomic<uint32_t> wakeups{0};
    std::atomic<unsigned> sleepers{0};
    std::mutex transmitMutex;
    std::thread thread;
};

} // namespace UserInterface
