// LCP against a scripted server over an in-memory stream pair.
#include "lcp_peer.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace lcp_node_test {

using namespace lcptest;
using Reason = LcpNodeObserver::CloseReason;
using Reasons = std::vector<Reason>;

namespace {

// Option 01, length 4, value 0x05DC, which is 1500.
const std::string mru1500 = bytes({0x01, 0x04, 0x05, 0xDC});

// One node and its scripted peer. The peer is declared first because the node is constructed with
// its address, and the destructor drops the node before the observer it reports to.
struct Link {
    explicit Link(const LcpTiming &timing = quietTiming(), bool async = false, PPP::Proto auth = PPP::ProtoEap)
        : peer(async), node(new LcpNode(&peer, async, auth, timing))
    {
        peer.attach(node.get());
    }
    ~Link() { node.reset(); }

    // connectCommand and the node's first Configure-Request.
    Packet connect()
    {
        node->connectCommand();
        Packet p = peer.next();
        EXPECT_EQ(p.code, 1);
        // The request leaves while UP is still being handled.
        EXPECT_TRUE(eventually([this] { return node->state() != PPP::STARTING; }));
        return p;
    }

    // Both sides agree; the node is OPENED.
    void open()
    {
        // Agreement needs both directions: the peer repeats the node's request as an Ack, then
        // sends its own request with MRU 1500 and EAP (C2 27). The node's Ack is read here, so a
        // test that calls open() starts with an empty queue.
        Packet req = connect();
        peer.send(2, req.id, req.data);
        peer.send(1, 0x41, mru1500 + bytes({0x03, 0x04, 0xC2, 0x27}));
        Packet ack = peer.next();
        EXPECT_EQ(ack.code, 2);
        EXPECT_TRUE(peer.waitFor([this] { return peer.opened == 1; }));
        // The opened callback can come before the state is updated, so both are awaited. Otherwise
        // the first packet of a test might meet the node in the previous state.
        EXPECT_TRUE(eventually([&] { return node->state() == PPP::OPENED; }));
    }

    Peer peer;
    std::unique_ptr<LcpNode> node;
};

TEST(LcpNode, RequestsRetransmitsWithNewMagicAndGivesUpWithNoResponse)
{
    Link link(fastTiming());
    Packet first = link.connect();
    EXPECT_EQ(first.id, 1);
    // Four bytes of MRU option plus six of magic number make ten. The magic value itself starts at
    // offset 6, after its type 05 and length 06, and differs from run to run, so only the first
    // six bytes can be compared with constants.
    ASSERT_EQ(first.data.size(), 10u);
    EXPECT_EQ(first.data.substr(0, 6), bytes({0x01, 0x04, 0x05, 0xDC, 0x05, 0x06}));

    Packet second = link.peer.next();
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.id, 2);
    EXPECT_EQ(second.data.substr(0, 6), first.data.substr(0, 6));
    // Each retransmission draws a new magic number while the rest of the request stays the same.
    EXPECT_NE(readBe32(second.data, 6), readBe32(first.data, 6));

    Packet third = link.peer.next();
    EXPECT_EQ(third.id, 3);
    // magic() returns the latest number. The comparison holds here because the third request is
    // the last one, so no further draw can replace it.
    EXPECT_EQ(readBe32(third.data, 6), link.node->magic());

    // The tick after the third request gives up: TIMEOUT- ends the layer.
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.closed == Reasons{LcpNodeObserver::CloseNoResponse}; }));
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::STOPPED; }));
    EXPECT_TRUE(link.peer.quiet());
    // The layer never opened, so no closing notice may precede the closed one. with() reads the
    // list under the peer's lock.
    EXPECT_TRUE(link.peer.with([&] { return link.peer.closing.empty(); }));
}

TEST(LcpNode, OpensWhenBothSidesAgree)
{
    Link link;
    Packet req = link.connect();
    // The node's own request is acknowledged first, so this test passes through ACK_RCVD. The
    // server's request then completes the negotiation.
    link.peer.send(2, req.id, req.data);
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::ACK_RCVD; }));
    // MRU 0x0578 (1400), EAP and a magic number that is not the node's. All three are acceptable,
    // so the Ack must return these bytes unchanged.
    const std::string server = bytes({0x01, 0x04, 0x05, 0x78, 0x03, 0x04, 0xC2, 0x27, 0x05, 0x06, 1, 2, 3, 4});
    link.peer.send(1, 0x21, server);
    Packet ack = link.peer.next();
    EXPECT_EQ(ack.code, 2);
    EXPECT_EQ(ack.id, 0x21);
    EXPECT_EQ(ack.data, server);
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.opened == 1; }));
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::OPENED; }));
}

// How the node answers a server's Configure-Request while its own is out.
struct RequestCase {
    const char *name;
    std::string options;
    int code;           // of the answer
    std::string answer; // its data; empty: see the test
};

class LcpServerRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(LcpServerRequest, IsAnswered)
{
    const RequestCase &c = GetParam();
    Link link;
    link.connect();
    link.peer.send(1, 0x55, c.options);
    Packet answer = link.peer.next();
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.id, 0x55);
    EXPECT_EQ(answer.data, c.answer);
    // Only an Ack moves the node forward, to ACK_SENT, since its own request is still unanswered.
    // After a Nak or Reject it waits in REQ_SENT for a better request.
    EXPECT_TRUE(eventually([&] { return link.node->state() == (c.code == 2 ? PPP::ACK_SENT : PPP::REQ_SENT); }));
}

// A Nak holds only the options in dispute, in type order: 08, 07, 03 come back as 03, 07, 08, with
// PAP (C0 23) replaced by EAP. An option the node does not support, or a list that cannot be
// parsed, returns the whole list in a Reject, including the good MRU in
// QualityProtocolRejectedWhole.
INSTANTIATE_TEST_SUITE_P(
    Cases, LcpServerRequest,
    ::testing::Values(
        RequestCase{"EapAcked", bytes({0x03, 0x04, 0xC2, 0x27}), 2, bytes({0x03, 0x04, 0xC2, 0x27})},
        RequestCase{"PapNakedWithEap", bytes({0x01, 0x04, 0x05, 0xDC, 0x03, 0x04, 0xC0, 0x23}), 3,
                    bytes({0x03, 0x04, 0xC2, 0x27})},
        RequestCase{"PfcNaked", bytes({0x07, 0x02}), 3, bytes({0x07, 0x02})},
        RequestCase{"AcfcNaked", bytes({0x08, 0x02, 0x01, 0x04, 0x05, 0xDC}), 3, bytes({0x08, 0x02})},
        RequestCase{"BothCompressionsAndPapInOneNak", bytes({0x08, 0x02, 0x07, 0x02, 0x03, 0x04, 0xC0, 0x23}), 3,
                    bytes({0x03, 0x04, 0xC2, 0x27, 0x07, 0x02, 0x08, 0x02})},
        RequestCase{"QualityProtocolRejectedWhole",
                    bytes({0x01, 0x04, 0x05, 0xDC, 0x04, 0x08, 0xC0, 0x25, 0x00, 0x00, 0x00, 0x0A}), 4,
                    bytes({0x01, 0x04, 0x05, 0xDC, 0x04, 0x08, 0xC0, 0x25, 0x00, 0x00, 0x00, 0x0A})},
        RequestCase{"ChapRejectedWhole", bytes({0x03, 0x05, 0xC2, 0x23, 0x05}), 4,
                    bytes({0x03, 0x05, 0xC2, 0x23, 0x05})},
        RequestCase{"CutShortRejectedWhole", bytes({0x05, 0x06, 0x01}), 4, bytes({0x05, 0x06, 0x01})},
        RequestCase{"EmptyListAcked", std::string(), 2, std::string()}),
    [](const ::testing::TestParamInfo<RequestCase> &i) { return std::string(i.param.name); });

TEST(LcpNode, OwnMagicNumberComesBackNaked)
{
    Link link;
    Packet req = link.connect();
    // Seeing its own number in the server's request is how PPP recognises a looped-back line. The
    // node must draw a new number and suggest it in the Nak, and magic() has to agree with what
    // was sent.
    const uint32_t own = readBe32(req.data, 6);
    link.peer.send(1, 9, bytes({0x05, 0x06}) + be32(own));
    Packet nak = link.peer.next();
    EXPECT_EQ(nak.code, 3);
    ASSERT_EQ(nak.data.size(), 6u);
    EXPECT_EQ(nak.data.substr(0, 2), bytes({0x05, 0x06}));
    EXPECT_NE(readBe32(nak.data, 2), own);
    EXPECT_EQ(readBe32(nak.data, 2), link.node->magic());
}

TEST(LcpNode, NodeWithoutAuthenticationNaksAnyAuthenticationProtocol)
{
    // With ProtoNone the node has no protocol of its own to propose, so the Nak repeats the option
    // it was offered. The same EAP option is acknowledged by a node configured for EAP.
    Link link(quietTiming(), false, PPP::ProtoNone);
    link.connect();
    link.peer.send(1, 3, bytes({0x03, 0x04, 0xC2, 0x27}));
    Packet nak = link.peer.next();
    EXPECT_EQ(nak.code, 3);
    EXPECT_EQ(nak.data, bytes({0x03, 0x04, 0xC2, 0x27}));
}

TEST(LcpNode, AckWithOtherValuesOrIdentifierIsDroppedAndTheTimerKeepsRunning)
{
    Link link(fastTiming());
    Packet req = link.connect();
    // Same identifier, but MRU 0x0578 where 0x05DC was requested; the magic option is left intact.
    // The next packet has the right data and the wrong identifier, so each check is tested by
    // itself.
    link.peer.send(2, req.id, bytes({0x01, 0x04, 0x05, 0x78}) + req.data.substr(4));
    link.peer.send(2, req.id + 1, req.data);
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::REQ_SENT; }));
    // Neither Ack gets a reply, so the next packet is the timer's retransmission with identifier
    // 2. If a dropped Ack had stopped the timer, this would run into its time limit.
    Packet again = link.peer.next();
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.id, 2);
}

TEST(LcpNode, NakOrRejectOfOwnRequestGetsTheSameRequestWithNewMagic)
{
    for (int code : {3, 4}) {
        // A new link for each code, so that the node's request has identifier 1 again and its
        // successor 2.
        Link link;
        Packet req = link.connect();
        // Identifier 6 answers no request of the node. A reaction to it would use up identifier 2,
        // which the second packet is expected to produce.
        link.peer.send(code, req.id + 5, mru1500); // not ours: dropped
        EXPECT_TRUE(link.peer.quiet());
        link.peer.send(code, req.id, mru1500);
        Packet next = link.peer.next();
        EXPECT_EQ(next.code, 1);
        EXPECT_EQ(next.id, 2);
        EXPECT_EQ(next.data.substr(0, 6), req.data.substr(0, 6));
        // The first six bytes are equal, so the difference must lie in the magic number.
        EXPECT_NE(next.data, req.data);
        EXPECT_TRUE(v3test::logged("LCP: we cannot offer any better options, sorry"));
    }
}

TEST(LcpNode, EchoAndDiscardRequestsAreAnsweredWithOwnMagic)
{
    Link link;
    link.open();
    // The reply carries the node's magic number alone; the sender's number and the trailing "xyz"
    // are not echoed.
    link.peer.send(9, 0x33, be32(0x01020304) + "xyz");
    Packet reply = link.peer.next();
    EXPECT_EQ(reply.code, 10);
    EXPECT_EQ(reply.id, 0x33);
    EXPECT_EQ(reply.data, be32(link.node->magic()));

    // A Discard-Request, code 11, also gets an Echo-Reply here.
    link.peer.send(11, 0x34, be32(0x01020304));
    Packet second = link.peer.next();
    EXPECT_EQ(second.code, 10);
    EXPECT_EQ(second.id, 0x33); // the last Echo-Request's identifier
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::OPENED; }));
}

TEST(LcpNode, PacketsGoEncryptedOnceTheSessionIsSet)
{
    Link link;
    link.open();
    // An exchange before the session is set shows that the open link starts unencrypted. It also
    // leaves the link idle, so no frame is in flight when the two ends switch over.
    link.peer.send(9, 1, be32(7));
    EXPECT_FALSE(link.peer.next().encrypted);

    auto session = std::make_shared<v3test::XorSession>();
    link.node->setSession(session);
    link.peer.setSession(session);
    link.peer.send(9, 2, be32(7));
    Packet reply = link.peer.next();
    EXPECT_TRUE(reply.encrypted);
    EXPECT_EQ(reply.code, 10);
    EXPECT_EQ(reply.id, 2);
    // Only the second reply passed through the session, so nothing sent earlier was counted.
    EXPECT_EQ(session->sent, 1u);
}

// Echo-Requests every period; only replies with the echo identifier 0 count.
struct EchoCase {
    int replyId;
    int requestsBeforeGivingUp;
};

class LcpEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(LcpEcho, ThreeUnansweredRequestsCloseTheLink)
{
    LcpTiming timing = fastTiming();
    // Raised above the fast default because the loop below reads packets until one is not an
    // Echo-Request. A repeated Terminate-Request would otherwise follow during the closing checks.
    timing.restartPeriod = 600; // the Terminate-Request is not repeated meanwhile
    Link link(timing);
    link.open();
    link.node->startEcho();
    int requests = 0;
    Packet p;
    // Ends at the first packet that is not an Echo-Request. A timeout ends it as well, and the
    // check for code 5 then fails.
    for (;;) {
        p = link.peer.next();
        if (p.code != 9)
            break;
        ++requests;
        EXPECT_EQ(p.id, 0);
        EXPECT_EQ(p.data, be32(link.node->magic()));
        // Only the first three requests are answered. If those replies count, the node starts its
        // tally of unanswered requests after the third; if not, the tally runs from the first.
        if (requests <= 3)
            link.peer.send(10, GetParam().replyId, be32(0x0A0B0C0D));
    }
    EXPECT_EQ(p.code, 5); // Terminate-Request
    EXPECT_EQ(requests, GetParam().requestsBeforeGivingUp);
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.closing == Reasons{LcpNodeObserver::CloseNoResponse}; }));
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::CLOSING; }));
    link.node->stopEcho();
}

// Replies with identifier 1 are ignored, so the node gives up after 3 requests. Replies with
// identifier 0 satisfy the first three, and three more go unanswered: 3 + 3 = 6.
INSTANTIATE_TEST_SUITE_P(Replies, LcpEcho, ::testing::Values(EchoCase{1, 3}, EchoCase{0, 6}));

TEST(LcpNode, ProtocolRejectOfIpcpTakesTheLinkDown)
{
    Link link;
    link.open();
    // The data starts with the rejected protocol, 80 21 for IPCP, followed by the beginning of the
    // rejected packet. Without IPCP the link is of no use, so the node sends a Terminate-Request
    // and ends in STOPPING rather than CLOSING.
    link.peer.send(8, 0x61, bytes({0x80, 0x21, 0x01, 0x02, 0x00, 0x04}));
    Packet term = link.peer.next();
    EXPECT_EQ(term.code, 5);
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::STOPPING; }));
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.closing.size() == 1; }));
}

TEST(LcpNode, TerminateRequestIsAckedThenTheLinkGoesDown)
{
    Link link;
    link.open();
    link.peer.send(5, 0x71, std::string());
    Packet ack = link.peer.next();
    EXPECT_EQ(ack.code, 6);
    EXPECT_EQ(ack.id, 0x71);
    EXPECT_TRUE(ack.data.empty());
    // The node first answers with the request's identifier, then reports the link down and names
    // the peer as the reason. It stays in STOPPING after that, so the test does not wait for a
    // closed notice.
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.linkDowns == 1; }));
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.closing == Reasons{LcpNodeObserver::ClosePeerRequest}; }));
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::STOPPING; }));
}

TEST(LcpNode, InactivityCloseReportsItsReasonAtTheEnd)
{
    Link link;
    link.open();
    // The inactivity reason is held back: the closing notice says CloseNone, and CloseInactivity
    // appears in the closed notice once the Terminate-Ack for this identifier has arrived.
    link.node->startTerminating(true);
    Packet term = link.peer.next();
    EXPECT_EQ(term.code, 5);
    link.peer.send(6, term.id, std::string());
    EXPECT_TRUE(link.peer.waitFor([&] { return link.peer.closed == Reasons{LcpNodeObserver::CloseInactivity}; }));
    EXPECT_TRUE(link.peer.with([&] { return link.peer.closing == Reasons{LcpNodeObserver::CloseNone}; }));
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::CLOSED; }));
}

// Packets a peer can send at any time never stop the process.
TEST(LcpNode, UnknownCodesAndEarlyPacketsAreDroppedWithALogLine)
{
    Link link;
    // These codes pass the header check, unlike 14 further down, and are dropped later with a line
    // that names the code. The capture is cleared on each round so that one code's line cannot
    // satisfy the check for another.
    for (int code : {0, 12, 13}) {
        v3test::clearCaptured();
        link.peer.send(code, 0x10 + code, "ab");
        EXPECT_TRUE(v3test::logged("LCP: code " + std::to_string(code))) << code;
    }
    // Before connectCommand the automaton is in INITIAL.
    v3test::clearCaptured();
    // Five packet types that are ordinary on a running link. In INITIAL none may be answered or
    // change the state.
    link.peer.send(1, 1, mru1500);
    link.peer.send(5, 2, std::string());
    link.peer.send(8, 3, bytes({0xC0, 0x21}));
    link.peer.send(9, 4, be32(1));
    link.peer.send(2, 5, mru1500);
    EXPECT_TRUE(v3test::logged("event RECV_CONF_REQ+ dropped in state INITIAL"));
    EXPECT_TRUE(v3test::logged("event RECV_TERM_REQ dropped in state INITIAL"));
    EXPECT_TRUE(eventually([&] { return link.node->state() == PPP::INITIAL; }));
    EXPECT_TRUE(link.peer.quiet());

    v3test::clearCaptured();
    // In order: a code past the known range, an Echo-Request with three data bytes where the magic
    // number needs four, a Protocol-Reject naming 12 34, and a length of 9 with only four bytes
    // present.
    link.peer.sendRaw(bytes({14, 1, 0, 4}));
    link.peer.sendRaw(bytes({9, 1, 0, 7, 1, 2, 3}));
    link.peer.sendRaw(bytes({8, 1, 0, 6, 0x12, 0x34}));
    link.peer.sendRaw(bytes({1, 1, 0, 9}));
    EXPECT_TRUE(v3test::logged("LCP: onHeaderError: 2"));
    EXPECT_TRUE(v3test::logged("LCP: onBadSize (1)"));
    EXPECT_TRUE(v3test::logged("LCP: onBadRejProto (1)"));
    EXPECT_TRUE(v3test::logged("LCP: onHeaderError: 0"));
    EXPECT_TRUE(link.peer.quiet());
}

TEST(LcpNode, AsyncFramingCarriesTheSameRequest)
{
    Link link(quietTiming(), true);
    Packet req = link.connect();
    EXPECT_EQ(req.id, 1);
    EXPECT_EQ(req.data.substr(0, 6), bytes({0x01, 0x04, 0x05, 0xDC, 0x05, 0x06}));
    // Taken from the raw frames, since the decoded packet no longer shows the framing. The list is
    // read under the peer's lock because the node may still be adding to it.
    const std::string frame = link.peer.with([&] { return link.peer.frames.at(0); });
    EXPECT_EQ(frame.front(), '\x7E');
    EXPECT_EQ(frame.back(), '\x7E');
    // 7D is the escape byte and 23 is 03 with bit 0x20 flipped. The address byte FF is no control
    // character and goes out unchanged.
    EXPECT_EQ(frame.substr(1, 3), bytes({0xFF, 0x7D, 0x23})); // control 03 stuffed under the full ACCM
}

TEST(LcpNode, ProgrammingErrorsStopTheProcess)
{
    // The node only ever writes small packets; one past the 16-bit length
    // field is its own fault.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The death test matches stderr, so the child points its stdout there with dup2 before it
    // starts. The threadsafe style runs the child as a fresh process, which keeps threads from
    // earlier tests out of it.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            Peer peer;
            LcpNode node(&peer, false, PPP::ProtoEap, quietTiming());
            PPP::LcpStream stream(nullptr, &node);
            stream << std::string(70000, 'x');
        },
        "LCP payload is too big");
    // The peer is built for async framing too, so both ends agree and setSession() is the only
    // thing left that can stop the process.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            Peer peer(true);
            LcpNode node(&peer, true, PPP::ProtoEap, quietTiming());
            node.setSession(std::make_shared<v3test::XorSession>());
        },
        "Encrypted async ppp not implemented");
}

} // namespace

} // namespace lcp_node_test
