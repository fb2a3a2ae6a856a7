// What the connector and client tests hand the library: the client's side
// of the stand-in server's PKI, test-speed timings and packets.
#pragma once

#include "connector.h"
#include "lcp_peer.h"
#include "v3_scripted_server.h"

#include <atomic>
#include <string>
#include <vector>

namespace v3test {

using v3server::ClientPki;
using v3server::PkiCreds;

inline V3Proto::ConnectorTiming fastTiming()
{
    V3Proto::ConnectorTiming t;
    // Seven silent waits end a link: 35 s, long enough for the GOST work of
    // the authentication on a loaded machine under a sanitizer. Tests of the
    // silence limit set their own.
    t.selectTimeoutMs = 5000;
    t.fakeWaitMs = 200;
    // The product's TCP connect limit: a loopback handshake whose softirq
    // waits behind a loaded machine's work must not time out. Tests of the
    // time-out set their own.
    t.ppp.lcp = lcptest::quietTiming();
    t.ppp.ipcp.restartPeriod = 6000;
    t.ppp.ipcp.slice = std::chrono::milliseconds(10);
    return t;
}

inline V3Proto::ConnectionParams serverParams(V3Proto::Transport t, int port)
{
    V3Proto::ConnectionParams p;
    p.serverAddress = "127.0.0.1";
    p.serverPort = port;
    p.transport = t;
    return p;
}

// An IPv4 packet header to `destination` (20 bytes) and a payload.
inline std::string ipv4To(uint32_t destination, const std::string &payload = "data")
{
    std::string p(20, '\0');
    p[0] = 0x45;
    for (int i = 0; i < 4; ++i)
        p[16 + i] = static_cast<char>(destination >> (24 - 8 * i));
    return p + payload;
}

} // namespace v3test
