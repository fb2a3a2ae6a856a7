// The PPP node against a scripted server over in-memory records: the test
// plays the connector (it drains the out queue and feeds received records),
// the server answers LCP and IPCP, and the EAP layer's reports are given to
// the node as the EAP layer would give them.
#include "lcp_peer.h"
#include "ppp/pap_client.h"
#include "ppp_node/ppp_node.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace ppp_node_test {

using lcptest::bytes;
using lcptest::eventually;
using V3Proto::Error;

namespace {

// Answers no to every request. The tests do not authenticate through it: they report success or
// failure by calling the node's onAuthSuccess and onAuthFailed themselves.
struct NullCreds : V3Proto::ICredProvider {
    bool getValue(const std::string &, V3Proto::Credentials *) override { return false; }
    void erase() override {}
    bool updateKeyContainer(const char *, size_t) override { return false; }
    bool acceptServerCertificate(const std::string &, const std::string &, const std::vector<std::string> &,
                                 bool) override
    {
        return false;
    }
};

// Records every report of the node in arrival order. Reports may come from the node's own threads
// while the test reads, so both sides go through the one mutex.
class Connector : public PppNodeObserver {
public:
    // Runs the callable under the lock and returns its result by value, so no reference to the
    // guarded vectors gets out. The mutex is not recursive: calling with() again, or one of the
    // callbacks below, from inside the callable would deadlock.
    template <typename F>
    auto with(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    std::vector<ConnectingStep> steps;
    std::vector<Error> disconnecting;
    std::vector<Error> notes;
    std::vector<V3Proto::IpConfig> configs;
    std::vector<bool> onlyProtect;
    std::vector<std::string> incoming;

    void onConnecting(ConnectingStep step) override { with([&] { steps.push_back(step); }); }
    void onConnected(V3Proto::IpConfig config, bool only) override
    {
        with([&] {
            configs.push_back(config);
            onlyProtect.push_back(only);
        });
    }
    void onDisconnecting(Error error) override { with([&] { disconnecting.push_back(error); }); }
    void onNotify(Error error) override { with([&] { notes.push_back(error); }); }
    void onIncomingIpPacket(const char *data, size_t len) override
    {
        // Built from pointer and length, so that zero bytes inside a packet are kept.
        with([&] { incoming.emplace_back(data, len); });
    }

private:
    std::mutex m_mutex;
};

struct Frame {
    PPP::Proto proto = PPP::ProtoNone; // none: nothing arrived in time
    bool encrypted = false;
    // A received byte lies between 0 and 255, so -1 cannot be mistaken for one. A test that
    // compares the code therefore also fails when nothing arrived.
    int code = -1;
    int id = -1;
    std::string data; // after the control header; the whole packet for IP
};

// The long restart period keeps repeated IPCP requests out of the queue while a test runs. Tests
// that expect silence, or a particular next frame, depend on that.
PppNodeTiming quietTiming()
{
    PppNodeTiming t;
    t.lcp = lcptest::quietTiming();
    t.ipcp.restartPeriod = 6000;
    t.ipcp.slice = std::chrono::milliseconds(10);
    return t;
}

// An option is a type byte, a length byte and a value, and the length counts all of them: here
// type 3, length 4 and a two-byte protocol number.
const std::string eapOption = bytes({0x03, 0x04, 0xC2, 0x27});

// Records drained from the node's out queue go through the reader, which hands each frame to
// onPayload. That stores it in the frame list, where next() looks for it. The other direction
// needs no queue: send() builds a record and passes it straight to the node.
class Server : public AbstractReaderTarget<PPP::VarmHeader> {
public:
    explicit Server(PppNode *node) : m_node(node), m_reader(this) {}

    // Has to come before the first encrypted record is pumped, because the reader needs the
    // session to open it. Sending does not depend on it, since seal() is static.
    void useSession(const std::shared_ptr<v3test::XorSession> &s)
    {
        m_session = s;
        m_reader.setSession(s);
    }

    // One record to the node.
    void send(PPP::Proto proto, bool encrypted, const std::string &packet)
    {
        // Two fixed bytes come first, then the protocol number with the high byte first: 0xC021
        // goes out as C0 21.
        std::string frame = bytes({0xFF, 0x03, int(proto >> 8), int(proto & 0xFF)}) + packet;
        // The leading byte tells sealed (1) from plain (0) and stays outside the sealed part. The
        // count-and-character constructor is needed for the zero, because a "\0" literal would
        // convert to an empty string.
        const std::string record =
            encrypted ? std::string(1, '\1') + v3test::XorSession::seal(frame) : std::string(1, '\0') + frame;
        m_node->onNewData(record.data(), record.size());
    }
    void sendControl(PPP::Proto proto, bool encrypted, int code, int id, const std::string &data)
    {
        // The length field includes the four header bytes: 12 bytes of options give 16, written as
        // 0 and 16.
        const size_t len = data.size() + 4;
        send(proto, encrypted, bytes({code, id, int(len >> 8), int(len & 0xFF)}) + data);
    }

    // What the connector would write: every queued record, read back.
    void pump()
    {
        // The queue may be touched only between acquire and release, so the records are copied out
        // first. Releasing exactly the number copied removes those and nothing else, and parsing
        // then happens without holding the queue.
        PppNode::OutQueue &queue = m_node->acquireOutQueue();
        std::vector<std::string> records(queue.begin(), queue.end());
        m_node->releaseOutQueue(records.size());
        for (const std::string &r : records)
            m_reader.addDatagram(r.data(), r.size());
    }

    // The next frame of the protocol, pumping until one arrives.
    Frame next(PPP::Proto proto, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        // The frames are searched before the clock is checked, so even a very short limit gets one
        // full pass. Frames of other protocols stay in the list, in order, for a later call.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
                if (it->proto == proto) {
                    // Copied before the erase, which invalidates the iterator.
                    Frame f = *it;
                    m_frames.erase(it);
                    return f;
                }
            }
            if (std::chrono::steady_clock::now() > end)
                return Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Waits out the full 50 ms when nothing comes. A frame that does arrive is taken from the list
    // and is gone for later calls.
    bool none(PPP::Proto proto) { return next(proto, std::chrono::milliseconds(50)).proto == PPP::ProtoNone; }

    // LCP opens, the server asking for EAP.
    void openLcp(const std::string &authOption = eapOption)
    {
        // LCP needs an acknowledgement in both directions. The node's request is accepted by
        // returning its id and options unchanged with code 2, then the server's own request has to
        // be answered with code 2. The ASSERT leaves only this helper, not the calling test.
        Frame req = next(PPP::ProtoLcp);
        ASSERT_EQ(req.code, 1);
        sendControl(PPP::ProtoLcp, false, 2, req.id, req.data);
        sendControl(PPP::ProtoLcp, false, 1, 0x40, authOption);
        Frame ack = next(PPP::ProtoLcp);
        EXPECT_EQ(ack.code, 2);
    }

    void onPayload(const PPP::VarmHeader &h, const char *data, size_t len) override
    {
        Frame f;
        f.proto = h.protocol;
        f.encrypted = h.encrypted;
        // IP packets carry no control header, and shorter payloads cannot hold one. Both are
        // stored whole, with code and id left at -1.
        if (h.protocol == PPP::ProtoIp || len < 4) {
            f.data.assign(data, len);
        } else {
            // Plain char may be signed, so without the cast a byte such as 0xC2 would become
            // negative and match no expected value.
            f.code = static_cast<unsigned char>(data[0]);
            f.id = static_cast<unsigned char>(data[1]);
            f.data.assign(data + 4, len - 4);
        }
        m_frames.push_back(f);
    }

private:
    PppNode *m_node;
    PPP::VarmStreamReader m_reader;
    std::shared_ptr<v3test::XorSession> m_session;
    std::deque<Frame> m_frames;
};

// Joins the node, its observer and the scripted server, and brings them up in stages.
// openNetwork() calls authenticate(), which calls connect(), so a test picks the one stage it
// wants to start from.
struct EapLink {
    explicit EapLink(const PppNodeTiming &timing = quietTiming())
        : node(true, false, creds, &connector, "client", cert, cert, cert, V3Proto::ProtoVersion0, false, timing),
          server(&node)
    {
    }
    // Runs before any member is destroyed, so the observer still exists for late reports. A node
    // that was never connected, or has already exited, needs no signal.
    ~EapLink()
    {
        // The node's own threads may still report while it goes.
        if (fd >= 0 && !node.isExit())
            node.setExit(true);
    }

    void connect()
    {
        // The descriptor is the read end of the node's wake-up pipe. It also tells the destructor
        // that the node was started.
        fd = node.connect();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(node.phase(), PppNode::EstablishPhase);
    }
    // Connected, LCP open, the EAP layer's success given, IPCP running.
    void authenticate()
    {
        connect();
        server.openLcp();
        // Polled rather than checked once, because the phase may change on another thread after
        // LCP has opened.
        ASSERT_TRUE(eventually([&] { return node.phase() == PppNode::AuthenticatePhase; }));
        session = std::make_shared<v3test::XorSession>();
        // The server gets the session before the node does: onAuthSuccess starts IPCP, whose first
        // request is already encrypted.
        server.useSession(session);
        node.onAuthSuccess(std::shared_ptr<V3Proto::Session>(session));
        EXPECT_EQ(node.phase(), PppNode::NetworkPhase);
    }
    // IPCP opens with 10.1.2.3 / 10.1.2.1 / 10.0.0.53.
    void openNetwork()
    {
        authenticate();
        Frame req = server.next(PPP::ProtoIpcp);
        ASSERT_EQ(req.code, 1);
        EXPECT_TRUE(req.encrypted);
        server.sendControl(PPP::ProtoIpcp, true, 3, req.id,
                           bytes({0x03, 0x06, 10, 1, 2, 3, 0x81, 0x06, 10, 0, 0, 53}));
        Frame second = server.next(PPP::ProtoIpcp);
        ASSERT_EQ(second.id, req.id + 1);
        server.sendControl(PPP::ProtoIpcp, true, 2, second.id, second.data);
        server.sendControl(PPP::ProtoIpcp, true, 1, 0x50, bytes({0x03, 0x06, 10, 1, 2, 1}));
        EXPECT_EQ(server.next(PPP::ProtoIpcp).code, 2);
        ASSERT_TRUE(eventually([&] { return node.isNetworkOpened(); }));
    }

    // The order of the members matters. The node is given the credentials, the strings and the
    // connector, so they are built before it and destroyed after it; the server holds a pointer to
    // the node and goes first.
    NullCreds creds;
    std::string cert;
    Connector connector;
    PppNode node;
    Server server;
    std::shared_ptr<v3test::XorSession> session;
    int fd = -1;
};

using Step = PppNodeObserver::ConnectingStep;

TEST(PppNode, RunsLcpAuthenticationAndIpcpPlainThenEncrypted)
{
    EapLink link;
    link.connect();
    Frame lcp = link.server.next(PPP::ProtoLcp);
    EXPECT_EQ(lcp.code, 1);
    // No session exists yet, so the negotiation has to start in the clear.
    EXPECT_FALSE(lcp.encrypted);

    // EAP before LCP is open goes nowhere: the EAP layer would answer it.
    link.server.sendControl(PPP::ProtoEap, false, 1, 1, bytes({0x01}));
    EXPECT_TRUE(link.server.none(PPP::ProtoEap));

    // The two exchanges of openLcp() are written out here because the node's first request has
    // already been taken from the list above.
    link.server.sendControl(PPP::ProtoLcp, false, 2, lcp.id, lcp.data);
    link.server.sendControl(PPP::ProtoLcp, false, 1, 0x40, eapOption);
    EXPECT_EQ(link.server.next(PPP::ProtoLcp).code, 2);
    ASSERT_TRUE(eventually([&] { return link.node.phase() == PppNode::AuthenticatePhase; }));

    // Now the server's Identity request reaches the EAP layer.
    link.server.sendControl(PPP::ProtoEap, false, 1, 1, bytes({0x01}));
    Frame identity = link.server.next(PPP::ProtoEap);
    EXPECT_EQ(identity.code, 2);
    // The response repeats the id of the request. It is still plain, since the session is handed
    // over only afterwards.
    EXPECT_EQ(identity.id, 1);
    EXPECT_FALSE(identity.encrypted);

    auto session = std::make_shared<v3test::XorSession>();
    link.server.useSession(session);
    link.node.onAuthSuccess(std::shared_ptr<V3Proto::Session>(session));
    // Checked at once, without polling: the step for configuring the network has to be reported
    // before onAuthSuccess returns.
    EXPECT_TRUE(link.connector.with([&] {
        return link.connector.steps == std::vector<Step>{PppNodeObserver::SearchingServerStep,
                                                         PppNodeObserver::AuthenticatingStep,
                                                         PppNodeObserver::ConfiguringNetworkStep};
    }));
    Frame req = link.server.next(PPP::ProtoIpcp);
    EXPECT_EQ(req.code, 1);
    EXPECT_TRUE(req.encrypted);
    // Room for three options of six bytes each: two header bytes and a four-byte address.
    EXPECT_EQ(req.data.size(), 18u);

    // Plain IPCP and IP in the network phase are dropped; an encrypted IP
    // packet before the network is open too.
    link.server.sendControl(PPP::ProtoIpcp, false, 3, req.id, bytes({0x03, 0x06, 9, 9, 9, 9}));
    link.server.send(PPP::ProtoIp, true, "early");
    // Had the plain refusal been accepted, the node would have sent a new request with the
    // suggested address. Silence shows that it was ignored.
    EXPECT_TRUE(link.server.none(PPP::ProtoIpcp));
    v3test::clearCaptured();
    link.node.sendOutgoingIpPacket("out", 3);
    EXPECT_TRUE(v3test::logged("PppNode: network is not yet opened to send IP packet, ignoring"));
    EXPECT_TRUE(link.server.none(PPP::ProtoIp));

    link.server.sendControl(PPP::ProtoIpcp, true, 3, req.id,
                            bytes({0x03, 0x06, 10, 1, 2, 3, 0x81, 0x06, 10, 0, 0, 53}));
    Frame second = link.server.next(PPP::ProtoIpcp);
    EXPECT_EQ(second.id, req.id + 1);
    link.server.sendControl(PPP::ProtoIpcp, true, 2, second.id, second.data);
    link.server.sendControl(PPP::ProtoIpcp, true, 1, 0x50, bytes({0x03, 0x06, 10, 1, 2, 1}));
    EXPECT_EQ(link.server.next(PPP::ProtoIpcp).code, 2);
    ASSERT_TRUE(eventually([&] { return link.node.isNetworkOpened(); }));

    // The checks run under the observer's lock. A failing ASSERT leaves only the lambda, so the
    // rest of the test goes on.
    link.connector.with([&] {
        ASSERT_EQ(link.connector.configs.size(), 1u);
        const V3Proto::IpConfig &c = link.connector.configs[0];
        EXPECT_EQ(c.clientAddress, "10.1.2.3");
        EXPECT_EQ(c.serverAddress, "10.1.2.1");
        EXPECT_EQ(c.dnsServers, std::vector<std::string>{"10.0.0.53"});
        EXPECT_TRUE(c.tunnelNets.empty());
        EXPECT_TRUE(c.onlyProtectNet); // EAP's filter mode 0
        EXPECT_TRUE(link.connector.onlyProtect[0]);
        // Shows that the "early" packet sent before the network opened was not delivered and not
        // kept for later either.
        EXPECT_TRUE(link.connector.incoming.empty());
    });

    link.server.send(PPP::ProtoIp, false, "plain");
    link.server.send(PPP::ProtoIp, true, "sealed");
    // The plain packet must be missing and the sealed one present as soon as send() returns, so
    // delivery happens within the call to the node.
    EXPECT_TRUE(link.connector.with([&] { return link.connector.incoming == std::vector<std::string>{"sealed"}; }));
    // The length is passed separately because the packet contains a zero byte, which would end a C
    // string.
    link.node.sendOutgoingIpPacket("\x45\x00", 2);
    Frame ip = link.server.next(PPP::ProtoIp);
    EXPECT_TRUE(ip.encrypted);
    EXPECT_EQ(ip.data, std::string("\x45\x00", 2));

    // LCP still passes in the terminate phase; the user's disconnect
    // silences the closing reports.
    link.node.disconnect();
    Frame term = link.server.next(PPP::ProtoLcp);
    // Code 5 asks to terminate, and code 6 with the same id confirms it. Only after that does the
    // test expect the node to be ready to exit. LCP is encrypted by now, since a session exists.
    EXPECT_EQ(term.code, 5);
    EXPECT_TRUE(term.encrypted);
    link.server.sendControl(PPP::ProtoLcp, true, 6, term.id, std::string());
    ASSERT_TRUE(eventually([&] { return link.node.isExit(); }));
    EXPECT_EQ(link.node.phase(), PppNode::DeadPhase);
    EXPECT_TRUE(link.connector.with([&] { return link.connector.disconnecting.empty(); }));

    // The write end is the next number pipe2 handed out; make sure it is.
    const int writeEnd = link.fd + 1;
    ASSERT_EQ(fcntl(writeEnd, F_GETFL) & O_ACCMODE, O_WRONLY);
    // A full pipe must not hold up a thread that only wants to wake the connector.
    EXPECT_NE(fcntl(writeEnd, F_GETFL) & O_NONBLOCK, 0);
    link.node.finalize();
    // fcntl returns -1 for a closed descriptor, so these two checks show that finalize() closed
    // both ends.
    EXPECT_EQ(fcntl(link.fd, F_GETFD), -1);
    EXPECT_EQ(fcntl(writeEnd, F_GETFD), -1);
    // Keeps the destructor from signalling through a pipe that is already closed.
    link.fd = -1;
}

TEST(PppNode, EncryptedRecordBeforeTheSessionIsATooFastReconnection)
{
    EapLink link;
    link.connect();
    EXPECT_EQ(link.server.next(PPP::ProtoLcp).code, 1);
    // seal() needs no session object, so the server can send a sealed record while the node has
    // none to open it with.
    link.server.sendControl(PPP::ProtoLcp, true, 1, 1, eapOption);
    EXPECT_TRUE(v3test::logged("Too fast reconnection. Try again"));
    EXPECT_EQ(link.node.phase(), PppNode::TerminatePhase);
    EXPECT_TRUE(link.connector.with([&] {
        // The last report is compared, not the number of them. The node still sends a termination
        // request, which is checked next.
        return !link.connector.disconnecting.empty() && link.connector.disconnecting.back() == V3Proto::DisconnectedByServer;
    }));
    EXPECT_EQ(link.server.next(PPP::ProtoLcp).code, 5);
}

TEST(PppNode, TerminateByTheEngineIsReported)
{
    EapLink link;
    link.openNetwork();
    link.node.terminate(false);
    Frame term = link.server.next(PPP::ProtoLcp);
    EXPECT_EQ(term.code, 5);
    link.server.sendControl(PPP::ProtoLcp, true, 6, term.id, std::string());
    ASSERT_TRUE(eventually([&] { return link.node.isExit(); }));
    EXPECT_TRUE(link.connector.with([&] {
        // Exactly two reports are expected here, unlike after the user's disconnect(), which
        // leaves the list empty.
        return link.connector.disconnecting == std::vector<Error>{V3Proto::UnknownError, V3Proto::UnknownError};
    }));
}

TEST(PppNode, ServerTerminateRequestIsReported)
{
    EapLink link;
    link.openNetwork();
    link.server.sendControl(PPP::ProtoLcp, true, 5, 0x61, std::string());
    EXPECT_EQ(link.server.next(PPP::ProtoLcp).code, 6);
    // The lock is taken anew for each poll, so the node can add its report between two looks.
    EXPECT_TRUE(eventually([&] {
        return link.connector.with([&] { return link.connector.disconnecting.size() >= 1; });
    }));
    EXPECT_EQ(link.connector.with([&] { return link.connector.disconnecting[0]; }), V3Proto::DisconnectedByServer);
    EXPECT_FALSE(link.node.isNetworkOpened());
}

TEST(PppNode, FailedAuthenticationIsFinalEvenIfASuccessFollows)
{
    EapLink link;
    link.connect();
    link.server.openLcp();
    ASSERT_TRUE(eventually([&] { return link.node.phase() == PppNode::AuthenticatePhase; }));
    link.node.onAuthFailed(EapNodeObserver::ErrorTrustedBootRequired);
    EXPECT_EQ(link.node.phase(), PppNode::TerminatePhase);
    // A late success must not revive the connection: the phase stays, no IPCP request goes out and
    // the step for configuring the network is not reported.
    link.node.onAuthSuccess(std::make_shared<v3test::XorSession>());
    EXPECT_EQ(link.node.phase(), PppNode::TerminatePhase);
    EXPECT_TRUE(link.server.none(PPP::ProtoIpcp));
    link.connector.with([&] {
        ASSERT_FALSE(link.connector.disconnecting.empty());
        // 34 is the converted value of EAP error 17, as the table in ErrorConversions lists it.
        EXPECT_EQ(static_cast<int>(link.connector.disconnecting[0]), 34);
        EXPECT_EQ(link.connector.steps.back(), PppNodeObserver::AuthenticatingStep);
    });
}

TEST(PppNode, EapNotificationsAreConverted)
{
    EapLink link;
    link.node.onNotify(EapNodeObserver::ErrorTrustedBootIgnorable);
    // Works without a connection. Code 18 is converted to 35, and at() throws if no notification
    // was recorded.
    EXPECT_EQ(link.connector.with([&] { return static_cast<int>(link.connector.notes.at(0)); }), 35);
    EXPECT_TRUE(v3test::logged("PppNode: EAP layer notification with code 18"));
}

TEST(PppNode, ErrorConversions)
{
    // Pairs of EAP code and engine code. Codes 3 to 7 and 9 to 16 move up by 4, so 3 gives 7 and
    // 16 gives 20, while 17 and 18 move up by 17. The others follow no offset: 0, 19 and -1 all
    // end at 33.
    const std::pair<int, int> eap[] = {{0, 33}, {1, 26}, {2, 29}, {3, 7},   {4, 8},   {5, 9},   {6, 10},
                                       {7, 11}, {9, 13}, {10, 14}, {11, 15}, {12, 16}, {13, 17}, {14, 18},
                                       {15, 19}, {16, 20}, {17, 34}, {18, 35}, {19, 33}, {-1, 33}};
    for (const auto &c : eap)
        EXPECT_EQ(static_cast<int>(PppNode::convertEapError(static_cast<EapNodeObserver::Error>(c.first))), c.second)
            << c.first;
    EXPECT_EQ(PppNode::convertLcpClosingReason(LcpNodeObserver::CloseNone), V3Proto::UnknownError);
    EXPECT_EQ(PppNode::convertLcpClosingReason(LcpNodeObserver::ClosePeerRequest), V3Proto::DisconnectedByServer);
    EXPECT_EQ(PppNode::convertLcpClosingReason(LcpNodeObserver::CloseNoResponse), V3Proto::ServerNotResponding);
    EXPECT_EQ(PppNode::convertLcpClosingReason(LcpNodeObserver::CloseInactivity), V3Proto::InactivityTimeout);
}

TEST(PppNode, IpConfigurationFromIpcpAndEapLists)
{
    const std::vector<V3Proto::Route> tunnel{{"10.0.0.0", 8}};
    const std::vector<V3Proto::Route> none;
    const std::vector<V3Proto::Route> trust{{"192.168.0.0", 16}, {"172.16.0.0", 12}};

    // Addresses are numbers with the first part in the highest byte: 0x0A010203 is 10.1.2.3. The
    // second DNS value is 0 and is left out of the list.
    V3Proto::IpConfig a = PppNode::makeIpConfig(0x0A010203, 0x0A010201, 0x0A000035, 0, &tunnel, &none, 0);
    EXPECT_EQ(a.clientAddress, "10.1.2.3");
    EXPECT_EQ(a.serverAddress, "10.1.2.1");
    EXPECT_EQ(a.dnsServers, std::vector<std::string>{"10.0.0.53"});
    EXPECT_EQ(a.tunnelNets.size(), 1u);
    EXPECT_TRUE(a.onlyProtectNet);

    v3test::clearCaptured();
    V3Proto::IpConfig b = PppNode::makeIpConfig(0xFFFFFFFE, 0, 0x01020304, 0x05060708, &tunnel, &trust, 1);
    EXPECT_EQ(b.clientAddress, "255.255.255.254");
    EXPECT_EQ(b.serverAddress, "");
    EXPECT_EQ(b.dnsServers, (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
    EXPECT_EQ(b.trustNets.size(), 2u);
    EXPECT_FALSE(b.onlyProtectNet);
    EXPECT_TRUE(v3test::logged("Warning: received unprotected nets when filter is off"));

    // Null lists are accepted and give empty ones. The flag is then false, although the mode is
    // the same 0 as in the first case.
    V3Proto::IpConfig c = PppNode::makeIpConfig(1, 2, 0, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(c.dnsServers.empty());
    EXPECT_TRUE(c.trustNets.empty());
    EXPECT_FALSE(c.onlyProtectNet);
}

TEST(PppNode, OutQueueIsBoundedForIpPacketsOnly)
{
    PppNodeTiming timing = quietTiming();
    timing.maxQueuedFrames = 4;
    EapLink link(timing);
    link.openNetwork();
    // Empties the queue first, so that the count below includes only what this test adds.
    link.server.pump();
    v3test::clearCaptured();
    for (int i = 0; i < 10; ++i)
        link.node.sendOutgoingIpPacket("\x45", 1);
    link.server.sendControl(PPP::ProtoLcp, true, 9, 7, lcptest::be32(1)); // answered past the bound
    // Four of the ten IP packets fit, and the reply to the LCP echo request is added on top: 4 + 1
    // = 5. Releasing 0 records gives the queue back without removing any.
    size_t queued = link.node.acquireOutQueue().size();
    link.node.releaseOutQueue(0);
    EXPECT_EQ(queued, 5u);
    EXPECT_TRUE(v3test::logged("PppNode: out queue is full, dropping IP packets"));
    link.node.acquireOutQueue();
    link.node.releaseOutQueue(); // the empty pipe does not stall the drain
}

TEST(PppNode, FullWakeUpPipeNeverBlocks)
{
    EapLink link;
    link.connect();
    // A Linux pipe holds 65536 bytes by default, so this many one-byte wake-ups would overfill it,
    // and a blocking write would hang the loop. The read below then finds a full buffer waiting.
    for (int i = 0; i < 100000; ++i)
        link.node.setExit(false);
    char buf[4096];
    EXPECT_EQ(read(link.fd, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
    link.node.setExit(true);
}

TEST(PppNode, PapAuthenticatesOverAsyncFraming)
{
    // Plays the same part as Server, but over a byte stream: the reader has to find the frame
    // boundaries itself, and nothing is encrypted.
    struct AsyncServer : AbstractReaderTarget<std::pair<PPP::Proto, bool>> {
        AsyncServer(PppNode *n) : node(n), reader(this) {}
        void send(PPP::Proto proto, int code, int id, const std::string &data)
        {
            const size_t len = data.size() + 4;
            PPP::AsyncStream frames(proto, &out);
            // The + binds tighter than <<, so header and data reach the stream as one packet.
            frames << bytes({code, id, int(len >> 8), int(len & 0xFF)}) + data;
            for (const std::string &f : out.frames)
                node->onNewData(f.data(), f.size());
            // Without this, the next call would send the old frames again.
            out.frames.clear();
        }
        Frame next(PPP::Proto proto)
        {
            for (int i = 0; i < 3000; ++i) {
                // The records are read in place, so they are fed to the reader before the release.
                // Releasing without a number gives up the whole queue.
                PppNode::OutQueue &q = node->acquireOutQueue();
                for (const std::string &r : q)
                    reader.addData(r.data(), r.size());
                node->releaseOutQueue();
                for (auto it = frames.begin(); it != frames.end(); ++it)
                    if (it->proto == proto) {
                        Frame f = *it;
                        frames.erase(it);
                        return f;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return Frame();
        }
        // Reads a four-byte header from every payload, so it suits control protocols only, which
        // is what this test exchanges.
        void onPayload(const std::pair<PPP::Proto, bool> &h, const char *data, size_t len) override
        {
            Frame f;
            f.proto = h.first;
            f.code = static_cast<unsigned char>(data[0]);
            f.id = static_cast<unsigned char>(data[1]);
            f.data.assign(data + 4, len - 4);
            frames.push_back(f);
        }
        PppNode *node;
        PPP::AsyncReader reader;
        v3test::Collector out;
        std::deque<Frame> frames;
    };

    Connector connector;
    PppNode node(true, true, &connector, "user", "pw", quietTiming());
    AsyncServer server(&node);
    EXPECT_EQ(node.init(), 1);
    const int fd = node.connect();
    ASSERT_GE(fd, 0);
    Frame req = server.next(PPP::ProtoLcp);
    ASSERT_EQ(req.code, 1);
    server.send(PPP::ProtoLcp, 2, req.id, req.data);
    server.send(PPP::ProtoLcp, 1, 0x40, bytes({0x03, 0x04, 0xC0, 0x23}));
    EXPECT_EQ(server.next(PPP::ProtoLcp).code, 2);
    Frame pap = server.next(PPP::ProtoPap);
    EXPECT_EQ(pap.code, 1);
    // The name and the password each follow a byte with their length: 4 and "user", 2 and "pw".
    EXPECT_EQ(pap.data, bytes({0x04, 'u', 's', 'e', 'r', 0x02, 'p', 'w'}));
    server.send(PPP::ProtoPap, 2, pap.id, bytes({0x00}));
    EXPECT_EQ(node.phase(), PppNode::NetworkPhase);
    EXPECT_EQ(server.next(PPP::ProtoIpcp).code, 1);
    EXPECT_TRUE(connector.with([&] { return connector.steps.back() == PppNodeObserver::ConfiguringNetworkStep; }));
    // There is no EapLink here to do this, so the node is told to exit while the connector still
    // exists.
    node.setExit(true);
}

// Each child process is started afresh instead of being forked from a process that may have
// threads. The nodes are built inside the statements, so they exist only in the child, and stdout
// is redirected there for the message to be matched.
TEST(PppNode, ProgrammingErrorsStopTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            EapLink link;
            link.node.finalize();
        },
        "Invalid finalize state");
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            EapLink link;
            link.connect();
            link.node.connect();
        },
        "initial connect in bad phase");
    // This node is built without credentials and has not connected, so a report of successful
    // authentication has no request behind it.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            Connector connector;
            PppNode node(true, false, &connector, quietTiming());
            node.onAuthSuccess();
        },
        "auth \\(good\\) response without auth");
    // Before connect() the node is in its dead phase, where a packet from LCP has nowhere to go.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            EapLink link;
            link.node.onLcpPacketReady("x");
        },
        "cannot write in DEAD state");
}

} // namespace

} // namespace ppp_node_test
