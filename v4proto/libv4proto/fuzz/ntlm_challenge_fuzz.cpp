// The NTLM challenge as the proxy may send it. The first byte picks the
// form: even, the rest is the challenge message itself, sent Base64-encoded
// in a well-formed 407 answer; odd, the rest is the whole Proxy-Authenticate
// value. The handshake reports at most once, never after sending the
// authenticate message, which goes out only for a challenge of at least 40
// bytes with message type 2.
#include "connection/proxy/proxy_authenticator.h"
#include "connection/proxy/proxy_text.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace v4proto::connection::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (v4fuzz::start(), true);
    (void)started;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool message = data[0] % 2 == 0;
    const std::string value = message ? "NTLM " + base64Encode(rest) : rest;
    const std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + value +
                               "\r\nContent-Length: 0\r\n\r\n";

    v4proto::ConnectionParams p;
    p.serverIp = "10.0.0.1";
    p.serverPort = 443;
    p.authType = 2;
    p.proxyLogin = "corp\\alice";
    p.proxyPassword = "secret";
    proxyAuthenticator auth(p);
    int sends = 0, reports = 0, outcome = -1;
    auth.onSendText = [&](const std::string &) { return ++sends, 0; };
    auth.onNeedMoreData = [] {};
    auth.onAuthenticationComplete = [&](boost::system::error_code &ec) {
        ++reports;
        outcome = ec.value();
    };
    boost::system::error_code ec;
    auth.startAuthentication(ec);
    auth.feedData(answer.data(), answer.size());
    if (reports > 1 || sends < 1 || sends > 2 || (sends == 2 && reports == 1))
        std::abort();
    // A well-formed answer is decided at once: the authenticate message, or
    // the failure. A raw value may cut the answer short, which then waits.
    if (message && ((sends == 2) != (rest.size() >= 40 && rest[8] == 2) || (sends == 1 && reports == 0)))
        std::abort();
    if (reports == 1 && outcome != 17 && outcome != 22)
        std::abort();
    return 0;
}
