// The proxy authentication clients: Basic tokens as known answers, the NTLM
// client's two states, Negotiate's single message, the blank trimming and
// Proxy-Authenticate split, and squid (Basic and NTLM) as the real peer.
#include "Proxy/AuthClients.h"

#include "proxy_test_util.h"
#include "proxies.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace auth_clients_test {

using proxytest::base64Decode;
using proxytest::base64Encode;
using proxytest::le32;
using proxytest::secret;

namespace {

// The arguments go domain, login, password. The first two are stored as given and the password
// passes through secret().
proxy::Credentials credentials(const std::string &domain, const std::string &login, const std::string &password)
{
    proxy::Credentials c;
    c.domain = domain;
    c.login = login;
    c.password = secret(password);
    return c;
}

// The type of the NTLM message a token carries (0 when it is none).
uint32_t ntlmType(const std::string &token)
{
    const std::string m = base64Decode(token);
    // A type field takes bytes 8 to 11, so fewer than 12 bytes cannot be read. The signature's
    // length is given because its eighth byte is a NUL, at which a plain literal would end.
    if (m.size() < 12 || m.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0)
        return 0;
    return le32(m, 8);
}

// A type 2 message with the server challenge 0123456789abcdef.
std::string challengeToken()
{
    // Zero fill leaves the target name, flags and target information empty. Forty bytes is also
    // the least that the reader in nt_auth_test.cpp accepts: 39 are refused there.
    std::string m(40, '\0');
    m.replace(0, 8, "NTLMSSP\0", 8);
    m[8] = 2;
    const char server[] = "\x01\x23\x45\x67\x89\xab\xcd\xef";
    // The server challenge sits at offset 24. The count of 8 leaves out the literal's closing NUL.
    m.replace(24, 8, server, 8);
    return base64Encode(m);
}

// The same text as kNegotiateBase64 in nt_auth_test.cpp, where the bytes are spelled out. It holds
// neither domain nor login, so one constant serves clients with different credentials.
const std::string kNegotiateToken = "TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=";

// A token is the base64 form of login:password, with the domain and a backslash in front when the
// domain is not empty. Empty credentials still give the lone colon, and colons inside a password
// go through unchanged.
TEST(BasicClient, Tokens)
{
    struct Case {
        const char *domain, *login, *password, *token;
    } cases[] = {
        {"", "alice", "secret", "YWxcN1T6w3LerkR7"},
        {"CORP", "alice", "secret", "Q03SICbnyCpySFiqNRYsYCE="},
        {"", "", "", "Og=="},
        {"", "bob", "p:a:ss", "Ym9iOnA6YTpzcw=="},
        // UTF-8 bytes as they are (RFC 7617's charset).
        {"\xD0\x94\xD0\x9E\xD0\x9C",
         "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C",
         "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
         "0JTQntCcXNC/0L7Qu9GM0LfQvtCy0LDRgtC10LvRjDrQv9Cw0YDQvtC70Yw="},
    };
    for (const Case &c : cases) {
        proxy::basic_client client(credentials(c.domain, c.login, c.password));
        const proxy::authorization a = client.get_authentication();
        EXPECT_TRUE(a.has_value);
        EXPECT_EQ(a.token, c.token) << c.login;
    }
    proxy::basic_client client(credentials("", "a", "b"));
    EXPECT_EQ(client.get_scheme(), "Basic");
    EXPECT_EQ(client.get_type(), 1);
    // Basic has no exchange, so a challenge is turned down with false, and the token asked for
    // afterwards still comes from the credentials alone.
    EXPECT_FALSE(client.set_challenge("realm=x"));
    EXPECT_EQ(client.get_authentication().token, "YTpi");
}

// The state decides which message get_authentication() builds: 1 gives the negotiate message, 3
// the authenticate message. Asking for a message does not move the state; set_challenge() does.
TEST(NtlmClient, NegotiatesUntilAChallengeArrives)
{
    proxy::ntlm_client client(credentials("CORP", "alice", "pw"), true);
    client.target_host = "proxy.example";
    EXPECT_EQ(client.get_scheme(), "NTLM");
    EXPECT_EQ(client.get_type(), 2);
    EXPECT_TRUE(client.get_use_session());
    EXPECT_EQ(client.get_state(), 1);
    EXPECT_EQ(client.get_authentication().token, kNegotiateToken);
    EXPECT_EQ(client.get_authentication().token, kNegotiateToken);
    EXPECT_EQ(client.get_state(), 1);

    // The blanks around the token must go before it is stored: get_challenge() below returns the
    // bare token.
    EXPECT_TRUE(client.set_challenge(" \t" + challengeToken() + "\t "));
    EXPECT_EQ(client.get_state(), 3);
    EXPECT_EQ(client.get_challenge(), challengeToken());
    const proxy::authorization first = client.get_authentication();
    EXPECT_TRUE(first.has_value);
    // This has to stop the test on failure, since the substr() calls below throw when the message
    // is shorter than their offsets.
    ASSERT_EQ(ntlmType(first.token), 3u);
    const std::string m = base64Decode(first.token);
    // Names are UTF-16LE and start at offset 64, the domain first. CORP takes 4 * 2 = 8 bytes, so
    // the login starts at 72 and alice takes 10. The explicit lengths keep the NUL bytes in the
    // expected strings.
    EXPECT_EQ(m.substr(64, 8), std::string("C\0O\0R\0P\0", 8));
    EXPECT_EQ(m.substr(72, 10), std::string("a\0l\0i\0c\0e\0", 10));

    // The state stays 3; each answer has its own client challenge.
    const proxy::authorization second = client.get_authentication();
    ASSERT_EQ(ntlmType(second.token), 3u);
    EXPECT_NE(second.token, first.token);
    EXPECT_EQ(client.get_state(), 3);
}

// A challenge of blanks is accepted, yet it trims to nothing, and with an empty challenge the
// client sends the negotiate message again.
TEST(NtlmClient, BlankChallengeGoesBackToNegotiate)
{
    proxy::ntlm_client client(credentials("", "alice", "pw"), false);
    EXPECT_TRUE(client.set_challenge(" \t "));
    EXPECT_EQ(client.get_challenge(), "");
    EXPECT_EQ(client.get_authentication().token, kNegotiateToken);
}

// set_challenge() does not throw on a bad token; the message is parsed when the answer is built,
// so the exception comes from get_authentication().
TEST(NtlmClient, UnsoundChallengeThrows)
{
    proxy::ntlm_client client(credentials("", "alice", "pw"), false);
    // Valid base64, but it decodes to 7 bytes, too short for a challenge message.
    client.set_challenge(base64Encode("NTLMSSP"));
    try {
        client.get_authentication();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Cannot parse NTLM challenge blob");
    }
    // A later sound challenge is answered.
    client.set_challenge(challengeToken());
    EXPECT_EQ(ntlmType(client.get_authentication().token), 3u);
}

// This client has no second step: it refuses a challenge that the NTLM client would take, and
// repeats its first token.
TEST(NegotiateClient, SendsNtlmNegotiateOnly)
{
    proxy::negotiate_client client(credentials("CORP", "alice", "pw"), true);
    EXPECT_EQ(client.get_scheme(), "Negotiate");
    EXPECT_EQ(client.get_type(), 4);
    EXPECT_EQ(client.get_authentication().token, kNegotiateToken);
    EXPECT_FALSE(client.set_challenge(challengeToken()));
    const proxy::authorization again = client.get_authentication();
    EXPECT_TRUE(again.has_value);
    EXPECT_EQ(again.token, kNegotiateToken);
}

// Spaces and tabs are cut from both ends, while blanks inside the text stay. CR and LF do not
// count as blanks.
TEST(ProxyText, Trim)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""}, {" \t \t", ""}, {"abc", "abc"}, {"  abc", "abc"}, {"abc\t\t", "abc"},
        {"\t a b \t", "a b"}, {" a\tb ", "a\tb"}, {"\r\nabc\n", "\r\nabc\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(proxy::trim(c.first), c.second) << '"' << c.first << '"';
}

// The scheme ends at the first space or tab, and the token is what follows the first space,
// trimmed. So in "Negotiate\tx y " the tab ends the scheme and the space after x starts the token,
// leaving "y". Without a blank there is no scheme either, and "NTLM " differs from "NTLM" by
// having a token, though an empty one.
TEST(ProxyText, SplitAuthenticate)
{
    struct Case {
        const char *value, *scheme;
        bool has_token;
        const char *token;
    } cases[] = {
        {"NTLM TlRMTVNTUAACAAAA", "NTLM", true, "TlRMTVNTUAACAAAA"},
        {"Basic realm=\"vrt test\"", "Basic", true, "realm=\"vrt test\""},
        {"NTLM", "", false, ""},
        {"NTLM ", "NTLM", true, ""},
        {"NTLM\tabc", "NTLM", false, ""},
        {"Negotiate\tx y ", "Negotiate", true, "y"},
        {" Basic x", "", true, "Basic x"},
        {"", "", false, ""},
    };
    for (const Case &c : cases) {
        const proxy::authenticate_value v = proxy::split_authenticate(c.value);
        EXPECT_EQ(v.scheme, c.scheme) << c.value;
        EXPECT_EQ(v.has_token, c.has_token) << c.value;
        EXPECT_EQ(v.token, c.token) << c.value;
    }
}

// One connection to a proxy on 127.0.0.1 that sends CONNECT requests and
// reads whole answers (head and Content-Length body).
class ProxyConnection {
public:
    explicit ProxyConnection(int port) : fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Ten seconds without data end a recv(), so a silent proxy fails the test instead of
        // hanging it.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    // Closing here lets a temporary ProxyConnection serve for one request: its socket goes at the
    // end of the full expression.
    ~ProxyConnection()
    {
        if (fd >= 0)
            close(fd);
    }

    // The status and the Proxy-Authenticate values of the answer to CONNECT
    // with the given Proxy-Authorization value (none when empty).
    struct Answer {
        // Stays 0 when there was no connection, the request was not sent whole, or the answer's
        // head never completed.
        int status = 0;
        std::vector<std::string> authenticate;
    };
    // Can be called again on the same connection, as the NTLM exchange needs: the body of a
    // refusal is read too, so the next answer starts with its own status line.
    Answer connectTo(int target, const std::string &authorization)
    {
        std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(target) + "\r\n";
        if (!authorization.empty())
            request += "Proxy-Authorization: " + authorization + "\r\n";
        request += "\r\n";
        Answer answer;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program.
        if (!connected || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return answer;
        std::string data;
        size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
            if (!readMore(data))
                return answer;
        // Two bytes past headEnd keep the last header's CRLF, so the search for a line end below
        // succeeds for each line, the last included.
        const std::string head = data.substr(0, headEnd + 2);
        // atoi() stops at the blank after the number: "HTTP/1.1 407 Proxy..." gives 407.
        answer.status = std::atoi(head.substr(head.find(' ') + 1).c_str());
        size_t length = 0;
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
            const size_t eol = head.find("\r\n", at);
            const std::string line = head.substr(at, eol - at);
            const size_t colon = line.find(':');
            const std::string name = line.substr(0, colon), value = proxy::trim(line.substr(colon + 1));
            if (strcasecmp(name.c_str(), "Proxy-Authenticate") == 0)
                answer.authenticate.push_back(value);
            if (strcasecmp(name.c_str(), "Content-Length") == 0)
                length = std::stoul(value);
            at = eol + 2;
        }
        // 200 opens the tunnel: nothing more to read.
        while (answer.status != 200 && data.size() < headEnd + 4 + length)
            if (!readMore(data))
                break;
        return answer;
    }

private:
    // A closed connection, an error and the timeout all give false.
    bool readMore(std::string &data)
    {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        data.append(buf, size_t(n));
        return true;
    }

    int fd;
    bool connected = false;
};

// A listening socket on 127.0.0.1 that the proxy's CONNECT reaches (the
// kernel completes the connection; nothing needs to accept it).
class Target {
public:
    Target() : fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Port 0 in the zeroed address lets the kernel pick a free one, which getsockname() then
        // reads back. If a step fails, port stays 0, and the tests check for that.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Target() { close(fd); }
    int fd;
    int port = 0;
};

// For an NTLM client the value depends on its state, so the same call gives the negotiate message
// first and the authenticate message once a challenge is set.
std::string header(proxy::auth_client &client)
{
    client.target_host = "127.0.0.1";
    return client.get_scheme() + " " + client.get_authentication().token;
}

TEST(AuthClientsWithSquid, Basic)
{
    if (auto why = vrt::test::squidMissing(); !why.empty())
        GTEST_SKIP() << why;
    // The password has a blank and a two-byte UTF-8 letter. The wrong one below differs in that
    // letter alone, so the 200 shows that its bytes reached squid intact.
    const std::string password = "s3cret w\xC3\xB6rd";
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", password);
    ASSERT_TRUE(proxy);
    Target target;
    ASSERT_NE(target.port, 0);

    ProxyConnection anonymous(proxy->port());
    const auto challenge = anonymous.connectTo(target.port, "");
    EXPECT_EQ(challenge.status, 407);
    ASSERT_FALSE(challenge.authenticate.empty());
    EXPECT_EQ(proxy::split_authenticate(challenge.authenticate.front()).scheme, "Basic");

    proxy::basic_client good(credentials("", "alice", password));
    EXPECT_EQ(ProxyConnection(proxy->port()).connectTo(target.port, header(good)).status, 200) << proxy->log();
    proxy::basic_client bad(credentials("", "alice", "s3cret word"));
    EXPECT_EQ(ProxyConnection(proxy->port()).connectTo(target.port, header(bad)).status, 407);
}

// Both requests go over one connection, because NTLM ties its challenge to the connection it was
// sent on.
TEST(AuthClientsWithSquid, Ntlm)
{
    if (auto why = vrt::test::squidMissing(); !why.empty())
        GTEST_SKIP() << why;
    auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Ntlm);
    ASSERT_TRUE(proxy);
    Target target;
    ASSERT_NE(target.port, 0);

    ProxyConnection connection(proxy->port());
    proxy::ntlm_client client(credentials("CORP", "alice", "Passw\xC3\xB6rd"), false);
    const auto challenge = connection.connectTo(target.port, header(client));
    ASSERT_EQ(challenge.status, 407) << proxy->log();
    bool answered = false;
    for (const std::string &value : challenge.authenticate) {
        const proxy::authenticate_value v = proxy::split_authenticate(value);
        // A bare "NTLM" does not pass: split_authenticate() gives it no scheme and no token.
        if (v.scheme == "NTLM" && v.has_token)
            answered = client.set_challenge(v.token);
    }
    // Without a stored challenge, header() would send the negotiate message a second time.
    ASSERT_TRUE(answered);
    EXPECT_EQ(connection.connectTo(target.port, header(client)).status, 200) << proxy->log();
}

} // namespace

} // namespace auth_clients_test
