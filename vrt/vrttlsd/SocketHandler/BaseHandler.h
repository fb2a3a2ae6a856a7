// The server side of a service daemon's local datagram socket: one receive
// thread assembles each command frame (header datagram, then payload
// datagram) and hands it to the subclass; every client that delivered a
// whole frame is remembered, and frames go back to one client or to all.
#pragma once

#include "hui/message.h"
#include "ipc/unix_socket.h"

#include <atomic>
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

    // Binds the socket to `path`; throws the socket's exception when it
    // cannot. The subclass sets the socket's time-out before startThread:
    // it bounds each wait for the second half of a frame and paces onIdle.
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

    // Reads one frame: the payload length, or -1 when no whole frame came
    // (nothing else changes then). On success `msg` holds the frame, the
    // sender is remembered as a client and described in `sender`.
    int receive(UserInterface::Message &msg, Sender &sender);

    // False, and the path forgotten, unless the whole frame went out.
    bool sendToClient(const UserInterface::Message &msg, const std::string &path);
    // The number of clients that took the whole frame; the others are
    // forgotten.
    int broadcast(const UserInterface::Message &msg);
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
    // Waits until the socket has data (true), or the receive time-out
    // passed or a stop was asked (false).
    bool waitReadable(int timeoutMs) const;
    // Both datagrams of one frame; the bytes sent.
    long sendFrame(const UserInterface::Message &msg, const std::string &path) const;
    int broadcastTyped(int code, const std::string &text);

    std::unique_ptr<Socket> socket;
    std::set<std::string> clients;
    mutable std::mutex clientLock;
    std::mutex sendLock;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    int wakeFd = -1;
};
