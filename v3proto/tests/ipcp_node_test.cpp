// IPCP against a scripted server: the node's frames are read back with the
// frame reader, the server's packets go straight into the node's IPCP reader.
#include "lcp_peer.h"
#include "ppp/ipcp_node.h"
#include "ppp/ipcp_reader.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace ipcp_node_test {

using lcptest::bytes;
using lcptest::eventually;
using lcptest::Packet;

namespace {

// The long restart period keeps the node from repeating its request while a test scripts the
// answers. Tests that count identifiers or expect silence depend on it: one extra request would be
// taken for the answer under test.
IpcpTiming quietIpcp()
{
    IpcpTiming t;
    t.restartPeriod = 6000;
    t.slice = std::chrono::milliseconds(10);
    return t;
}

// A "second" lasts 10 ms.
IpcpTiming fastIpcp()
{
    // Only the slice is shortened; the restart period keeps its default, so the retransmission
    // count stays the real one and merely runs faster.
    IpcpTiming t;
    t.slice = std::chrono::milliseconds(1);
    return t;
}

// Stands at both ends of the node. Frames the node emits enter through onIpcpPacketReady, are
// decoded by m_fromNode, come back as onPayload and wait in m_packets for next(). Packets for the
// node take the other way, from send() through m_nodeReader, without any framing.
class Server : public IpcpNodeObserver, public AbstractReaderTarget<PPP::VarmHeader> {
public:
    Server() : m_fromNode(this) {}

    // Separate from the constructor because the node needs the server first and the reader needs
    // the node. Until this has run m_nodeReader is null, so send() and sendRaw() must not be
    // called before it.
    void attach(IpcpNode *node) { m_nodeReader.reset(new PPP::IpcpReader(node)); }
    void setSession(const std::shared_ptr<V3Proto::Session> &s) { m_fromNode.setSession(s); }

    // The length field counts the four header bytes too: six bytes of options give len 10, sent as
    // 00 0A.
    void send(int code, int id, const std::string &data)
    {
        const size_t len = data.size() + 4;
        sendRaw(bytes({code, id, int(len >> 8), int(len & 0xFF)}) + data);
    }
    // Takes the header as given, so a test can send a wrong length or a cut-off packet that send()
    // could not build.
    void sendRaw(const std::string &packet) { m_nodeReader->addDatagram(packet.data(), packet.size()); }

    // Removes the oldest packet, waiting up to the limit for one. On a timeout it returns a
    // default Packet, whose code of -1 matches no real packet, so a missing answer shows up as a
    // failed comparison rather than a hang.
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
    // Waits the full time when nothing comes. If a packet does arrive it is consumed, so a later
    // next() will not see it.
    bool quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(50)) { return next(wait).code == -1; }

    // The predicate runs with m_mutex held: it may read the counters but must not call next() or
    // quiet(), which lock the same mutex. It is re-evaluated when note() signals, so a condition
    // on the node's own state belongs in Link::waitState instead.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, limit, [&] { return pred(); });
    }

    // Changed inside note() under m_mutex. A test waits for a count with waitFor() and reads it
    // directly only once the node has nothing more to report.
    int opened = 0, closing = 0, closed = 0;

    void onIpcpOpened() override { note([this] { ++opened; }); }
    void onIpcpClosing() override { note([this] { ++closing; }); }
    void onIpcpClosed() override { note([this] { ++closed; }); }
    void onIpcpPacketReady(const std::string &frame) override { m_fromNode.addDatagram(frame.data(), frame.size()); }

private:
    // Checks each frame before queueing it. The assertion on four bytes returns early, so the
    // header is not read past the end of a short payload. The length field must match exactly: 00
    // 16 stands for 22, the four header bytes plus the 18 of three options.
    void onPayload(const PPP::VarmHeader &h, const char *data, size_t len) override
    {
        EXPECT_EQ(h.protocol, PPP::ProtoIpcp);
        ASSERT_GE(len, 4u);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
        EXPECT_EQ(size_t(p[2]) << 8 | p[3], len);
        Packet packet{p[0], p[1], std::string(data + 4, len - 4), h.encrypted};
        note([&] { m_packets.push_back(packet); });
    }
    // Makes a change under the lock and signals after releasing it, so the woken test thread can
    // take the mutex at once. Both the counters and the packet queue go through here, because
    // next() and waitFor() share one condition variable.
    template <typename F>
    void note(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f();
        }
        m_cond.notify_all();
    }

    PPP::VarmStreamReader m_fromNode;
    std::unique_ptr<PPP::IpcpReader> m_nodeReader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Packet> m_packets;
};

// Three options of type, length 6 and a four-byte address: 03 is the IP address, 81 the primary
// DNS, 83 the secondary. Zero asks the server to supply the value. The order matters, since
// requests are compared byte for byte.
const std::string zeroRequest = bytes({0x03, 0x06, 0, 0, 0, 0, 0x81, 0x06, 0, 0, 0, 0, 0x83, 0x06, 0, 0, 0, 0});
const std::string serverAddress = bytes({0x03, 0x06, 10, 1, 2, 1});

// One node wired to one server. The server is declared first, so it exists when the node receives
// its pointer, and the node is destroyed while its observer is still alive.
struct Link {
    explicit Link(const IpcpTiming &timing = quietIpcp()) : node(new IpcpNode(&server, false, timing))
    {
        server.attach(node.get());
    }
    ~Link() { node.reset(); }

    // Takes the first Configure-Request off the queue, so that the next packet a test reads is the
    // node's reaction to what the test sent.
    Packet start()
    {
        node->startConfigureIp();
        Packet p = server.next();
        EXPECT_EQ(p.code, 1);
        return p;
    }
    // Polls, because the state can still be changing after the packet or callback that belongs to
    // the same event has been seen.
    void waitState(PPP::State s)
    {
        EXPECT_TRUE(eventually([&] { return node->state() == s; })) << "state " << node->state();
    }

    Server server;
    std::unique_ptr<IpcpNode> node;
};

TEST(IpcpNode, NegotiatesAddressAndDnsThroughANakAndOpens)
{
    Link link;
    Packet first = link.start();
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(first.data, zeroRequest);
    EXPECT_FALSE(first.encrypted);

    link.server.send(3, 1, bytes({0x03, 0x06, 0x0A, 0x00, 0x00, 0x05, 0x81, 0x06, 10, 0, 0, 53}));
    Packet second = link.server.next();
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.id, 2);
    EXPECT_EQ(second.data, bytes({0x03, 0x06, 0x0A, 0x00, 0x00, 0x05, 0x81, 0x06, 10, 0, 0, 53, 0x83, 0x06, 0, 0, 0, 0}));
    EXPECT_TRUE(v3test::logged("IPCP: peer provided us with the IP"));
    EXPECT_TRUE(v3test::logged("IPCP: peer provided us with the PrimaryDns"));

    // An Ack has to repeat the request it answers, so the second request's data is sent back. The
    // layer stops at ACK_RCVD, since the server's own request has not been acknowledged yet.
    link.server.send(2, 2, second.data);
    link.waitState(PPP::ACK_RCVD);
    link.server.send(1, 0x20, serverAddress);
    Packet ack = link.server.next();
    EXPECT_EQ(ack.code, 2);
    EXPECT_EQ(ack.id, 0x20);
    EXPECT_EQ(ack.data, serverAddress);
    EXPECT_TRUE(link.server.waitFor([&] { return link.server.opened == 1; }));
    EXPECT_EQ(link.node->localAddress(), 0x0A000005u);
    EXPECT_EQ(link.node->peerAddress(), 0x0A010201u);
    EXPECT_EQ(link.node->primaryDns(), 0x0A000035u);
    EXPECT_EQ(link.node->secondaryDns(), 0u);
}

TEST(IpcpNode, RejectedDnsOfAddressZeroIsNoLongerAskedFor)
{
    struct Case {
        std::string rejected;
        std::string nextRequest;
    };
    const Case cases[] = {
        {bytes({0x81, 0x06, 0, 0, 0, 0}), bytes({0x03, 0x06, 0, 0, 0, 0, 0x83, 0x06, 0, 0, 0, 0})},
        {bytes({0x83, 0x06, 0, 0, 0, 0}), bytes({0x03, 0x06, 0, 0, 0, 0, 0x81, 0x06, 0, 0, 0, 0})},
        {bytes({0x81, 0x06, 0x0A, 0, 0, 1}), zeroRequest},
        // A rejected address is asked for again unchanged.
        {bytes({0x03, 0x06, 0, 0, 0, 0}), zeroRequest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(v3test::hexOf(c.rejected));
        // A new link for each case, because a dropped option stays dropped for that node and
        // because the Reject must match identifier 1.
        Link link;
        link.start();
        link.server.send(4, 1, c.rejected);
        Packet next = link.server.next();
        EXPECT_EQ(next.code, 1);
        EXPECT_EQ(next.id, 2);
        EXPECT_EQ(next.data, c.nextRequest);
    }
    EXPECT_TRUE(v3test::logged("IPCP: we cannot offer any better options, sorry"));
}

// The code is the expected answer: 2 for Ack, 3 for Nak, 4 for Reject. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct RequestCase {
    const char *name;
    std::string options;
    int code;
    std::string answer;
};

class IpcpServerRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(IpcpServerRequest, IsAnswered)
{
    const RequestCase &c = GetParam();
    Link link;
    link.start();
    link.server.send(1, 0x33, c.options);
    Packet answer = link.server.next();
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.id, 0x33);
    EXPECT_EQ(v3test::hexOf(answer.data), v3test::hexOf(c.answer));
    // After an Ack the node has agreed to the server's side while its own request is still open,
    // hence ACK_SENT. A Nak or Reject settles nothing and leaves it in REQ_SENT.
    link.waitState(c.code == 2 ? PPP::ACK_SENT : PPP::REQ_SENT);
}

// Reject wins over Nak: in NetBiosServerRejectedWhole the zero DNS alone would be Naked, but the
// unknown option 82 sends the entire list back unchanged. A Nak carries just the options at issue,
// so DnsZeroNaked omits the acceptable address and sorts 83, 81 into 81, 83.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpcpServerRequest,
    ::testing::Values(
        RequestCase{"AddressAcked", serverAddress, 2, serverAddress},
        // The Ack lists the options in type order.
        RequestCase{"AckInTypeOrder", bytes({0x81, 0x06, 1, 2, 3, 4, 0x03, 0x06, 10, 1, 2, 1}), 2,
                    bytes({0x03, 0x06, 10, 1, 2, 1, 0x81, 0x06, 1, 2, 3, 4})},
        RequestCase{"NoAddressNaked", std::string(), 3, bytes({0x03, 0x06, 0, 0, 0, 0})},
        RequestCase{"AddressZeroNaked", bytes({0x03, 0x06, 0, 0, 0, 0}), 3, bytes({0x03, 0x06, 0, 0, 0, 0})},
        RequestCase{"DnsZeroNaked", serverAddress + bytes({0x83, 0x06, 0, 0, 0, 0, 0x81, 0x06, 0, 0, 0, 0}), 3,
                    bytes({0x81, 0x06, 0, 0, 0, 0, 0x83, 0x06, 0, 0, 0, 0})},
        RequestCase{"VanJacobsonNakedInFullForm", bytes({0x02, 0x06, 0x00, 0x2D, 0x0F, 0x01}) + serverAddress, 3,
                    bytes({0x02, 0x06, 0x00, 0x2D, 0x0F, 0x01})},
        RequestCase{"NetBiosServerRejectedWhole",
                    serverAddress + bytes({0x82, 0x06, 10, 0, 0, 7, 0x81, 0x06, 0, 0, 0, 0}), 4,
                    serverAddress + bytes({0x82, 0x06, 10, 0, 0, 7, 0x81, 0x06, 0, 0, 0, 0})},
        RequestCase{"OtherCompressionRejectedWhole", bytes({0x02, 0x06, 0x00, 0x61, 0x0F, 0x01}), 4,
                    bytes({0x02, 0x06, 0x00, 0x61, 0x0F, 0x01})},
        RequestCase{"CutShortRejectedWhole", serverAddress + bytes({0x81, 0x06, 1}), 4,
                    serverAddress + bytes({0x81, 0x06, 1})}),
    [](const ::testing::TestParamInfo<RequestCase> &i) { return std::string(i.param.name); });

TEST(IpcpNode, AckMustRepeatTheRequestInAnyOrder)
{
    Link link;
    Packet req = link.start();
    // Another DNS value, a stale identifier: both ignored.
    link.server.send(2, 1, bytes({0x03, 0x06, 0, 0, 0, 0, 0x81, 0x06, 0, 0, 0, 1, 0x83, 0x06, 0, 0, 0, 0}));
    // The right data under identifier 2 while request 1 is outstanding. Were either of these two
    // Acks accepted, the state check below would find ACK_RCVD.
    link.server.send(2, 2, req.data);
    EXPECT_TRUE(link.server.quiet());
    link.waitState(PPP::REQ_SENT);
    link.server.send(2, 1, bytes({0x83, 0x06, 0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0x81, 0x06, 0, 0, 0, 0}));
    link.waitState(PPP::ACK_RCVD);
}

TEST(IpcpNode, StaleNakIsIgnored)
{
    Link link;
    link.start();
    // Each empty Nak changes no value but still triggers a new request. Naks 1 to 7 bring requests
    // 2 to 8, so 8 is outstanding afterwards and 7 is stale.
    for (int id = 1; id < 8; ++id) {
        link.server.send(3, id, std::string());
        EXPECT_EQ(link.server.next().id, id + 1);
    }
    // Nak, Reject and Terminate-Ack all carry the old identifier. None may cause a packet, and the
    // address offered in the Nak must not be stored.
    link.server.send(3, 7, bytes({0x03, 0x06, 1, 2, 3, 4}));
    link.server.send(4, 7, bytes({0x81, 0x06, 0, 0, 0, 0}));
    link.server.send(6, 7, std::string());
    EXPECT_TRUE(link.server.quiet());
    EXPECT_EQ(link.node->localAddress(), 0u);
    link.server.send(3, 8, bytes({0x03, 0x06, 1, 2, 3, 4}));
    Packet next = link.server.next();
    EXPECT_EQ(next.id, 9);
    EXPECT_EQ(next.data.substr(0, 6), bytes({0x03, 0x06, 1, 2, 3, 4}));
}

TEST(IpcpNode, UnparseableAckIsAnsweredWithARejectOfItsOptions)
{
    Link link;
    link.start();
    // Type 04 is not an option the node parses. The parse failure is handled before the identifier
    // counts: 0x44 is not the outstanding 1, yet the Reject returns it, and the log shows it in
    // decimal as 68.
    const std::string odd = bytes({0x04, 0x06, 1, 2, 3, 4});
    link.server.send(2, 0x44, odd);
    Packet rej = link.server.next();
    EXPECT_EQ(rej.code, 4);
    EXPECT_EQ(rej.id, 0x44);
    EXPECT_EQ(rej.data, odd);
    EXPECT_TRUE(v3test::logged("IPCP: onBadOptions (68), will send ConfRej"));
}

TEST(IpcpNode, FiveUnansweredRequestsEndTheLayer)
{
    Link link(fastIpcp());
    link.start();
    // start() has already taken request 1, so identifiers 2 to 5 complete the five. A sixth would
    // break the quiet check at the end.
    for (int id = 2; id <= 5; ++id) {
        Packet p = link.server.next();
        EXPECT_EQ(p.code, 1);
        EXPECT_EQ(p.id, id);
    }
    EXPECT_TRUE(link.server.waitFor([&] { return link.server.closed == 1; }));
    // The queue's CLOSE follows thisLayerFinished.
    link.waitState(PPP::CLOSED);
    EXPECT_TRUE(link.server.quiet());
    EXPECT_EQ(link.server.opened, 0);
}

// A Code-Reject moves the layer on while its restart timer still runs; the
// next tick must find nothing to time out rather than stop the process.
TEST(IpcpNode, TimerTickAfterCodeRejectEndsQuietly)
{
    Link link(fastIpcp());
    link.start();
    link.server.send(7, 1, bytes({0x01, 0x02}));
    EXPECT_TRUE(link.server.waitFor([&] { return link.server.closed == 1; }));
    link.waitState(PPP::CLOSED);
    // Long enough for several shortened restart periods, so a timer left running would have fired
    // by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // A request may have slipped out before the Code-Reject was handled. Such leftovers are
    // drained without waiting, so that the quiet check sees new packets only.
    while (link.server.next(std::chrono::milliseconds(0)).code != -1) {
    }
    EXPECT_TRUE(link.server.quiet());
}

TEST(IpcpNode, TerminateRequestClosesTheOpenLayer)
{
    Link link;
    link.start();
    // Both halves of the negotiation are needed to open: the Ack for the node's request 1 and the
    // server's own request. The node's Ack to the latter is consumed here, so the next packet read
    // is the Terminate-Ack.
    link.server.send(2, 1, zeroRequest);
    link.server.send(1, 5, serverAddress);
    EXPECT_EQ(link.server.next().code, 2);
    EXPECT_TRUE(link.server.waitFor([&] { return link.server.opened == 1; }));
    link.server.send(5, 6, std::string());
    Packet ack = link.server.next();
    EXPECT_EQ(ack.code, 6);
    EXPECT_EQ(ack.id, 6);
    EXPECT_TRUE(link.server.waitFor([&] { return link.server.closing == 1; }));
    link.waitState(PPP::STOPPING);
}

TEST(IpcpNode, DownEventEndsTheLayerInAnyState)
{
    {
        Link link;
        link.node->downEvent(); // never started
        link.waitState(PPP::INITIAL);
    }
    Link link;
    link.start();
    link.node->downEvent();
    EXPECT_TRUE(link.server.waitFor([&] { return link.server.closed == 1; }));
    link.waitState(PPP::INITIAL);
    // The layer was still negotiating and had never opened, so it reports its end through
    // onIpcpClosed alone.
    EXPECT_EQ(link.server.closing, 0);
}

TEST(IpcpNode, TimerInInitialPostsNothing)
{
    Link link;
    // Called directly instead of waiting for a tick. In INITIAL no request is outstanding, so the
    // timer must neither change the state nor send.
    EXPECT_FALSE(link.node->onTimer(0));
    EXPECT_EQ(link.node->state(), PPP::INITIAL);
    EXPECT_TRUE(link.server.quiet());
}

TEST(IpcpNode, PacketsGoEncryptedOnceTheSessionIsSet)
{
    Link link;
    // Both ends share one session object, set before the first request. Without it on the server's
    // side the frame reader could not recover the request compared below.
    auto session = std::make_shared<v3test::XorSession>();
    link.node->setSession(session);
    link.server.setSession(session);
    Packet req = link.start();
    EXPECT_TRUE(req.encrypted);
    EXPECT_EQ(req.data, zeroRequest);
}

TEST(IpcpNode, MalformedPacketsAreDroppedWithALogLine)
{
    Link link;
    link.start();
    // Drops what earlier steps logged, so the checks below can be met only by the four packets
    // that follow.
    v3test::clearCaptured();
    // Four different faults: code 0 in a valid header, code 8 beyond the known range, a length of
    // 9 with only four bytes present, and a packet shorter than its header. The expected log lines
    // are listed in the same order.
    link.server.send(0, 9, "xy");
    link.server.sendRaw(bytes({8, 1, 0, 4}));
    link.server.sendRaw(bytes({1, 1, 0, 9}));
    link.server.sendRaw(bytes({1, 1}));
    EXPECT_TRUE(v3test::logged("IPCP: code 0 (9) dropped"));
    EXPECT_TRUE(v3test::logged("IPCP: onHeaderError: 2"));
    EXPECT_TRUE(v3test::logged("IPCP: onHeaderError: 0"));
    EXPECT_TRUE(v3test::logged("IPCP: onHeaderError: 1"));
    EXPECT_TRUE(link.server.quiet());
    link.waitState(PPP::REQ_SENT);
}

TEST(IpcpOptions, ParsesOnlyTheKnownSixByteOptions)
{
    struct Case {
        std::string wire;
        bool ok;
        size_t count;
    };
    // The count is what parse() leaves behind. A failure leaves nothing, even if valid options
    // came first, as in the last case with its stray byte. A repeated type succeeds but is stored
    // once, so two addresses count as 1.
    const Case cases[] = {
        {std::string(), true, 0},
        {zeroRequest, true, 3},
        {bytes({0x02, 0x06, 0x00, 0x2D, 0x0F, 0x01}), true, 1},
        {bytes({0x02, 0x04, 0x00, 0x2D}), false, 0},
        {bytes({0x03, 0x04, 1, 2}), false, 0},
        {bytes({0x82, 0x06, 1, 2, 3, 4}), false, 0},
        {bytes({0x03, 0x06, 1, 2, 3, 4, 0x03, 0x06, 5, 6, 7, 8}), true, 1},
        {bytes({0x03, 0x06, 1, 2, 3}), false, 0},
        {bytes({0x03, 0x06, 1, 2, 3, 4, 0x00}), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(v3test::hexOf(c.wire));
        PPP::IpcpOptions o;
        EXPECT_EQ(o.parse(c.wire.data(), c.wire.size()), c.ok);
        EXPECT_EQ(o.options().size(), c.count);
    }
    PPP::IpcpOptions twice;
    const std::string dup = bytes({0x03, 0x06, 1, 2, 3, 4, 0x03, 0x06, 5, 6, 7, 8});
    ASSERT_TRUE(twice.parse(dup.data(), dup.size()));
    EXPECT_EQ(twice.find(PPP::IpcpOptionType::IpAddress)->value, 0x01020304u); // the first one counts
}

TEST(IpcpNode, ProgrammingErrorsStopTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Death tests match against stderr, so the child redirects its stdout, where the message is
    // expected, before provoking the stop. The second constructor argument selects async framing,
    // which cannot be combined with a session.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            Server server;
            IpcpNode node(&server, true, quietIpcp());
            node.setSession(std::make_shared<v3test::XorSession>());
        },
        "Encrypted async ppp not implemented");
    // A payload of 70000 bytes cannot be expressed in the 16-bit length field, whose largest value
    // is 65535.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            Server server;
            IpcpNode node(&server, false, quietIpcp());
            PPP::IpcpStream stream(nullptr, &node);
            stream << std::string(70000, 'x');
        },
        "IPCP payload is too big");
}

} // namespace

} // namespace ipcp_node_test
