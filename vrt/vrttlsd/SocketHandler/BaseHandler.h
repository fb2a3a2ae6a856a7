// The server side of a service daemon's local datagram socket: one receive
// thread assembles each command frame (header datagram, then payload
// datagram of the same sender) and hands it to the subclass; every client
// that delivered a whole frame is remembered, and frames go back to one
// client or to all. Any local process can send to the name: nothing one
// sender does (a header without its payload, a name that never reads)
// delays or consumes another sender's frames.
#pragma once

#include "hui/message.h"
#include "ipc/sender_table.h"
#include "ipc/served_name.h"
#include "ipc/unix_socket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class BaseHandler {
public:
    // Who delivered a frame: the bound name to answer to and the kernel's
    // word on its process.
    struct Sender {
        std::string path;
        UnixSocket::Credentials credentials;
    };

    // An announced payload beyond this drops the frame: the length comes
    // from another process and must not size a buffer on its word alone.
    static constexpr uint32_t kMaxPayload = 1u << 20;

    // A header's payload must come from its sender within this time (its
    // two datagrams are sent back to back); other senders' frames are
    // served meanwhile.
    static constexpr std::chrono::milliseconds kPayloadWait{2000};
    // Headers waiting for their payload: per user, and in all.
    static constexpr std::size_t kPendingPerUser = 16;
    static constexpr std::size_t kPendingTotal = 256;
    // How long a frame to clients whose queues are full may wait for room,
    // shared by all clients of one send; a client still full then is
    // forgotten (it reads no more, or not fast enough to be served).
    static constexpr std::chrono::milliseconds kSendGrace{250};

    // Binds the socket to `path`; while another account's socket holds
    // the name, the receive thread waits for it (vrt::ipc::ServedName) and
    // nothing is sent meanwhile. Throws the socket's exception when it
    // cannot be had otherwise (a socket of the service's own account holds
    // the name). The subclass sets the socket's time-out before
    // startThread: it paces onIdle.
    explicit BaseHandler(const std::string &path);
    virtual ~BaseHandler();
    BaseHandler(const BaseHandler &) = delete;
    BaseHandler &operator=(const BaseHandler &) = delete;

    // Handles one received frame on the receive thread.
    virtual void ProcessMsg(const UserInterface::Message &msg, const Sender &sender, bool duringConnect) = 0;
    // Called after every turn of the receive loop that brought no frame.
    virtual void onIdle();

    // Starts the receive thread unless it runs.
    void startThread();
    // Ends the receive thread within one socket time-out and waits for it.
    void stopThread();
    UnixSocket &getSocket();
    // Whether the socket holds its name yet.
    bool nameHeld() const;

    // Takes the datagrams queued now, without waiting, until one completes
    // a frame: its payload length, or -1 when none did (a header whose
    // payload is not queued yet waits in the table of its sender). On
    // success `msg` holds the frame, the sender is remembered as a client
    // and described in `sender`.
    int receive(UserInterface::Message &msg, Sender &sender);

    // What a send to one client came to: the whole frame went out; no
    // socket held the name (the kernel refused it at once: a question sent
    // there can have no answer); or it failed otherwise (a queue that
    // stayed full, a socket of the handler's own without its name yet).
    enum class Delivery { sent, noHolder, failed };
    // As sendToClient, with the reason of a failure.
    Delivery deliver(const UserInterface::Message &msg, const std::string &path);
    // False, and the path forgotten, unless the whole frame went out. Never
    // waits longer than kSendGrace for a client that does not read.
    bool sendToClient(const UserInterface::Message &msg, const std::string &path);
    // The number of clients that took the whole frame; the others are
    // forgotten. As sendToClient, within one kSendGrace in all. The clients
    // named in `except` are left out.
    int broadcast(const UserInterface::Message &msg, const std::set<std::string> &except = {});
    int broadcastSuccess(const std::string &text);
    int broadcastError(const std::string &text);
    int broadcastText(const std::string &text);
    int broadcastFinish(int32_t result);

    std::set<std::string> copyClients() const;
    void forgetClient(const std::string &path);

protected:
    // Whether stopThread has been asked: a subclass's own receive loop
    // (a second thread during a long command) ends with it too.
    bool stopping() const { return stopRequested.load(); }

private:
    class Socket;

    void receiveLoop();
    // Adds a client by its whole name (none for a sender without one).
    void remember(const std::string &path);
    // Waits until the socket has data (true), or the receive time-out
    // passed or a stop was asked (false).
    bool waitReadable(int timeoutMs) const;
    // The frame to each of `paths` without blocking, retrying full queues
    // until kSendGrace has passed; the paths that took the whole frame.
    // `unheld`, when given, gets the paths no socket held.
    std::set<std::string> sendFrame(const UserInterface::Message &msg, const std::set<std::string> &paths,
                                    std::set<std::string> *unheld = nullptr) const;
    int broadcastTyped(int code, const std::string &text);

    // A header that waits for its payload.
    struct PendingHeader {
        int32_t code;
        uint32_t length;
    };

    std::unique_ptr<Socket> socket;
    std::unique_ptr<vrt::ipc::ServedName> name;
    std::mutex receiveLock;
    vrt::ipc::SenderTable<PendingHeader> pending{kPendingPerUser, kPendingTotal, kPayloadWait};
    std::set<std::string> clients;
    mutable std::mutex clientLock;
    std::mutex sendLock;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    int wakeFd = -1;
};
