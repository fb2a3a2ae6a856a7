// What the profile and client tests share: a GOST PKI made by the openssl
// command once per test run (dated certificates relative to now), the user
// storages of root inside a mount namespace of the test's own, and a client
// of the command socket that records the notices the service sends.
//
//  root "Vpn Root" self-signed CA (CDP), CRLs rootCrl (clean) and
//       rootCrlRevokesInter; rootExpired: root's name and key, 2020-2021;
//       rootBundle, rootExpiredBundle: each alone in a PKCS#7 bundle
//  inter "Vpn Inter" CA under root, serial 0x10, with a CDP
//  server "server.test" under inter, serial 0x30, with a CDP; serverNoCdp
//       serial 0x31 without; serverSoon serial 0x33, ends in 13 days
//  user "Vpn User" under inter, serial 0x32, clientAuth, CDP, key user.key;
//       userSoon14 / userSoon15 / userEnded / userNotYet: user's key with a
//       private key usage period ending in 14 days, 15 days, a minute ago,
//       starting tomorrow; other.key: another GOST key
//  CRLs of inter: interCrlOld (lastUpdate 2 days ago, revokes 0x30 and
//       0x32), interCrlNew (a day ago, clean), interCrlRevokes (a day ago,
//       revokes 0x30 and 0x32)
#pragma once

#include "CmdHandler.h"
#include "ServiceObjects.h"

#include "certs/cert_chain.h"
#include "certs/cert_storage.h"
#include "config/config.h"
#include "datagram_peer.h"
#include "hui/codes.h"
#include "keystorage/context.h"
#include "log/log.h"
#include "pki_maker.h"
#include "settings/personals.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vpnfx {

inline std::string stamp(std::time_t t) { return vrt::test::utcTime(t, "%Y%m%d%H%M%SZ"); }

// A private key usage period extension from `from` to `to`.
inline std::string keyPeriod(std::time_t from, std::time_t to)
{
    auto field = [](const char *tag, std::time_t t) {
        std::string out = tag;
        for (unsigned char ch : stamp(t)) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", ch);
            out += hex;
        }
        return out;
    };
    return "2.5.29.16 = DER:3022" + field("800f", from) + field("810f", to) + "\n";
}

inline bool makePki(const std::string &dir)
{
    vrt::test::PkiMaker m{dir};
    const std::time_t now = std::time(nullptr);
    const std::time_t day = 86400;
    const std::string cdp = "crlDistributionPoints = URI:http://127.0.0.1/vpn.crl\n";
    vrt::test::writeTextFile(
        m.f("ca.cnf"),
        "[ca]\ndefault_ca = CA_default\n"
        "[CA_default]\ndatabase = " + dir + "/index.txt\nnew_certs_dir = " + dir + "\nserial = " + dir +
            "/serial\ncrlnumber = " + dir + "/crlnumber\ndefault_md = default\npolicy = pol\n"
            "unique_subject = no\n"
            "[pol]\ncommonName = optional\n"
            "[req]\ndistinguished_name = dn\n[dn]\n"
            "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
            "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n" + cdp +
            "[v3_server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage = serverAuth\n" + cdp +
            "[v3_server_nocdp]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
            "extendedKeyUsage = serverAuth\n"
            "[v3_user]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage = clientAuth\n" + cdp +
            "[v3_user14]\nextendedKeyUsage = clientAuth\n" + keyPeriod(now - day, now + 14 * day + 3600) +
            "[v3_user15]\nextendedKeyUsage = clientAuth\n" + keyPeriod(now - day, now + 15 * day + 3600) +
            "[v3_user_ended]\nextendedKeyUsage = clientAuth\n" + keyPeriod(now - day, now - 60) +
            "[v3_user_not_yet]\nextendedKeyUsage = clientAuth\n" + keyPeriod(now + day, now + 30 * day));
    vrt::test::writeTextFile(m.f("crlnumber"), "01\n");
    vrt::test::writeTextFile(m.f("index.txt"), "");
    for (const char *k : {"root", "inter", "server", "user", "other"})
        m.key(k);
    m.selfSigned("root", "root", "Vpn Root");
    m.issued("inter", "inter", "Vpn Inter", "v3_ca", "root", "root", "0x10");
    m.issued("server", "server", "server.test", "v3_server", "inter", "inter", "0x30");
    m.issued("serverNoCdp", "server", "server.test", "v3_server_nocdp", "inter", "inter", "0x31");
    m.issued("user", "user", "Vpn User", "v3_user", "inter", "inter", "0x32");
    m.issuedDated("serverSoon", "server", "server.test", "v3_server", "inter", "inter", "0x33",
                  stamp(now - day), stamp(now + 13 * day + 3600));
    m.issued("userSoon14", "user", "Vpn User", "v3_user14", "inter", "inter", "0x34");
    m.issued("userSoon15", "user", "Vpn User", "v3_user15", "inter", "inter", "0x35");
    m.issued("userEnded", "user", "Vpn User", "v3_user_ended", "inter", "inter", "0x36");
    m.issued("userNotYet", "user", "Vpn User", "v3_user_not_yet", "inter", "inter", "0x37");
    // The root's name and key, valid in 2020 only.
    vrt::test::writeTextFile(m.f("serial"), "50\n");
    m.run({"req", "-new", "-key", m.f("root.key"), "-subj", "/CN=Vpn Root", "-config", m.f("ca.cnf"), "-out",
           m.f("rootExpired.csr")});
    m.run({"ca", "-batch", "-notext", "-selfsign", "-config", m.f("ca.cnf"), "-keyfile", m.f("root.key"), "-in",
           m.f("rootExpired.csr"), "-startdate", "20200101000000Z", "-enddate", "20210101000000Z", "-extfile",
           m.f("ca.cnf"), "-extensions", "v3_root", "-out", m.f("rootExpired.pem")});
    m.der("rootExpired");
    // Root certificates as the CA store keeps them: a bundle of one.
    for (const char *n : {"root", "rootExpired"})
        m.run({"crl2pkcs7", "-nocrl", "-certfile", m.f(std::string(n) + ".pem"), "-outform", "DER", "-out",
               m.f(std::string(n) + "Bundle.der")});

    const std::string month = stamp(now + 30 * day);
    const std::string revoked = vrt::test::PkiMaker::revokedLine("30", stamp(now - 3 * day).substr(2)) +
                                vrt::test::PkiMaker::revokedLine("32", stamp(now - 3 * day).substr(2));
    m.crl("rootCrl", "root", "root", "", stamp(now - day), month);
    m.crl("rootCrlRevokesInter", "root", "root",
          vrt::test::PkiMaker::revokedLine("10", stamp(now - 3 * day).substr(2)), stamp(now - day), month);
    m.crl("interCrlOld", "inter", "inter", revoked, stamp(now - 2 * day), month);
    m.crl("interCrlNew", "inter", "inter", "", stamp(now - day), month);
    m.crl("interCrlRevokes", "inter", "inter", revoked, stamp(now - day), month);
    return m.ok;
}

// The folder of the PKI; "" when openssl (with GOST) could not make it.
inline const std::string &pki()
{
    static vrt::test::TempDir dir;
    static const std::string made =
        (vrt::log::reset_external_logger(), makePki(dir.path()) ? dir.path() : std::string());
    return made;
}

inline std::vector<char> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline SecContainer sec(const std::vector<char> &v)
{
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    return SecContainer(p, p + v.size());
}

inline SecContainer der(const std::string &name) { return sec(readBytes(pki() + "/" + name + ".der")); }
inline std::string keyFile(const std::string &name) { return pki() + "/" + name + ".key"; }

inline Context &rootContext()
{
    static Context ctx("root");
    return ctx;
}

// Runs the body with fresh /etc/vrt and /root (and the storage folders of
// root made there), and fresh `moreDirs`; its expectations count. With
// `ownNetwork` the body gets a network namespace of its own (nothing up).
inline void isolated(const std::function<void()> &body, bool ownNetwork = false,
                     const std::vector<std::string> &moreDirs = {})
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    auto withFolders = [&] {
        PContext ctx(rootContext());
        for (int t = CertStorage::CT_USER; t <= CertStorage::CT_CRL; ++t) {
            std::unique_ptr<CertStorage> s(CertStorage::Open(ctx, static_cast<CertStorage::CertType>(t)));
            if (s)
                std::filesystem::create_directories(s->baseFolder());
        }
        body();
    };
    std::vector<std::string> dirs{"/etc/vrt", "/root"};
    dirs.insert(dirs.end(), moreDirs.begin(), moreDirs.end());
    ASSERT_EQ(0, vrt::test::runIsolated(dirs, withFolders, 0755, ownNetwork));
}

// A certificate in a storage of root: CA certificates as the product imports
// them (a bundle per slot), other kinds as they are. The slot index.
inline int store(CertStorage::CertType type, const SecContainer &bytes)
{
    PContext ctx(rootContext());
    if (type == CertStorage::CT_CA) {
        vrt::CertChain chain(ctx, bytes, type);
        return chain.Store();
    }
    std::unique_ptr<CertStorage> s(CertStorage::Open(ctx, type));
    return s ? s->Add(bytes, &ctx) : -1;
}

// Adds the account to the configuration of root (made empty first when
// there is none); the configuration's result.
inline int addRootAccount(_Account account)
{
    Personals root("root", "");
    if (!std::filesystem::exists(root.cfgPath)) {
        std::filesystem::create_directories(std::filesystem::path(root.cfgPath).parent_path());
        std::ofstream(root.cfgPath) << "<CONFIG>\n</CONFIG>\n";
    }
    return Config(root.cfgPath).AddAccount(account);
}

inline _Account storedAccount(const std::string &name)
{
    _Account a(name);
    Config(Personals("root", "").cfgPath).GetAccount(a);
    return a;
}

inline void writeGeneralSettings(const std::string &json)
{
    std::ofstream("/etc/vrt/settings-general.json") << json;
}

// A client of the command socket: the notices of the service reach it, and
// as the asker of the connection its questions. No command of its own
// waits (unless asCommand says so): the clients' success texts
// ("Connected", "Disconnection completed") and the supervision's finish
// answer nothing; the texts reach it as connection information.
class Notices {
public:
    Notices()
    {
        vrtd::CmdHandler::Options options;
        // A pid comes back within a long run, and a socket of the pid's
        // earlier process may still be open somewhere: the random part
        // keeps two fixtures from ever sharing a name.
        static int counter = 0;
        options.path = "/tmp/vrtd-notices-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
                       std::to_string(std::random_device{}()) + ".soc";
        path = options.path;
        options.tlsServicePath = options.path + ".tls";
        options.checkIntegrity = [] { return 0; };
        options.computeChecksums = [] { return true; };
        handler = std::make_shared<vrtd::CmdHandler>(options);
        vrtd::setCmdHandler(handler);
        EXPECT_TRUE(handler->nameHeld()) << "another socket holds " << path;
        handler->startThread();
        EXPECT_TRUE(gui.send(options.path, COMMAND_NOP_TYPE));
        EXPECT_TRUE(gui.waitForFrames(1)) << "no answer to the NOP on " << path;
        handler->setConnectAsker(self(), false);
    }
    ~Notices()
    {
        handler.reset();
        vrtd::takeCmdHandler().reset();
    }
    Notices(const Notices &) = delete;
    Notices &operator=(const Notices &) = delete;

    // The texts of the frames of `code` so far (without their final zero).
    std::vector<std::string> texts(int32_t code) const
    {
        std::vector<std::string> out;
        for (const auto &f : gui.frames())
            if (f.code == code)
                out.push_back(f.payload.substr(0, f.payload.find('\0')));
        return out;
    }
    // Waits for `count` frames after the first (the NOP's answer).
    bool waitFor(size_t count) const { return gui.waitForFrames(count + 1); }

    // Runs `work` as the command of this client (`connect`: its connect),
    // as the handler runs the commands it receives: the answers it sends,
    // and with `connect` the finish the connection owes, come here.
    void asCommand(const std::function<void()> &work, bool connect = false)
    {
        handler->serveAs(self(), connect, work);
    }
    BaseHandler::Sender self() const
    {
        BaseHandler::Sender sender;
        sender.path = gui.name();
        sender.credentials.uid = getuid();
        sender.credentials.pid = getpid();
        return sender;
    }

    std::string path;
    std::shared_ptr<vrtd::CmdHandler> handler;
    vrt::test::DatagramPeer gui;
};

#define VPNFX_NEED_PKI()                                                                                               \
    do {                                                                                                               \
        if (vpnfx::pki().empty())                                                                                      \
            GTEST_SKIP() << "openssl without GOST";                                                                    \
    } while (0)

} // namespace vpnfx
