// The older protocol's VPN client against libquillan's recording stand-in:
// its connection parameters, state record and stop rules, the callbacks
// driving the tun device, the server certificate's acceptance and the key
// container's renewal.
#include "v3_fixture.h"

#include "certs/cert_processor.h"
#include "keystorage/key_storage.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "quillan_fake.h"
#include "settings/proxy_settings.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <thread>

namespace v3_client_test {

namespace {

using v3fx::waitText;
using vrtd::VrtV3ProtoClient;

// Copies by iterator range, so zero bytes inside a DER certificate survive and the result can be
// compared or passed on as an ordinary string.
std::string str(const SecContainer &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Empty pieces are kept, so n separators give n + 1 parts and a text without the separator comes
// back as one part. The notice checks rely on this when they ask for exactly three parts. The
// separator must not be empty, because the search moves forward by its length.
std::vector<std::string> split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    // For "a|||b" the separator is found at 1, "a" is stored and the search goes on from 1 + 3 =
    // 4. The second search finds nothing and ends the loop.
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    // What follows the last separator, which is an empty string when the text ends with one.
    parts.push_back(text.substr(from));
    return parts;
}

// Four static mappings checked without a client or any certificates: the rest of the tests rely on
// the values they give, such as class 5 for a failed login.
TEST(V3ClientNames, TransportProxyAuthAndFailureClasses)
{
    for (const char *name : {"tcp", "TCP", "Tcp"})
        EXPECT_EQ(V3Proto::Tcp, VrtV3ProtoClient::transportFromName(name)) << name;
    // UDP is the fallback for whatever is not "tcp" in some letter case. The name is not trimmed,
    // so "tcp " with its trailing space is UDP too.
    for (const char *name : {"udp", "UDP", "", "sctp", "tcp "})
        EXPECT_EQ(V3Proto::Udp, VrtV3ProtoClient::transportFromName(name)) << name;

    // Case is ignored here as well, and names without a method of their own, "digest" and the
    // empty one among them, fall back to NoAuth rather than fail.
    const struct {
        const char *name;
        V3Proto::ProxyAuth auth;
    } auths[] = {{"Automatic", V3Proto::NoAuth}, {"basic", V3Proto::Basic},     {"BASIC", V3Proto::Basic},
                 {"NTLM", V3Proto::NTLM},        {"ntlm", V3Proto::NTLM},       {"Negotiate", V3Proto::Negotiate},
                 {"kerberos", V3Proto::Kerberos}, {"digest", V3Proto::NoAuth}, {"", V3Proto::NoAuth}};
    for (const auto &a : auths)
        EXPECT_EQ(a.auth, VrtV3ProtoClient::proxyAuthFromName(a.name)) << a.name;

    // Algorithms 1 to 3 give protocol versions 0 to 2. The values next to that range, 0 and 4, and
    // -1 give the error code -1035 in place of a version, which is why the column is a plain
    // int32_t.
    const struct {
        int alg;
        int32_t version;
    } algs[] = {{1, V3Proto::ProtoVersion0}, {2, V3Proto::ProtoVersion1}, {3, V3Proto::ProtoVersion2},
                {-1, -1035},                 {0, -1035},                  {4, -1035}};
    for (const auto &a : algs)
        EXPECT_EQ(a.version, VrtV3ProtoClient::protoVersionOf(a.alg)) << a.alg;

    // The errors are held as int so that bare numbers can stand beside the named ones. Class 10
    // takes the codes that belong to no narrower group, including 12, 34, 35 and -1. No row
    // expects class 7.
    const struct {
        int klass;
        std::vector<int> errors;
    } classes[] = {
        {1, {V3Proto::ServerUnreach, V3Proto::PortUnreach, V3Proto::ServerTimeout, V3Proto::ServerNotResponding}},
        {2, {V3Proto::LoginFailOnProxy, V3Proto::TimeOutOnProxy}},
        {3, {V3Proto::RootCertNotFound, V3Proto::ClientCertExpired, V3Proto::ClientCertRevoked,
             V3Proto::CrlOrRootFileParseFail}},
        {4, {V3Proto::DecryptFail, V3Proto::MacFail, V3Proto::UpdateSeedFail}},
        {5, {V3Proto::LoginFail, V3Proto::UserAccessDeniedByTime, V3Proto::UserBlocked, V3Proto::UnknownClient,
             V3Proto::MultipleConnectionsNotAllowed, V3Proto::TooManyConnections, V3Proto::TcpConnectionsNotAllowed}},
        {6, {V3Proto::InvalidServerCert, V3Proto::ServerBlocked, V3Proto::VerifyServerCertChain,
             V3Proto::CheckValidationValue}},
        {8, {V3Proto::InternalNonfatalError}},
        {9, {V3Proto::InternalFatalError}},
        {10, {V3Proto::BindVpnFail, V3Proto::PppdFail, V3Proto::RouteNotSet, V3Proto::IpNegotiationFail,
              V3Proto::DisconnectedByServer, V3Proto::InactivityTimeout, V3Proto::UnknownError, 12, 34, 35, -1}},
    };
    for (const auto &c : classes)
        for (int e : c.errors)
            EXPECT_EQ(c.klass, VrtV3ProtoClient::failureClass(static_cast<V3Proto::Error>(e))) << e;
}

// Two tables, one varying the proxy and the other the certificate. Building the client is enough
// to fill in the parameters or to throw, so no connection is started.
TEST(V3Client, ParametersFromTheEntryTheProxyAndTheCertificate)
{
    V3FX_NEED_PKI();
    VPNFX_NEED_PKI();
    const std::string client = v3fx::der("client");

    // An enabled proxy turns the transport to TCP even for a UDP entry, unless the server's
    // address matches an exception; then the entry's own transport stands and the proxy is not
    // used. The login carries the domain, as in CORP\bob, except with Basic, which sends plain
    // "bob".
    const struct {
        const char *what;
        bool proxy;
        std::string authType, exceptions;
        bool tcp;
        V3Proto::Transport transport;
        bool useProxy;
        V3Proto::ProxyAuth auth;
        std::string login;
    } proxies[] = {
        {"no proxy, TCP entry", false, "Basic", "", true, V3Proto::Tcp, false, V3Proto::NoAuth, ""},
        {"no proxy, UDP entry", false, "Basic", "", false, V3Proto::Udp, false, V3Proto::NoAuth, ""},
        {"the default method over TCP for a UDP entry", true, "Automatic", "", false, V3Proto::Tcp, true,
         V3Proto::NoAuth, "CORP\\bob"},
        {"NTLM in any case", true, "nTlM", "10.*", false, V3Proto::Tcp, true, V3Proto::NTLM, "CORP\\bob"},
        {"Basic sends the bare login", true, "Basic", "", true, V3Proto::Tcp, true, V3Proto::Basic, "bob"},
        {"the server among the exceptions", true, "Basic", "localhost;127.0.0.1;10.*", false, V3Proto::Udp, false,
         V3Proto::NoAuth, ""},
    };
    // A thrown value of 0 means that the client must be built. The version counts only in that
    // case; in the rows that expect an error code it is just a filler.
    const struct {
        const char *what;
        std::string certificate;
        bool chainStored;
        int32_t thrown;
        V3Proto::ProtoVersion version;
    } certificates[] = {
        {"GOST R 34.10-2001", client, true, 0, V3Proto::ProtoVersion2},
        {"a GOST R 34.10-2012 key of openssl", str(vpnfx::der("user")), true, -1035, V3Proto::ProtoVersion0},
        {"not a certificate", "junk", true, -1035, V3Proto::ProtoVersion0},
        // The root check's result passes on: an empty root is invalid.
        {"no root for the certificate", client, false, -1203, V3Proto::ProtoVersion0},
    };
    for (const auto &c : proxies) {
        SCOPED_TRACE(c.what);
        vpnfx::isolated([&] {
            v3fx::trustChain(false);
            ProxySettings settings("");
            settings.data.enabled = c.proxy;
            settings.data.address = "proxy.test";
            settings.data.port = 3128;
            settings.data.exceptions = c.exceptions;
            settings.data.auth_type = c.authType;
            settings.data.auth_domain = "CORP";
            settings.data.auth_login = "bob";
            settings.data.auth_password = "pw";
            // The settings object is never handed to the client, so it has to be saved before the
            // client is built for the proxy to show up in the parameters.
            ASSERT_TRUE(settings.saveConfig());
            auto cl = v3fx::client(v3fx::entry(4433, c.tcp));
            const V3Proto::ConnectionParams &p = cl->connectionParams();
            EXPECT_EQ("127.0.0.1", p.serverAddress);
            EXPECT_EQ(4433, p.serverPort);
            EXPECT_EQ(c.transport, p.transport);
            EXPECT_EQ(c.useProxy, p.useProxy);
            EXPECT_TRUE(p.vpnServerName.empty());
            EXPECT_FALSE(p.alwaysOn);
            // Without a proxy the auth and login columns are not compared, so their values in
            // those rows have no effect.
            if (c.useProxy) {
                EXPECT_EQ("proxy.test", p.proxyParams.address);
                EXPECT_EQ(3128, p.proxyParams.port);
                EXPECT_EQ(c.auth, p.proxyParams.auth);
                EXPECT_EQ(c.login, p.proxyParams.login);
                EXPECT_EQ("pw", p.proxyParams.password);
            }
            // The older protocol never consults CRLs: none goes to the library.
            EXPECT_TRUE(cl->crl().empty());
            EXPECT_FALSE(cl->rootCertificate().empty());
        });
    }
    for (const auto &c : certificates) {
        SCOPED_TRACE(c.what);
        vpnfx::isolated([&] {
            if (c.chainStored)
                v3fx::trustChain(false);
            try {
                auto cl = v3fx::client(v3fx::entry(4433), v3fx::profile(c.certificate));
                // Reached only when the constructor did not throw, so a row that expects an error
                // fails here. In the other direction, an unexpected error fails in the handler,
                // where its code is compared with 0.
                EXPECT_EQ(0, c.thrown);
                EXPECT_EQ(c.version, cl->connectionParams().protoVersion);
            } catch (int32_t code) {
                EXPECT_EQ(c.thrown, code);
            }
        });
    }
}

// The state record is checked by byte offset, not by member, so a change in the size or order of
// its fields fails here even if the code still compiles.
TEST(V3Client, StateRecordAndStopOfAnIdleClient)
{
    V3FX_NEED_PKI();
    vpnfx::isolated([] {
        v3fx::trustChain(false);
        // The name has 130 characters, two more than its 128-byte field holds, so the record has
        // to cut it without running into the next field.
        auto cl = v3fx::client(v3fx::entry(4433, true, std::string(130, 's')));
        EXPECT_TRUE(cl->isActive());
        const session_state s = cl->state();
        // Working on a byte copy allows reads at any offset, including the status at 229, which is
        // not aligned for an int32_t.
        unsigned char bytes[sizeof s];
        std::memcpy(bytes, &s, sizeof s);
        // The length is given because the cut name fills its field completely: bytes 0 to 127 are
        // all 's', with no terminating zero before "work" begins at 128. The next two strings do
        // end with a zero and are read as C strings.
        EXPECT_EQ(std::string(128, 's'), std::string(reinterpret_cast<char *>(bytes), 128));
        EXPECT_EQ("work", std::string(reinterpret_cast<char *>(bytes + 128)));
        EXPECT_EQ("root", std::string(reinterpret_cast<char *>(bytes + 242)));
        int32_t status;
        // The status takes bytes 229 to 232, so the check of byte 233 looks at the one right after
        // it.
        std::memcpy(&status, bytes + 229, 4);
        EXPECT_EQ(0, status);
        EXPECT_EQ(0, bytes[233]);
        for (size_t at : {193, 197, 205, 213, 221, 234})
            EXPECT_EQ(0, bytes[at]) << at;

        // The owner is renamed here: the rules only compare names.
        cl->m_params.username = "alice";
        // The caller's name is judged first: an empty one gives -1001 and a stranger -13. The
        // owner and root both pass that rule and get -4, since this client was never started and
        // has nothing to stop.
        const struct {
            const char *user;
            int32_t result;
        } stops[] = {{"", -1001}, {"mallory", -13}, {"alice", -4}, {"root", -4}};
        for (const auto &c : stops)
            EXPECT_EQ(c.result, cl->stop(c.user)) << c.user;
        // None of the four refused calls may leave the client marked as stopping.
        EXPECT_FALSE(cl->stopping());
    });
}

// The test calls the callbacks itself, in the order of a session: connecting, connected, data,
// reconnecting, disconnected, idle. Then come a device that fails at either of two steps and
// errors reported while the tunnel is up.
TEST(V3Client, CallbacksDriveTheTunnelAndTellTheUser)
{
    V3FX_NEED_PKI();
    vpnfx::isolated([] {
        v3fx::trustChain(false);
        V3Proto::IpConfig config;
        config.clientAddress = "10.1.2.3";
        config.serverAddress = "10.1.2.1";
        config.tunnelNets = {{"10.0.0.0", 8}};

        // The call counts below are absolute, so whatever an earlier test recorded has to be
        // cleared first.
        quillan_fake::reset();
        {
            // Declared before the client and so destroyed after it: notices sent while the client
            // is being taken down still have a receiver.
            vpnfx::Notices notices;
            auto cl = v3fx::client();
            cl->onConnecting(V3Proto::Authenticating);
            const std::string connecting = vrt::messages::connecting("127.0.0.1", 4433) + ": " +
                                           vrt::messages::v3proto_enum_string(V3Proto::Authenticating);
            EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, connecting));
            EXPECT_TRUE(waitText(notices, REPLY_CONNECTING_ACCESS_SERVER, "127.0.0.1"));
            // Only the arrival of this notice matters here, not its text.
            EXPECT_TRUE(vrt::test::waitUntil([&] { return !notices.texts(REPLY_USER_ACTION_LOCK_TYPE).empty(); }));

            cl->onConnected(config);
            EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::connected("127.0.0.1")));
            EXPECT_TRUE(cl->tunnel().isUp());
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_init").size());
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_up").size());
            // A tunnel already up is left alone.
            cl->onConnected(config);
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_init").size());
            EXPECT_EQ(1u, quillan_fake::callsOf("vpn_up").size());
            EXPECT_TRUE(cl->m_wasConnected);

            // A packet from the server reaches the tun device.
            const std::string packet = std::string("\x45", 1) + std::string(19, '\0') + "from server";
            // The packet has the shape of an IPv4 one: 0x45 means version 4 and a header of five
            // 32-bit words, so 1 + 19 bytes make the 20-byte header and the 11 characters are the
            // payload, 31 bytes in all.
            cl->onData(packet.data(), packet.size());
            char got[100] = {};
            // Waiting with a limit of 10 s makes a lost packet fail the test instead of blocking
            // it in recv.
            pollfd wait{quillan_fake::peer(), POLLIN, 0};
            ASSERT_EQ(1, poll(&wait, 1, 10000));
            EXPECT_EQ(packet, std::string(got, recv(quillan_fake::peer(), got, sizeof got, 0)));

            // Losing the connection takes the tunnel down and counts an attempt, but it is not yet
            // a failure: the class stays 0 until onDisconnected.
            cl->onReconnecting(V3Proto::ServerTimeout);
            EXPECT_FALSE(cl->tunnel().isUp());
            EXPECT_EQ(1, cl->m_reconnectAttempts);
            EXPECT_EQ(0, cl->m_failureClass);
            EXPECT_TRUE(waitText(notices, REPLY_WARNING_TYPE,
                                 vrt::messages::reconnecting(1, "127.0.0.1",
                                                             vrt::messages::v3proto_enum_string(V3Proto::ServerTimeout))));

            // The final end of the session resets the attempts from 1 to 0 and sets class 5, the
            // one failureClass gives for LoginFail.
            cl->onDisconnected(V3Proto::LoginFail);
            EXPECT_EQ(0, cl->m_reconnectAttempts);
            EXPECT_EQ(5, cl->m_failureClass);
            EXPECT_FALSE(cl->isActive());
            EXPECT_TRUE(waitText(notices, REPLY_ERROR_TYPE,
                                 vrt::messages::connection_lost(vrt::messages::v3proto_enum_string(V3Proto::LoginFail))));
            cl->onIdle();
            EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::disconnected()));
        }

        // A device that cannot be allocated is not brought up.
        const struct {
            // Each row breaks one step: EMFILE stops the allocation, so vpn_up must not be called
            // at all, while -1 lets the allocation pass and fails vpn_up itself.
            const char *what;
            int initErrno, upResult;
            const char *text;
        } failures[] = {
            {"allocation", EMFILE, 0, "Failed to open VPN tunnel"},
            {"configuration", 0, -1, "Failed to up VPN tunnel"},
        };
        for (const auto &f : failures) {
            SCOPED_TRACE(f.what);
            quillan_fake::reset();
            // Both fields are written for every row, so the EMFILE of the first does not carry
            // over into the second.
            quillan_fake::script().initErrno = f.initErrno;
            quillan_fake::script().upResult = f.upResult;
            vpnfx::Notices notices;
            auto cl = v3fx::client();
            cl->onConnected(config);
            EXPECT_TRUE(waitText(notices, REPLY_ERROR_TYPE, f.text));
            EXPECT_EQ(f.initErrno ? 0u : 1u, quillan_fake::callsOf("vpn_up").size());
            EXPECT_FALSE(cl->tunnel().isUp());
            // The flag records that the server accepted the connection, so it is set even though
            // the tunnel never came up.
            EXPECT_TRUE(cl->m_wasConnected);
        }

        // Errors of the network configuration and of the device.
        quillan_fake::reset();
        {
            vpnfx::Notices notices;
            auto cl = v3fx::client();
            cl->onConnected(config);
            ASSERT_TRUE(cl->tunnel().isUp());
            ASSERT_TRUE(quillan_fake::fireError("vpn_up", "route 10.0.0.0/8: refused"));
            EXPECT_TRUE(waitText(notices, REPLY_ERROR_TYPE, vrt::messages::network_setup_error()));
            // Polled rather than checked at once, because the tunnel may still be going down when
            // the notice arrives.
            EXPECT_TRUE(vrt::test::waitUntil([&] { return !cl->tunnel().isUp(); }));
            // A second report only logs.
            ASSERT_TRUE(quillan_fake::fireError("vpn_down", "again"));
            cl->onTunnelError(17, "read failed");
            EXPECT_TRUE(waitText(notices, REPLY_ERROR_TYPE, "read failed"));
        }
        // A released client no longer receives the reports.
        EXPECT_FALSE(vrtd::ErrorReceiver::deliver("vpn_up", "late"));
        quillan_fake::reset();
    });
}

// Acceptance depends on the stored chain, on whether asking is allowed and on the user's answer.
// Each row checks the verdict, the notices shown and what the storage holds afterwards.
TEST(V3Client, ServerCertificateAcceptance)
{
    V3FX_NEED_PKI();
    VPNFX_NEED_PKI();
    // The server's own certificate comes first; the checks below take it from the front of the
    // chain.
    const std::vector<std::string> chain{v3fx::der("server"), v3fx::der("inter"), v3fx::der("root")};
    // It comes from the other fixture's PKI, so storing the chain of this one does not make it
    // trusted.
    const std::string foreign = str(vpnfx::der("server"));
    const std::string declined = "User declined the certificate";
    const std::string question = vrt::messages::titled_error_string(1011) + ".\n" +
                                 "Add server certificate to the trusted storage and proceed the connection?";
    // Answer 2 accepts and stores the certificate, 1 declines it, and silence counts as a decline
    // with the same detail. A known chain is accepted without a question whatever the library's
    // own verdict. The foreign server is refused without a question although asking is allowed.
    const struct {
        const char *what;
        bool known, verified, ask;
        int answer; // -1: nobody answers
        std::vector<std::string> chain;
        bool accepted, asked;
        std::string detail;
        bool storedAfter;
    } cases[] = {
        {"a known chain", true, true, true, -1, chain, true, false, "", true},
        {"a known chain the library did not verify", true, false, true, -1, chain, true, false, "", true},
        {"an unknown chain, no question allowed", false, true, false, -1, chain, false, false, "", false},
        {"an unknown chain accepted and stored", false, true, true, 2, chain, true, true, "", true},
        {"an unknown chain declined", false, true, true, 1, chain, false, true, declined, false},
        {"no answer in time", false, true, true, -1, chain, false, true, declined, false},
        {"a server outside the trusted chain", true, false, true, -1, {foreign}, false, false, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vpnfx::isolated([&] {
            v3fx::trustChain(c.known);
            vpnfx::Notices notices;
            auto cl = v3fx::client();
            cl->m_params.generalSettings.cert_ask_for_adding = c.ask;
            // An answered question has 40 rounds of 250 ms, far more than a
            // loaded machine takes to show it and answer.
            cl->answerPoll = std::chrono::milliseconds(c.answer < 0 ? 1 : 250);
            // acceptServerCertificate waits for the answer on the calling thread, so the user has
            // to be a second one. It answers only once the question has been shown. With nobody
            // answering, 40 rounds of 1 ms end the wait after about 40 ms instead of 10 s.
            std::thread user([&] {
                if (c.answer < 0)
                    return;
                if (vrt::test::waitUntil([&] { return !notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).empty(); }))
                    cl->setServerAnswer(c.answer);
            });
            EXPECT_EQ(c.accepted, cl->acceptServerCertificate("", "", c.chain, c.verified));
            // Joined inside the block because the thread uses the notices and the client by
            // reference.
            user.join();
            EXPECT_EQ(c.detail, cl->disconnectDetail());

            if (c.asked) {
                ASSERT_TRUE(notices.waitFor(1));
                ASSERT_EQ(1u, notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE).size());
            }
            // The question: the message, every certificate's description,
            // the server's certificate itself.
            for (const auto &text : notices.texts(REPLY_NEED_AS_CERT_ACT_TYPE)) {
                const auto parts = split(text, "|||");
                ASSERT_EQ(3u, parts.size());
                EXPECT_EQ(question, parts[0]);
                EXPECT_NE(std::string::npos, parts[1].find("Server certificate"));
                // Compared over the length of the third part only, so the notice may carry just
                // the beginning of the certificate.
                EXPECT_EQ(c.chain.front().substr(0, parts[2].size()), parts[2]);
            }
            // An accepted question must leave the certificate in root's storage, and a declined or
            // unanswered one must not.
            EXPECT_EQ(c.storedAfter,
                      UserInterface::CertProcessor::checkIfCertPresent(v3fx::sec(c.chain.front()), "root"));
            if (!c.ask) {
                EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE,
                                     vrt::messages::received_cert_not_allowed()));
            }
            if (c.asked && c.answer < 0) {
                EXPECT_TRUE(waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::action_timeout_expired()));
            }
            if (c.chain.front() == foreign) {
                // The failure text has the question's shape.
                ASSERT_TRUE(vrt::test::waitUntil([&] { return !notices.texts(REPLY_ERROR_TYPE).empty(); }));
                const auto parts = split(notices.texts(REPLY_ERROR_TYPE).front(), "|||");
                ASSERT_EQ(3u, parts.size());
                EXPECT_NE(std::string::npos, parts[0].find("Failed to connect"));
            }
            // Only the declined and the unanswered question leave a detail. It is put in brackets
            // after the error's text, so the notice says why the verification failed.
            if (!c.detail.empty()) {
                // The detail ends the connection-lost text; a reconnect
                // forgets it.
                cl->onDisconnected(V3Proto::VerifyServerCertChain);
                const std::string lost = vrt::messages::connection_lost(
                    vrt::messages::v3proto_enum_string(V3Proto::VerifyServerCertChain) + " (" + declined + ")");
                EXPECT_TRUE(waitText(notices, REPLY_ERROR_TYPE, lost));
                cl->onReconnecting(V3Proto::ServerTimeout);
                EXPECT_EQ("", cl->disconnectDetail());
            }
        });
    }
}

// The same update is tried three times: with an unchanged record, with nowhere to store it and
// with a known slot. Only the last may change the profile and the storage.
TEST(V3Client, KeyContainerUpdates)
{
    V3FX_NEED_PKI();
    vpnfx::isolated([] {
        v3fx::trustChain(false);
        const std::string &current = v3fx::pki().creds.record;
        // The same key under the same password, sealed again.
        const std::string renewed = v3server::sealKeyRecord(v3fx::pki().pki->privateKey("client"),
                                                            vrt::test::randomBytes(40, 4242),
                                                            v3fx::pki().creds.password);
        // Sealing with other random bytes must give another record for the same key; otherwise the
        // calls below would only repeat the refusal of an unchanged one.
        ASSERT_NE(current, renewed);

        // The profile is kept here as well as given to the client, so the key's location can be
        // set later and the client's change to the container can be seen.
        auto p = v3fx::profile();
        auto cl = v3fx::client(v3fx::entry(4433), p);
        // Unchanged: refused without a look at the storage.
        EXPECT_FALSE(cl->updateKeyContainer(current.data(), current.size()));
        // Nowhere to store it: the key's location is unknown.
        EXPECT_FALSE(cl->updateKeyContainer(renewed.data(), renewed.size()));
        EXPECT_EQ(current, std::string(p->keyContainer.begin(), p->keyContainer.end()));

        // In a slot of the owner's key folder.
        PContext ctx(vpnfx::rootContext());
        std::unique_ptr<KeyStorage> folder(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
        ASSERT_TRUE(folder);
        SecContainer slotBytes = v3fx::sec(current);
        // The slot first holds the current record, so finding the renewed one there later proves
        // that it was replaced.
        const int slot = folder->Add(slotBytes);
        ASSERT_GE(slot, 0);
        // The storage type and the slot together give the location. Setting them is all that turns
        // the refusal above into a success.
        p->keyStorageType = DEVICE_PATH;
        p->keyIndex = slot;
        EXPECT_TRUE(cl->updateKeyContainer(renewed.data(), renewed.size()));
        EXPECT_EQ(renewed, std::string(p->keyContainer.begin(), p->keyContainer.end()));
        SecContainer stored;
        ASSERT_GE(folder->Get(stored, slot, -1), 0);
        // The stored record is compared over its first 120 bytes, which must be the whole renewed
        // record; anything the storage returns after them is ignored.
        EXPECT_EQ(renewed, std::string(stored.begin(), stored.begin() + 120));

        // The credentials handed to the library.
        V3Proto::Credentials credentials;
        // Read after the update to show that the library gets the renewed container at once, from
        // the same client, with the password unchanged.
        EXPECT_TRUE(cl->getValue("", &credentials));
        EXPECT_EQ(renewed, credentials.keyContainer);
        EXPECT_EQ(v3fx::pki().creds.password, credentials.password);
    });
}

} // namespace

} // namespace v3_client_test
