#include "connection/send_queue.h"

#include "logger.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

namespace v4proto::connection {

namespace {

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// Named, not anonymous: SendQueue::details holds the ring.
namespace send_ring {

// The ring of waiting frames: any number of producers, one consumer (the
// send thread). Each cell carries a sequence number that says whose turn it
// is: a producer claims the next position with one compare-and-swap on the
// tail and publishes its frame by advancing the cell's number; the send
// thread takes a cell once it is published and hands it back for the lap
// after. No producer ever waits for another: a lock held by a producer that
// has lost its processor would stall the other producer and the send thread
// both, which on a loaded machine happens all the time. Frames of one
// producer keep their order, and a push that ends before another begins is
// taken first.
class FrameRing {
public:
    FrameRing()
    {
        for (size_t i = 0; i < size; ++i)
            cells[i].seq.store(i, std::memory_order_relaxed);
    }
    // Frames still queued at the end are released with the cells.

    // False when all cells are taken: the frame is then left to the caller
    // untouched, so a full ring costs no copy of it (and no change of its
    // count, which the send thread may be changing at that moment).
    template <typename Frame> bool push(Frame &&frame)
    {
        size_t pos = tail.load(std::memory_order_relaxed);
        Cell *cell;
        for (;;) {
            cell = &cells[pos % size];
            const size_t seq = cell->seq.load(std::memory_order_acquire);
            const auto lag = static_cast<std::ptrdiff_t>(seq - pos);
            if (lag == 0) {
                // Sequentially consistent: the claim comes before the
                // producer's look at the send thread's waiting flag (see
                // claimed()).
                if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
                    break;
            } else if (lag < 0) {
                return false; // the cell of this position one lap ago is still queued
            } else {
                pos = tail.load(std::memory_order_relaxed);
            }
        }
        cell->frame = std::forward<Frame>(frame);
        cell->seq.store(pos + 1, std::memory_order_release);
        return true;
    }

    // Send thread only.
    bool pop(WsFrame &frame)
    {
        Cell &cell = cells[head % size];
        if (cell.seq.load(std::memory_order_acquire) != head + 1)
            return false;
        frame = std::move(cell.frame);
        cell.seq.store(head + size, std::memory_order_release);
        ++head;
        return true;
    }

    // Whether the next frame is published; send thread only.
    bool ready() const { return cells[head % size].seq.load(std::memory_order_acquire) == head + 1; }

    // Whether a producer has claimed a position the send thread has not
    // taken yet, published or not; send thread only. Read after the waiting
    // flag is raised, it pairs with the claim: either this sees the claim,
    // or that producer sees the flag.
    bool claimed() const { return tail.load(std::memory_order_seq_cst) != head; }

private:
    static constexpr size_t size = SendQueue::capacity;
    // Two to a cache line, none across two.
    struct alignas(32) Cell {
        std::atomic<size_t> seq;
        WsFrame frame;
    };
    alignas(64) std::atomic<size_t> tail{0};
    alignas(64) size_t head = 0;
    alignas(64) Cell cells[size];
};

} // namespace send_ring

namespace {

// How long the send thread keeps looking at an empty ring before it sleeps:
// some microseconds of pauses, then some turns given up to other threads. A
// producer that has lost its processor (on a loaded machine, all the time)
// or that waits for room comes back within a few turns and finds the thread
// awake; a sleep would cost it a system call to wake the thread and the
// thread a trip through the scheduler, hundreds of times a second under a
// steady stream. A turn given up costs nothing when other threads want the
// processor, and a microsecond when none does.
constexpr int kLooksBeforeYield = 256;
constexpr int kYieldsBeforeSleep = 64;

} // namespace

struct SendQueue::details {
    explicit details(Writer w) : write(std::move(w)) {}

    void run();
    // Returns once a frame can be taken or the queue is closed.
    void waitForWork();
    // Only a waiting send thread needs the wake-up, and only one producer
    // gives it: the one that takes the flag down (the others would queue up
    // on the mutex that the woken thread needs). It is given under the
    // thread's mutex, which the thread holds from announcing its wait until
    // it waits, so the wake-up is never lost. The look at the flag is
    // sequentially consistent, as are the claim of a cell and the end of a
    // write before it: no fence on the path of every frame.
    void wakeIfWaiting()
    {
        if (waiting.load() && waiting.exchange(false)) {
            std::lock_guard<std::mutex> lock(mutex);
            wake.notify_all();
        }
    }
    bool ready() const { return closed.load() || (!inFlight && ring.ready()); }

    Writer write;
    // Two producing threads: the tunnel's packets, the io thread's pings and pongs.
    send_ring::FrameRing ring;
    // The send thread is about to wait or waits. Every push reads it, and it
    // changes only around a sleep: a line of its own, so that the flags the
    // send thread writes at every batch do not take it from the producers.
    alignas(64) std::atomic<bool> waiting{false};
    alignas(64) std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> closed{false};
    std::atomic<bool> inFlight{false}; // a batch is being written
    std::thread thread;
};

void SendQueue::details::waitForWork()
{
    // Producers that keep the ring busy find the thread awake: they then
    // push without taking the mutex or waking anyone. A write in flight is
    // not waited for here: its end wakes the thread once.
    for (int looks = 0; !ready() && !inFlight && looks < kLooksBeforeYield; ++looks)
        relax();
    for (int yields = 0; !ready() && !inFlight && yields < kYieldsBeforeSleep; ++yields)
        std::this_thread::yield();
    if (ready())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    while (!ready()) {
        // Announce the wait before the last look at the ring: a producer
        // whose frame that look missed then sees the flag and wakes this
        // thread.
        waiting = true;
        if (ready())
            break;
        if (!inFlight && ring.claimed()) {
            // A producer between its claim and its publication may have
            // looked at the flag before it went up, and then gives no
            // wake-up; its frame is instants away.
            waiting = false;
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            continue;
        }
        wake.wait(lock);
    }
    waiting = false;
}

void SendQueue::details::run()
{
    WsFrame taken[framesPerWrite];
    for (;;) {
        if (closed)
            return;
        waitForWork();
        if (closed) {
            logger()->error("websocketConnectror startRxBufferThread, allready close");
            return;
        }
        // The batch is built without the mutex, so producers waking this
        // thread are not held up by the copying.
        size_t count = 0, bytes = 0;
        while (count < framesPerWrite && ring.pop(taken[count]))
            bytes += taken[count++]->total;
        std::vector<uint8_t> batch;
        batch.reserve(bytes);
        for (size_t i = 0; i < count; ++i) {
            batch.insert(batch.end(), taken[i]->data.get(), taken[i]->data.get() + taken[i]->total);
            taken[i].reset();
        }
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

// A full ring needs no wake-up: the send thread has frames to take, or a
// write in flight whose end wakes it.
bool SendQueue::push(const WsFrame &frame)
{
    if (!d->ring.push(frame))
        return false;
    d->wakeIfWaiting();
    return true;
}

bool SendQueue::push(WsFrame &&frame)
{
    if (!d->ring.push(std::move(frame)))
        return false;
    d->wakeIfWaiting();
    return true;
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
