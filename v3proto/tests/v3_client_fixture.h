// What the connector and client tests hand the library: the client's
// credentials and certificates from the stand-in server's PKI, a credential
// provider that accepts (or refuses) the server's chain, and test-speed
// timings.
#pragma once

#include "connector.h"
#include "lcp_peer.h"
#include "v3_auth_server.h"

#include <atomic>
#include <string>
#include <vector>

namespace v3test {

struct PkiCreds : V3Proto::ICredProvider {
    std::string record, password = "user pw";
    std::atomic<bool> accept{true};
    bool getValue(const std::string &, V3Proto::Credentials *out) override
    {
        out->keyContainer = record;
        out->password = password;
        return true;
    }
    void erase() override {}
    bool updateKeyContainer(const char *, size_t) override { return true; }
    bool acceptServerCertificate(const std::string &, const std::string &, const std::vector<std::string> &,
                                 bool) override
    {
        return accept;
    }
};

// The client's side of the PKI; `pki` null when openssl has no GOST.
struct ClientPki {
    const v3server::AuthPki *pki = v3server::authPki();
    PkiCreds creds;
    std::string userCert, rootCerts, crls;
    ClientPki()
    {
        if (!pki)
            return;
        v3server::readyGenerator();
        userCert = pki->derStr("client");
        rootCerts = v3server::str(pki->bundle({"root", "inter"}));
        crls = v3server::str(v3server::cat({pki->der("rootCrl"), pki->der("interCrl")}));
        creds.record =
            v3server::sealKeyRecord(pki->privateKey("client"), vrt::test::randomBytes(40, 77), creds.password);
    }
};

inline V3Proto::ConnectorTiming fastTiming()
{
    V3Proto::ConnectorTiming t;
    t.selectTimeoutMs = 100;
    t.fakeWaitMs = 200;
    t.connectTimeoutMs = 300;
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
