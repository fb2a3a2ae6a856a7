// An access server of the older protocol for the client's end-to-end tests
// and benchmarks, on 127.0.0.1: records over TCP or datagrams over UDP, LCP
// (asking for EAP), the EAP server side of AuthServer with its PKI, then
// encrypted IPCP (client 10.1.2.3, server 10.1.2.1, DNS 10.0.0.53, tunnel
// network 10.0.0.0/8 with the filter on) and IP packets, each echoed back.
// It serves one client at a time and accepts the next when one goes.
#pragma once

#include "crypto/cryptofactory.h"
#include "v3_auth_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace v3server {

// A credential provider with the client's key record; it accepts the
// server's chain unless told otherwise.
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

// The client's side of the PKI: its key record, certificate, roots and CRLs;
// `pki` null when openssl has no GOST.
struct ClientPki {
    const AuthPki *pki = authPki();
    PkiCreds creds;
    std::string userCert, rootCerts, crls;
    ClientPki()
    {
        if (!pki)
            return;
        readyGenerator();
        userCert = pki->derStr("client");
        rootCerts = str(pki->bundle({"root", "inter"}));
        crls = str(cat({pki->der("rootCrl"), pki->der("interCrl")}));
        creds.record =
            sealKeyRecord(pki->privateKey("client"), vrt::test::randomBytes(40, 77), creds.password);
    }
};

class ScriptedServer {
public:
    enum class Mode {
        Full,         // the whole exchange, then echo
        CloseAtOnce,  // accept (TCP) and close without a byte
        Silent,       // accept and never answer
    };

    // udp: datagrams instead of TCP records. Null pki: no EAP (nothing
    // beyond LCP answers).
    ScriptedServer(bool udp, const AuthPki *pki, Mode mode = Mode::Full);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    int port() const { return m_port; }
    // Clients accepted (TCP) or first datagrams seen (UDP) so far.
    int connections() const { return m_connections; }
    // IP packets received in the network phase, in order.
    std::vector<std::string> ipPackets() const;
    bool waitForIpPackets(size_t n, int timeoutMs) const;
    // Whether a Terminate-Request was answered.
    bool terminated() const { return m_terminated; }
    // Sends an IP packet to the connected client (network phase only).
    void sendIp(const std::string &packet);
    // A server that stops reading (TCP): while false, nothing is read and the
    // client's writes fill the socket buffers.
    void setReading(bool reading) { m_reading = reading; }
    // Disables echoing of IP packets.
    void setEcho(bool echo) { m_echo = echo; }
    // Only counts the IP packets instead of keeping them (for benchmarks).
    void setKeep(bool keep) { m_keep = keep; }
    size_t ipCount() const;
    // The key information of the connected client's session (what
    // serverState takes); empty before the exchange is done.
    Bytes keyInfo() const;
    // Every record or datagram received, whether it opens or not.
    size_t recordCount() const { return m_records; }
    bool waitForRecords(size_t n, int timeoutMs) const;

    struct Link; // one client's state

private:
    void run();
    void serveTcp(int fd);
    void serveUdp();

    bool m_udp;
    const AuthPki *m_pki;
    Mode m_mode;
    int m_listen = -1;
    int m_stopPipe[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_echo{true};
    std::atomic<bool> m_reading{true};
    std::atomic<bool> m_keep{true};
    size_t m_ipCount = 0; // under m_mutex
    std::atomic<size_t> m_records{0};
    mutable std::recursive_mutex m_mutex; // the link and the packets; the link reports under it
    mutable std::condition_variable_any m_cv;
    std::vector<std::string> m_ip;
    Link *m_link = nullptr; // under m_mutex
    std::thread m_thread;
};

} // namespace v3server
