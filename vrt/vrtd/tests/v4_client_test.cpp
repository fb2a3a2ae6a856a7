// The newer protocol's VPN client: its tables (proxy choice, proxy
// authentication names, link quality, state record, failure classes), the
// callbacks with what they tell the command socket's users, the key material
// it hands over and stores, and whole connections against the in-process
// access-server stand-in on 127.0.0.1 over libquillan's recording stand-in,
// in both modes, with the server certificate known, unknown and refused.
#include "VrtV4ProtoClient.h"

#include "vpn_fixture.h"

#include "access_server.h"
#include "gost_pki.h"
#include "key_records.h"
#include "keystorage/key_storage.h"
#include "messages/formatted.h"
#include "quillan_fake.h"
#include "connection_random.h"

#include <crypto/hlcrypt_random.h>
#include <crypto/pkey_container.h>

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace v4_client_test {

namespace {

using namespace std::chrono_literals;
using vrt::test::AccessServer;
using vpnfx::der;

// A tunnel configuration without the blocking of other networks, so that
// no firewall rule is ever asked for.
const char kConfig[] = R"({"mask":24,"clientAddress":"10.77.0.2","serverAddress":"10.77.0.1",)"
                       R"("primaryDns":"10.77.0.1","secondaryDns":"0.0.0.0","thirdDns":"0.0.0.0",)"
                       R"("blockUnprotectedConnections":false,"routes":[{"ip":"10.77.0.0","mask":24}]})";

_Account account(int authType)
{
    _Account a("work");
    a.user = "root";
    a.userLogin = "vpnuser";
    a.authType = authType;
    a.params.rasVersion = 4;
    a.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion | _Account::UserLogin;
    return a;
}

ConnectionConfigStruct entry(const std::string &host = "127.0.0.1", uint32_t port = 1)
{
    ConnectionConfigStruct c;
    c.serverAddressText = host;
    c.serverPort = port;
    c.tcp = true;
    // A refusal ends the session at once instead of after the reconnects.
    c.connectTryCount = 0;
    c.connectTryInterval = 0;
    return c;
}

std::shared_ptr<vrt::ProfileData> profile(int authType, const std::string &password)
{
    auto p = std::make_shared<vrt::ProfileData>();
    p->username = "root";
    p->account = account(authType);
    p->keyPassword.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    return p;
}

SecContainer secOf(const std::vector<char> &v) { return vpnfx::sec(v); }

V4SecContainer seedOf(uint64_t n)
{
    const auto bytes = vrt::test::randomBytes(40, n);
    V4SecContainer s;
    s.assign(bytes.data(), bytes.size());
    return s;
}

std::vector<char> derOf(const std::string &pem)
{
    vrt::test::TempDir dir;
    const std::string out = dir.path() + "/c.der";
    EXPECT_EQ(0, vrt::test::runOpenssl({"x509", "-in", pem, "-outform", "DER", "-out", out}).status);
    return vpnfx::readBytes(out);
}

#define NEED_CRED_PKI()                                                                                              \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C)                                                                                                          \
        GTEST_SKIP() << "openssl has no GOST"

// Inside vpnfx::isolated: the stand-in's CA as root's only root, no CRL
// checks, `ask` for unknown servers.
void trustStandInCa(const v4test::CredPki &C, bool ask)
{
    ASSERT_GE(vpnfx::store(CertStorage::CT_CA, secOf(vpnfx::readBytes(C.bundle("ca")))), 0);
    vpnfx::writeGeneralSettings(std::string("{\"cert_check_against_crl\": false, \"cert_ask_for_adding\": ") +
                                (ask ? "true" : "false") + "}");
}

// Inside vpnfx::isolated: the container in a key slot of root, where the
// profile keeps it (the library renews it at every connect).
void keepInSlot(vrt::ProfileData &p, const std::vector<char> &container)
{
    PContext ctx(vpnfx::rootContext());
    std::unique_ptr<KeyStorage> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
    ASSERT_TRUE(keys);
    SecContainer bytes = secOf(container);
    p.keyIndex = keys->Add(bytes);
    ASSERT_GE(p.keyIndex, 0);
    p.keyStorageType = DEVICE_PATH;
    p.keyContainer = bytes;
}

// A login client of the stand-in; the seed container holds a seed of its own.
std::shared_ptr<VrtV4ProtoClient> loginClient(uint16_t port)
{
    auto p = profile(1, "secret");
    keepInSlot(*p, VrtV4ProtoClient::makeSeedContainer(seedOf(5)));
    auto c = VrtV4ProtoClient::create(account(1), entry("127.0.0.1", port), p);
    // 40 rounds of 250 ms: a question the test answers is answered well
    // inside them on a loaded machine.
    c->answerPoll = 250ms;
    return c;
}

bool waitEnded(VrtV4ProtoClient &c) { return vrt::test::waitUntil([&] { return !c.isActive(); }, 60); }
bool waitUp(VrtV4ProtoClient &c)
{
    // The library reports the stage before it calls the connected handler.
    return vrt::test::waitUntil([&] { return (c.state().status == 2 && c.m_wasConnected) || !c.isActive(); }, 60) &&
           c.isActive();
}

// An ICMP echo request from the tunnel's client address to the server's.
std::vector<uint8_t> echoRequest(size_t payload)
{
    std::vector<uint8_t> p(28 + payload, 0x5a);
    const uint8_t head[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 10, 77, 0, 2, 10, 77, 0, 1};
    std::copy(head, head + 20, p.begin());
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size());
    p[20] = 8;
    p[21] = p[22] = p[23] = 0;
    return p;
}

uint16_t onesSum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n % 2)
        sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

AccessServer::Options standIn(const std::string &certPem, const std::string &keyPem)
{
    AccessServer::Options o;
    o.certPem = certPem;
    o.keyPem = keyPem;
    o.configJson = kConfig;
    return o;
}

} // namespace

TEST(V4ClientTables, ProxyAuthenticationNames)
{
    const struct {
        const char *name;
        int32_t type;
    } cases[] = {{"basic", 1}, {"Basic", 1}, {"BASIC", 1}, {"NTLM", 2}, {"ntlm", 2}, {"Ntlm", 2},
                 {"Negotiate", 0}, {"Automatic", 0}, {"", 0}, {"basic ", 0}, {"digest", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.type, VrtV4ProtoClient::authTypeFromName(c.name)) << c.name;
}

TEST(V4ClientTables, FailureClasses)
{
    using namespace v4proto;
    const std::vector<std::pair<Errors, int32_t>> cases = {
        {NoError, 0},
        {ServerUnreach, 1},          {PortUnreach, 1},           {ServerTimeout, 1},
        {ServerNotResponding, 1},    {LoginFailOnProxy, 2},      {TimeOutOnProxy, 2},
        {VerifyServerCertChain, 3},  {RootCertNotFound, 3},      {ClientCertExpired, 3},
        {CrlOrRootFileParseFail, 3}, {UserCertificateRevoke, 3}, {RootCertificateRevoke, 3},
        {ServerCertificateRevoke, 3}, {DecryptFail, 4},          {UpdateSeedFail, 4},
        {LoginFail, 5},              {CheckValidationValue, 6},  {InternalNonfatalError, 8},
        {InternalFatalError, 9},     {IpNegotiationFail, 10},    {TlsNegotiationFail, 10},
        {DisconnectedByServer, 10},  {InactivityTimeout, 10},    {RandomBroken, 10},
        {Unknow, 10},                {static_cast<Errors>(99), 10}};
    for (const auto &[error, cls] : cases)
        EXPECT_EQ(cls, VrtV4ProtoClient::failureClassOf(error)) << error;
}

TEST(V4ClientTables, StatusOfStages)
{
    using namespace v4proto;
    const struct {
        ConnectingStage stage;
        int32_t fresh, afterEstablished, afterStop;
    } cases[] = {{Initial, -1, -1, -1},         {Connecting, 1, 4, 3},          {VerifyServer, 1, 4, 3},
                 {WebsocketConnected, 1, 4, 3}, {ConfiguringNetwork, 1, 4, 3}, {VpnConnectionUp, 2, 2, 3},
                 {Disconnecting, 3, 3, 3},      {Reconnecting, 4, 4, 3},       {Idle, 0, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.fresh, VrtV4ProtoClient::statusOf(c.stage, false)) << c.stage;
        EXPECT_EQ(c.afterEstablished, VrtV4ProtoClient::statusOf(c.stage, true)) << c.stage;
        // A stop accepted while the library has not reached its end yet:
        // the session never shows connected again.
        EXPECT_EQ(c.afterStop, VrtV4ProtoClient::statusOf(c.stage, true, true)) << c.stage;
    }
}

TEST(V4ClientTables, StateRecordLayout)
{
    const struct {
        size_t offset, expected;
    } cases[] = {{offsetof(session_state, serverAddress), 0},   {offsetof(session_state, accountName), 128},
                 {offsetof(session_state, reserved1), 193},     {offsetof(session_state, bytesReceived), 197},
                 {offsetof(session_state, bytesSent), 205},     {offsetof(session_state, packetsReceived), 213},
                 {offsetof(session_state, packetsSent), 221},   {offsetof(session_state, status), 229},
                 {offsetof(session_state, stopping), 233},      {offsetof(session_state, reserved2), 234},
                 {offsetof(session_state, ownerName), 242},     {offsetof(session_state, reserved3), 307},
                 {offsetof(session_state, quality), 372}};
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, c.offset);
}

TEST(V4ClientTables, QualityFromHeartbeatSeries)
{
    constexpr int64_t ms = 1000000;
    const std::vector<int64_t> tenGood(10, 50 * ms);
    const struct {
        const char *what;
        std::vector<int64_t> samples;
        int32_t quality;
    } cases[] = {
        {"no samples", {}, 0},
        {"ten good equal samples", tenGood, 1},
        {"one of exactly 250 ms", {250 * ms}, 3},
        {"one of exactly 100 ms", {100 * ms}, 2},
        {"one just under 100 ms", {100 * ms - 1}, 1},
        {"the newest one counts for latency", {300 * ms, 300 * ms, 300 * ms, 50 * ms}, 3},
        {"the newest one is fair", {60 * ms, 60 * ms, 150 * ms}, 2},
        {"a jitter of 30 ms is fair", {20 * ms, 80 * ms}, 2},
        {"a jitter of 50 ms is poor", {0, 100 * ms}, 3},
        {"a jitter under 30 ms", {40 * ms, 90 * ms}, 1},
        {"a lost heartbeat", {50 * ms, -1, 50 * ms}, 3},
    };
    for (const auto &c : cases) {
        HeartbeatQuality q;
        for (int64_t s : c.samples)
            q.add(s);
        EXPECT_EQ(c.quality, q.quality()) << c.what;
    }

    // A lost heartbeat stays in view until ten later samples push it out.
    HeartbeatQuality q;
    for (int64_t s : tenGood)
        q.add(s);
    q.add(-1);
    for (int i = 0; i < 9; ++i) {
        q.add(50 * ms);
        EXPECT_EQ(3, q.quality()) << i;
    }
    q.add(50 * ms);
    EXPECT_EQ(1, q.quality());
}

TEST(V4Client, ProxyChoiceStopAndStateOfALoginClient)
{
    VPNFX_NEED_PKI();
    vpnfx::isolated([] {
        ASSERT_GE(vpnfx::store(CertStorage::CT_CA, der("rootBundle")), 0);
        vpnfx::writeGeneralSettings("{\"cert_check_against_crl\": true}");
        auto p = profile(1, "secret");
        p->keyContainer = secOf(VrtV4ProtoClient::makeSeedContainer(seedOf(5)));
        auto c = VrtV4ProtoClient::create(account(1), entry("10.0.0.1", 8443), p);
        ASSERT_TRUE(c->m_client);
        // The self-signed root turns the CRL check off.
        EXPECT_FALSE(c->m_connectionParams.needCrl);

        // The exceptions text is searched as a plain substring.
        const struct {
            const char *exceptions;
            bool useProxy;
        } cases[] = {{"", true}, {"10.0.0.12", false}, {"*.local,10.0.0.1", false}, {"10.0.0.2", true}};
        for (const auto &e : cases) {
            c->m_params.proxySettings.enabled = true;
            c->m_params.proxySettings.address = "proxy.test";
            c->m_params.proxySettings.port = 3128;
            c->m_params.proxySettings.auth_type = "NTLM";
            c->m_params.proxySettings.auth_domain = "DOM";
            c->m_params.proxySettings.auth_login = "joe";
            c->m_params.proxySettings.auth_password = "pw";
            c->m_params.proxySettings.exceptions = e.exceptions;
            c->setParams();
            EXPECT_EQ(e.useProxy, c->m_connectionParams.useProxy) << e.exceptions;
            EXPECT_EQ(e.useProxy ? "proxy.test" : "", c->m_connectionParams.proxyIp);
            EXPECT_EQ(e.useProxy ? 3128 : -1, c->m_connectionParams.proxyPort);
            EXPECT_EQ(e.useProxy ? "DOM\\joe" : "", c->m_connectionParams.proxyLogin);
            EXPECT_EQ(e.useProxy ? 2 : 0, c->m_connectionParams.authType);
        }
        c->m_params.proxySettings.enabled = false;
        c->setParams();
        EXPECT_FALSE(c->m_connectionParams.useProxy);
        EXPECT_EQ("10.0.0.1", c->m_connectionParams.serverIp);
        EXPECT_EQ(8443, c->m_connectionParams.serverPort);

        const struct {
            const char *user;
            int32_t result;
        } stops[] = {{"", -1001}, {"mallory", -13}};
        for (const auto &s : stops)
            EXPECT_EQ(s.result, c->stop(s.user)) << s.user;
        EXPECT_TRUE(c->isActive());

        session_state s = c->state();
        EXPECT_EQ(0, static_cast<int>(s.status)); // the library is idle until started
        EXPECT_STREQ("10.0.0.1", s.serverAddress);
        EXPECT_STREQ("work", s.accountName);
        EXPECT_STREQ("root", s.ownerName);
        EXPECT_EQ(0, static_cast<int>(s.quality));
        EXPECT_EQ(0u, uint64_t{s.bytesSent});

        // The owner and root may stop; a client that never started ends
        // in its destructor at once.
        EXPECT_EQ(0, c->stop("root"));
        c.reset();
    });
}

TEST(V4Client, CallbacksTellTheUsersAndSetTheFlags)
{
    VPNFX_NEED_PKI();
    vpnfx::isolated([] {
        ASSERT_GE(vpnfx::store(CertStorage::CT_CA, der("rootBundle")), 0);
        auto p = profile(1, "secret");
        auto c = VrtV4ProtoClient::create(account(1), entry("as.example", 443), p);
        vpnfx::Notices notices;

        c->OnReconnecting(v4proto::ServerTimeout);
        c->OnReconnecting(v4proto::ServerTimeout);
        c->OnReconnecting(v4proto::ServerTimeout);
        ASSERT_TRUE(notices.waitFor(6));
        const auto warnings = notices.texts(REPLY_WARNING_TYPE);
        ASSERT_EQ(3u, warnings.size());
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(vrt::messages::reconnecting(i + 1, "as.example",
                                                  vrt::messages::v4proto_enum_string(v4proto::ServerTimeout)),
                      warnings[i]);
        EXPECT_EQ(3, c->m_reconnectAttempts.load());

        // A clean end tells no error; the count starts again.
        c->OnDisconnected(v4proto::NoError);
        EXPECT_EQ(0, c->m_reconnectAttempts.load());
        EXPECT_EQ(0, c->m_failureClass.load());
        EXPECT_FALSE(c->isActive());
        c->m_ended = false;

        // A refused login: class 5, the lost-connection text.
        c->OnDisconnected(v4proto::LoginFail);
        EXPECT_EQ(5, c->m_failureClass.load());
        const std::string lost =
            vrt::messages::connection_lost(vrt::messages::v4proto_enum_string(v4proto::LoginFail));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return notices.texts(REPLY_ERROR_TYPE).size() == 1; }));
        EXPECT_EQ(lost, notices.texts(REPLY_ERROR_TYPE)[0]);

        // Idle after a failure tells no success.
        c->OnIdle();
        c->OnConnecting(v4proto::VerifyServer);
        ASSERT_TRUE(vrt::test::waitUntil([&] { return notices.texts(REPLY_CONNECTING_ACCESS_SERVER).size() == 1; }));
        EXPECT_TRUE(notices.texts(REPLY_SUCCESS_TYPE).empty());
        for (const std::string &t : notices.texts(REPLY_CONNECTION_INFO_TYPE))
            EXPECT_NE(t, "Disconnection completed");
        EXPECT_EQ(std::vector<std::string>{"as.example"}, notices.texts(REPLY_CONNECTING_ACCESS_SERVER));

        // A declined certificate is named in the next error; a reconnect
        // forgets it.
        c->m_disconnectDetail = "User declined the certificate";
        c->OnDisconnected(v4proto::VerifyServerCertChain);
        ASSERT_TRUE(vrt::test::waitUntil([&] { return notices.texts(REPLY_ERROR_TYPE).size() == 2; }));
        EXPECT_EQ(vrt::messages::connection_lost(vrt::messages::v4proto_enum_string(v4proto::VerifyServerCertChain) +
                                                 " (User declined the certificate)"),
                  notices.texts(REPLY_ERROR_TYPE)[1]);
        EXPECT_EQ(3, c->m_failureClass.load());
        c->OnReconnecting(v4proto::ServerTimeout);
        EXPECT_TRUE(c->m_disconnectDetail.empty());
        EXPECT_EQ(0, c->m_failureClass.load());

        // After a clean run, idle tells the success text.
        c->OnIdle();
        // (No command of this client waits for it: connection information.)
        const auto completed = [&] {
            size_t n = 0;
            for (const std::string &t : notices.texts(REPLY_CONNECTION_INFO_TYPE))
                n += t == "Disconnection completed";
            return n;
        };
        ASSERT_TRUE(vrt::test::waitUntil([&] { return completed() == 1; }));
        EXPECT_TRUE(notices.texts(REPLY_SUCCESS_TYPE).empty());
        EXPECT_TRUE(c->OnNetworkAvailable());
    });
}

TEST(V4Client, KeyMaterialHandedOverAndStored)
{
    VPNFX_NEED_PKI();
    vpnfx::isolated([] {
        ASSERT_GE(vpnfx::store(CertStorage::CT_CA, der("rootBundle")), 0);
        auto p = profile(1, "secret");
        const V4SecContainer seed = seedOf(11);
        p->keyContainer = secOf(VrtV4ProtoClient::makeSeedContainer(seed));
        auto c = VrtV4ProtoClient::create(account(1), entry(), p);

        auto bundle = c->GetSeedOnly();
        ASSERT_TRUE(bundle);
        EXPECT_EQ(seed.bytes, bundle->seed.bytes);
        EXPECT_TRUE(bundle->keyContainer.empty());
        EXPECT_TRUE(bundle->password.bytes.empty());

        // A seed container under another password gives no bundle, nor
        // does a container that does not load.
        p->keyContainer = secOf(vrt::test::pkcs15ContainerOf(vpnfx::keyFile("user"), "other"));
        EXPECT_FALSE(c->GetSeedOnly());
        p->keyContainer = secOf(std::vector<char>(905, 'x'));
        EXPECT_FALSE(c->GetSeedOnly());

        // Certificate mode's bundle: the stored container and its password.
        p->keyContainer = secOf(std::vector<char>{1, 2, 3});
        auto certBundle = c->GetCryptoBundle();
        EXPECT_EQ((std::vector<char>{1, 2, 3}), certBundle->keyContainer);
        EXPECT_EQ(std::string("secret"), std::string(certBundle->password.bytes.begin(), certBundle->password.bytes.end()));
        EXPECT_TRUE(certBundle->seed.bytes.empty());

        // A renewed seed goes into the profile's slot; the container stored
        // there gives the seed back.
        const std::vector<char> first = VrtV4ProtoClient::makeSeedContainer(seedOf(12));
        PContext ctx(vpnfx::rootContext());
        std::unique_ptr<KeyStorage> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
        ASSERT_TRUE(keys);
        SecContainer slotBytes = secOf(first);
        const int slot = keys->Add(slotBytes);
        ASSERT_GE(slot, 0);
        p->keyStorageType = DEVICE_PATH;
        p->keyIndex = slot;
        const V4SecContainer renewed = seedOf(13);
        ASSERT_TRUE(c->OnUpdateSeed(renewed));
        SecContainer stored;
        ASSERT_GE(keys->Get(stored, slot, -1), 0);
        p->keyContainer = stored;
        bundle = c->GetSeedOnly();
        ASSERT_TRUE(bundle);
        EXPECT_EQ(renewed.bytes, bundle->seed.bytes);

        // A seed of the wrong size is refused and nothing is written.
        V4SecContainer shortSeed;
        shortSeed.assign(renewed.bytes.data(), 39);
        EXPECT_FALSE(c->OnUpdateSeed(shortSeed));
        SecContainer after;
        keys->Get(after, slot, -1);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), after.begin(), after.end()));

        // The container already stored is refused; a storage that cannot
        // write reports false.
        const std::vector<char> same(stored.begin(), stored.end());
        EXPECT_FALSE(c->OnUpdateCryptoContainer(same));
        p->keyStorageType = DEVICE_PATH;
        p->keyIndex = -1;
        EXPECT_FALSE(c->OnUpdateCryptoContainer(VrtV4ProtoClient::makeSeedContainer(seedOf(14))));
        EXPECT_FALSE(c->OnUpdateSeed(seedOf(15)));
        keys->Get(after, slot, -1);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), after.begin(), after.end()));
    });
}

TEST(V4Client, WrongKeyPasswordFailsTheConstructionOfAnUnseededProcess)
{
    VPNFX_NEED_PKI();
    vpnfx::isolated([] {
        auto p = profile(0, "wrong");
        p->keyContainer = secOf(vrt::test::pkcs15ContainerOf(vpnfx::keyFile("user"), "right"));
        p->certificate = der("user");
        // A fresh generator without a seed: the construction must take it
        // from the container.
        crypto::getConnectionRandom(true);
        int32_t thrown = 0;
        try {
            VrtV4ProtoClient::create(account(0), entry(), p);
        } catch (int32_t code) {
            thrown = code;
        }
        EXPECT_EQ(-1085, thrown);
        EXPECT_FALSE(crypto::getConnectionRandom(false)->isReady());

        // The right password seeds the generator (the root is missing, so
        // the construction fails later, with another code).
        p->keyPassword.assign(reinterpret_cast<const uint8_t *>("right"), 5);
        thrown = 0;
        try {
            VrtV4ProtoClient::create(account(0), entry(), p);
        } catch (int32_t code) {
            thrown = code;
        }
        EXPECT_NE(-1085, thrown);
        EXPECT_TRUE(crypto::getConnectionRandom(false)->isReady());
    });
}

TEST(V4ClientStandIn, LoginModeWithAKnownServerConnectsAndStops)
{
    NEED_CRED_PKI();
    vpnfx::isolated([C] {
        quillan_fake::reset();
        trustStandInCa(*C, false);
        ASSERT_GE(vpnfx::store(CertStorage::CT_AS, secOf(derOf(C->serverPem))), 0);
        AccessServer::Options o = standIn(C->serverPem, C->serverKey);
        o.answerIcmpEcho = true;
        AccessServer server(o);
        vpnfx::Notices notices;
        auto c = loginClient(server.port());
        ASSERT_EQ(0, c->connect());
        ASSERT_TRUE(waitUp(*c));
        EXPECT_TRUE(c->m_wasConnected.load());
        const auto stats = server.stats();
        ASSERT_EQ(1u, stats.upgradeRequests.size());
        EXPECT_TRUE(notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).empty());
        // The tunnel comes up after the connected notice.
        ASSERT_TRUE(vrt::test::waitUntil([] { return !quillan_fake::callsOf("vpn_up").empty(); }, 60));

        // A ping from the tun reaches the stand-in and its reply comes back
        // into the tun, checksums intact.
        const int tun = quillan_fake::peer();
        ASSERT_GE(tun, 0);
        const std::vector<uint8_t> request = echoRequest(56);
        ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(tun, request.data(), request.size(), 0));
        pollfd pfd{tun, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&pfd, 1, 30000)) << server.stats().binaryFrames;
        std::vector<uint8_t> reply(2048);
        const ssize_t n = ::recv(tun, reply.data(), reply.size(), 0);
        ASSERT_EQ(static_cast<ssize_t>(request.size()), n);
        EXPECT_EQ(0, reply[20]); // echo reply
        EXPECT_EQ((std::vector<uint8_t>{10, 77, 0, 1, 10, 77, 0, 2}),
                  std::vector<uint8_t>(reply.begin() + 12, reply.begin() + 20));
        EXPECT_EQ(0xFFFF, onesSum(reply.data(), 20));
        EXPECT_EQ(0xFFFF, onesSum(reply.data() + 20, request.size() - 20));
        EXPECT_TRUE(std::equal(request.begin() + 28, request.end(), reply.begin() + 28));

        EXPECT_EQ(-13, c->stop("mallory"));
        EXPECT_TRUE(c->isActive());
        EXPECT_EQ(0, c->stop("root"));
        const int32_t afterStop = c->state().status;
        EXPECT_TRUE(afterStop == 3 || afterStop == 0) << afterStop;
        ASSERT_TRUE(waitEnded(*c));
        ASSERT_TRUE(vrt::test::waitUntil([&] {
            for (const auto &t : notices.texts(REPLY_CONNECTION_INFO_TYPE))
                if (t == "Disconnection completed")
                    return true;
            return false;
        }));
        EXPECT_EQ(0, c->m_failureClass.load());
        c.reset();
        quillan_fake::reset();
    });
}

TEST(V4ClientStandIn, CertificateModeSendsTheUserCertificate)
{
    NEED_CRED_PKI();
    vpnfx::isolated([C] {
        quillan_fake::reset();
        trustStandInCa(*C, false);
        ASSERT_GE(vpnfx::store(CertStorage::CT_AS, secOf(derOf(C->serverPem))), 0);
        AccessServer::Options o = standIn(C->serverPem, C->serverKey);
        o.clientCaPem = C->base->caPem;
        AccessServer server(o);
        auto p = profile(0, "pw");
        p->certificate = secOf(derOf(C->base->userPem));
        keepInSlot(*p, vrt::test::pkcs15ContainerOf(C->base->userKey, "pw"));
        auto c = VrtV4ProtoClient::create(account(0), entry("127.0.0.1", server.port()), p);
        ASSERT_EQ(0, c->connect());
        ASSERT_TRUE(waitUp(*c));
        EXPECT_NE(std::string::npos, server.stats().clientSubject.find("CN"));
        // Released while connected: the destructor ends the connection.
        const auto start = std::chrono::steady_clock::now();
        c.reset();
        // Bounded by its 30 pauses; the margin is for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_TRUE(server.waitUntil([](const AccessServer::Stats &s) { return s.ended >= 1; }));
        quillan_fake::reset();
    });
}

// Released while connected to a stand-in that stopped answering: the
// destructor's disconnect requests end after their pauses whatever the
// server does, and the library's threads are joined without waiting for it.
TEST(V4ClientStandIn, DestructorIsBoundedWhenTheServerStopsAnswering)
{
    NEED_CRED_PKI();
    vpnfx::isolated([C] {
        quillan_fake::reset();
        trustStandInCa(*C, false);
        ASSERT_GE(vpnfx::store(CertStorage::CT_AS, secOf(derOf(C->serverPem))), 0);
        AccessServer server(standIn(C->serverPem, C->serverKey));
        auto c = loginClient(server.port());
        ASSERT_EQ(0, c->connect());
        ASSERT_TRUE(waitUp(*c));
        server.setStalled(true);
        const auto start = std::chrono::steady_clock::now();
        c.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        // At most 3 s of pauses (about 0.1 s when the library leaves its
        // connected stage at the first request); the margin is for the joins
        // on a loaded machine, far below the library's own timeouts of a
        // stalled peer.
        const auto pauses = std::chrono::milliseconds(VrtV4ProtoClient::kDisconnectWaits *
                                                      VrtV4ProtoClient::kDisconnectPauseMs);
        EXPECT_LT(took, pauses + 7s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        quillan_fake::reset();
    });
}

TEST(V4ClientStandIn, UnknownSelfSignedServerIsAskedStoredThenSilent)
{
    NEED_CRED_PKI();
    vpnfx::isolated([C] {
        quillan_fake::reset();
        trustStandInCa(*C, true);
        AccessServer server(standIn(C->untrustedPem, C->untrustedKey));
        vpnfx::Notices notices;
        for (int round = 0; round < 2; ++round) {
            auto c = loginClient(server.port());
            std::atomic<bool> done{false};
            std::thread answer([&] {
                while (!done) {
                    if (notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).size() == 1 && c->m_serverAnswer.load() == 0)
                        c->setServerAnswer(2);
                    std::this_thread::sleep_for(5ms);
                }
            });
            ASSERT_EQ(0, c->connect());
            const bool up = waitUp(*c);
            done = true;
            answer.join();
            ASSERT_TRUE(up) << round;
            EXPECT_EQ(1u, notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).size()) << round;
            c.reset();
        }
        // The question carries the certificate's bytes after its text.
        const auto frames = notices.gui.frames();
        const std::vector<char> der = derOf(C->untrustedPem);
        bool found = false;
        for (const auto &f : frames)
            if (f.code == REPLY_NEED_AS_CERT_ACT_TYPE)
                found = f.payload.find(std::string(der.begin(), der.end())) != std::string::npos &&
                        f.payload.find("|||") != std::string::npos;
        EXPECT_TRUE(found);
        quillan_fake::reset();
    });
}

TEST(V4ClientStandIn, RefusedServerLearnsNoLoginAndDeclinedIsNamed)
{
    NEED_CRED_PKI();
    vpnfx::isolated([C] {
        quillan_fake::reset();
        trustStandInCa(*C, false);
        AccessServer server(standIn(C->untrustedPem, C->untrustedKey));
        vpnfx::Notices notices;
        {
            auto c = loginClient(server.port());
            ASSERT_EQ(0, c->connect());
            ASSERT_TRUE(waitEnded(*c));
            EXPECT_NE(0, c->m_failureClass.load());
            EXPECT_FALSE(c->m_wasConnected.load());
        }
        EXPECT_TRUE(server.stats().upgradeRequests.empty());
        // The notices reach the GUI on their own, not before the end.
        EXPECT_TRUE(vrt::test::waitUntil([&] { return !notices.texts(REPLY_CONNECTION_INFO_TYPE).empty(); }));

        // Asked and declined: still nothing reaches the server, and the
        // error names the refusal.
        vpnfx::writeGeneralSettings("{\"cert_check_against_crl\": false, \"cert_ask_for_adding\": true}");
        {
            auto c = loginClient(server.port());
            std::atomic<bool> done{false};
            std::thread answer([&] {
                while (!done) {
                    if (!notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).empty() && c->m_serverAnswer.load() == 0)
                        c->setServerAnswer(1);
                    std::this_thread::sleep_for(5ms);
                }
            });
            ASSERT_EQ(0, c->connect());
            const bool ended = waitEnded(*c);
            done = true;
            answer.join();
            ASSERT_TRUE(ended);
        }
        EXPECT_TRUE(server.stats().upgradeRequests.empty());
        EXPECT_TRUE(vrt::test::waitUntil([&] {
            for (const auto &t : notices.texts(REPLY_ERROR_TYPE))
                if (t.find("(User declined the certificate)") != std::string::npos)
                    return true;
            return false;
        })) << notices.texts(REPLY_ERROR_TYPE).size() << " errors";
        quillan_fake::reset();
    });
}

#undef NEED_CRED_PKI

} // namespace v4_client_test
