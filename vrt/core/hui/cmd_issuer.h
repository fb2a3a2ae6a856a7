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
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace UserInterface {

class HUI;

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

    static constexpr std::chrono::milliseconds kPollInterval{100};
    // Received frames nobody took are dropped at the first arrival after
    // they are this old.
    static constexpr long kReplyMaxAge = 300;
    static constexpr unsigned kSocketTimeoutMs = 60000;

    // `own` empty: a fresh name. A null owner is told nothing (tools and
    // tests that only send and wait).
    CmdIssuer(HUI *owner, const std::string &peer, const std::string &own, Clock clock = Clock::system());
    CmdIssuer(HUI *owner, const std::string &peer);
    explicit CmdIssuer(HUI *owner);
    virtual ~CmdIssuer();
    CmdIssuer(const CmdIssuer &) = delete;
    CmdIssuer &operator=(const CmdIssuer &) = delete;

    // Header datagram, then payload datagram (zero-length when the payload
    // is empty): the sum of the two send results.
    int Transmit(const Message &message);
    // Clears the owner's cancel and answer flags, then Transmit; no waiting.
    int SendData(const Message &message);
    // Sends and waits up to `seconds` for REPLY_FINISH_TYPE or
    // REPLY_SUCCESS_TYPE received since the send's second: the int32 of a
    // 12-byte finishing reply, else 0; -1080 when the send failed, -1022 on
    // time-out.
    int Put(const Message &message, long seconds);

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

    // One step of the answers to the service's questions about the pending
    // connect frame: the cancel, the server answer and the recorded
    // password, PIN or entropy answer, each sent once per recording.
    void MaintainConnection(const Message &pending);

    // The name the peer answers to.
    const std::string &ownPath() const { return own; }
    const std::string &peerPath() const { return peer; }

private:
    class Socket;

    void Proc();
    // Waits up to `limit` for a frame after the `seen`th to arrive: on the
    // system clock the receiving thread wakes it at once; a test's clock is
    // only advanced.
    void pause(std::chrono::milliseconds limit, unsigned long seen);
    unsigned long arrivalCount();

    HUI *owner;
    std::string peer;
    std::string own;
    Clock clock;
    std::unique_ptr<Socket> socket;
    std::atomic<bool> running{true};
    std::list<Reply> replies;
    std::mutex replyMutex;
    // Signalled with every queued frame; `arrivals` counts them.
    std::condition_variable arrived;
    unsigned long arrivals = 0;
    std::mutex transmitMutex;
    std::thread thread;
};

} // namespace UserInterface
