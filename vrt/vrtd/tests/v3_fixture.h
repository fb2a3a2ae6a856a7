// What the older-protocol client's tests share: the scripted access
// server's PKI (client certificate and key record, the chain that the
// client's stores must hold), the account, entry and profile of a
// connection to 127.0.0.1, the scripted server as a program of its own, and
// a tun device whose iptables calls go nowhere.
#pragma once

#include "VrtV3ProtoClient.h"

#include "vpn_fixture.h"

#include "log/log.h"
#include "process_lines.h"

#include "v3_scripted_server.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace v3fx {

// The older protocol's crypto code logs through the process-wide log that
// the service makes at its start.
inline const v3server::ClientPki &pki()
{
    static const v3server::ClientPki made = (vrt::log::reset_external_logger(), v3server::ClientPki());
    return made;
}

#define V3FX_NEED_PKI()                                                                                                \
    do {                                                                                                               \
        if (!v3fx::pki().pki)                                                                                          \
            GTEST_SKIP() << "openssl without GOST";                                                                    \
    } while (0)

inline SecContainer sec(const std::string &bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    return SecContainer(p, p + bytes.size());
}

inline std::string der(const std::string &name) { return pki().pki->derStr(name); }

inline _Account account()
{
    _Account a("work");
    a.user = "root";
    a.params.rasVersion = 3;
    a.authType = 0;
    a.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion;
    return a;
}

inline ConnectionConfigStruct entry(int port, bool tcp = true, const std::string &server = "127.0.0.1")
{
    ConnectionConfigStruct c;
    c.serverAddressText = server;
    c.serverPort = static_cast<uint16_t>(port);
    c.tcp = tcp;
    // A loss ends the connection: no reconnects.
    c.connectTryCount = 0;
    return c;
}

inline std::shared_ptr<vrt::ProfileData> profile(const std::string &certificate = der("client"))
{
    auto p = std::make_shared<vrt::ProfileData>();
    p->username = "root";
    p->account = account();
    p->certificate = sec(certificate);
    p->keyContainer = sec(pki().creds.record);
    const std::string &password = pki().creds.password;
    p->keyPassword.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    return p;
}

// In an isolated body: the root and intermediate CA of the chain in the
// owner's CA store and, when `serverKnown`, the server certificate among
// the allowed access servers.
inline void trustChain(bool serverKnown)
{
    ASSERT_GE(vpnfx::store(CertStorage::CT_CA, sec(der("root"))), 0);
    ASSERT_GE(vpnfx::store(CertStorage::CT_CA, sec(der("inter"))), 0);
    if (serverKnown) {
        ASSERT_GE(vpnfx::store(CertStorage::CT_AS, sec(der("server"))), 0);
    }
}

inline bool contains(const std::vector<std::string> &texts, const std::string &text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Waits until a notice of `code` with exactly `text` has come.
inline bool waitText(const vpnfx::Notices &notices, int32_t code, const std::string &text)
{
    return vrt::test::waitUntil([&] { return contains(notices.texts(code), text); });
}

inline vrtd::VrtV3ProtoClient::Options options()
{
    vrtd::VrtV3ProtoClient::Options o;
    o.tunnel.iptables = [](const std::vector<std::string> &) { return 0; };
    o.tunnel.readWaitUs = 2000;
    return o;
}

inline std::shared_ptr<vrtd::VrtV3ProtoClient> client(const ConnectionConfigStruct &e = entry(4433),
                                                      std::shared_ptr<vrt::ProfileData> p = nullptr,
                                                      vrtd::VrtV3ProtoClient::Options o = options())
{
    return vrtd::VrtV3ProtoClient::create(account(), e, p ? p : profile(), std::move(o));
}

// The scripted server in a process of its own, on 127.0.0.1.
class Server {
public:
    Server(const std::string &transport, bool silent = false)
    {
        std::vector<std::string> argv{V3_SERVER_TOOL, pki().pki->dir, transport};
        if (silent)
            argv.push_back("silent");
        m_process = std::make_unique<vrt::test::BackgroundProcess>(argv, m_dir.file("server.log"));
        m_port = std::atoi(vrt::test::waitForLineAfter(*m_process, "port ").c_str());
    }
    int port() const { return m_port; }
    // What the server wrote, for a failure's message.
    std::string log() const { return m_process ? m_process->output() : std::string(); }
    // Kills the server: its connections end without a word.
    void kill() { m_process.reset(); }

private:
    vrt::test::TempDir m_dir;
    std::unique_ptr<vrt::test::BackgroundProcess> m_process;
    int m_port = 0;
};

} // namespace v3fx
