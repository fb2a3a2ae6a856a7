// The proxy's answers to the CONNECT requests, in chunks. The first byte
// picks the method (none, Basic, NTLM) and the chunk size; the rest is the
// byte stream the proxy sends. Whatever arrives, the outcome is reported at
// most once, is one of the documented values, and nothing is sent after it.
#include "connection/proxy/proxy_authenticator.h"
#include "fuzz_common.h"

#include <algorithm>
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
    v4proto::ConnectionParams p;
    p.serverIp = "10.0.0.1";
    p.serverPort = 443;
    p.authType = data[0] % 3;
    p.proxyLogin = "corp\\alice";
    p.proxyPassword = "secret";
    const size_t chunk = 1 + data[0] / 3 % 64;

    proxyAuthenticator auth(p);
    int sends = 0, reports = 0, sendsAtReport = 0, outcome = -1;
    auth.onSendText = [&](const std::string &) { return ++sends, 0; };
    auth.onNeedMoreData = [] {};
    auth.onAuthenticationComplete = [&](boost::system::error_code &ec) {
        ++reports;
        outcome = ec.value();
        sendsAtReport = sends;
    };
    boost::system::error_code ec;
    auth.startAuthentication(ec);
    for (size_t off = 1; off < size; off += chunk)
        auth.feedData(reinterpret_cast<const char *>(data + off), std::min(chunk, size - off));
    if (reports > 1 || sends < 1 || sends > 2 || (p.authType != 2 && sends != 1))
        std::abort();
    if (reports == 1 && (sends != sendsAtReport || (outcome != 0 && outcome != 1 && outcome != 17 && outcome != 22)))
        std::abort();
    return 0;
}
