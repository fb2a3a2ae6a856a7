#include "connection/send_queue.h"

#include "logger.h"

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace v4proto::connection {

namespace {

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The producers' turns at the ring's one producer slot. A push holds it for
// a few instructions and never blocks, so a producer that finds it taken
// spins instead of sleeping in the kernel (which a mutex does as soon as the
// two producers meet, and which cost more than the push itself); it yields
// only when the holder has lost its processor.
class ProducerTurn {
public:
    void lock()
    {
        for (int spins = 0; busy.exchange(true, std::memory_order_acquire);) {
            while (busy.load(std::memory_order_relaxed)) {
                if (++spins < 256)
                    relax();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { busy.store(false, std::memory_order_release); }

private:
    std::atomic<bool> busy{false};
};

// How long the send thread keeps looking at an empty ring before it sleeps:
// some microseconds, less than a sleep and its wake-up cost a producer.
constexpr int kLooksBeforeSleep = 256;

} // namespace

struct SendQueue::details {
    explicit details(Writer w) : write(std::move(w)) {}
    // The fixed-size ring does not destroy what it still holds: frames queued
    // after the close are released here, once the send thread has ended.
    ~details()
    {
        WsFrame left;
        while (ring.pop(left))
            left.reset();
    }

    void run();
    // Only a waiting send thread needs the wake-up, and only one producer
    // gives it: the one that takes the flag down (the others would queue up
    // on the mutex that the woken thread needs). It is given under the
    // thread's mutex, which the thread holds from announcing its wait until
    // it waits, so the wake-up is never lost.
    void wakeIfWaiting()
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (waiting.load(std::memory_order_relaxed) && waiting.exchange(false)) {
            std::lock_guard<std::mutex> lock(mutex);
            wake.notify_all();
        }
    }
    bool ready() const { return closed.load() || (!inFlight && ring.read_available() > 0); }

    Writer write;
    boost::lockfree::spsc_queue<WsFrame, boost::lockfree::capacity<capacity>> ring;
    // The ring has one producer slot but two producing threads (the tunnel's
    // packets, the io thread's pings and pongs): their pushes take turns.
    ProducerTurn producerTurn;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> closed{false};
    std::atomic<bool> waiting{false}; // the send thread is about to wait or waits
    std::atomic<bool> inFlight{false}; // a batch is being written
    std::thread thread;
};

void SendQueue::details::run()
{
    std::vector<WsFrame> taken;
    taken.reserve(framesPerWrite);
    for (;;) {
        if (closed)
            return;
        // Producers that keep the ring busy find the thread awake: they
        // then push without taking the mutex or waking anyone. A write in
        // flight is not waited for here: its end wakes the thread once.
        for (int looks = 0; !ready() && !inFlight && looks < kLooksBeforeSleep; ++looks)
            relax();
        if (!ready()) {
            std::unique_lock<std::mutex> lock(mutex);
            while (!ready()) {
                // Announce the wait before the last look at the ring: a
                // producer whose frame that look missed then sees the flag
                // and wakes this thread (the fences order flag and ring).
                waiting = true;
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (ready())
                    break;
                wake.wait(lock);
            }
            waiting = false;
        }
        if (closed) {
            logger()->error("websocketConnectror startRxBufferThread, allready close");
            return;
        }
        // The batch is built without the mutex, so producers waking this
        // thread are not held up by the copying.
        size_t bytes = 0;
        WsFrame frame;
        while (taken.size() < framesPerWrite && ring.pop(frame)) {
            bytes += frame->total;
            taken.push_back(std::move(frame));
        }
        std::vector<uint8_t> batch;
        batch.reserve(bytes);
        for (const WsFrame &f : taken)
            batch.insert(batch.end(), f->data.get(), f->data.get() + f->total);
        taken.clear();
        if (batch.empty())
            continue;
        // Handed on under the mutex, so that once close() has returned no
        // further batch is written.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        inFlight = true;
        write(std::move(batch));
    }
}

SendQueue::SendQueue(Writer write) : d(std::make_unique<details>(std::move(write))) {}

SendQueue::~SendQueue()
{
    close();
    join();
}

bool SendQueue::push(WsFrame frame)
{
    bool stored;
    {
        std::lock_guard<ProducerTurn> lock(d->producerTurn);
        stored = d->ring.push(std::move(frame));
    }
    d->wakeIfWaiting();
    return stored;
}

void SendQueue::writeDone()
{
    // As in push: the mutex only when the thread waits, so that a writer may
    // report from inside its own call.
    d->inFlight = false;
    d->wakeIfWaiting();
}

void SendQueue::startRxBufferThread()
{
    if (d->thread.joinable())
        return;
    d->thread = std::thread([this] { d->run(); });
}

void SendQueue::close()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->closed = true;
    d->wake.notify_all();
}

bool SendQueue::closed() const { return d->closed; }

void SendQueue::join()
{
    if (d->thread.joinable() && d->thread.get_id() != std::this_thread::get_id())
        d->thread.join();
}

} // namespace v4proto::connection
