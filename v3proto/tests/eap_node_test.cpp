// The EAP node against the access server's side of the authentication
// (GOST keys, VKO, the wrapped transit key, the validation values), over the
// node's own reader and frame stream.
#include "frame/frame_cipher.h"
#include "ppp/eap_node.h"
#include "stream_fakes.h"
#include "v3_auth_server.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace eap_node_test {

using v3server::Bytes;
using v3server::bytes;
using v3server::str;
using Error = EapNodeObserver::Error;
using Errors = std::vector<Error>;

namespace {

// Hands the node a fixed key record and password and notes what the certificate question passed,
// so a test can check the question as well as steer its answer.
struct Creds : V3Proto::ICredProvider {
    std::string record, password = "user pw";
    bool accept = true;
    // Counts the questions: a full AUTH2 must give exactly one, a faulty AUTH2 none.
    int asked = 0;
    bool lastVerified = false;
    std::string root, digest;
    size_t others = 0;
    // Runs inside the question, before the answer goes back, so a test can change the node while
    // it waits for the user.
    std::function<void()> whileAsking;

    bool getValue(const std::string &, V3Proto::Credentials *out) override
    {
        out->keyContainer = record;
        out->password = password;
        return true;
    }
    void erase() override {}
    bool updateKeyContainer(const char *, size_t) override { return true; }
    bool acceptServerCertificate(const std::string &r, const std::string &d, const std::vector<std::string> &o,
                                 bool verified) override
    {
        ++asked;
        root = r;
        digest = d;
        others = o.size();
        lastVerified = verified;
        // Most tests leave the hook unset, and calling an empty std::function throws.
        if (whileAsking)
            whileAsking();
        return accept;
    }
};

// Collects what the node reports. sent() takes frames from the front, so after the expected
// answers are read an empty queue shows that the node sent nothing else.
struct Observer : EapNodeObserver {
    std::deque<std::string> frames;
    // Kept apart because a note does not end the authentication: an ignorable requirement lands in
    // notes and leaves failures empty.
    Errors failures, notes;
    std::shared_ptr<V3Proto::Session> session;
    void onEapPacketReady(const std::string &frame) override { frames.push_back(frame); }
    void onAuthSuccess(const std::shared_ptr<V3Proto::Session> &s) override { session = s; }
    void onAuthFailed(Error e) override { failures.push_back(e); }
    void onNotify(Error e) override { notes.push_back(e); }
};

// Builds an EAP packet whose big-endian length counts the four header bytes too: a one-byte
// payload gives 00 05. The casts keep only 16 bits of length and 8 of the identifier.
std::string packet(int code, int id, const std::string &payload)
{
    const size_t len = payload.size() + 4;
    std::string p{static_cast<char>(code), static_cast<char>(id), static_cast<char>(len >> 8), static_cast<char>(len)};
    return p + payload;
}

// Type byte 151 and the flags, then the data. Bit 0x01 marks a first fragment and 0x02 says more
// follow, so 0x03 opens a series, 0x02 continues it, 0x00 ends it and 0x01 is a whole message.
std::string method(uint8_t flags, const Bytes &data) { return std::string("\x97", 1) + char(flags) + str(data); }

EAP::Message records(std::initializer_list<std::pair<EAP::Record::Type, Bytes>> list)
{
    EAP::Message m;
    for (const auto &r : list)
        m.add(r.first, reinterpret_cast<const char *>(r.second.data()), r.second.size());
    return m;
}

// The message with its four-byte length in front. Tests hash and send this same buffer, so that
// both sides work on identical bytes.
Bytes packed(const EAP::Message &m)
{
    EAP::MessageBuffer b;
    EAP::pack(m, b);
    return Bytes(b.begin(), b.end());
}

// Plays the access server against one node: packets go in through the reader, answers come back
// through obs.frames. The helpers share the server's running hash, clientRandom and dh, so they
// must run in protocol order. The parameter is the protocol version.
class EapNodeTest : public ::testing::TestWithParam<int> {
public:
    void SetUp() override
    {
        // Skipping in SetUp() keeps the test body from running, so the bodies may use pki
        // unchecked.
        pki = v3server::authPki();
        if (!pki)
            GTEST_SKIP() << "no GOST in openssl";
        v3test::clearCaptured();
        v3server::readyGenerator();
    }

    // A node of the given protocol version, initialised.
    void start(int version = 0, bool ignoreRequirement = false)
    {
        userCert = pki->derStr("client");
        ca = str(pki->bundle({"root", "inter"}));
        crls = str(v3server::cat({pki->der("rootCrl"), pki->der("interCrl")}));
        // The record is sealed under the same password that creds later gives the node, so a test
        // that wants another password must set it before start().
        creds.record = v3server::sealKeyRecord(pki->privateKey("client"), vrt::test::randomBytes(40, 77), creds.password);
        server.reset(new v3server::AuthServer(version, pki->privateKey("server")));
        node.reset(new EapNode(&obs, false, "client-1", creds, userCert, ca, crls, V3Proto::ProtoVersion(version),
                               ignoreRequirement));
        // The reader holds a plain pointer to the node, so it has to be replaced after the node
        // whenever start() runs again.
        reader.reset(new EAP::ClientReader(node.get()));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(node->init(), 1);
    }

    // Input enters as a bare EAP packet, while the node's output carries a frame header that
    // sent() strips.
    void feed(const std::string &p) { reader->addDatagram(p.data(), p.size()); }

    // The next EAP packet the node sent, without its frame header.
    std::string sent()
    {
        // Reports the failure and returns an empty string, because front() on an empty deque is
        // undefined.
        if (obs.frames.empty()) {
            ADD_FAILURE() << "nothing sent";
            return std::string();
        }
        std::string f = obs.frames.front();
        obs.frames.pop_front();
        // After a leading zero byte come the PPP address and control bytes FF 03 and the EAP
        // protocol number C2 27.
        EXPECT_EQ(v3test::hexOf(f.substr(0, 5)), "00ff03c227");
        return f.substr(5);
    }

    // The client message in a Response with this identifier.
    Bytes answer(int id, EAP::Message *out)
    {
        std::string p = sent();
        EXPECT_GE(p.size(), 6u);
        // EXPECT_GE only reports, and ASSERT cannot be used in a function that returns a value, so
        // the return is needed before the bytes are indexed. Six bytes are the four of the header,
        // the type and the flags.
        if (p.size() < 6)
            return {};
        EXPECT_EQ(uint8_t(p[0]), 2);
        EXPECT_EQ(uint8_t(p[1]), id);
        EXPECT_EQ(v3test::hexOf(p.substr(4, 2)), "9701");
        // Returned as received rather than packed again, since the server must hash exactly what
        // the client sent.
        Bytes m = bytes(p.substr(6));
        EXPECT_TRUE(EAP::unpack(EAP::MessageBuffer(m.begin(), m.end()), *out));
        return m;
    }

    // The client answers an Identity request with the type byte alone and gives no name. The
    // identifier must stay below 2 if auth1() follows, because that uses 2 and the node drops
    // identifiers that do not increase.
    void identity(int id = 1)
    {
        feed(packet(1, id, "\x01"));
        EXPECT_EQ(v3test::hexOf(sent()), v3test::hexOf(packet(2, id, "\x01")));
    }

    // AUTH1 and the client's answer (records 1, 2 and 18).
    void auth1()
    {
        Bytes m = packed(records({{EAP::Record::Unused17, Bytes{1, 2, 3}}}));
        // Both sides' messages go to the server's hash in the order they are exchanged: the
        // request here, the raw answer below. Swapping or leaving out one would make the
        // validation values disagree.
        server->hash(m);
        feed(packet(1, 2, method(0x01, m)));
        EAP::Message a;
        Bytes raw = answer(2, &a);
        server->hash(raw);
        ASSERT_EQ(a.records.size(), 3u);
        EXPECT_EQ(a.records[0].type, EAP::Record::OpaqueBlock);
        EXPECT_EQ(a.records[0].data, std::vector<uint8_t>(32, 0));
        EXPECT_EQ(a.records[1].type, EAP::Record::ClientRandom);
        EXPECT_EQ(a.records[1].data.size(), 32u);
        // Needed again after Success, when the server derives its key information from it.
        clientRandom.assign(a.records[1].data.begin(), a.records[1].data.end());
        EXPECT_EQ(a.records[2].type, EAP::Record::ClientVersion);
        EXPECT_EQ(a.records[2].data.size(), 4u);
    }

    // A valid AUTH2. The fault table edits it by position: index 0 is the OpaqueBlock, index 1 the
    // server random.
    EAP::Message auth2Message()
    {
        return records({{EAP::Record::OpaqueBlock, Bytes(16, 0x55)},
                        {EAP::Record::ServerRandom, server->serverRandom},
                        {EAP::Record::ServerCertChain, pki->bundle({"server", "inter", "root"})}});
    }

    // AUTH2 in three fragments (two acknowledged), then the client's DH
    // value, its signature and certificate, checked by the server.
    void auth2()
    {
        Bytes m = packed(auth2Message());
        server->hash(m);
        // The division rounds down and the last fragment takes the rest: 100 bytes would be sent
        // as 33, 33 and 34. The hash above covers the whole message, not the fragments with their
        // flags.
        const size_t third = m.size() / 3;
        feed(packet(1, 3, method(0x03, Bytes(m.begin(), m.begin() + third))));
        EXPECT_EQ(v3test::hexOf(sent()), "02030005" "97");
        feed(packet(1, 4, method(0x02, Bytes(m.begin() + third, m.begin() + 2 * third))));
        EXPECT_EQ(v3test::hexOf(sent()), "02040005" "97");
        feed(packet(1, 5, method(0x00, Bytes(m.begin() + 2 * third, m.end()))));
        EAP::Message a;
        Bytes raw = answer(5, &a);
        server->hash(raw);
        ASSERT_EQ(a.records.size(), 3u);
        EXPECT_EQ(a.records[0].type, EAP::Record::ClientDhKey);
        EXPECT_EQ(a.records[1].type, EAP::Record::ClientDhSignature);
        EXPECT_EQ(a.records[2].type, EAP::Record::ClientCert);
        dh.assign(a.records[0].data.begin(), a.records[0].data.end());
        EXPECT_EQ(str(Bytes(a.records[2].data.begin(), a.records[2].data.end())), userCert);
        EXPECT_TRUE(server->checkClientDh(dh, Bytes(a.records[1].data.begin(), a.records[1].data.end()), userCert));
        // One question although the message came in three fragments. Of the three certificates
        // sent, the root arrives in its own argument and two are counted as others.
        EXPECT_EQ(creds.asked, 1);
        EXPECT_TRUE(creds.lastVerified);
        EXPECT_EQ(creds.root, pki->derStr("root"));
        EXPECT_EQ(creds.digest.size(), 64u);
        EXPECT_EQ(creds.others, 2u);
        EXPECT_EQ(node->state(), EAP::Auth2Sent);
    }

    // AUTH3 with the keys and the extra records; the bytes the client hashes.
    Bytes auth3(std::initializer_list<std::pair<EAP::Record::Type, Bytes>> extra, int id = 6)
    {
        // The server takes the client's value without its first 36 bytes, so auth2() must have
        // filled dh before this.
        v3server::Auth3 a = server->auth3(Bytes(dh.begin() + 36, dh.end()));
        EAP::Message m = records({{EAP::Record::ServerValidationValue, a.serverValue},
                                  {EAP::Record::TransitKey, a.transitKey},
                                  {EAP::Record::CommonKey, a.commonKey}});
        // The extra records follow the three that carry the keys, in the order the test lists
        // them.
        for (const auto &r : extra)
            m.add(r.first, reinterpret_cast<const char *>(r.second.data()), r.second.size());
        Bytes raw = packed(m);
        feed(packet(1, id, method(0x01, raw)));
        return raw;
    }

    // AUTH3 does not pass through server->hash(); its raw bytes go to clientValue() here instead.
    // The identifier must be the one given to auth3().
    void expectClientValue(const Bytes &auth3Raw, int id = 6)
    {
        EAP::Message a;
        answer(id, &a);
        ASSERT_EQ(a.records.size(), 1u);
        EXPECT_EQ(a.records[0].type, EAP::Record::ClientValidationValue);
        EXPECT_EQ(v3test::hexOf(str(Bytes(a.records[0].data.begin(), a.records[0].data.end()))),
                  vrt::test::toHex(server->clientValue(auth3Raw)));
    }

    // Uses up identifiers 1 to 5, which is why auth3() defaults to 6.
    void upToAuth2(int version = 0, bool ignoreRequirement = false)
    {
        start(version, ignoreRequirement);
        identity();
        auth1();
        auth2();
    }

    const v3server::AuthPki *pki = nullptr;
    std::string userCert, ca, crls;
    // Members are destroyed in reverse order, so the reader goes before the node it points to, and
    // the node before the observer and credentials it was given.
    Creds creds;
    Observer obs;
    std::unique_ptr<v3server::AuthServer> server;
    std::unique_ptr<EapNode> node;
    std::unique_ptr<EAP::ClientReader> reader;
    Bytes clientRandom, dh;
};

Bytes net(std::initializer_list<uint8_t> b) { return Bytes(b); }

// The whole exchange for each protocol version, ending with frames that pass in both directions
// under keys the two sides derived separately.
TEST_P(EapNodeTest, FullExchangeGivesTheServersKeysAndAWorkingSession)
{
    upToAuth2(GetParam());
    // Eight bytes a network, address then mask: FF FF FF 00 gives prefix 24 and FF FF 00 00 gives
    // 16. The filter list below takes only the first eight bytes and so has one entry.
    Bytes nets = net({10, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0x00, 192, 168, 0, 0, 0xFF, 0xFF, 0x00, 0x00});
    Bytes raw = auth3({{EAP::Record::FilterMode, Bytes{1}},
                       {EAP::Record::ProtectedNetworks, server->seal(nets)},
                       {EAP::Record::FilterNetworks, server->seal(Bytes(nets.begin(), nets.begin() + 8))},
                       {EAP::Record::RequiredSoftAndHard, Bytes{0, 2}},
                       {EAP::Record::None, Bytes{9}}});
    expectClientValue(raw);
    EXPECT_TRUE(obs.failures.empty());
    EXPECT_EQ(node->filterMode(), 1);
    ASSERT_EQ(node->protectedNetworks().size(), 2u);
    EXPECT_EQ(node->protectedNetworks()[0].address, "10.1.0.0");
    EXPECT_EQ(node->protectedNetworks()[0].prefix, 24);
    EXPECT_EQ(node->protectedNetworks()[1].address, "192.168.0.0");
    EXPECT_EQ(node->protectedNetworks()[1].prefix, 16);
    ASSERT_EQ(node->filterNetworks().size(), 1u);
    EXPECT_TRUE(v3test::logged("EAP:unknown auth3 record type: 0"));
    EXPECT_TRUE(v3test::logged("EAP: AUTH3 info - ignore requirenment for trusted computing facility with id 0"));

    // Success: the client confirms with the same identifier, then holds a
    // session whose frames the server opens with its own key information.
    feed(packet(3, 9, ""));
    EXPECT_EQ(v3test::hexOf(sent()), "03090004");
    ASSERT_TRUE(obs.session);
    EXPECT_EQ(node->state(), EAP::Success);
    // Server and client each derive the session keys on their own; a frame that opens on the other
    // side proves they agree. Each direction has its own state, 32 for client to server and 40 for
    // the way back.
    Bytes ki = server->keyInfo(clientRandom);
    auto serverIn = v3server::serverState(ki, 32);
    auto serverOut = v3server::serverState(ki, 40);
    std::string frame = "\xFF\x03\x80\x21 ipcp";
    ASSERT_TRUE(obs.session->encryptFrame(frame));
    Bytes wire = bytes(frame);
    // The plaintext is 9 bytes: four of PPP header, a space and "ipcp". The encrypted frame is
    // passed with its full size, and the return value is the length of what was opened.
    ASSERT_EQ(CRYPTO::DecryptFrame(serverIn.get(), reinterpret_cast<char *>(wire.data()), wire.size()), 9);
    EXPECT_EQ(str(Bytes(wire.begin(), wire.begin() + 9)), "\xFF\x03\x80\x21 ipcp");
    Bytes reply(40, 0x42);
    // Only 24 of the 40 bytes are payload. The whole buffer is sent, and the client must return
    // exactly those 24.
    CRYPTO::EncryptFrame(serverOut.get(), reply.data(), 24);
    std::string in = str(reply);
    ASSERT_TRUE(obs.session->decryptFrame(in));
    EXPECT_EQ(in, std::string(24, 0x42));
}

INSTANTIATE_TEST_SUITE_P(Versions, EapNodeTest, ::testing::Values(0, 1, 2));

using EapNodeCases = EapNodeTest;

// An identifier equal to the last one or below it is ignored. The packets carry flags 0x03, which
// would otherwise earn an acknowledgement, so an empty queue shows the drop.
TEST_F(EapNodeCases, StaleIdentifiersAreDropped)
{
    start();
    identity(200);
    for (int id : {200, 150}) {
        feed(packet(1, id, method(0x03, Bytes{0, 0})));
        EXPECT_TRUE(obs.frames.empty());
    }
    EXPECT_TRUE(v3test::logged("lastReceivedID = 200, id = 200, ignore!"));
    EXPECT_TRUE(v3test::logged("lastReceivedID = 200, id = 150, ignore!"));
    // A lone 151 is only an identifier check: no answer.
    feed(packet(1, 201, "\x97"));
    EXPECT_TRUE(obs.frames.empty());
    EXPECT_EQ(node->state(), EAP::IdentitySent);
    EXPECT_TRUE(obs.failures.empty());
}

// Identity is accepted once. Asking again after AUTH1 fails the authentication and leaves the
// state at Initial, unlike a Failure packet from the server, which leaves it at Failure.
TEST_F(EapNodeCases, SecondIdentityFailsAndReturnsToInitial)
{
    start();
    identity(1);
    auth1();
    feed(packet(1, 3, "\x01"));
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorInternal});
    EXPECT_EQ(node->state(), EAP::Initial);
    EXPECT_TRUE(obs.frames.empty());
    // The failure was reported: the node answers nothing more.
    feed(packet(1, 4, "\x01"));
    feed(packet(3, 5, ""));
    EXPECT_TRUE(obs.frames.empty());
    EXPECT_EQ(obs.failures.size(), 1u);
}

// Each case spoils one thing in a valid AUTH2. The node must find it before it asks about the
// certificate, so asked stays 0 and nothing is sent.
TEST_F(EapNodeCases, Auth2Faults)
{
    struct Case {
        const char *name;
        std::function<EAP::Message(EapNodeCases &)> message;
        Error error;
    } cases[] = {
        {"no record 1",
         [](EapNodeCases &t) {
             EAP::Message m = t.auth2Message();
             m.records.erase(m.records.begin());
             return m;
         },
         EapNodeObserver::ErrorInternal},
        {"empty random",
         [](EapNodeCases &t) {
             EAP::Message m = t.auth2Message();
             m.records[1].data.clear();
             return m;
         },
         EapNodeObserver::ErrorInternal},
        {"server error last",
         [](EapNodeCases &t) {
             // The other records stay valid and the error comes last, so the node has to look
             // through the whole message before acting on the chain.
             EAP::Message m = t.auth2Message();
             const std::string text = "\xED\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xFB\xE9 \xEA\xEB\xE8\xE5\xED\xF2";
             m.add(EAP::Record::ServerError, text.data(), text.size());
             return m;
         },
         EapNodeObserver::ErrorUnknownClient},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place because the node keeps the address of obs. start() then builds a new
        // server, node and reader for the round.
        obs = Observer();
        creds.asked = 0;
        start();
        identity();
        auth1();
        Bytes m = packed(c.message(*this));
        feed(packet(1, 3, method(0x01, m)));
        EXPECT_EQ(obs.failures, Errors{c.error});
        EXPECT_TRUE(obs.frames.empty());
        EXPECT_EQ(creds.asked, 0);
    }
    // An invalid message.
    obs = Observer();
    start();
    identity();
    auth1();
    // Announces nine bytes of records but carries one. The reader delivers it, as it is shorter
    // than announced, and unpacking then fails.
    feed(packet(1, 3, method(0x01, Bytes{0, 0, 0, 9, 1})));
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorInternal});
    EXPECT_TRUE(v3test::logged("EAP: error message unpack"));
}

TEST_F(EapNodeCases, RefusedChainIsNotAnswered)
{
    start();
    creds.accept = false;
    identity();
    auth1();
    feed(packet(1, 3, method(0x01, packed(auth2Message()))));
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorServerCertRefused});
    EXPECT_TRUE(obs.frames.empty());
    EXPECT_TRUE(v3test::logged("EAP: user deny server cert"));
}

// The link closes while the user is asked (LCP on another thread).
TEST_F(EapNodeCases, LinkClosedDuringTheQuestion)
{
    start();
    // join() makes sure the node is dead before the question returns, although the answer is still
    // yes. If the node asked while holding a lock that setDead() needs, this would hang.
    creds.whileAsking = [this] { std::thread([this] { node->setDead(); }).join(); };
    identity();
    auth1();
    feed(packet(1, 3, method(0x01, packed(auth2Message()))));
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorAccessDeniedByTime});
    EXPECT_TRUE(obs.frames.empty());
}

TEST_F(EapNodeCases, FilterModeAndNetworkLists)
{
    upToAuth2();
    Bytes raw = auth3({{EAP::Record::FilterMode, Bytes{5}},
                       {EAP::Record::ProtectedNetworks, server->seal(Bytes(16, 1))},
                       {EAP::Record::FilterNetworks, Bytes(12, 7)}});
    expectClientValue(raw);
    EXPECT_TRUE(v3test::logged("EAP: FilterMode = 5 (unsupported value)"));
    EXPECT_EQ(node->filterMode(), 0);
    EXPECT_EQ(node->protectedNetworks().size(), 2u);
    // 12 bytes are no list: it stays empty.
    EXPECT_TRUE(node->filterNetworks().empty());
    EXPECT_TRUE(obs.failures.empty());
}

TEST_F(EapNodeCases, TrustedBootRequirement)
{
    // Required: the failure is reported and AUTH3 is still answered; the
    // server's Success then finds a node that answers nothing.
    upToAuth2();
    // The first byte is the facility's id and the second how strict the demand is: 2 fails the
    // authentication, 1 only gives a note. Id 0 in the full exchange is ignored even with 2.
    Bytes raw = auth3({{EAP::Record::RequiredSoftAndHard, Bytes{3, 2}}});
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorTrustedBootRequired});
    expectClientValue(raw);
    feed(packet(3, 7, ""));
    EXPECT_TRUE(obs.frames.empty());
    EXPECT_FALSE(obs.session);
}

TEST_F(EapNodeCases, TrustedBootRequirementIgnorable)
{
    upToAuth2();
    Bytes raw = auth3({{EAP::Record::RequiredSoftAndHard, Bytes{3, 1}}});
    expectClientValue(raw);
    EXPECT_TRUE(obs.failures.empty());
    EXPECT_EQ(obs.notes, Errors{EapNodeObserver::ErrorTrustedBootIgnorable});
}

// The same record that fails in TrustedBootRequirement passes here, because the node was built
// with ignoreRequirement; it is only logged.
TEST_F(EapNodeCases, TrustedBootRequirementIgnoredByFlag)
{
    upToAuth2(0, true);
    Bytes raw = auth3({{EAP::Record::RequiredSoftAndHard, Bytes{3, 2}}});
    expectClientValue(raw);
    EXPECT_TRUE(obs.failures.empty());
    EXPECT_TRUE(v3test::logged("EAP: AUTH3 info - ignore requirenment for trusted computing facility with id 3"));
}

TEST_F(EapNodeCases, WrongServerValue)
{
    upToAuth2();
    // Built by hand because the auth3() helper has no way to ask for a tampered value. The node
    // must refuse it without sending its own validation value.
    v3server::Auth3 a = server->auth3(Bytes(dh.begin() + 36, dh.end()), v3server::Tamper::ServerValue);
    feed(packet(1, 6, method(0x01, packed(records({{EAP::Record::ServerValidationValue, a.serverValue},
                                                    {EAP::Record::TransitKey, a.transitKey},
                                                    {EAP::Record::CommonKey, a.commonKey}})))));
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorValidationValue});
    EXPECT_TRUE(obs.frames.empty());
}

TEST_F(EapNodeCases, ServerFailure)
{
    start();
    identity();
    auth1();
    // The payload of a Failure packet has no influence on the error, which is ErrorUnknown.
    feed(packet(4, 3, "junk"));
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorUnknown});
    EXPECT_EQ(node->state(), EAP::Failure);
}

TEST(EapServerErrors, TextTable)
{
    auto cp = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The text is compared up to its first zero byte, so a terminator with a tail still matches,
    // while an "x" directly after the text does not. The zero is added as std::string(1, '\0')
    // because a literal would end at it.
    const std::string revoked = "\xD1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2 \xEE\xF2\xEE\xE7\xE2\xE0\xED";
    struct Case {
        std::vector<uint8_t> text;
        Error error;
    } cases[] = {
        {{}, EapNodeObserver::ErrorAccessDeniedByTime},
        {cp(revoked), EapNodeObserver::ErrorClientCertRevoked},
        {cp(revoked + std::string(1, '\0')), EapNodeObserver::ErrorClientCertRevoked},
        {cp(revoked + std::string(1, '\0') + "tail"), EapNodeObserver::ErrorClientCertRevoked},
        {cp(revoked + "x"), EapNodeObserver::ErrorUnknown},
        {cp("\xD1\xE5\xF0\xE2\xE5\xF0"), EapNodeObserver::ErrorServerBlocked}, // shortened row 5
        {cp("\xCA\xEB\xE8\xE5\xED\xF2 \xED\xE5 \xEC\xEE\xE6\xE5\xF2 \xEF\xEE\xE4\xEA\xEB\xFE\xF7\xE0\xF2\xFC\xF1\xFF \xEF\xEE TCP"),
         EapNodeObserver::ErrorTcpNotAllowed},
        {cp("unknown text"), EapNodeObserver::ErrorUnknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EapNode::serverErrorValue(c.text), c.error) << v3test::hexOf(std::string(c.text.begin(), c.text.end()));
}

TEST(EapNodeDeath, AsyncIsAProgrammingError)
{
    struct NoCreds : V3Proto::ICredProvider {
        bool getValue(const std::string &, V3Proto::Credentials *) override { return false; }
        void erase() override {}
        bool updateKeyContainer(const char *, size_t) override { return false; }
        bool acceptServerCertificate(const std::string &, const std::string &, const std::vector<std::string> &,
                                     bool) override
        {
            return false;
        }
    } creds;
    Observer obs;
    std::string s;
    // The statement runs in a child process and the pattern is matched against its stderr, hence
    // the redirection of stdout first.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            EapNode node(&obs, true, "c", creds, s, s, s, V3Proto::ProtoVersion0, false);
        },
        "EAP over async PPP is not implemented");
}

} // namespace

// Fragments of a server message that never ends, before any key is agreed:
// the authentication fails once the message passes its bound, and nothing
// more is acknowledged.
TEST_F(EapNodeCases, FragmentsWithoutEndFailTheAuthentication)
{
    start();
    identity(1);
    // Read as the announced length, 41 41 41 41 is over a thousand million bytes, so it is the
    // fixed maximum that stops the message.
    const Bytes chunk(1400, 0x41);
    size_t acks = 0;
    // The last identifier is 2 + 249 = 251, so it never wraps and no fragment is dropped as stale.
    // The 350000 bytes sent in total must stay above kMaxMessageSize.
    for (int i = 0; i < 250; ++i) {
        feed(packet(1, 2 + i, method(i == 0 ? 0x03 : 0x02, chunk)));
        acks += obs.frames.size();
        obs.frames.clear();
    }
    EXPECT_EQ(obs.failures, Errors{EapNodeObserver::ErrorInternal});
    // Rounded down: the fragment that would pass the maximum is not acknowledged, nor are those
    // after it.
    EXPECT_EQ(acks, EAP::kMaxMessageSize / chunk.size());
}

} // namespace eap_node_test
