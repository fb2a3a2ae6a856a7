// A scripted LCP peer for the node's tests. The node and the peer are joined
// by an in-memory pair of frame streams: the node's frames are read back with
// the frame reader, the peer's packets go through its own LCP and frame
// streams into the frame reader of the node's side, then into the node's
// LCP reader, exactly as a server's records would.
#pragma once

#include "ppp/async_stream.h"
#include "ppp/lcp_node.h"
#include "ppp/lcp_reader.h"
#include "ppp/lcp_stream.h"
#include "ppp/varm_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lcptest {

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

inline std::string be32(uint32_t v)
{
    return bytes({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

inline uint32_t readBe32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Polls a condition on the node (whose changes wake no one).
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Packet {
    int code = -1; // -1: none arrived in time
    int id = -1;
    std::string data;
    bool encrypted = false;
};

// Fast timing: a "second" of the node's periods lasts 10 ms.
inline LcpTiming fastTiming()
{
    LcpTiming t;
    t.slice = std::chrono::milliseconds(1);
    return t;
}

// Slow timing: no timer fires while a test exchanges a few packets.
inline LcpTiming quietTiming()
{
    LcpTiming t;
    t.restartPeriod = 6000;
    t.echoPeriod = 6000;
    t.slice = std::chrono::milliseconds(10);
    return t;
}

class Peer : public LcpNodeObserver,
             public AbstractReaderTarget<PPP::VarmHeader>,
             public AbstractReaderTarget<std::pair<PPP::Proto, bool>> {
public:
    explicit Peer(bool async = false)
        : m_async(async), m_toNodeFrames(PPP::ProtoLcp, 1500, &m_wire), m_toNodePackets(&m_toNodeFrames),
          m_fromNode(this), m_fromNodeAsync(this), m_wire(this)
    {
    }

    void attach(LcpNode *node)
    {
        m_nodeReader.reset(new PPP::LcpReader(node));
    }

    // The peer sends one LCP packet to the node.
    void send(int code, int id, const std::string &data)
    {
        m_toNodePackets.m_header = PPP::SubprotoHeader<PPP::Lcp::Code>{static_cast<PPP::Lcp::Code>(code),
                                                                      static_cast<uint8_t>(id)};
        m_toNodePackets << data;
    }
    // The peer sends raw bytes as the information field of an LCP frame.
    void sendRaw(const std::string &packet) { m_toNodeFrames << packet; }

    // The server's reader of the node's records learns the session too.
    void setSession(const std::shared_ptr<V3Proto::Session> &session) { m_fromNode.setSession(session); }

    // The next LCP packet the node sent, waiting up to `limit`.
    Packet next(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, limit, [this] { return !m_packets.empty(); });
        if (m_packets.empty())
            return Packet();
        Packet p = m_packets.front();
        m_packets.pop_front();
        return p;
    }
    bool quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(50))
    {
        return next(wait).code == -1;
    }

    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, limit, [&] { return pred(); });
    }

    // Reads what the node reported, under the peer's lock.
    template <typename F>
    auto with(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    // What the node reported.
    int opened = 0;
    std::vector<CloseReason> closing;
    std::vector<CloseReason> closed;
    int linkDowns = 0;
    std::vector<std::string> frames; // as they left the node

    void onLcpOpened() override { note([this] { ++opened; }); }
    void onLcpClosing(CloseReason r) override { note([&] { closing.push_back(r); }); }
    void onLcpClosed(CloseReason r) override { note([&] { closed.push_back(r); }); }
    void simulateLinkDown() override { note([this] { ++linkDowns; }); }
    void onLcpPacketReady(const std::string &frame) override
    {
        note([&] { frames.push_back(frame); });
        if (m_async)
            m_fromNodeAsync.addData(frame.data(), frame.size());
        else
            m_fromNode.addDatagram(frame.data(), frame.size());
    }

private:
    // The wire into the node: a record for the node's frame reader.
    class Wire : public AbstractTarget, public AbstractReaderTarget<PPP::VarmHeader> {
    public:
        explicit Wire(Peer *peer) : m_peer(peer), m_reader(this) {}
        void operator<<(const std::string &record) override { m_reader.addDatagram(record.data(), record.size()); }
        void onPayload(const PPP::VarmHeader &h, const char *data, size_t len) override
        {
            ASSERT_EQ(h.protocol, PPP::ProtoLcp);
            m_peer->m_nodeReader->addDatagram(data, len);
        }

    private:
        Peer *m_peer;
        PPP::VarmStreamReader m_reader;
    };

    // The node's frames, as the server reads them.
    void onPayload(const PPP::VarmHeader &h, const char *data, size_t len) override
    {
        take(h.protocol, h.encrypted, data, len);
    }
    void onPayload(const std::pair<PPP::Proto, bool> &h, const char *data, size_t len) override
    {
        take(h.first, h.second, data, len);
    }
    void take(PPP::Proto proto, bool encrypted, const char *data, size_t len)
    {
        EXPECT_EQ(proto, PPP::ProtoLcp);
        ASSERT_GE(len, 4u);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
        EXPECT_EQ(size_t(p[2]) << 8 | p[3], len);
        Packet packet{p[0], p[1], std::string(data + 4, len - 4), encrypted};
        note([&] { m_packets.push_back(packet); });
    }

    template <typename F>
    void note(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f();
        }
        m_cond.notify_all();
    }

    bool m_async;
    PPP::VarmStream m_toNodeFrames;
    PPP::LcpStream m_toNodePackets;
    PPP::VarmStreamReader m_fromNode;
    PPP::AsyncReader m_fromNodeAsync;
    Wire m_wire;
    std::unique_ptr<PPP::LcpReader> m_nodeReader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Packet> m_packets;
};

} // namespace lcptest
