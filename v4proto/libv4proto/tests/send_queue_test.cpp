// The send queue and its thread: capacity, batches of eight in queue order,
// two producing threads, nothing written after the close.
#include "connection/send_queue.h"
#include "connection/ws/ws_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace send_queue_test {

using namespace v4proto::connection;

namespace {

// A tagged binary frame: the producer and a 24-bit sequence number.
WsFrame tagged(uint8_t producer, uint32_t seq)
{
    uint8_t payload[4] = {producer, uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
    return WsProtocol::wrapIpPacket(payload, sizeof payload);
}

// Collects the batches the send thread writes and splits them into frames
// with the client's own frame reader.
struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<size_t> framesPerBatch;
    std::vector<std::pair<uint8_t, uint32_t>> frames; // (opcode, tag)
    size_t total = 0;
    std::function<bool()> closedAtWrite;
    bool wroteAfterClose = false;
    // The queue whose writes complete at once, unless held.
    SendQueue *queue = nullptr;
    bool holdWrites = false;

    SendQueue::Writer writer()
    {
        return [this](std::vector<uint8_t> &&batch) {
            ws::protocol reader;
            std::vector<char> bytes(batch.begin(), batch.end());
            auto parsed = reader.feedBinaryData(bytes, bytes.size());
            std::lock_guard<std::mutex> lock(mutex);
            if (closedAtWrite && closedAtWrite())
                wroteAfterClose = true;
            framesPerBatch.push_back(parsed.size());
            for (const WsMessage &m : parsed) {
                uint32_t tag = 0;
                if (m.payloadLength() == 4)
                    for (int i = 0; i < 4; ++i)
                        tag = (tag << 8) | m.payloadBegin()[i];
                frames.emplace_back(m.opCode(), tag);
            }
            total += parsed.size();
            changed.notify_all();
            if (queue && !holdWrites)
                queue->writeDone();
        };
    }

    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return total >= n; });
    }
};

} // namespace

TEST(SendQueue, HoldsCapacityFramesAndDropsTheNext)
{
    Sink sink;
    SendQueue queue(sink.writer());
    sink.queue = &queue;
    for (uint32_t i = 0; i < SendQueue::capacity; ++i)
        ASSERT_TRUE(queue.push(tagged(0, i))) << i;
    EXPECT_FALSE(queue.push(tagged(0, 9999)));
    queue.startRxBufferThread();
    ASSERT_TRUE(sink.waitFor(SendQueue::capacity));
    queue.close();
    queue.join();
    ASSERT_EQ(sink.frames.size(), SendQueue::capacity);
    for (uint32_t i = 0; i < SendQueue::capacity; ++i)
        EXPECT_EQ(sink.frames[i].second, i);
    EXPECT_EQ(sink.framesPerBatch.size(), SendQueue::capacity / SendQueue::framesPerWrite);
}

// One batch is written at a time: while the owner's write is pending, the
// frames wait in the ring, which is the only queue and drops what exceeds it.
TEST(SendQueue, OneWriteInFlight)
{
    Sink sink;
    SendQueue queue(sink.writer());
    sink.queue = &queue;
    sink.holdWrites = true;
    for (uint32_t i = 0; i < 20; ++i)
        queue.push(tagged(0, i));
    queue.startRxBufferThread();
    ASSERT_TRUE(sink.waitFor(8));
    size_t accepted = 0;
    for (uint32_t i = 20; i < 3000; ++i)
        accepted += queue.push(tagged(0, i));
    EXPECT_EQ(accepted, SendQueue::capacity - 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.framesPerBatch, std::vector<size_t>{8});
    }
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.holdWrites = false;
    }
    queue.writeDone();
    ASSERT_TRUE(sink.waitFor(8 + SendQueue::capacity));
    queue.close();
    queue.join();
    for (uint32_t i = 0; i < 8 + SendQueue::capacity; ++i)
        EXPECT_EQ(sink.frames[i].second, i);
}

TEST(SendQueue, TwentyFramesGoInBatchesOfEightEightFour)
{
    Sink sink;
    SendQueue queue(sink.writer());
    sink.queue = &queue;
    for (uint32_t i = 0; i < 20; ++i)
        queue.push(tagged(0, i));
    queue.startRxBufferThread();
    ASSERT_TRUE(sink.waitFor(20));
    queue.close();
    queue.join();
    EXPECT_EQ(sink.framesPerBatch, (std::vector<size_t>{8, 8, 4}));
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(sink.frames[i].second, i);
}

TEST(SendQueue, APongFromAnotherThreadKeepsQueueOrder)
{
    Sink sink;
    SendQueue queue(sink.writer());
    sink.queue = &queue;
    for (uint32_t i = 0; i < 5; ++i)
        queue.push(tagged(0, i));
    std::thread io([&] {
        uint8_t ping[16] = {};
        queue.push(WsProtocol::generatePongPacket(ping, sizeof ping));
    });
    io.join();
    queue.push(tagged(0, 5));
    queue.startRxBufferThread();
    ASSERT_TRUE(sink.waitFor(7));
    queue.close();
    queue.join();
    std::vector<uint8_t> opcodes;
    for (auto &f : sink.frames)
        opcodes.push_back(f.first);
    EXPECT_EQ(opcodes, (std::vector<uint8_t>{2, 2, 2, 2, 2, 10, 2}));
}

TEST(SendQueue, NothingIsWrittenAfterClose)
{
    Sink sink;
    SendQueue queue(sink.writer());
    sink.queue = &queue;
    sink.closedAtWrite = [&] { return queue.closed(); };
    queue.startRxBufferThread();
    for (uint32_t round = 0; round < 200; ++round) {
        queue.push(tagged(0, round));
        if (round == 100)
            queue.close();
    }
    queue.join();
    // Pushes after the close return normally and stay in the ring.
    queue.push(tagged(0, 1000));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_FALSE(sink.wroteAfterClose);
    EXPECT_LE(sink.total, 101u);
}

// The tunnel's reader and the io thread push at once; every frame arrives,
// each producer's in its own order.
TEST(SendQueue, TwoProducersLoseNothing)
{
    constexpr uint32_t perProducer = 20000;
    Sink sink;
    SendQueue queue(sink.writer());
    sink.queue = &queue;
    queue.startRxBufferThread();
    auto produce = [&](uint8_t id) {
        for (uint32_t i = 0; i < perProducer; ++i)
            while (!queue.push(tagged(id, i)))
                std::this_thread::yield();
    };
    std::thread tunnel(produce, 1), io(produce, 2);
    tunnel.join();
    io.join();
    ASSERT_TRUE(sink.waitFor(2 * perProducer));
    queue.close();
    queue.join();
    ASSERT_EQ(sink.frames.size(), 2 * perProducer);
    uint32_t next[3] = {0, 0, 0};
    for (auto &f : sink.frames) {
        uint8_t producer = uint8_t(f.second >> 24);
        ASSERT_TRUE(producer == 1 || producer == 2);
        ASSERT_EQ(f.second & 0xFFFFFF, next[producer]);
        ++next[producer];
    }
    for (size_t n : sink.framesPerBatch)
        EXPECT_LE(n, SendQueue::framesPerWrite);
}

} // namespace send_queue_test
