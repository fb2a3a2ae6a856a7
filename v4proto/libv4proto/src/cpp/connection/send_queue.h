// The one path of everything sent after the upgrade: frames are built by the
// producer, put into a ring, and a send thread joins up to eight of them into
// one buffer that the owner writes on its io thread. Producers never wait for
// the network.
#pragma once

#include "connection/ws/ws_frame.h"
#include "v4proto_export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace v4proto::connection {

class V4PROTO_API SendQueue {
public:
    // Frames that can wait; one more is dropped.
    static constexpr size_t capacity = 1024;
    // Frames joined into one write.
    static constexpr size_t framesPerWrite = 8;

    // Hands one batch to the owner, which posts its write to the io thread
    // and calls writeDone once that write has completed: one batch is in
    // flight at a time, so the ring is the only place frames wait. Called on
    // the send thread, in queue order.
    using Writer = std::function<void(std::vector<uint8_t> &&batch)>;

    explicit SendQueue(Writer write);
    // Closes and joins the send thread.
    ~SendQueue();
    SendQueue(const SendQueue &) = delete;
    SendQueue &operator=(const SendQueue &) = delete;

    // Queues a frame from any thread. A full ring drops it: false, which the
    // producers of the tunnel ignore. The frame is copied or moved from only
    // once it has a place: a push into a full ring leaves it, and its
    // reference count, as they were.
    bool push(const WsFrame &frame);
    bool push(WsFrame &&frame);
    // The batch last handed on has been written (or failed): the next may go.
    void writeDone();
    // Starts the send thread (once).
    void startRxBufferThread();
    // Ends the send thread: once this returns, no further batch is written.
    // Frames still queued stay in the ring.
    void close();
    bool closed() const;
    // Waits for the send thread to end; never called on the send thread.
    void join();

private:
    struct details;
    std::unique_ptr<details> d;
};

} // namespace v4proto::connection
