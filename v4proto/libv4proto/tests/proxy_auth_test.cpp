// Authentication to an upstream proxy without a socket: the CONNECT texts
// byte for byte, one table of answers over the three methods, the NTLM
// messages (MS-NLMP's example with an injected client challenge), login
// splits and refused challenges, and the texts refused before any request.
#include "connection/proxy/ntlm_auth.h"
#include "connection/proxy/proxy_authenticator.h"
#include "crypto/osslwrap.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace proxy_auth_test {

using v4proto::ConnectionParams;
using v4proto::connection::proxy::httpxx_response;
using v4proto::connection::proxy::proxyAuthenticator;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

constexpr int none = -1; // no outcome reported

// EVP_EncodeBlock writes four characters for each started group of three bytes, plus a NUL. A
// 48-byte message needs 64 characters and one more byte. The returned length leaves out the NUL,
// and the resize cuts it off.
std::string b64(const std::string &data)
{
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Goes back from the text in a request to the raw message, so that its fields can be read by
// offset.
std::string unb64(const std::string &text)
{
    std::vector<char> v = osslwrap::decodeBase64Prefix(text);
    return std::string(v.begin(), v.end());
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Reads a little-endian number. The casts to uint8_t matter where char is signed: a byte such as
// 0x82 would otherwise be extended with ones and spoil the upper half.
uint16_t get16(const std::string &m, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1]) << 8);
}
// Builds on get16: the bytes 05 82 08 00 give 0x8205 and 0x0008, which together make 0x88205.
uint32_t get32(const std::string &m, size_t at) { return get16(m, at) | static_cast<uint32_t>(get16(m, at + 2)) << 16; }

// A challenge message of `size` bytes with message type `type` and the
// server challenge at offset 24.
std::string challengeMessage(size_t size = 48, char type = 2, const std::string &server = "\x01\x23\x45\x67\x89\xab\xcd\xef")
{
    std::string m(size, '\0');
    // The signature is cut to the requested size, so that messages too short for it can be made as
    // well.
    m.replace(0, std::min<size_t>(8, size), std::string("NTLMSSP\0", 8), 0, std::min<size_t>(8, size));
    if (size > 8)
        m[8] = type;
    // Below 32 bytes the 8-byte server challenge at offset 24 does not fit and is left out. With
    // 39 bytes it is still present, so the refusal of that size rests on the length alone.
    if (size >= 32)
        m.replace(24, 8, server);
    return m;
}

// The zero Content-Length makes the answer complete in a single feed. Without it the NTLM side
// would go on waiting for a body.
std::string answer407(const std::string &proxyAuthenticate)
{
    return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + proxyAuthenticate +
           "\r\nContent-Length: 0\r\n\r\n";
}

// Ends after its headers and names no length. That is enough for the authenticator, which reports
// a 200 without waiting for a body.
const std::string ok200 = "HTTP/1.0 200 Connection established\r\n\r\n";
// A 200 that is complete as a message (the machine takes only complete ones).
const std::string complete200 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// The token of the NTLM request text; empty when the text is no NTLM request.
std::string ntlmToken(const std::string &request)
{
    // The token runs from the end of this text to the next line break. Callers can tell a request
    // of another method by the empty result.
    const std::string key = "Proxy-Authorization: NTLM ";
    size_t at = request.find(key);
    if (at == std::string::npos)
        return std::string();
    size_t end = request.find("\r\n", at);
    return unb64(request.substr(at + key.size(), end - at - key.size()));
}

// The type is 0 for no authentication, 1 for Basic and 2 for NTLM. The default login has a domain
// part, which only NTLM splits off.
ConnectionParams params(int authType, const std::string &login = "corp\\alice", const std::string &password = "secret")
{
    ConnectionParams p;
    p.serverIp = "10.0.0.1";
    p.serverPort = 443;
    p.useProxy = true;
    p.authType = authType;
    p.proxyIp = "127.0.0.1";
    p.proxyPort = 3128;
    p.proxyLogin = login;
    p.proxyPassword = password;
    return p;
}

// The driver's side: records what the authenticator asks for.
struct Driver {
    // A negative sendResult plays a failed send. The callbacks capture this, so a Driver must stay
    // where it was built and must not be copied. They are set here, ahead of start(), because the
    // first request goes out during that call.
    explicit Driver(const ConnectionParams &p, int sendResult = 0) : auth(p), sendResult(sendResult)
    {
        auth.onSendText = [this](const std::string &t) {
            sent.push_back(t);
            // Needs this-> because the constructor's parameter has the same name and is not
            // captured.
            return this->sendResult;
        };
        auth.onNeedMoreData = [this] { ++needMore; };
        auth.onAuthenticationComplete = [this](boost::system::error_code &ec) { outcomes.push_back(ec); };
    }
    // The error code passed in is dropped: the tests judge a start by the completion callback,
    // which must report its failures too.
    void start()
    {
        boost::system::error_code ec;
        auth.startAuthentication(ec);
    }
    void feed(const std::string &s) { auth.feedData(s.data(), s.size()); }
    // The one outcome reported so far, or `none`; a second report fails.
    int outcome() const
    {
        EXPECT_LE(outcomes.size(), 1u);
        if (outcomes.empty())
            return none;
        const auto &ec = outcomes.front();
        // Success is the zero of the system category, while failures such as 1, 17 and 22 belong
        // to the proxy category. A caller that compares whole error codes depends on this split.
        if (ec.value() == 0)
            EXPECT_EQ(&ec.category(), &boost::system::system_category());
        else
            EXPECT_EQ(&ec.category(), &v4proto::connection::proxy::category);
        return ec.value();
    }

    proxyAuthenticator auth;
    int sendResult;
    std::vector<std::string> sent;
    int needMore = 0;
    std::vector<boost::system::error_code> outcomes;
};

TEST(ConnectionParams, ToStringShowsThePasswordOnlyAsItsLength)
{
    ConnectionParams p = params(2, "corp\\alice", "secret");
    p.reconnectCount = 3;
    p.reconnectDelaySec = 4;
    p.persistentConnect = true;
    p.inactiveTimeoutSec = -1;
    // The six characters of "secret" appear only as their count, and the flags print as 0 or 1.
    EXPECT_EQ(p.toString(), "serverIp 10.0.0.1\nserverPort 443\nreconnectCount 3\nreconnectDelaySec 4\n"
                            "persistentConnect 1\ninactiveTimeoutSec -1\nneedCrl 0\nuseProxy 1\n"
                            "proxyIp 127.0.0.1\nproxyPort 3128\nproxyLogin corp\\alice\nproxyPassword len 6\n"
                            "authType NTLMAuth\n");
    // The last name is empty because type 3 is unknown: the line is still printed, with nothing
    // after the space.
    const char *names[] = {"NoAuth", "BasicAuth", "NTLMAuth", ""};
    for (int t = 0; t < 4; ++t) {
        p.authType = t;
        const std::string s = p.toString();
        // Searching from the end finds the last line, so the other fields need not be repeated for
        // each type.
        EXPECT_EQ(s.substr(s.rfind("authType")), std::string("authType ") + names[t] + "\n");
    }
    // Pins the defaults as well: an unset proxy port is -1, while an unset server port is 0.
    EXPECT_EQ(ConnectionParams().toString(), "serverIp \nserverPort 0\nreconnectCount 0\nreconnectDelaySec 0\n"
                                             "persistentConnect 0\ninactiveTimeoutSec 0\nneedCrl 0\nuseProxy 0\n"
                                             "proxyIp \nproxyPort -1\nproxyLogin \nproxyPassword len 0\nauthType NoAuth\n");
}

TEST(ProxyAuth, ConnectTextsByteForByte)
{
    struct Case {
        ConnectionParams p;
        std::string request;
    } cases[] = {
        {params(0), "CONNECT 10.0.0.1:443 HTTP/1.0\r\nHOST: 10.0.0.1:443\r\n\r\n"},
        {params(1, "Aladdin", "open sesame"),
         "CONNECT 10.0.0.1:443 HTTP/1.0\r\nHOST: 10.0.0.1:443\r\nProxy-Authorization: Basic "
         "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        // An empty password still sends the login and the colon.
        {params(1, "user", ""),
         "CONNECT 10.0.0.1:443 HTTP/1.0\r\nHOST: 10.0.0.1:443\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n"},
        // The negotiate message is always the same 32 bytes, 44 characters.
        {params(2),
         "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\nProxy-Connection: keep-alive \r\n"
         "Proxy-Authorization: NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"},
    };
    // No answer is fed, so one text has been sent, nothing has been reported, and no further data
    // has been asked for.
    for (const Case &c : cases) {
        Driver d(c.p);
        d.start();
        ASSERT_EQ(d.sent.size(), 1u);
        EXPECT_EQ(d.sent[0], c.request);
        EXPECT_EQ(d.outcome(), none);
        EXPECT_EQ(d.needMore, 0);
    }
    Driver d(params(2));
    d.start();
    EXPECT_EQ(ntlmToken(d.sent[0]).size(), 32u);
    // A negative port is printed signed.
    ConnectionParams p = params(0);
    p.serverPort = -5;
    Driver n(p);
    n.start();
    EXPECT_EQ(n.sent[0], "CONNECT 10.0.0.1:-5 HTTP/1.0\r\nHOST: 10.0.0.1:-5\r\n\r\n");
}

TEST(ProxyAuth, AnswersOverTheThreeMethods)
{
    // A well-formed challenge, which must make the NTLM method send its second request. The other
    // two methods take a 407 as final.
    const std::string challenge = answer407("NTLM " + b64(challengeMessage()));
    struct Case {
        const char *what;
        // The authentication types the row is run with. Rows that list only 2 describe the
        // handshake, where a 401 or the first 407 is not the end.
        std::vector<int> methods;
        std::vector<std::string> chunks;
        int outcome;
        // How often the authenticator asks for more input. In the first row the first two pieces
        // leave the answer incomplete, which makes 2, and the third one completes it.
        int needMore;
        // The count includes the first request: 1 means that nothing followed it, and 2 adds the
        // authenticate message.
        size_t sends; // after the first request
    } cases[] = {
        {"200 in pieces", {0, 1, 2}, {"HTTP/1.0 20", "0 Connection established\r\n", "\r\n"}, 0, 2, 1},
        {"200 with a body that never comes", {0, 1, 2}, {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, 0, 0, 1},
        {"407", {0, 1}, {answer407("Basic realm=\"x\"")}, 22, 0, 1},
        {"403", {0, 1, 2}, {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, 22, 0, 1},
        {"503", {0, 1, 2}, {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"}, 1, 0, 1},
        {"502", {0, 1, 2}, {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}, 1, 0, 1},
        {"no HTTP", {0, 1, 2}, {"SSH-2.0-OpenSSH\r\n\r\n"}, 17, 0, 1},
        // NTLM: a 401 neither fails nor advances; the processor waits.
        {"401 waits", {2}, {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}, none, 1, 1},
        {"two 401", {2}, {"HTTP/1.1 401 A\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 401 B\r\nContent-Length: 0\r\n\r\n"},
         none, 2, 1},
        // NTLM: a non-200 answer is read to its end before anything is sent.
        {"407 body in pieces", {2}, {"HTTP/1.1 407 P\r\nProxy-Authenticate: NTLM " + b64(challengeMessage()) +
                                        "\r\nContent-Length: 4\r\n\r\nab", "cd"},
         none, 2, 2},
        {"challenge then 200", {2}, {challenge, ok200}, 0, 1, 2},
        {"second 407", {2}, {challenge, answer407("NTLM")}, 22, 1, 2},
        {"challenge then 503", {2}, {challenge, "HTTP/1.1 503 S\r\nContent-Length: 0\r\n\r\n"}, 1, 1, 2},
    };
    for (const Case &c : cases) {
        for (int method : c.methods) {
            // A new Driver for each method, since an exchange that has reported its outcome takes
            // no more input.
            Driver d(params(method));
            d.start();
            for (const std::string &chunk : c.chunks)
                d.feed(chunk);
            SCOPED_TRACE(std::string(c.what) + " method " + std::to_string(method));
            EXPECT_EQ(d.outcome(), c.outcome);
            EXPECT_EQ(d.needMore, c.needMore);
            EXPECT_EQ(d.sent.size(), c.sends);
            // Once reported, the exchange is over: more data changes nothing.
            if (c.outcome != none) {
                // A 200 is the strongest test here: fed to a failed exchange, it must not turn the
                // failure into a success or cause another report.
                d.feed(ok200);
                EXPECT_EQ(d.outcomes.size(), 1u);
                EXPECT_EQ(d.sent.size(), c.sends);
            }
        }
    }
}

TEST(ProxyAuth, FailedSendsAndRefusedTextsSendNothingMore)
{
    for (int method : {0, 1, 2}) {
        // The text reaches the callback, which is why one is recorded, but the refused send ends
        // the exchange with 17 straight away.
        Driver d(params(method), -1);
        d.start();
        EXPECT_EQ(d.sent.size(), 1u) << method;
        EXPECT_EQ(d.outcome(), 17) << method;
    }
    // CR, LF or NUL in the server name, the login or the password could end
    // a header and start another: refused before any request is built.
    for (const std::string &bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
        for (int field = 0; field < 3; ++field) {
            for (int method : {0, 1, 2}) {
                // The check does not depend on the method: without authentication the login and
                // password are never sent, yet a bad one is refused there too.
                ConnectionParams p = params(method);
                (field == 0 ? p.serverIp : field == 1 ? p.proxyLogin : p.proxyPassword) = bad;
                Driver d(p);
                d.start();
                EXPECT_TRUE(d.sent.empty()) << field << " " << method;
                EXPECT_EQ(d.outcome(), 17) << field << " " << method;
            }
        }
    }
    // An unknown method builds nothing.
    Driver d(params(7));
    d.start();
    EXPECT_TRUE(d.sent.empty());
    EXPECT_EQ(d.outcome(), 17);
}

TEST(ProxyAuth, RefusedChallengesEndTheHandshake)
{
    struct Case {
        // The rows change one thing at a time. The message needs at least 40 bytes and type 2, the
        // scheme name must be spelled "NTLM" in capitals, and exactly one token may follow it.
        std::string proxyAuthenticate;
        bool accepted;
    } cases[] = {
        {"NTLM " + b64(challengeMessage()), true},
        {"NTLM  " + b64(challengeMessage()), true}, // blank runs count as one
        {"NTLM " + b64(challengeMessage(40)), true},
        {"NTLM " + b64(challengeMessage(39)), false},
        {"NTLM " + b64(challengeMessage(48, 3)), false},
        {"NTLM " + b64(challengeMessage(8)), false},
        {"NTLM", false},
        {"NTLM ", false},
        {"Negotiate " + b64(challengeMessage()), false},
        {"NTLM " + b64(challengeMessage()) + " x", false},
        {"ntlm " + b64(challengeMessage()), false},
        {"NTLM !!!!", false},
    };
    for (const Case &c : cases) {
        Driver d(params(2));
        d.start();
        d.feed(answer407(c.proxyAuthenticate));
        SCOPED_TRACE(c.proxyAuthenticate);
        if (c.accepted) {
            // The negotiate and the authenticate message. The handshake is then still open, so it
            // asks for the proxy's final answer instead of reporting.
            EXPECT_EQ(d.sent.size(), 2u);
            EXPECT_EQ(d.outcome(), none);
            EXPECT_EQ(d.needMore, 1);
        } else {
            // Reported once, and no authenticate message built from it.
            EXPECT_EQ(d.sent.size(), 1u);
            // A bad challenge gives 17, unlike a plain refusal by the proxy, which gives 22.
            EXPECT_EQ(d.outcome(), 17);
            EXPECT_EQ(d.needMore, 0);
        }
    }
}

// An action and its machine driven directly, with the proxy's answers parsed
// as the processor parses them.
struct NtlmRig {
    // The members are built in the order of their declaration: the action reads params, and the
    // machine keeps a pointer to the action. Moving the declarations would hand out members that
    // are not yet built, and copying a rig would leave the copy's machine and callbacks tied to
    // the original.
    explicit NtlmRig(const ConnectionParams &p) : params(p), action(params), fsm(&action)
    {
        action.onSend = [this](const std::string &t) {
            sent.push_back(t);
            return 0;
        };
        action.onError = [this] { ++errors; };
        // Stands in for the random client challenge. With fixed bytes the responses are the same
        // on each run and can be compared with known values.
        action.clientChallengeSource = [](unsigned char *out, size_t n) {
            std::fill(out, out + n, 0xaa);
            return true;
        };
    }
    // Parses a whole answer and hands it to the machine. The text must be complete, so callers use
    // complete200, which states its length, and not ok200. A failed ASSERT leaves only this
    // function, and the test itself goes on.
    void answer(const std::string &text)
    {
        auto a = std::make_shared<httpxx_response>();
        ASSERT_TRUE(a->feed(text.data(), text.size()));
        ASSERT_TRUE(a->complete());
        fsm.feedResponse(a);
    }
    ConnectionParams params;
    V4_NTLM_AUTH::NtlmAction action;
    V4_NTLM_AUTH::Ntlm_Fsm fsm;
    std::vector<std::string> sent;
    int errors = 0;
};

TEST(NtlmAuth, MsNlmpExampleAuthenticateMessage)
{
    // MS-NLMP 4.2.3: NTLM v1 with extended session security; user "User",
    // domain "Domain", workstation "COMPUTER", password "Password".
    NtlmRig r(params(2, "Domain\\User", "Password"));
    // The domain is put in capitals when the login is split; the user name keeps its case, as the
    // message below shows.
    EXPECT_EQ(r.action.domain, "DOMAIN");
    // Replaces the machine's own host name, which would change the lengths and offsets from one
    // computer to the next. It must be set before the answer arrives, since that is when the
    // message is built.
    r.action.workstation = "COMPUTER";
    // Starts the handshake: from the initial state this event sends the negotiate message, the
    // first of the two texts counted below.
    r.fsm.handleEvent(V4_NTLM_AUTH::ProxyAuthRequired);
    EXPECT_EQ(r.fsm.state(), V4_NTLM_AUTH::NegotiateSent);
    r.answer(answer407("NTLM " + b64(challengeMessage(48, 2, str(fromHex("0123456789abcdef"))))));
    EXPECT_EQ(r.fsm.state(), V4_NTLM_AUTH::AuthenticateSent);
    EXPECT_EQ(r.errors, 0);
    ASSERT_EQ(r.sent.size(), 2u);
    const std::string m = ntlmToken(r.sent[1]);
    // A fixed part of 64 bytes, then 12 for the domain, 8 for the user, 16 for the workstation and
    // two responses of 24, together 148. The names take two bytes a character.
    ASSERT_EQ(m.size(), 64u + 12 + 8 + 16 + 48);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(get32(m, 8), 3u);
    EXPECT_EQ(get32(m, 60), 0x88205u);
    // domain, user, workstation, LM and NT responses, in that order
    const size_t lmAt = 64 + 12 + 8 + 16;
    const struct {
        // Each entry in the fixed part holds the length twice, in two bytes each, and then a
        // four-byte offset from the start of the message. The domain's entry at 28 gives 12, 12
        // and 64, so the user begins at 64 + 12 = 76. The entry at 52 is empty.
        size_t field, length, offset;
    } buffers[] = {{12, 24, lmAt}, {20, 24, lmAt + 24}, {28, 12, 64}, {36, 8, 76}, {44, 16, 84}, {52, 0, 0}};
    for (const auto &b : buffers) {
        EXPECT_EQ(get16(m, b.field), b.length) << b.field;
        EXPECT_EQ(get16(m, b.field + 2), b.length) << b.field;
        EXPECT_EQ(get32(m, b.field + 4), b.offset) << b.field;
    }
    EXPECT_EQ(m.substr(64, 12), std::string("D\0O\0M\0A\0I\0N\0", 12));
    EXPECT_EQ(m.substr(76, 8), std::string("U\0s\0e\0r\0", 8));
    EXPECT_EQ(m.substr(84, 16), std::string("C\0O\0M\0P\0U\0T\0E\0R\0", 16));
    // With extended session security this field carries the client challenge and 16 zero bytes, so
    // the injected 0xaa bytes show up here unchanged.
    EXPECT_EQ(toHex(bytes(m.substr(lmAt, 24))), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
    // Taken up to the end of the message, so the comparison also fails if anything follows the NT
    // response.
    EXPECT_EQ(toHex(bytes(m.substr(lmAt + 24))), "759e2ea62813a584e1a593449b32eadc1f717ecc0fd7d4a5");
    r.answer(complete200);
    EXPECT_EQ(r.fsm.state(), V4_NTLM_AUTH::Authenticated);
}

TEST(NtlmAuth, OneLetterNamesAndUtf8Passwords)
{
    // The first row expects the same response as the test before, although user, domain and
    // workstation differ: in this version it depends on the password and the two challenges, not
    // on the names.
    struct Case {
        std::string password;
        const char *ntResponse; // made by openssl's MD4, MD5 and DES over the UTF-16LE form
    } cases[] = {
        {"Password", "759e2ea62813a584e1a593449b32eadc1f717ecc0fd7d4a5"},
        // "Пароль" is converted, not widened byte by byte.
        {"\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", "c39bef8eb888f74cf497389998b46c6491722e043beeb89a"},
    };
    for (const Case &c : cases) {
        NtlmRig r(params(2, "d\\u", c.password));
        r.action.workstation = "h";
        r.fsm.handleEvent(V4_NTLM_AUTH::ProxyAuthRequired);
        r.answer(answer407("NTLM " + b64(challengeMessage(48, 2, str(fromHex("0123456789abcdef"))))));
        ASSERT_EQ(r.sent.size(), 2u);
        const std::string m = ntlmToken(r.sent[1]);
        // Three names of two bytes each follow the 64 fixed bytes, so the responses start at 70
        // and 94, and the message ends at 118.
        ASSERT_EQ(m.size(), 118u);
        EXPECT_EQ(get32(m, 16), 70u); // LM response offset
        EXPECT_EQ(get32(m, 24), 94u); // NT response offset
        EXPECT_EQ(m.substr(64, 6), std::string("D\0u\0h\0", 6));
        EXPECT_EQ(toHex(bytes(m.substr(94))), c.ntResponse);
    }
}

TEST(NtlmAuth, LoginSplits)
{
    struct Case {
        std::string login;
        // False only for the login with two separate backslashes, where it is not clear what the
        // domain is. A missing domain, a missing user and even an empty login are accepted.
        bool usable;
        std::string domain, user;
    } cases[] = {
        {"corp\\alice", true, "CORP", "alice"},
        {"alice", true, "", "alice"},
        {"", true, "", ""},
        {"corp\\\\alice", true, "CORP", "alice"}, // a run of backslashes is one separator
        {"\\alice", true, "", "alice"},
        {"Corp.Example\\Alice", true, "CORP.EXAMPLE", "Alice"},
        {"a\\b\\c", false, "", ""},
        {"alice\\", true, "ALICE", ""},
    };
    for (const Case &c : cases) {
        ConnectionParams p = params(2, c.login);
        V4_NTLM_AUTH::NtlmAction a(p);
        EXPECT_EQ(a.usable(), c.usable) << c.login;
        // The parts are compared only for a usable login, since nothing may rely on them
        // otherwise.
        if (c.usable) {
            EXPECT_EQ(a.domain, c.domain) << c.login;
            EXPECT_EQ(a.user, c.user) << c.login;
        }
        // Zeroed and passed one byte short, so the name ends in a NUL even if gethostname has to
        // cut it.
        char host[1024] = {};
        gethostname(host, sizeof host - 1);
        EXPECT_EQ(a.workstation, host);
        // An unusable login fails at the start and sends nothing.
        Driver d(p);
        d.start();
        // Runs the same login through the whole authenticator, where an unusable one must fail
        // before the negotiate message is sent.
        EXPECT_EQ(d.sent.size(), c.usable ? 1u : 0u) << c.login;
        EXPECT_EQ(d.outcome(), c.usable ? none : 17) << c.login;
    }
}

TEST(NtlmAuth, MachineTransitions)
{
    using namespace V4_NTLM_AUTH;
    // Answers are fed without starting the handshake. A 401 leaves the state alone, a 200 is
    // accepted at once, and a second 200 after that is unexpected and leads to Failed.
    NtlmRig r(params(2));
    r.answer("HTTP/1.1 401 U\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.fsm.state(), Initial);
    r.answer(complete200);
    EXPECT_EQ(r.fsm.state(), Authenticated);
    r.answer(complete200);
    EXPECT_EQ(r.fsm.state(), Failed);
    // A new rig, because the first one has already ended in Failed. Here a 404 must fail directly
    // from the initial state.
    NtlmRig s(params(2));
    s.answer("HTTP/1.1 404 N\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(s.fsm.state(), Failed);
    EXPECT_TRUE(s.sent.empty());
}

TEST(NtlmAuth, TextsBecomeUtf16le)
{
    NtlmRig r(params(2));
    struct Case {
        // UTF-8 going in and UTF-16LE bytes coming out. The last row is U+1F511, beyond 16 bits,
        // and becomes the pair D83D DD11 with the low byte of each half first.
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Ab", std::string("A\0b\0", 4)},
        {"\xD0\x96", "\x16\x04"},
        {"\xF0\x9F\x94\x91", "\x3D\xD8\x11\xDD"},
    };
    for (const Case &c : cases) {
        // The conversion changes its argument in place, so it works on a copy and the original
        // stays available for the failure message.
        std::string t = c.in;
        r.action.tranformToUTF16(t);
        EXPECT_EQ(toHex(bytes(t)), toHex(bytes(c.out))) << toHex(bytes(c.in));
    }
}

// Gives an empty string when the file cannot be opened, so a missing dump shows up as a failed
// comparison.
std::string fileText(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Texts that are no UTF-8 are emptied and dumped: run where /tmp is a fresh
// tmpfs of this test.
TEST(NtlmAuth, BadTextsAreDumpedAndTheDumpNeverFollowsAPlantedLink)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    int status = vrt::test::runIsolated({"/tmp"}, [] {
        const std::string dump = V4_NTLM_AUTH::NtlmAction::dumpPath;
        // The link's target does not exist. Opening the dump through the link would create it, and
        // the lstat below would then succeed.
        ASSERT_EQ(symlink("/tmp/victim", dump.c_str()), 0);
        std::string bad = "\xFF";
        NtlmRig r(params(2));
        r.action.tranformToUTF16(bad);
        struct stat st;
        EXPECT_NE(lstat("/tmp/victim", &st), 0); // the link was not written through
        // Takes the link away so that the next conversion can create a real file. The first
        // message is therefore not part of the expected text.
        unlink(dump.c_str());
        EXPECT_TRUE(bad.empty());
        bad = "\xFF";
        r.action.tranformToUTF16(bad);
        // 0xD0 begins a two-byte character whose second byte is missing, which counts as
        // incomplete, while 0xFF can never begin one and counts as invalid. The valid "ab" in
        // front is dropped as well.
        std::string cut = "ab\xD0";
        r.action.tranformToUTF16(cut);
        EXPECT_TRUE(cut.empty());
        // Read inside the isolated function, because the dump lines begin with the id of the
        // process that wrote them.
        const std::string pid = std::to_string(getpid());
        // Both lines are present in order, so the second dump was appended to the file and did not
        // replace the first.
        EXPECT_EQ(fileText(dump),
                  pid + " ! convert: invalid input sequence \n" + pid + " ! convert: incomplete input sequence \n");
    });
    EXPECT_EQ(status, 0);
}

} // namespace

} // namespace proxy_auth_test
