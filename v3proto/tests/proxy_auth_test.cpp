// The blocking proxy authenticator: the header reader, the answer framing,
// and CONNECT exchanges against a stand-in proxy whose bytes the test
// controls (request texts, NTLM messages and responses) and against squid
// and tinyproxy.
#include "connection/connection.h"
#include "connection/http_header_parser.h"
#include "connection/ntlm_auth.h"
#include "connection/proxy_authenticator.h"
#include "crypto/cryptofactory.h"
#include "proxies.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <ntlm/ntlm_response.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace proxy_auth_test {

using namespace V3Proto;
using v3test::ScriptedPeer;

namespace {

// Keeps the reports in order, so comparing the whole list catches a missing error as well as one
// reported twice.
struct AuthErrors : ProxyAuthObserver {
    std::vector<Error> errors;
    void onProxyAuthError(Error e) override { errors.push_back(e); }
};

using Errors = std::vector<ProxyAuthObserver::Error>;

ConnectionParams proxyParams(ProxyAuth auth, const std::string &login = {}, const std::string &password = {})
{
    ConnectionParams p;
    p.serverAddress = "10.0.0.1";
    p.serverPort = 443;
    p.transport = Tcp;
    p.useProxy = true;
    p.proxyParams.address = "127.0.0.1";
    p.proxyParams.auth = auth;
    p.proxyParams.login = login;
    p.proxyParams.password = password;
    return p;
}

// The caller owns the returned descriptor. A failed connect is recorded as a test failure, yet the
// descriptor is still returned, so the caller closes it either way.
int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

// What one run produced. `rest` holds the bytes the authenticator had already read past the end of
// the proxy's answer, which would otherwise be lost to the stream that follows.
struct Outcome {
    bool ok = false;
    Errors errors;
    std::string rest;
};

// One authentication against a stand-in proxy running `script`.
Outcome authenticate(const ConnectionParams &params, ScriptedPeer::Script script, int timeoutMs = 2000)
{
    // The peer lives outside the inner block because its destructor joins the script thread. The
    // client's descriptor is closed first, which ends a script still waiting to read. The join
    // comes before the caller goes on, so variables the script captured by reference can be read
    // without a lock once this function has returned.
    ScriptedPeer peer(std::move(script));
    AuthErrors obs;
    Outcome out;
    {
        ProxyAuthenticator auth(params, obs, timeoutMs);
        int fd = connectTo(peer.port());
        out.ok = auth.DoAuthentication(fd);
        std::vector<unsigned char> rest = auth.takeBytesAfterAnswer();
        out.rest.assign(rest.begin(), rest.end());
        ::close(fd);
    }
    out.errors = obs.errors;
    return out;
}

std::string base64(const std::string &s)
{
    std::unique_ptr<Utils> u(CryptoFactory::instance()->createUtils());
    return u->base64_encode(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}
std::string unbase64(const std::string &s)
{
    std::unique_ptr<Utils> u(CryptoFactory::instance()->createUtils());
    return u->base64_decode(s);
}

// Reads n bytes at `at` as a little-endian number, n being at most 4. There is no range check, so
// the message's size must be known to cover the bytes; the handshake test asserts 64 bytes before
// its first call.
uint32_t le(const std::string &m, size_t at, int n)
{
    uint32_t v = 0;
    // Starts at the highest byte: 05 82 08 00 becomes 0x00, 0x0008, 0x000882 and at last
    // 0x00088205. The cast to unsigned char keeps a byte such as 0x82 from being sign-extended
    // over the higher bits.
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(m[at + i]);
    return v;
}

// The text of a security buffer of an NTLM message.
std::string field(const std::string &m, size_t at)
{
    // A security buffer takes eight bytes: a 2-byte length, a 2-byte allocated size and a 4-byte
    // offset counted from the start of the message. Both sizes are expected to be equal.
    const uint32_t len = le(m, at, 2), offset = le(m, at + 4, 4);
    EXPECT_EQ(le(m, at + 2, 2), len);
    EXPECT_LE(offset + len, m.size());
    // The expectation above does not stop the test, so the range is checked again: substr() throws
    // when the offset lies past the end.
    return offset + len <= m.size() ? m.substr(offset, len) : std::string();
}

// Little-endian UTF-16 for ASCII input: each character gets a zero high byte, so "alice" becomes
// 10 bytes. Other characters would come out wrong.
std::string utf16(const std::string &ascii)
{
    std::string s;
    for (char c : ascii) {
        s.push_back(c);
        s.push_back('\0');
    }
    return s;
}

// A stream record of six bytes that follows a proxy's answer. The explicit length 4 is needed
// because the header ends in a NUL, where a plain literal would be cut. The third byte equals the
// payload's size, as it does for "ping" and "pong" further down.
const std::string record = std::string("\xAA\x01\x02\x00", 4) + "hi";
// The whole first token is compared with this text for each login, so the negotiate message must
// not depend on the user, the domain or the host name.
const std::string type1 = "TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=";
// Type 2 with the server challenge 01..08.
const std::string type2 = "TlRMTVNTUAACAAAAAAAAADAAAAAFgggAAQIDBAUGBwgAAAAAAAAAAAAAAAAAAAAA";

} // namespace

TEST(V3HttpHeaderParser, LinesBecomeNamesAndValues)
{
    HttpHeaderParser p;
    p.parse_http_header("HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Server: squid\r\n"
                        "Proxy-Authenticate: Basic realm=\"x\"\r\n"
                        "Proxy-Authenticate: NTLM\r\n"
                        "Via: 1.1 a\r\nVia: 1.1 b\r\n"
                        "Date: Sun, 13 Dec 2026 10:00:00 GMT\r\n"
                        "Content-Length: 12\n\r\n");
    // A repeated Proxy-Authenticate keeps the last value, so NTLM replaces Basic, while the
    // repeated Via is joined with a semicolon. Blanks inside values vanish: "1.1 a" becomes
    // "1.1a". The bare line feed after the 12 ends that line too.
    const std::map<std::string, std::string> expected = {
        {"Server", "squid"}, {"Proxy-Authenticate", "NTLM"}, {"Via", "1.1a;1.1b"}, {"Content-Length", "12"}};
    EXPECT_EQ(p.headers, expected); // the status line and the Date (colons) are skipped

    HttpHeaderParser challenge;
    // Dropping the blanks runs the scheme and the token together, so code that wants the token has
    // to cut it off behind the four letters of "NTLM". The base64 characters +, / and = must
    // survive.
    challenge.parse_http_header("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM  TlRM+/==\r\n\r\n");
    EXPECT_EQ(challenge.headers["Proxy-Authenticate"], "NTLMTlRM+/==");
    // Names are compared with their case.
    HttpHeaderParser cases;
    // The lower-case name does not get the replacement seen above for Proxy-Authenticate; its
    // values are joined like those of other headers. For proxy-Authorization the stored value is
    // the fixed text "NTLM", whatever the line carried.
    cases.parse_http_header("proxy-authenticate: a\r\nproxy-authenticate: b\r\nproxy-Authorization: c\r\n"
                            "proxy-Authorization: d\r\n");
    EXPECT_EQ(cases.headers["proxy-authenticate"], "a;b");
    EXPECT_EQ(cases.headers["proxy-Authorization"], "NTLM");
}

TEST(V3HttpAnswer, HeadersBodyAndWhatFollows)
{
    const std::string answer = "HTTP/1.1 407 Auth\r\nContent-Length: 5\r\n\r\nbody!" + record;
    // Whole, then one byte at a time: the same answer and the same rest.
    for (size_t chunk : {answer.size(), size_t(1), size_t(7)}) {
        // The answer proper is 45 bytes (19 + 19 + 2 of header, 5 of body) and the record adds 6.
        // In one piece all 6 are left over; bytewise nothing is; in sevens the seventh chunk ends
        // at byte 49, which leaves the record's first 4.
        HttpAnswer a;
        HttpAnswer::Progress p = HttpAnswer::NeedMore;
        for (size_t i = 0; i < answer.size() && p == HttpAnswer::NeedMore; i += chunk)
            p = a.add(answer.data() + i, std::min(chunk, answer.size() - i));
        ASSERT_EQ(p, HttpAnswer::Complete) << chunk;
        EXPECT_EQ(a.status(), 407);
        EXPECT_EQ(a.statusLine(), "HTTP/1.1 407 Auth");
        // Bytes that arrived with the last read belong to the stream.
        std::string rest = a.takeRest();
        // Only a prefix can be compared, as the amount left over depends on the chunk size. The
        // unchunked run below demands the full record.
        EXPECT_EQ(rest, record.substr(0, rest.size())) << chunk;
        if (chunk == answer.size()) {
            EXPECT_EQ(rest, record);
        }
    }

    struct Case {
        std::string bytes;
        HttpAnswer::Progress progress;
        int status;
    };
    // Without a Content-Length the answer is complete at the blank line, also with bare line
    // feeds. The status stays 0 until the header has ended, and is known while the body is still
    // short (the 407 with 2 of 4 bytes). A length that is no number or is huge is rejected at once
    // instead of being waited for. The last row exceeds the header limit by the 13 bytes before
    // the x's.
    const std::vector<Case> cases = {
        {"HTTP/1.0 200 Connection established\r\n\r\n", HttpAnswer::Complete, 200},
        {"HTTP/1.0 200\n\n", HttpAnswer::Complete, 200},
        {"HTTP/1.0 200 OK\r\n", HttpAnswer::NeedMore, 0},
        {"garbage\r\n\r\n", HttpAnswer::Complete, 0},
        {"HTTP/1.1 407 x\r\nContent-Length: 9x\r\n\r\n", HttpAnswer::Malformed, 0},
        {"HTTP/1.1 407 x\r\nContent-Length: 99999999\r\n\r\n", HttpAnswer::Malformed, 0},
        {"HTTP/1.1 407 x\r\nContent-Length: 4\r\n\r\nab", HttpAnswer::NeedMore, 407},
        {"HTTP/1.1 200 " + std::string(HttpAnswer::maxHeaderBytes, 'x'), HttpAnswer::Malformed, 0},
    };
    for (const Case &c : cases) {
        HttpAnswer a;
        EXPECT_EQ(a.add(c.bytes.data(), c.bytes.size()), c.progress) << c.bytes.substr(0, 40);
        // The status is not checked for a malformed answer; the 0 in those rows is a filler.
        if (c.progress != HttpAnswer::Malformed) {
            EXPECT_EQ(a.status(), c.status) << c.bytes.substr(0, 40);
        }
    }
}

TEST(V3ProxyAuth, NoAuthAndBasicRequestsAndAnswers)
{
    // Requests are compared byte for byte, including the upper-case HOST and version 1.0, which
    // differ from the NTLM requests.
    const std::string noAuthRequest = "CONNECT 10.0.0.1:443 HTTP/1.0\r\nHOST: 10.0.0.1:443\r\n\r\n";
    const std::string basicRequest = "CONNECT 10.0.0.1:443 HTTP/1.0\r\nHOST: 10.0.0.1:443\r\n"
                                     "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n";
    struct Case {
        const char *name;
        ProxyAuth auth;
        std::string expectedRequest;
        std::vector<std::string> answerPieces;
        bool ok;
        Errors errors;
        std::string rest;
    };
    const std::string est = "HTTP/1.0 200 Connection established\r\n\r\n";
    std::vector<std::string> bytewise;
    // One string per byte, 45 in all: 39 of answer and 6 of record.
    for (char c : est + record)
        bytewise.emplace_back(1, c);
    // The 14-byte answer "HTTP/1.0 200" with two line feeds is a complete 200 for HttpAnswer in
    // the test above, so its refusal here comes from the authenticator. A refusal, a closed
    // connection and a reply that is not HTTP all end in the same BadAnswer.
    const std::vector<Case> cases = {
        {"no auth, records behind the answer", NoAuth, noAuthRequest, {est + record}, true, {}, record},
        {"answer one byte per write", NoAuth, noAuthRequest, bytewise, true, {}, std::string()},
        {"Basic accepted", Basic, basicRequest, {est}, true, {}, std::string()},
        {"Basic refused with 407", Basic, basicRequest,
         {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}, false,
         {ProxyAuthObserver::BadAnswer}, std::string()},
        {"answer shorter than 16 bytes", NoAuth, noAuthRequest, {"HTTP/1.0 200\n\n"}, false,
         {ProxyAuthObserver::BadAnswer}, std::string()},
        {"proxy closes without answer", NoAuth, noAuthRequest, {}, false, {ProxyAuthObserver::BadAnswer},
         std::string()},
        {"answer that is no HTTP", NoAuth, noAuthRequest, {"SSH-2.0-OpenSSH\r\n\r\n"}, false,
         {ProxyAuthObserver::BadAnswer}, std::string()},
    };
    for (const Case &c : cases) {
        std::string seen;
        // The login is passed in the NoAuth cases as well; the exact request text shows that it is
        // not sent there.
        Outcome o = authenticate(proxyParams(c.auth, "alice", "secret"), [&](int fd) {
            seen = ScriptedPeer::readUntil(fd, "\r\n\r\n");
            for (const std::string &piece : c.answerPieces) {
                ScriptedPeer::writeAll(fd, piece);
                // The pause lets the bytes reach the client in separate reads instead of merging
                // in the socket buffer.
                if (c.answerPieces.size() > 1)
                    usleep(200);
            }
        });
        EXPECT_EQ(seen, c.expectedRequest) << c.name;
        EXPECT_EQ(o.ok, c.ok) << c.name;
        EXPECT_EQ(o.errors, c.errors) << c.name;
        // With many small writes it is a matter of timing how much of the record is read along
        // with the answer, so the rest is compared just for answers sent in one piece.
        if (c.answerPieces.size() == 1) {
            EXPECT_EQ(o.rest, c.rest) << c.name;
        }
    }
}

TEST(V3ProxyAuth, SilentProxyTimesOut)
{
    // The stand-in reads the request, then waits for the client to go.
    Outcome o = authenticate(
        proxyParams(NoAuth),
        [&](int fd) {
            ScriptedPeer::readUntil(fd, "\r\n\r\n");
            // Keeps the socket open. If the script returned here, the peer would close the
            // connection and the client would report BadAnswer, not Timeout. The read's own limit
            // of 5000 ms is well above the client's 150 ms, so the client gives up first.
            ScriptedPeer::readUntil(fd, "never sent");
        },
        150);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.errors, Errors{ProxyAuthObserver::Timeout});
}

TEST(V3ProxyAuth, RefusedSettingsSendNothing)
{
    struct Case {
        ConnectionParams params;
        const char *log;
    };
    // The value 9 stands for a setting outside the known ones. The password needs its explicit
    // length of 7, since the literal would otherwise end at the NUL and pass as the valid text
    // "se".
    std::vector<Case> cases = {
        {proxyParams(Negotiate), "Negotiate proxy authentication is not supported"},
        {proxyParams(Kerberos), "Kerberos proxy authentication is not supported"},
        {proxyParams(static_cast<ProxyAuth>(9)), "Unsupported params.proxyParams.auth 9"},
        {proxyParams(Basic, "alice\r\nX-Evil: 1", "secret"), "line break or NUL"},
        {proxyParams(NTLM, "alice", std::string("se\0cret", 7)), "line break or NUL"},
    };
    // The address is no argument of proxyParams(), so this case is added first and then altered. A
    // line break there would put an extra header line into the CONNECT request.
    cases.push_back({proxyParams(NoAuth), "line break or NUL"});
    cases.back().params.serverAddress = "10.0.0.1\nHost: elsewhere";
    for (const Case &c : cases) {
        // Several cases expect the same log text, so a line left from an earlier one would satisfy
        // the check below.
        v3test::clearCaptured();
        // The initial text tells two outcomes apart: an empty string proves that the script ran
        // and saw the connection close without a byte, while "unset" would mean it did not run.
        std::string seen = "unset";
        Outcome o = authenticate(c.params, [&](int fd) { seen = ScriptedPeer::readUntil(fd, "\r\n\r\n", 2000); });
        EXPECT_FALSE(o.ok) << c.log;
        EXPECT_EQ(o.errors, Errors{ProxyAuthObserver::InternalError}) << c.log;
        EXPECT_EQ(seen, "") << c.log;
        EXPECT_TRUE(v3test::logged(c.log)) << c.log;
    }
}

// The NTLM handshake against a stand-in that checks each message.
TEST(V3ProxyAuth, NtlmHandshakeMessagesAndResponses)
{
    struct Case {
        std::string login, domain, user;
    };
    // The domain is sent in upper case and the user as typed; without a backslash the domain is
    // empty. The last login holds two backslashes in a row, and the user is the empty text between
    // them.
    const std::vector<Case> cases = {{"corp\\alice", "CORP", "alice"}, {"alice", "", "alice"},
                                     {"a\\\\b", "A", ""}};
    // Passing one byte less than the zeroed buffer keeps a terminator even if the host name is
    // truncated.
    char host[1024] = {};
    gethostname(host, sizeof host - 1);
    for (const Case &c : cases) {
        v3test::clearCaptured();
        std::string first, second, type3;
        Outcome o = authenticate(proxyParams(NTLM, c.login, "Pass word"), [&](int fd) {
            first = ScriptedPeer::readUntil(fd, "\r\n\r\n");
            // The challenge comes with a body that must be read past.
            ScriptedPeer::writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       "Proxy-Authenticate: NTLM " + type2 + "\r\nContent-Length: 4\r\n\r\nxxxx");
            // Read from the same descriptor as the first request: the peer accepts a single
            // connection, so the handshake has to stay on it.
            second = ScriptedPeer::readUntil(fd, "\r\n\r\n");
            ScriptedPeer::writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n" + record);
        });
        EXPECT_TRUE(o.ok) << c.login;
        EXPECT_TRUE(o.errors.empty()) << c.login;
        EXPECT_EQ(o.rest, record) << c.login;
        // The blank after keep-alive belongs to the expected bytes.
        const std::string head = "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\n"
                                 "Proxy-Connection: keep-alive \r\nProxy-Authorization: NTLM ";
        EXPECT_EQ(first, head + type1 + "\r\n\r\n");
        // Must hold before the token is cut out, because the cut assumes this head; the 4 taken
        // off there are the two closing line ends.
        ASSERT_EQ(second.compare(0, head.size(), head), 0) << second;
        const std::string token = second.substr(head.size(), second.size() - head.size() - 4);
        const std::string m = unbase64(token);
        // The fixed part ends with the 4 bytes at offset 60. The reads below rely on this size.
        ASSERT_GE(m.size(), 64u);
        EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(le(m, 8, 4), 3u);
        EXPECT_EQ(le(m, 60, 4), 0x88205u);
        EXPECT_EQ(field(m, 28), utf16(c.domain)) << c.login;
        EXPECT_EQ(field(m, 36), utf16(c.user)) << c.login;
        EXPECT_EQ(field(m, 44), utf16(host));
        // The domain's text starts right behind the fixed part, and its offset is 64 even when the
        // domain is empty.
        EXPECT_EQ(le(m, 28 + 4, 4), 64u);
        // Nothing else may be in the message: the fixed part, three UTF-16 texts and two responses
        // of 24 bytes. For CORP, alice and a host name of 4 letters that is 64 + 2 * 13 + 48 =
        // 138.
        EXPECT_EQ(m.size(), 64 + 2 * (c.domain.size() + c.user.size() + std::string(host).size()) + 48);
        // The LM field carries the client challenge; the NT response must be
        // the NTLM2 session response to 01..08 with it.
        const std::string lm = field(m, 12), nt = field(m, 20);
        ASSERT_EQ(lm.size(), 24u);
        EXPECT_EQ(lm.substr(8), std::string(16, '\0'));
        std::string expectLm, expectNt;
        const unsigned char challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The client challenge is read back from the message, so the test needs no control over
        // how it is chosen. The server challenge has to match the one inside type2.
        ntlm::ntlm2SessionResponse("Pass word", challenge, 8, reinterpret_cast<const unsigned char *>(lm.data()),
                                   expectLm, expectNt);
        EXPECT_EQ(v3test::hexOf(nt), v3test::hexOf(expectNt));
        // Neither token reaches the log; the request line and size do.
        EXPECT_FALSE(v3test::logged(token.substr(0, 20)));
        EXPECT_FALSE(v3test::logged(type1));
        // The text stops before the size, which varies with the login and the host name.
        EXPECT_TRUE(v3test::logged("NtlmAction::AnswToProxy Send: CONNECT 10.0.0.1:443 HTTP/1.1 (NTLM token of"));
    }
}

TEST(V3ProxyAuth, NtlmFailures)
{
    // The expected errors follow one line: a 407 whose challenge can't be used gives
    // InternalError, while a closed connection, a second 407 or another status gives BadAnswer.
    struct Case {
        const char *name;
        std::function<void(int)> script;
        Errors errors;
        bool secondRequest;
    };
    // Written by the scripts on the peer's thread and read after authenticate() has joined it. It
    // is declared ahead of the cases because their lambdas hold a reference to it.
    std::string second;
    const std::string challenge = "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + type2 + "\r\nContent-Length: 0\r\n\r\n";
    const std::vector<Case> cases = {
        {"closed after the negotiate message", [](int fd) { ScriptedPeer::readUntil(fd, "\r\n\r\n"); },
         {ProxyAuthObserver::BadAnswer}, false},
        {"closed after the authenticate message",
         [&](int fd) {
             ScriptedPeer::readUntil(fd, "\r\n\r\n");
             ScriptedPeer::writeAll(fd, challenge);
             second = ScriptedPeer::readUntil(fd, "\r\n\r\n");
         },
         {ProxyAuthObserver::BadAnswer}, true},
        {"second 407 refuses the login",
         [&](int fd) {
             ScriptedPeer::readUntil(fd, "\r\n\r\n");
             ScriptedPeer::writeAll(fd, challenge);
             second = ScriptedPeer::readUntil(fd, "\r\n\r\n");
             // The same bytes as before, but after the authenticate message a 407 means refusal,
             // so the client must not start another round.
             ScriptedPeer::writeAll(fd, challenge);
         },
         {ProxyAuthObserver::BadAnswer}, true},
        {"challenge that is no NTLM message",
         [&](int fd) {
             ScriptedPeer::readUntil(fd, "\r\n\r\n");
             // Valid base64 of 40 letters, so the decoding works and it is the message itself that
             // gets rejected.
             ScriptedPeer::writeAll(fd, "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + base64(std::string(40, 'x')) +
                                            "\r\n\r\n");
             // Nothing is expected here. The read ends as soon as the client closes, and after 300
             // ms at the latest.
             second = ScriptedPeer::readUntil(fd, "\r\n\r\n", 300);
         },
         {ProxyAuthObserver::InternalError}, false},
        {"challenge without a token",
         [&](int fd) {
             ScriptedPeer::readUntil(fd, "\r\n\r\n");
             ScriptedPeer::writeAll(fd, "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n");
             second = ScriptedPeer::readUntil(fd, "\r\n\r\n", 300);
         },
         {ProxyAuthObserver::InternalError}, false},
        {"other status", [](int fd) {
             ScriptedPeer::readUntil(fd, "\r\n\r\n");
             ScriptedPeer::writeAll(fd, "HTTP/1.1 403 Forbidden\r\n\r\n");
         },
         {ProxyAuthObserver::BadAnswer}, false},
    };
    for (const Case &c : cases) {
        // Scripts that don't read a second time leave this untouched, so text from the previous
        // case would count as a second request.
        second.clear();
        Outcome o = authenticate(proxyParams(NTLM, "corp\\alice", "pw"), c.script);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_EQ(o.errors, c.errors) << c.name;
        EXPECT_EQ(!second.empty(), c.secondRequest) << c.name;
    }
}

// ---- real proxies, through the proxied connection and a record server

namespace {

// Must outlive the Connection that reports to it. Payloads are stored by length, so NUL bytes in
// them are kept.
struct ConnRecorder : ConnectionObserver {
    std::vector<Error> errors;
    std::vector<std::string> payloads;
    void onConnectionError(Error e) override { errors.push_back(e); }
    void onNewData(const char *d, size_t n) override { payloads.emplace_back(d, n); }
};

// One record each way through the proxy; the connection's first error.
struct Through {
    bool connected = false;
    std::vector<Error> errors;
    std::vector<std::string> payloads;
};

Through throughProxy(int proxyPort, ProxyAuth auth, const std::string &login, const std::string &password)
{
    // Answers just the exact record, header included. If the proxy or the connection altered a
    // byte, no "pong" comes back and the caller's payload check fails.
    ScriptedPeer server([](int fd) {
        // The client's record comes first; the answer follows.
        std::string got = ScriptedPeer::readUntil(fd, "ping", 60000);
        if (got == std::string("\xAA\x01\x04\x00", 4) + "ping")
            ScriptedPeer::writeAll(fd, std::string("\xAA\x01\x04\x00", 4) + "pong");
    });
    ConnectionParams p = proxyParams(auth, login, password);
    p.serverAddress = "127.0.0.1";
    p.serverPort = server.port();
    p.proxyParams.port = proxyPort;
    ConnRecorder r;
    Through t;
    {
        // Limits far beyond what a proxy on a loaded machine takes to
        // answer (it starts its authentication helpers on the first
        // request): every case here is decided by an answer, none by a
        // time-out.
        Connection c(r, p, 30000, proxyAuthenticatorFactory(60000));
        int fd = c.createSocket();
        t.connected = c.bind(fd) && c.connect(fd);
        if (t.connected) {
            // The result counts the payload alone, although the server sees 8 bytes with the
            // record header.
            EXPECT_EQ(c.writeData(fd, "ping", 4), 4);
            // A read may deliver part of a record, so it is repeated until a payload arrives. A
            // result of zero or less ends the loop, which keeps a closed connection from spinning.
            while (r.payloads.empty() && c.readData(fd) > 0) {
            }
        }
        ::close(fd);
    }
    // A refused client may leave the server without any connection. Its thread would then sit in
    // poll() for up to 120 seconds, and the destructor would wait for it.
    if (!t.connected) {
        // Let the stand-in server's wait end.
        int fd = connectTo(server.port());
        ::close(fd);
    }
    t.errors = r.errors;
    t.payloads = r.payloads;
    return t;
}

} // namespace

TEST(V3ProxyAuth, ThroughSquidAndTinyproxy)
{
    if (auto why = vrt::test::squidMissing(); !why.empty())
        GTEST_SKIP() << why;
    if (auto why = vrt::test::tinyproxyMissing(); !why.empty())
        GTEST_SKIP() << why;
    // Each proxy is started once and shared by the cases, which borrow plain pointers to it; these
    // four variables therefore have to outlive the loop.
    auto tiny = vrt::test::startTinyproxy();
    auto open = vrt::test::startSquid(vrt::test::ProxyAuth::None);
    auto basic = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "s3cret pw");
    auto ntlm = vrt::test::startSquid(vrt::test::ProxyAuth::Ntlm);
    ASSERT_TRUE(tiny && open && basic && ntlm);
    struct Case {
        const char *name;
        vrt::test::HttpProxy *proxy;
        ProxyAuth auth;
        std::string login, password;
        bool ok;
        std::vector<Error> errors;
    };
    // A wrong password and missing credentials look the same to the caller: both yield a single
    // LoginFailOnProxy.
    const std::vector<Case> cases = {
        {"tinyproxy, no auth", tiny.get(), NoAuth, "", "", true, {}},
        {"squid, no auth", open.get(), NoAuth, "", "", true, {}},
        {"squid, Basic", basic.get(), Basic, "alice", "s3cret pw", true, {}},
        {"squid, Basic with a wrong password", basic.get(), Basic, "alice", "wrong", false, {LoginFailOnProxy}},
        {"squid, Basic expected, none sent", basic.get(), NoAuth, "", "", false, {LoginFailOnProxy}},
        {"squid, NTLM", ntlm.get(), NTLM, "CORP\\alice", "pw", true, {}},
        {"squid, NTLM without a domain", ntlm.get(), NTLM, "alice", "pw", true, {}},
    };
    for (const Case &c : cases) {
        Through t = throughProxy(c.proxy->port(), c.auth, c.login, c.password);
        // The proxy's own log is added to the failure message, since the reason for a refusal is
        // often visible only on that side.
        EXPECT_EQ(t.connected, c.ok) << c.name << "\n" << c.proxy->log();
        EXPECT_EQ(t.errors, c.errors) << c.name;
        if (c.ok) {
            EXPECT_EQ(t.payloads, std::vector<std::string>{"pong"}) << c.name;
        }
    }
}

} // namespace proxy_auth_test
