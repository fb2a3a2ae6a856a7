// PAP: the request the node writes, how it reads the server's answers, and
// what it reports to the PPP node.
#include "lcp_peer.h"
#include "ppp/async_stream.h"
#include "ppp/pap_node.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pap_node_test {

using lcptest::bytes;

namespace {

// Runs a PAP client node against scripted server answers. The node hands its request frames to
// Owner, whose async reader unpacks them into requests, while success and failure reports are
// counted. Pap ties an Owner, a node and the client-side reader together; answer builds a server
// packet and pushes it through that reader into the node. Nothing here waits: the tests check the
// outcome as soon as a call returns.
class Owner : public PapNodeObserver, public AbstractReaderTarget<std::pair<PPP::Proto, bool>> {
public:
    Owner() : m_reader(this) {}

    std::vector<std::string> requests; // PAP packets, as read back from the async frames
    int successes = 0;
    int failures = 0;

    void onPapPacketReady(const std::string &frame) override { m_reader.addData(frame.data(), frame.size()); }
    void onAuthSuccess() override { ++successes; }
    void onAuthFailed() override { ++failures; }

private:
    void onPayload(const std::pair<PPP::Proto, bool> &h, const char *data, size_t len) override
    {
        EXPECT_EQ(h.first, PPP::ProtoPap);
        requests.emplace_back(data, len);
    }
    PPP::AsyncReader m_reader;
};

struct Pap {
    // The true selects async framing; with false the node's constructor stops the process, as the
    // last test shows.
    Pap(const std::string &login = "user", const std::string &password = "pw")
        : node(&owner, true, login, password), reader(&node)
    {
    }
    // The length is 4 header bytes, 1 message-length byte and the text, so "ok" gives 7. The
    // message must stay within 255 bytes, as its own length has a single byte.
    void answer(int code, int id, const std::string &message = "ok")
    {
        const size_t len = 5 + message.size();
        const std::string packet =
            bytes({code, id, int(len >> 8), int(len & 0xFF), int(message.size())}) + message;
        reader.addDatagram(packet.data(), packet.size());
    }
    // The order matters: the node takes the owner's address and the reader the node's, so each is
    // built before its user and destroyed after it.
    Owner owner;
    PapNode node;
    PAP::ClientReader reader;
};

TEST(PapNode, WritesOneRequestWithLoginAndPassword)
{
    struct Case {
        std::string login, password, packet;
    };
    // The length covers the header and both length-prefixed fields: 4 + (1 + 4) + (1 + 2) = 12 for
    // "user" and "pw", and 4 + 1 + 1 = 6 when both are empty.
    const Case cases[] = {
        {"user", "pw", bytes({0x01, 0x01, 0x00, 0x0C, 0x04, 'u', 's', 'e', 'r', 0x02, 'p', 'w'})},
        {"", "", bytes({0x01, 0x01, 0x00, 0x06, 0x00, 0x00})},
    };
    for (const Case &c : cases) {
        Pap pap(c.login, c.password);
        pap.node.startAuthentication();
        ASSERT_EQ(pap.owner.requests.size(), 1u);
        EXPECT_EQ(v3test::hexOf(pap.owner.requests[0]), v3test::hexOf(c.packet));
        EXPECT_EQ(pap.node.state(), PAP::RequestSent);
    }
    EXPECT_TRUE(v3test::logged("PAP: sendRequest (1)"));
}

TEST(PapNode, AckUpToTheRequestIdentifierAuthenticates)
{
    // The request carries identifier 1. Answers with 0 or 1 are accepted, while 2 is ignored and
    // leaves the node waiting in RequestSent.
    for (int id : {0, 1, 2}) {
        SCOPED_TRACE(id);
        Pap pap;
        pap.node.startAuthentication();
        pap.answer(2, id);
        const bool accepted = id <= 1;
        EXPECT_EQ(pap.owner.successes, accepted ? 1 : 0);
        EXPECT_EQ(pap.node.state(), accepted ? PAP::Authenticated : PAP::RequestSent);
    }
}

TEST(PapNode, NakFailsAndAllowsANewStart)
{
    Pap pap;
    pap.node.startAuthentication();
    pap.answer(3, 1, "bad password");
    EXPECT_EQ(pap.owner.failures, 1);
    EXPECT_EQ(pap.node.state(), PAP::Initial);
    EXPECT_TRUE(v3test::logged("PAP: authFailed, notifying PppNode"));
    pap.node.startAuthentication();
    ASSERT_EQ(pap.owner.requests.size(), 2u);
    // Byte 1 is the identifier: the new attempt starts at 1 again instead of moving on to 2.
    EXPECT_EQ(pap.owner.requests[1][1], '\x01');
}

TEST(PapNode, MalformedOrEarlyAnswersChangeNothing)
{
    Pap pap;
    // Identifier 0 would be accepted once a request is out, so here it is the Initial state that
    // makes the node ignore the Ack.
    pap.answer(2, 0); // before any request
    EXPECT_EQ(pap.node.state(), PAP::Initial);
    pap.node.startAuthentication();
    // Length 6 with a message-length byte of 3.
    const std::string badSize = bytes({0x02, 0x01, 0x00, 0x06, 0x03, 'x'});
    pap.reader.addDatagram(badSize.data(), badSize.size());
    // An Ack that ends after its header, without even a message-length byte, must not count as
    // success.
    const std::string empty = bytes({0x02, 0x01, 0x00, 0x04});
    pap.reader.addDatagram(empty.data(), empty.size());
    // Code 1 is a request, which the client side sends and does not expect to receive.
    const std::string request = bytes({0x01, 0x01, 0x00, 0x06, 0x00, 0x00});
    pap.reader.addDatagram(request.data(), request.size());
    // Declares 9 bytes where 5 are present.
    const std::string shortLen = bytes({0x02, 0x01, 0x00, 0x09, 0x00});
    pap.reader.addDatagram(shortLen.data(), shortLen.size());
    EXPECT_TRUE(v3test::logged("PAP: onBadSize (1)"));
    EXPECT_TRUE(v3test::logged("PAP: onHeaderError: 2"));
    EXPECT_TRUE(v3test::logged("PAP: onHeaderError: 0"));
    EXPECT_EQ(pap.node.state(), PAP::RequestSent);
    EXPECT_EQ(pap.owner.successes + pap.owner.failures, 0);
}

TEST(PapNode, OverlongFieldsRefuseTheAuthenticationWithoutARequest)
{
    // One field at a time is too long, so both log messages checked below get their turn. 256 does
    // not fit the one-byte field length; the failure is reported from within startAuthentication
    // and the node stays in Initial.
    for (bool login : {true, false}) {
        const std::string big(256, 'a');
        Pap pap(login ? big : "u", login ? "p" : big);
        pap.node.startAuthentication();
        EXPECT_EQ(pap.owner.failures, 1);
        EXPECT_TRUE(pap.owner.requests.empty());
        EXPECT_EQ(pap.node.state(), PAP::Initial);
    }
    EXPECT_TRUE(v3test::logged("Peer id is too long"));
    EXPECT_TRUE(v3test::logged("Peer password it too long"));
    Pap longest(std::string(255, 'l'), std::string(255, 'p'));
    longest.node.startAuthentication();
    ASSERT_EQ(longest.owner.requests.size(), 1u);
    // Both fields at their limit: 4 header bytes and 2 length bytes, plus 2 * 255 of text.
    EXPECT_EQ(longest.owner.requests[0].size(), 6u + 510u);
}

TEST(PapNode, ProgrammingErrorsStopTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // A death test matches its pattern against the child's stderr, so stdout is sent there first.
    // The constructor alone must stop the process.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            Owner owner;
            PapNode node(&owner, false, "u", "p");
        },
        "PAP over sync PPP is not implemented");
    // The first start moves the node to RequestSent, printed as state 1, where a second start is
    // illegal.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            Pap pap;
            pap.node.startAuthentication();
            pap.node.startAuthentication();
        },
        "illegal event START_AUTH in state 1");
}

} // namespace

} // namespace pap_node_test
