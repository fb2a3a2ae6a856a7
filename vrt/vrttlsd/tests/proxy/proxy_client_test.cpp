// The proxy handshake object and its drivers: request heads byte for byte,
// the scheme choice and answer checks as tables, and whole handshakes
// against a scripted in-process proxy (anonymous try, reconnection, NTLM
// exchanges, bounded retries, 407 bodies, relayed answers, busy flags).
#include "HttpClient/HttpClient.h"
#include "Proxy/AuthClients.h"
#include "Proxy/ProxyClient.h"
#include "Proxy/ProxyHandshake.h"
#include "Proxy/ProxyUtils.h"

#include "log_capture.h"
#include "proxy_test_util.h"
#include "run_main.h"
#include "scripted_proxy.h"
#include "test_util.h"
#include "utils/cmd_handler_double.h"

#include <gtest/gtest.h>

#include <set>

#include <stdexcept>

namespace proxy_client_test {

using proxytest::guiAnswer;
using proxytest::headerOf;
using proxytest::parseText;
using proxytest::proxyConfig;
using proxytest::ScriptedProxy;
using testing_coro::runMain;

namespace {

using vrt::test::errorOf;

// The answer that opens a tunnel. It has no Content-Length, as a 200 to CONNECT has no body.
const char kOk[] = "HTTP/1.1 200 Connection established\r\n\r\n";

// Writes one Proxy-Authenticate line for each value, in the given order. Content-Length is written
// even for an empty body, so the client can tell where the answer ends and use the connection
// again.
std::string answer407(const std::vector<std::string> &values, const std::string &body = "")
{
    std::string text = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (const std::string &value : values)
        text += "Proxy-Authenticate: " + value + "\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A type 2 message with the server challenge 0123456789abcdef.
std::string challengeToken()
{
    std::string m(40, '\0');
    m.replace(0, 8, "NTLMSSP\0", 8);
    m[8] = 2;
    // The count keeps the literal's closing NUL out of the flags and context that follow the 8
    // challenge bytes at offset 24.
    m.replace(24, 8, "\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    return proxytest::base64Encode(m);
}

// The NTLM message type in a Proxy-Authorization value (0 for none).
int ntlmType(const std::string &authorization)
{
    // The value is a scheme, a space and a base64 token. A Basic value gets past this check as
    // well, but what it decodes to lacks the signature, so it also gives 0.
    const std::size_t space = authorization.find(' ');
    if (space == std::string::npos)
        return 0;
    const std::string m = proxytest::base64Decode(authorization.substr(space + 1));
    return m.size() >= 12 && m.compare(0, 7, "NTLMSSP") == 0 ? int(proxytest::le32(m, 8)) : 0;
}

// Credentials and their cache outlive a single test, so they are reset both before and after each
// one. Otherwise a login remembered in one test would answer the question that another test
// expects to be asked.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vrt::test::setProxyCredentials(false, "");
        proxytest::forgetCachedCredentials("127.0.0.1");
        // The counter is not reset between tests, so its value at the start is kept and asked()
        // returns the difference.
        questions = vrt::test::proxyCredentialsQuestions();
    }
    void TearDown() override
    {
        vrt::test::setProxyCredentials(false, "");
        proxytest::forgetCachedCredentials("127.0.0.1");
    }
    int asked() const { return vrt::test::proxyCredentialsQuestions() - questions; }

    int questions = 0;
};

TEST(ProxyHeads, ConnectAndProxiedHeads)
{
    // The head stops after the last header, without the blank line. appendAuthorizationHeader()
    // adds that, with the authorization in front when there is one.
    EXPECT_EQ(proxy::makeConnectRequest("h", 443),
              "CONNECT h:443 HTTP/1.1\r\nUser-Agent: TLS-Client Agent\r\nProxy-Connection: Keep-Alive\r\n"
              "Connection: Keep-Alive\r\nHost: h\r\n");

    // A path becomes an absolute URL built from the Host header, port included, while a target
    // that is already absolute is kept and Host does not change it. The version goes out as
    // HTTP/1.1 even for a 1.0 request. Blanks after a header's colon shrink to one, and those at
    // the value's end stay.
    const std::pair<const char *, const char *> cases[] = {
        {"GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: site.test\r\nAccept: */*\r\n\r\n",
         "GET http://site.test/a/b?x=1&y=2 HTTP/1.1\r\nHost: site.test\r\nAccept: */*\r\n"},
        {"POST /form HTTP/1.1\r\nHost: site.test:8080\r\nContent-Length: 0\r\n\r\n",
         "POST http://site.test:8080/form HTTP/1.1\r\nHost: site.test:8080\r\nContent-Length: 0\r\n"},
        {"GET http://other.test:81/p HTTP/1.1\r\nHost: ignored.test\r\n\r\n",
         "GET http://other.test:81/p HTTP/1.1\r\nHost: ignored.test\r\n"},
        {"HEAD / HTTP/1.0\r\nhost: [::1]:8443\r\nX-Odd:  spaced \r\n\r\n",
         "HEAD http://[::1]:8443/ HTTP/1.1\r\nhost: [::1]:8443\r\nX-Odd: spaced \r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(proxy::makeProxyRequestHead(parseText(c.first)), c.second) << c.first;
}

TEST(ProxyHeads, ClientRequests)
{
    runMain([] {
        http::TcpClient tcp{proxy::ProxyConfig()};
        http::HttpBasicClient<http::TcpClient> basic(tcp);
        basic.addHeader("tls-server-check-update-header", "1");
        // A header with an empty value and one with an empty name are both left out of the
        // request, as the expected text below shows.
        basic.addHeader("X-Empty", "");
        basic.addHeader("", "no name");
        EXPECT_EQ(basic.makeRequest("server.test", ""),
                  "GET / HTTP/1.1\r\nHost: server.test\r\nConnection: keep-alive\r\n"
                  "tls-server-check-update-header: 1\r\n\r\n");
        // Turning keep-alive off drops the Connection header; no "close" is sent in its place.
        basic.setKeepAlive(false);
        EXPECT_EQ(basic.makeRequest("server.test", "/websrv/resources/?a=b"),
                  "GET /websrv/resources/?a=b HTTP/1.1\r\nHost: server.test\r\n"
                  "tls-server-check-update-header: 1\r\n\r\n");

        http::HttpProxyClient<http::TcpClient> viaProxy(tcp, proxyConfig(3128, proxy::AuthAuto));
        // The proxy client does not send headers added this way: X-Never is missing from the tail
        // expected below.
        viaProxy.addHeader("X-Never", "sent");
        const std::string tail = " HTTP/1.1\r\nHost: h\r\nUser-Agent: TLS-Client Agent\r\n"
                                 "Proxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\n";
        // A path without its leading slash gets one, and an empty path becomes "/". Unlike the
        // basic client's request, this text ends without the blank line, which leaves room for the
        // authorization.
        EXPECT_EQ(viaProxy.makeRequest("h", "a/b?c"), "GET http://h/a/b?c" + tail);
        EXPECT_EQ(viaProxy.makeRequest("h", ""), "GET http://h/" + tail);
        EXPECT_EQ(viaProxy.makeRequest("h", "/x"), "GET http://h/x" + tail);
    });
}

// The highest of the types 1, 2 and 4 wins, whatever the order or the repeats. Other numbers are
// passed over: {0, 5, 1} gives 1, while {0}, {5} and an empty list leave nothing to choose and
// throw.
TEST(SchemeChoice, MostWeighty)
{
    struct Case {
        std::vector<int> types;
        int chosen; // 0: throws
    } cases[] = {
        {{1, 2, 4}, 4}, {{1, 2}, 2}, {{2, 1}, 2}, {{1}, 1}, {{4, 4}, 4}, {{0, 5, 1}, 1}, {{0}, 0}, {{5}, 0}, {{}, 0},
    };
    for (const Case &c : cases) {
        if (c.chosen) {
            EXPECT_EQ(proxy::GetMostWeightyAuthenticationType(c.types), c.chosen);
        } else {
            EXPECT_EQ(errorOf([&] { proxy::GetMostWeightyAuthenticationType(c.types); }),
                      "Proxy server requested authentication methods unsupported by TLS client");
        }
    }
}

// With the configured type 5 the client picks the weightiest scheme of the 407, and Kerberos
// counts as type 4 just as Negotiate does. With a fixed type the offer is not compared here: type
// 1 passes an answer that offers NTLM alone.
TEST(SchemeChoice, AutoChoosesFromTheOffer)
{
    struct Case {
        int configured;
        std::vector<std::string> values;
        // On an error the type stays at 5, because nothing was chosen.
        int type;          // after the check
        const char *error; // "" when none
        const char *log;   // a record that must be there
    } cases[] = {
        {5, {"NTLM xyz", "Basic realm=x"}, 2, "", "Proxy server authentication method: Ntlm"},
        {5, {"Negotiate abc", "Kerberos xyz"}, 4, "", "Proxy server authentication method: Negotiate"},
        {5, {"Kerberos xyz", "Basic realm=x"}, 4, "", "Proxy server authentication method: Negotiate"},
        {5, {"Basic realm=\"squid\""}, 1, "", "Proxy server authentication method: Basic"},
        {5, {"NTLM"}, 5, "Proxy server requested authentication methods unsupported by TLS client",
         "Failed to detect authentication method"},
        {5, {"Digest realm=x"}, 5, "Proxy server requested authentication methods unsupported by TLS client",
         "Proxy authentication method Digest is not supported"},
        {1, {"NTLM xyz"}, 1, "", ""},
        {2, {"Basic realm=x"}, 2, "", ""},
        {4, {"Digest realm=x"}, 4, "", ""},
    };
    runMain([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.values.front());
            // The TcpClient is never connected. The checks work on a parsed answer, so no proxy is
            // needed and the port is a mere filler.
            http::TcpClient tcp{proxy::ProxyConfig()};
            proxy::ProxyClient client(tcp, proxyConfig(3128, c.configured), 0);
            testing_log::CaptureScope log;
            const std::string error =
                errorOf([&] { client.checkAnonymConnectionEstablished(parseText(answer407(c.values))); });
            EXPECT_EQ(error, *c.error ? c.error : "no exception");
            EXPECT_EQ(client.authType(), c.type);
            // The choice changes the type in use, not the configured one, so a later 407 can be
            // met with a new choice.
            EXPECT_EQ(client.getConfiguredAuthType(), c.configured);
            if (*c.log) {
                EXPECT_TRUE(log.contains(c.log));
            }
            // The two spaces are meant: a value without a blank has no scheme, as in the
            // SplitAuthenticate test, so the name in the record is empty.
            if (std::string(c.values.front()) == "NTLM") {
                EXPECT_TRUE(log.contains("Proxy authentication method  is not supported"));
            }
            EXPECT_TRUE(log.has(4, "Proxy server authentication is required"));
        }
    });
}

// A 407 is no error in the anonymous check, since it leads on to the password phase. In the
// password check its headers decide the text: no methods at all, the client's own scheme offered
// again (the credentials were refused), or other schemes, which are listed. Other refusals give
// the same error in both checks.
TEST(ProxyAnswers, AnonymousAndPasswordChecks)
{
    struct Case {
        const char *answer;
        const char *anonymous; // error of the anonymous check, "" when none
        const char *password;  // error of the password check (attempt 1, Basic client), "" when true
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", "", ""},
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "Proxy server returned Bad Request status",
         "Proxy server returned Bad Request status"},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "Proxy access is not allowed: Forbidden (403)",
         "Proxy access is not allowed: Forbidden (403)"},
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", "Proxy access is not allowed: Found (302)",
         "Proxy access is not allowed: Found (302)"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "Proxy access is not allowed: Not Found (404)",
         "Proxy access is not allowed: Not Found (404)"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", "",
         "Proxy server returned empty list of authentication methods: Proxy Authentication Required (407)"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=x\r\nContent-Length: 0\r\n\r\n",
         "", "Proxy server invalid credentials"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n"
         "Content-Length: 0\r\n\r\n",
         "", "Proxy server authentication is required (NTLM, Negotiate)"},
    };
    runMain([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.answer);
            http::TcpClient tcp{proxy::ProxyConfig()};
            proxy::ProxyClient anonymous(tcp, proxyConfig(3128, proxy::AuthNone), 0);
            EXPECT_EQ(errorOf([&] { anonymous.checkAnonymConnectionEstablished(parseText(c.answer)); }),
                      *c.anonymous ? c.anonymous : "no exception");

            proxy::ProxyClient basic(tcp, proxyConfig(3128, proxy::AuthBasic), 0);
            // Has to come before getAuthorization(), which takes its value from the client made
            // here.
            basic.createAuthenticationClientFor();
            EXPECT_EQ(basic.getAuthorization().rfind("Basic ", 0), 0u);
            bool result = false;
            EXPECT_EQ(errorOf([&] { result = basic.isPasswordConnectionEstablished(parseText(c.answer), 1); }),
                      *c.password ? c.password : "no exception");
            // Stays false when the check throws, so true is expected exactly where no error is.
            EXPECT_EQ(result, !*c.password);

            // A relayed request: every answer but 407 is the origin's.
            proxy::ProxyClient relay(tcp, proxyConfig(3128, proxy::AuthNone), 0);
            relay.setRelay(true);
            const http::Message answer = parseText(c.answer);
            // A 407 is left out because it comes from the proxy even when a request is relayed.
            if (answer.statusCode != 407) {
                EXPECT_NO_THROW(relay.checkAnonymConnectionEstablished(answer));
                relay.createAuthenticationClientFor();
                EXPECT_TRUE(relay.isPasswordConnectionEstablished(answer, 1));
            }
        }
        // Auto in the password phase chooses again from what the 407 offers.
        http::TcpClient tcp{proxy::ProxyConfig()};
        proxy::ProxyClient client(tcp, proxyConfig(3128, proxy::AuthAuto), 0);
        client.createAuthenticationClientFor();
        // Auto has no client until a 407 names the schemes, so the head is closed with the blank
        // line alone.
        EXPECT_EQ(client.getAuthClient(), nullptr);
        EXPECT_EQ(client.appendAuthorizationHeader("HEAD\r\n"), "HEAD\r\n\r\n");
        // The check throws although NTLM is acceptable, because no client was in place to take the
        // value. The choice is still made: the type is NTLM afterwards.
        EXPECT_EQ(errorOf([&] { client.isPasswordConnectionEstablished(parseText(answer407({"NTLM abc"})), 1); }),
                  "Proxy server authentication is required (NTLM abc)");
        EXPECT_EQ(client.authType(), proxy::AuthNtlm);
        // The type is NTLM by now, yet Digest brings the error of a failed choice: the choice
        // follows the configured Auto and starts again with each offer.
        EXPECT_EQ(errorOf([&] { client.isPasswordConnectionEstablished(parseText(answer407({"Digest x"})), 1); }),
                  "Proxy server requested authentication methods unsupported by TLS client");
        // Type 3 has no authentication client, so making one throws.
        proxy::ProxyClient unknown(tcp, proxyConfig(3128, 3), 0);
        EXPECT_EQ(errorOf([&] { unknown.createAuthenticationClientFor(); }), "Authentication method unrecognized");
    });
}

// Walks the exchange by hand. False from the check means "not yet, send the next message", and the
// second argument is the number of the attempt just answered.
TEST_F(ProxyTest, NtlmChallengeAndCache)
{
    runMain([&] {
        http::TcpClient tcp{proxy::ProxyConfig()};
        proxy::ProxyClient client(tcp, proxyConfig(3128, proxy::AuthNtlm), 0);
        client.createAuthenticationClientFor();
        EXPECT_EQ(ntlmType(client.getAuthorization()), 1);
        EXPECT_EQ(client.appendAuthorizationHeader("H\r\n"), "H\r\nProxy-Authorization: " +
                                                                 client.getAuthorization() + "\r\n\r\n");
        // The NTLM value stands second, so the client has to look past the Basic one to find its
        // challenge.
        const std::string challenge = answer407({"Basic realm=x", "NTLM " + challengeToken()});
        EXPECT_FALSE(client.isPasswordConnectionEstablished(parseText(challenge), 1));
        // The check above stored the challenge, which is what moves the client from message type 1
        // to type 3.
        EXPECT_EQ(ntlmType(client.getAuthorization()), 3);
        EXPECT_FALSE(client.isPasswordConnectionEstablished(parseText(challenge), 2));
        // The third NTLM message refused: the credentials are.
        EXPECT_EQ(errorOf([&] { client.isPasswordConnectionEstablished(parseText(challenge), 3); }),
                  "Proxy server invalid credentials");
    });
}

TEST_F(ProxyTest, AutoWithAnOpenProxySendsOneRequest)
{
    runMain([&] {
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &, std::size_t) { return std::string(kOk); });
        http::TcpClient tcp(proxyConfig(server.port, proxy::AuthAuto));
        tcp.connect("target.test", 443);
        ASSERT_EQ(server.requests.size(), 1u);
        // The whole head is compared, so this also shows that no Proxy-Authorization line was
        // sent.
        EXPECT_EQ(server.requests[0].head, proxy::makeConnectRequest("target.test", 443) + "\r\n");
        EXPECT_EQ(server.connections, 1);
        EXPECT_EQ(asked(), 0);
        // Locals are destroyed in reverse order, server before pool. The pool is therefore
        // cancelled and waited for while the server it works with still exists. The tests below
        // end the same way.
        pool.cancelAll();
        pool.waitAll();
    });
}

// The script has three steps: the first request gets the offer, a type 1 message gets a challenge,
// a type 3 message gets the tunnel. Both refusals carry a body, which must not be taken for the
// start of the next answer.
TEST_F(ProxyTest, AutoPrefersNtlmOverBasicAndReconnects)
{
    vrt::test::setProxyCredentials(false, guiAnswer("alice", "pw", "CORP"));
    runMain([&] {
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &r, std::size_t index) {
            const std::string auth = headerOf(r.head, "Proxy-Authorization");
            if (index == 0)
                return answer407({"NTLM xyz", "Basic realm=\"x\""}, "<html>denied</html>");
            if (ntlmType(auth) == 1)
                return answer407({"NTLM " + challengeToken()}, "<html>go on</html>");
            return ntlmType(auth) == 3 ? std::string(kOk) : std::string();
        });
        http::TcpClient tcp(proxyConfig(server.port, proxy::AuthAuto));
        tcp.connect("target.test", 443);
        // Stops the test when a request is missing, because the lines below index the list up to
        // 2.
        ASSERT_EQ(server.requests.size(), 3u);
        EXPECT_EQ(headerOf(server.requests[0].head, "Proxy-Authorization"), "");
        // Connections count from 1. The anonymous try used the first, and both NTLM messages must
        // share the second, as the challenge holds for the connection it came on.
        EXPECT_EQ(server.requests[1].connection, 2);
        EXPECT_EQ(server.requests[2].connection, 2);
        EXPECT_EQ(ntlmType(headerOf(server.requests[1].head, "Proxy-Authorization")), 1);
        EXPECT_EQ(ntlmType(headerOf(server.requests[2].head, "Proxy-Authorization")), 3);
        // Five characters skip "NTLM " and leave the token.
        const std::string m = proxytest::base64Decode(headerOf(server.requests[2].head, "Proxy-Authorization").substr(5));
        EXPECT_NE(m.find(std::string("a\0l\0i\0c\0e\0", 10)), std::string::npos);
        // rfind() with position 0 tests for a prefix: the authorization is added behind the usual
        // CONNECT head, which stays as it was.
        EXPECT_EQ(server.requests[2].head.rfind(proxy::makeConnectRequest("target.test", 443), 0), 0u);
        EXPECT_EQ(asked(), 1);
        pool.cancelAll();
        pool.waitAll();
    });
}

// A configured Basic type starts with the password phase. The one 407 already means that the
// credentials were refused, so there is neither a second request nor a second question.
TEST_F(ProxyTest, RefusedCredentialsAskTheUserOnceThenFail)
{
    vrt::test::setProxyCredentials(true, guiAnswer("alice", "wrong"));
    runMain([&] {
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &, std::size_t) {
            return answer407({"Basic realm=\"x\""}, "refused");
        });
        http::TcpClient tcp(proxyConfig(server.port, proxy::AuthBasic));
        testing_log::CaptureScope log;
        EXPECT_EQ(errorOf([&] { tcp.connect("target.test", 443); }), "Proxy server invalid credentials");
        // No anonymous try: each request carries the Basic value.
        ASSERT_EQ(server.requests.size(), 1u);
        // The token is alice:wrong, without a domain because the answer to the question gave none.
        EXPECT_EQ(headerOf(server.requests[0].head, "Proxy-Authorization"), "Basic YWxpY2U6d3Jvbmc=");
        EXPECT_EQ(asked(), 1);
        EXPECT_EQ(server.connections, 1);
        EXPECT_TRUE(log.has(3, "Proxy server invalid credentials"));
        pool.cancelAll();
        pool.waitAll();
    });
}

// This proxy answers each message with another challenge, so the exchange would go on for ever
// without the limit on messages.
TEST_F(ProxyTest, NtlmExchangesAreBounded)
{
    vrt::test::setProxyCredentials(false, guiAnswer("alice", "pw"));
    runMain([&] {
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &, std::size_t) {
            return answer407({"NTLM " + challengeToken()});
        });
        http::TcpClient tcp(proxyConfig(server.port, proxy::AuthNtlm));
        EXPECT_EQ(errorOf([&] { tcp.connect("target.test", 443); }), "Proxy server invalid credentials");
        EXPECT_EQ(server.requests.size(), std::size_t(proxy::kMaxNtlmMessages));
        // Repeating the exchange does not ask again; one answer serves all its messages.
        EXPECT_EQ(asked(), 1);
        pool.cancelAll();
        pool.waitAll();
    });
}

// Type none still goes through both phases: an anonymous request, then one question to the user
// and a second request. With no scheme to use, that request carries no authorization, and its 407
// ends the handshake.
TEST_F(ProxyTest, TypeNoneAnswered407Notifies)
{
    vrt::test::setProxyCredentials(false, guiAnswer("alice", "pw"));
    runMain([&] {
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &, std::size_t) {
            return answer407({"NTLM", "Negotiate"});
        });
        http::TcpClient tcp(proxyConfig(server.port, proxy::AuthNone));
        // The type of the exception matters here as well as its text. One of another type is not
        // caught below and fails the test.
        try {
            tcp.connect("target.test", 443);
            ADD_FAILURE() << "connected";
        } catch (const utils::NotificationException &e) {
            EXPECT_STREQ(e.what(), "Proxy server authentication is required (NTLM, Negotiate)");
        }
        ASSERT_EQ(server.requests.size(), 2u);
        EXPECT_EQ(headerOf(server.requests[1].head, "Proxy-Authorization"), "");
        EXPECT_EQ(asked(), 1);
        pool.cancelAll();
        pool.waitAll();
    });
}

TEST_F(ProxyTest, SessionCredentialsAreNotAskedForOnConnect)
{
    vrt::test::setProxyCredentials(false, guiAnswer("alice", "pw"));
    runMain([&] {
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &r, std::size_t) {
            const int type = ntlmType(headerOf(r.head, "Proxy-Authorization"));
            // The type 3 message is answered with a 200 that has a body, so the same script serves
            // the CONNECT and, later, the relayed GET whose body is checked.
            return type == 1 ? answer407({"NTLM " + challengeToken()})
                             : type == 3 ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                         : std::string();
        });
        proxy::ProxyConfig config = proxyConfig(server.port, proxy::AuthNtlm);
        // With this flag connect() must not ask the user, even though an answer is ready.
        config.use_current_session_credentials = true;
        http::TcpClient tcp(config);
        tcp.connect("target.test", 443);
        EXPECT_EQ(asked(), 0);
        tcp.close();

        // The relay asks whatever the flag says.
        tcp.connectDirectOrViaProxy("site.test", 80);
        http::HttpProxyClient<http::TcpClient> client(tcp, config);
        const http::Message request = parseText("GET /x HTTP/1.1\r\nHost: site.test\r\n\r\n");
        const http::Message answer = client.sendMessage(request, 1, {});
        EXPECT_EQ(answer.statusCode, 200);
        EXPECT_EQ(answer.body.toString(), "ok");
        // The count runs from the start of the test. It was 0 after connect(), so the one question
        // comes from the relayed request.
        EXPECT_EQ(asked(), 1);
        pool.cancelAll();
        pool.waitAll();
    });
}

// The authenticate message may go out on the same connection once the body of the 407 is out of
// the way. If the proxy says it will close, the connection has to be opened again first.
TEST_F(ProxyTest, BodiesOf407AreReadOffOrTheConnectionReopened)
{
    vrt::test::setProxyCredentials(false, guiAnswer("alice", "pw"));
    struct Case {
        // Placed right behind the NTLM header line, so each text starts with further header lines
        // and brings its own blank line. The chunked one sends 5 and 2 bytes before its closing
        // chunk.
        const char *challenge; // the 407 to the negotiate message
        // The configured NTLM type makes no anonymous try, so a count of 2 means that the
        // connection was reopened between the two messages.
        int connections;       // of the whole handshake
    } cases[] = {
        {"Content-Length: 11\r\n\r\n<html></html", 1},
        {"Transfer-Encoding: chunked\r\n\r\n5\r\n<html\r\n2\r\n/>\r\n0\r\n\r\n", 1},
        {"Connection: close\r\nContent-Length: 4\r\n\r\nbye.", 2},
    };
    runMain([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.challenge);
            coro::CoroPool pool;
            ScriptedProxy server(pool, [&](const ScriptedProxy::Request &r, std::size_t) {
                const int type = ntlmType(headerOf(r.head, "Proxy-Authorization"));
                if (type == 3)
                    return std::string(kOk);
                return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + challengeToken() +
                       "\r\n" + c.challenge;
            });
            http::TcpClient tcp(proxyConfig(server.port, proxy::AuthNtlm));
            tcp.connect("target.test", 443);
            ASSERT_EQ(server.requests.size(), 2u);
            EXPECT_EQ(server.connections, c.connections);
            // The authenticate message came as a request of its own, not
            // behind the body's bytes.
            EXPECT_EQ(server.requests[1].head.rfind("CONNECT target.test:443 ", 0), 0u);
            tcp.close();
            pool.cancelAll();
            pool.waitAll();
        }
    });
}

// When a request is relayed, a status such as 404 or 301 is the site's answer and must reach the
// caller. The same status in answer to CONNECT is an error, as the ProxyAnswers table shows.
TEST_F(ProxyTest, RelayedAnswersReachTheCaller)
{
    runMain([&] {
        for (const char *status : {"301 Moved Permanently", "304 Not Modified", "404 Not Found",
                                   "500 Internal Server Error", "400 Bad Request"}) {
            SCOPED_TRACE(status);
            coro::CoroPool pool;
            ScriptedProxy server(pool, [&](const ScriptedProxy::Request &, std::size_t) {
                return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\n\r\n";
            });
            http::TcpClient tcp(proxyConfig(server.port, proxy::AuthAuto));
            // Opens the connection without sending a CONNECT: the only request the proxy sees
            // below is the relayed one.
            tcp.connectDirectOrViaProxy("site.test", 80);
            http::HttpProxyClient<http::TcpClient> client(tcp, proxyConfig(server.port, proxy::AuthAuto));
            // Counts the calls of the callback, one for each time the request is written.
            int writes = 0;
            const http::Message request =
                parseText("POST /form?q=1 HTTP/1.1\r\nHost: site.test\r\nContent-Length: 3\r\n\r\nabc", false);
            const http::Message answer = client.sendMessage(request, 0, [&] { ++writes; });
            // atoi() reads the number at the front of the status text: "301 Moved Permanently"
            // gives 301.
            EXPECT_EQ(answer.statusCode, std::atoi(status));
            EXPECT_EQ(writes, 1);
            ASSERT_EQ(server.requests.size(), 1u);
            // The target is now absolute and the other headers are as the caller gave them; the
            // proxy client adds none for an anonymous try.
            EXPECT_EQ(server.requests[0].head,
                      "POST http://site.test/form?q=1 HTTP/1.1\r\nHost: site.test\r\nContent-Length: 3\r\n\r\n");
            EXPECT_EQ(server.requests[0].body, "abc");
            tcp.close();
            pool.cancelAll();
            pool.waitAll();
        }

        // The proxy's own 407 starts the password phase on a new connection.
        vrt::test::setProxyCredentials(false, guiAnswer("alice", "pw"));
        coro::CoroPool pool;
        ScriptedProxy server(pool, [](const ScriptedProxy::Request &r, std::size_t) {
            // Without credentials the proxy itself refuses; with them the 404 stands for the
            // site's answer. That 404 must end the exchange and not count as another refusal.
            return headerOf(r.head, "Proxy-Authorization").empty() ? answer407({"Basic realm=x"})
                                                                    : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        });
        http::TcpClient tcp(proxyConfig(server.port, proxy::AuthAuto));
        tcp.connectDirectOrViaProxy("site.test", 80);
        http::HttpProxyClient<http::TcpClient> client(tcp, proxyConfig(server.port, proxy::AuthAuto));
        int writes = 0;
        const http::Message answer =
            client.sendMessage(parseText("GET /p HTTP/1.1\r\nHost: site.test\r\n\r\n"), 0, [&] { ++writes; });
        EXPECT_EQ(answer.statusCode, 404);
        // The request is written twice, first anonymously and then with credentials, so a caller
        // must expect the callback more than once.
        EXPECT_EQ(writes, 2);
        ASSERT_EQ(server.requests.size(), 2u);
        EXPECT_EQ(server.requests[1].connection, 2);
        EXPECT_EQ(headerOf(server.requests[1].head, "Proxy-Authorization"), "Basic YWxpY2U6cHc=");
        tcp.close();
        pool.cancelAll();
        pool.waitAll();
    });
}

// Two handshakes run at once against a proxy that wants a password. The busy flag lets one
// password phase run at a time, so the second starts when the first has stored its credentials and
// needs no question of its own.
TEST_F(ProxyTest, BusyFlagSerialisesPasswordPhases)
{
    // Remembered: the second handshake finds them in the cache.
    vrt::test::setProxyCredentials(true, guiAnswer("alice", "pw"));
    runMain([&] {
        // The proxy and the clients have separate pools, so clients.waitAll() waits for the two
        // handshakes alone while the proxy keeps running.
        coro::CoroPool servers;
        ScriptedProxy server(
            servers,
            [](const ScriptedProxy::Request &r, std::size_t) {
                return headerOf(r.head, "Proxy-Authorization").empty() ? answer407({"Basic realm=x"})
                                                                        : std::string(kOk);
            },
            std::chrono::milliseconds(150));
        coro::CoroPool clients;
        std::vector<std::string> done;
        for (const char *name : {"first", "second"})
            clients.exec([&, name] {
                http::TcpClient tcp(proxyConfig(server.port, proxy::AuthAuto));
                tcp.connect("target.test", 443);
                done.push_back(name);
                tcp.close();
            });
        clients.waitAll();
        EXPECT_EQ(done.size(), 2u);
        EXPECT_EQ(asked(), 1);
        // Two anonymous tries and two password phases; the anonymous tries
        // may interleave with anything, the password phases (the connections
        // that sent credentials) run one after the other.
        ASSERT_EQ(server.events.size(), 8u);
        std::set<int> withPassword;
        // Connections are told apart by what they sent, since the numbers depend on how the
        // anonymous tries fall.
        for (const ScriptedProxy::Request &r : server.requests)
            if (!headerOf(r.head, "Proxy-Authorization").empty())
                withPassword.insert(r.connection);
        ASSERT_EQ(withPassword.size(), 2u);
        std::vector<std::string> phases;
        for (const std::string &e : server.events)
            if (withPassword.count(std::stoi(e.substr(e.find(' ') + 1))))
                phases.push_back(e);
        ASSERT_EQ(phases.size(), 4u);
        // The words are 7 and 6 letters long, so substr(8) and substr(7) leave just the numbers.
        // With connections 3 and 4, the order 3 3 4 4 passes. In 3 4 3 4 the first pair would
        // differ, which means that the phases overlapped.
        EXPECT_EQ(phases[0].substr(8), phases[1].substr(7)) << phases[0] << " " << phases[1];
        EXPECT_EQ(phases[2].substr(8), phases[3].substr(7)) << phases[2] << " " << phases[3];
        servers.cancelAll();
        servers.waitAll();
    });
}

} // namespace

} // namespace proxy_client_test
