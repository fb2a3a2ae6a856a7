// The receive and send paths of the tunnel connection. The reader takes
// 1,400-byte frames in the 8 KiB chunks the TLS stream delivers, beside
// memcpy of the same chunks; the send queue moves frames from two producing
// threads through its send thread into batches, beside a raw
// Boost.Lockfree ring with one producer whose consumer builds the same
// batches.
#include "connection/send_queue.h"
#include "connection/ws/ws_protocol.h"

#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace v4proto::connection;

namespace {

constexpr size_t packetLength = 1400;
constexpr size_t framesPerStream = 47; // 65,988 bytes
constexpr size_t chunkLength = 8192;

std::vector<std::vector<char>> receivedChunks()
{
    std::vector<uint8_t> packet(packetLength);
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<uint8_t>(i * 7);
    WsFrame frame = WsProtocol::wrapIpPacket(packet.data(), packet.size());
    std::vector<char> stream;
    for (size_t i = 0; i < framesPerStream; ++i)
        stream.insert(stream.end(), frame->data.get(), frame->data.get() + frame->total);
    std::vector<std::vector<char>> chunks;
    for (size_t off = 0; off < stream.size(); off += chunkLength)
        chunks.emplace_back(stream.begin() + off, stream.begin() + std::min(stream.size(), off + chunkLength));
    return chunks;
}

void BM_v4_ws_read(benchmark::State &state)
{
    const auto chunks = receivedChunks();
    ws::protocol reader;
    size_t delivered = 0;
    reader.onBinaryData = [&](const uint8_t *p, size_t n) {
        benchmark::DoNotOptimize(p);
        delivered += n;
    };
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &c : chunks) {
            reader.feedBinaryData(c, c.size());
            bytes += c.size();
        }
    }
    if (delivered != framesPerStream * packetLength * state.iterations())
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_v4_ws_read);

void BM_ref_ws_read(benchmark::State &state)
{
    const auto chunks = receivedChunks();
    std::vector<char> into(chunkLength);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &c : chunks) {
            std::memcpy(into.data(), c.data(), c.size());
            benchmark::DoNotOptimize(into.data());
            benchmark::ClobberMemory();
            bytes += c.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ref_ws_read);

constexpr size_t framesPerRound = 100000;

std::vector<WsFrame> sentFrames()
{
    std::vector<uint8_t> packet(packetLength, 0x45);
    std::vector<WsFrame> frames;
    for (int i = 0; i < 64; ++i)
        frames.push_back(WsProtocol::wrapIpPacket(packet.data(), packet.size()));
    return frames;
}

// Counts what the send thread hands on.
struct Delivered {
    std::mutex mutex;
    std::condition_variable done;
    size_t bytes = 0;

    void add(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        bytes += n;
        done.notify_all();
    }
    void waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return bytes >= n; });
    }
};

void BM_v4_send_queue(benchmark::State &state)
{
    const auto frames = sentFrames();
    const size_t frameBytes = frames[0]->total;
    Delivered delivered;
    // The owner reports each write done, as the connection does once its
    // io thread has written the batch: one batch is in flight at a time.
    SendQueue *owner = nullptr;
    SendQueue queue([&](std::vector<uint8_t> &&batch) {
        delivered.add(batch.size());
        owner->writeDone();
    });
    owner = &queue;
    queue.startRxBufferThread();
    size_t expected = 0;
    for (auto _ : state) {
        // Each producer pushes frames of its own, as the tunnel and the io
        // thread do: the two never share a frame (and its reference count).
        auto produce = [&](size_t first) {
            for (size_t i = 0; i < framesPerRound / 2; ++i)
                while (!queue.push(frames[(2 * i + first) % frames.size()]))
                    std::this_thread::yield();
        };
        std::thread tunnel(produce, 0), io(produce, 1);
        tunnel.join();
        io.join();
        expected += framesPerRound * frameBytes;
        delivered.waitFor(expected);
    }
    queue.close();
    queue.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * framesPerRound));
}
BENCHMARK(BM_v4_send_queue)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ref_send_queue(benchmark::State &state)
{
    const auto frames = sentFrames();
    const size_t frameBytes = frames[0]->total;
    Delivered delivered;
    boost::lockfree::spsc_queue<WsFrame, boost::lockfree::capacity<SendQueue::capacity>> ring;
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        WsFrame taken[SendQueue::framesPerWrite];
        while (!stop) {
            size_t k = 0, bytes = 0;
            while (k < SendQueue::framesPerWrite && ring.pop(taken[k]))
                bytes += taken[k++]->total;
            if (k == 0) {
                std::this_thread::yield();
                continue;
            }
            std::vector<uint8_t> batch;
            batch.reserve(bytes);
            for (size_t i = 0; i < k; ++i) {
                batch.insert(batch.end(), taken[i]->data.get(), taken[i]->data.get() + taken[i]->total);
                taken[i].reset();
            }
            delivered.add(batch.size());
        }
    });
    size_t expected = 0;
    for (auto _ : state) {
        std::thread producer([&] {
            for (size_t i = 0; i < framesPerRound; ++i)
                while (!ring.push(frames[i % frames.size()]))
                    std::this_thread::yield();
        });
        producer.join();
        expected += framesPerRound * frameBytes;
        delivered.waitFor(expected);
    }
    stop = true;
    consumer.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * framesPerRound));
}
BENCHMARK(BM_ref_send_queue)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
