// The real vrttlsd program at work, as root in the daemons' sandbox: the
// resource "res.test" and the access server "srv.test" are the GOST
// web-service stand-in behind a relay on port 443 of their address, named in
// a private hosts file. Root is the GUI's user, with a client certificate
// and its key container in its own key folder, the certificate the access
// server knows it by; the stores hold the server's chain and the server's
// own certificate. Scripted peers play the GUI and the VPN service. The
// program becomes a daemon, curl fetches the resource's page through its
// proxy port (GOST TLS to the stand-in), its first check asks the access
// server and is told nothing changed, and "vrttlsd stop" ends it.
//
// The test says what it saw on lines of its own ("vrttlsd: ..."): the setup
// script shows them.
#include "Engine/EngineBackend.h"
#include "Engine/SessionStart.h"

#include "backend_fakes.h"
#include "key_container_fixtures.h"
#include "private_network.h"
#include "sandbox.h"
#include "service_peers.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"
#include "tls_pki.h"
#include "web_stand_in.h"

#include "crypto/hlcrypt_random.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr char kAddress[] = "10.78.0.1";
constexpr char kLogFile[] = "/var/log/vrttls.log";
constexpr char kPidFile[] = "/var/run/vrttlsd.pid";
constexpr char kProxy[] = "http://127.0.0.1:15197";
constexpr std::uint16_t kProxyPort = 15197;
constexpr std::uint64_t kServerId = 7;
constexpr char kUserCertificate[] = "TLS Client 256";
constexpr char kPage[] = "The resource's page, fetched over GOST TLS\n";
constexpr char kNotModified[] = "Finished with status \"NotModified\"";

// What the test saw, for whoever runs it by hand.
void say(const std::string &line)
{
    std::cout << "vrttlsd: " << line << std::endl;
}

std::optional<pid_t> daemonPid()
{
    const std::string text = vrt::test::readText(kPidFile);
    if (text.empty())
        return std::nullopt;
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The daemon is no child of the test: a process that ended is a zombie of
// whoever adopted it, or gone.
bool alive(pid_t pid)
{
    const std::string stat = vrt::test::readText("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the name, which may hold anything but ends at the
    // last parenthesis.
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z';
}

// A daemon left running by a failed expectation is killed with the test.
struct DaemonGuard {
    std::optional<pid_t> pid;
    ~DaemonGuard()
    {
        if (pid && alive(*pid))
            ::kill(*pid, SIGKILL);
    }
};

// A sanitizer's report of the daemon would go to its standard error, which
// a daemon closes: under a sanitizer build the reports go to files of the
// sandbox ("<prefix>.<pid>") instead, whatever else the caller's options say.
constexpr char kSanitizerLog[] = "/var/log/vrttlsd-sanitizer";

std::string withSanitizerLog(const char *variable)
{
    const char *options = std::getenv(variable);
    return std::string(variable) + "=" + (options && *options ? std::string(options) + ":" : "") +
           "log_path=" + kSanitizerLog;
}

// What the sanitizers reported of the daemon; empty when nothing.
std::string sanitizerReports()
{
    std::string reports;
    for (const auto &entry : std::filesystem::directory_iterator("/var/log"))
        if (entry.path().filename().string().rfind("vrttlsd-sanitizer", 0) == 0)
            reports += vrt::test::readText(entry.path().string());
    return reports;
}

// A certificate into one of root's system stores, as the GUI's import
// leaves it.
void store(CertStorage::CertType type, const std::string &derFile)
{
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open("root", type));
    ASSERT_NE(storage, nullptr);
    ASSERT_GE(storage->Add(keytest::sec(vrt::test::readFile(derFile)), nullptr), 0) << derFile;
}

// The service's folders, root's stores, key folder and settings: one
// resource on the stand-in, and an update record whose hash the access
// server will call current.
void prepare(const vrt::test::TlsPki &pki)
{
    const passwd *root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    // Only the service's own folders of the home are replaced: the
    // stand-in's python lives in the home too.
    for (const std::string &dir : {std::string(root->pw_dir) + "/.vrt", std::string(root->pw_dir) + "/.vqr"}) {
        ::mkdir(dir.c_str(), 0700);
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700"), 0) << dir;
    }
    for (const char *dir : {"/etc/vrt/key", "/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca",
                            "/etc/vrt/cert/crl"})
        ASSERT_EQ(::mkdir(dir, 0755), 0) << dir;
    backend_test::writeSeed(crypto::gost_seed_len);
    std::ofstream(engine::kFrontendPidFile) << "1";
    std::ofstream(engine::kVpnDaemonPidFile) << "1";

    for (const char *name : {"root256", "inter256"})
        store(CertStorage::CT_CA, pki.der(name));
    store(CertStorage::CT_AS, pki.der("server256"));
    keytest::seedGenerator();
    const keytest::Bytes scalar = keytest::scalarOf(pki.key("client256"), 32);
    ASSERT_EQ(scalar.size(), 32u);
    ASSERT_GE(keytest::installUserKey("root", pki.der("client256"), keytest::pkcs15Container(scalar, "pw"),
                                      "update key"),
              0);

    GlobalSettings global("root");
    global.data.use_nontransparent_proxy = true;
    global.data.port = kProxyPort;
    global.data.simple_mode = false;
    global.data.auto_update = true;
    ASSERT_TRUE(global.saveConfig());
    GeneralSettings general;
    general.data.cert_check_against_crl = false;
    general.data.crl_auto_update = false;
    ASSERT_TRUE(general.saveConfig());
    PublicSettings pub("root");
    TlsServer server;
    server.tlsServerId = kServerId;
    server.name = "srv.test";
    server.host = "srv.test";
    pub.data.servers = {server};
    ASSERT_TRUE(pub.saveConfig());
    UserSettings user("root");
    Resource resource;
    resource.id = 1;
    resource.name = "res.test";
    resource.host = "res.test";
    resource.remotePort = 443;
    resource.tlsServerId = kServerId;
    user.data.resources = {resource};
    user.data.updateUserInfo = {{kServerId, kUserCertificate, "current"}};
    ASSERT_TRUE(user.saveConfig());
}

// The first line of a PEM file's Base64 text.
std::string firstBase64Line(const std::string &pemFile)
{
    std::ifstream in(pemFile);
    std::string armor, line;
    std::getline(in, armor);
    std::getline(in, line);
    return line.empty() ? "no certificate" : line;
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Inside the sandbox: the network, the stand-in, the peers and the program.
void serviceAtWork(const vrt::test::TlsPki &pki)
{
    ASSERT_TRUE(vrt::test::privateHosts({{"res.test", kAddress}, {"srv.test", kAddress}}, "/etc/vrt"));
    prepare(pki);
    if (::testing::Test::HasFatalFailure())
        return;
    vrt::test::WebServiceStandIn stand(pki.pem("server256"), pki.key("server256"));
    ASSERT_TRUE(stand.started());
    stand.put("/", kPage);
    stand.setCheckStatus(304);
    vrt::test::TempDir scratch;
    const auto relay = vrt::test::relayFrom(kAddress, stand.tlsPort(), scratch.file("relay.log"));
    ASSERT_TRUE(relay->running());
    service_test::Peers peers;

    // The program returns once its daemon has taken the pid file.
    const pid_t started = vrt::test::spawnProgram(
        VRTTLSD_PROGRAM, {"vrttlsd"},
        {"LD_LIBRARY_PATH=" STORAGE_LIBRARY_DIR, withSanitizerLog("ASAN_OPTIONS"), withSanitizerLog("UBSAN_OPTIONS")},
        "/tmp/vrttlsd.out");
    ASSERT_EQ(vrt::test::childExitStatus(started), 0) << vrt::test::readText("/tmp/vrttlsd.out");
    DaemonGuard guard;
    ASSERT_TRUE(vrt::test::waitUntil([&] { return (guard.pid = daemonPid()).has_value(); }));
    say("started as a daemon (pid " + std::to_string(*guard.pid) + ")");

    // The pass's first check goes out once the GUI named its user, through
    // the update port and a check session.
    ASSERT_TRUE(vrt::test::waitForFileText(kLogFile, kNotModified, 120)) << vrt::test::readText(kLogFile);
    say("the check pass logged \"NotModified\"");
    const std::string requests = stand.requestLog();
    EXPECT_EQ(occurrences(requests, "\"POST /websrv/resources/ HTTP/1.1\" 304"), 1u) << requests;
    // The user's certificate and the stored hash ("current") went with it.
    EXPECT_NE(requests.find(firstBase64Line(pki.pem("client256"))), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"hash\":\"63757272656E74\""), std::string::npos) << requests;

    const vrt::test::CommandResult fetched =
        vrt::test::runCommand({"curl", "-sS", "--max-time", "30", "-x", kProxy, "http://res.test/"});
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.output, kPage) << vrt::test::readText(kLogFile);
    say("curl -x " + std::string(kProxy) + " http://res.test/ printed: " +
        fetched.output.substr(0, fetched.output.find('\n')));
    EXPECT_NE(vrt::test::readText(kLogFile).find("Connection with res.test:443 established"), std::string::npos)
        << vrt::test::readText(kLogFile);

    // No session failed in a way the GUI heard of.
    for (const vrt::test::PeerFrame &frame : peers.gui.frames())
        EXPECT_NE(frame.code, engine::kTlsErrorMessageCode) << frame.payload;

    const vrt::test::CommandResult stop = vrt::test::runCommand({VRTTLSD_PROGRAM, "stop"});
    EXPECT_EQ(stop.status, 0) << stop.output;
    EXPECT_TRUE(vrt::test::waitUntil([&] { return !alive(*guard.pid); }, 60));
    EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "VQR Client TLS Service stopped"));
    EXPECT_NE(::access(kPidFile, F_OK), 0) << "the pid file outlived the daemon";
    const std::string log = vrt::test::readText(kLogFile);
    EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
    say("\"vrttlsd stop\" ended it");
}

TEST(TlsServiceAtWork, ProxiesAResourceChecksForUpdatesAndStops)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox (network and mount namespaces of its own)";
    const std::string missing = vrt::test::missingNetworkProgram();
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    if (::access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/curl is not installed";
    const vrt::test::TlsPki *pki = vrt::test::tlsPki();
    if (!pki)
        GTEST_SKIP() << "openssl has no GOST support";

    // An exception of the set-up is a failure with its text, not a crash
    // of the sandbox.
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        try {
            serviceAtWork(*pki);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        // Also when a failure above cut the run short.
        EXPECT_EQ(sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

} // namespace
