// The command engine against the real VPN service, as root in the daemons'
// sandbox (vrtd_sandbox.h): own mount and network namespaces (the socket
// names are abstract), fresh tmpfs over /tmp, /etc/vrt, /var/run, /var/log
// and /home.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "datagram_peer.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "keystorage/key_storage.h"
#include "profile_writers.h"
#include "sandbox.h"
#include "settings/general_settings.h"
#include "settings/proxy_settings.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hui_vrtd_e2e {

using namespace UserInterface;
using vrt::test::readText;

namespace {


void put(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// Root's engine in the sandbox: its configuration on the sandbox's /tmp.
HUI::Options rootOptions()
{
    HUI::Options options;
    options.configPath = "/tmp/cfg";
    options.systemConfigPath = "/tmp/system-cfg";
    options.configTemplatePath = "/etc/vrt/defconfig";
    options.loadCrypto = false;
    return options;
}

class Console : public HUI {
public:
    explicit Console(const Options &o) : HUI(o) {}
    ~Console() override { stopClients(); }
    int CallbackNotify(Message &m) override
    {
        if (auto result = finishResult(m)) {
            std::lock_guard<std::mutex> lock(engineLock);
            results.push_back({PT_RESULT, *result});
        }
        return 0;
    }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return -1; }
    int askPin(std::string &, bool &, const std::string &) override { return -1; }
    int askPassword(std::string &, const std::string &, bool, bool, unsigned) override { return -1; }
    int askKeyPassword(std::string &, bool &, const std::string &, bool, bool, unsigned, bool) override { return -1; }
    int askUserPassword(std::string &, bool &, const std::string &, bool, bool, unsigned) override { return -1; }
    int askYesNo(const std::string &, bool) override { return 0; }
    int displayMessage(const std::string &, int) override { return 0; }
    int generateEntropy(std::string &, int) override { return -1; }
    bool isIButtonReady() override { return false; }
    bool blockingConnect() override { return true; }
};

} // namespace

TEST(EngineWithService, CommandsAreAnsweredByTheRealService)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox service;
                  ASSERT_NO_FATAL_FAILURE(service.installClient());
                  ASSERT_TRUE(service.startVrtd({"debug"})) << service.vrtdOutput() << service.log();

                  // The user's configuration sits on the sandbox's /tmp.
                  put("/tmp/cfg", "<CONFIG><ACCOUNTS><ACCOUNT><NAME>work</NAME>"
                                  "<SERVER_ADDRESS>as.work</SERVER_ADDRESS></ACCOUNT></ACCOUNTS></CONFIG>");
                  Console engine(rootOptions());

                  // 4: the service's finishing reply lands in the bag.
                  HUI::ParameterBag stats;
                  stats.strings.emplace_back(PT_SERVER_ADDRESS, "as.work");
                  EXPECT_EQ(engine.SendCommand(4, stats), 0);
                  ASSERT_FALSE(stats.numbers.empty());
                  EXPECT_EQ(stats.numbers.back().id, PT_RESULT);

                  // 12 and 13: the parameters reach the service (each frame
                  // finished by it), and the file holds them.
                  HUI::ParameterBag set;
                  set.strings.emplace_back(PT_ACCOUNT_NAME, "work");
                  set.numbers.push_back({PT_MTU, 1300});
                  EXPECT_EQ(engine.SendCommand(12, set), 0);
                  EXPECT_NE(readText("/tmp/cfg").find("<DEF_ACCOUNT>work</DEF_ACCOUNT>"), std::string::npos)
                      << readText("/tmp/cfg");
                  HUI::ParameterBag reset;
                  EXPECT_EQ(engine.SendCommand(13, reset), 0);
                  _session_params params;
                  EXPECT_EQ(engine.UpdateParameters(params), 0);

                  // A log line through the service, then 5 reads it back.
                  EXPECT_EQ(engine.AppendLog(6, "engine says hello"), 0);
                  ASSERT_TRUE(service.waitForLog("engine says hello")) << service.log();
                  HUI::ParameterBag events;
                  testing::internal::CaptureStdout();
                  EXPECT_EQ(engine.SendCommand(5, events), 0);
                  const std::string out = testing::internal::GetCapturedStdout();
                  EXPECT_NE(out.find("engine says hello"), std::string::npos) << out;
                  EXPECT_NE(out.find(vrt::test::VrtdSandbox::kStartLine), std::string::npos) << out;

                  EXPECT_EQ(service.terminateVrtd(), 0) << service.log();
              }),
              0);
}

// Another account on the machine of the real service: it opens the named
// semaphore the engines and the service once shared ("vrt_sem") and keeps
// it taken. Neither the service makes that name for it, nor does root's
// engine wait for it: the command lock is a file of root's own, which
// nobody cannot open.
TEST(EngineWithService, AnotherAccountHoldsNoCommandOfRoots)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    for (const char *program : {"/usr/bin/setpriv", "/usr/bin/python3"})
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is not installed";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox service;
                  ASSERT_NO_FATAL_FAILURE(service.installClient());
                  ASSERT_TRUE(service.startVrtd()) << service.vrtdOutput() << service.log();
                  struct stat st {};
                  EXPECT_NE(::stat("/dev/shm/sem.vrt_sem", &st), 0) << "the service made the shared name";

                  const vrt::test::CommandResult held = vrt::test::runCommand(
                      {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "/usr/bin/python3", "-c",
                       "import ctypes, os\n"
                       "rt = ctypes.CDLL('libc.so.6', use_errno=True)\n"
                       "rt.sem_open.restype = ctypes.c_void_p\n"
                       "s = rt.sem_open(b'/vrt_sem', os.O_CREAT, 0o666, 1)\n"
                       "while s and rt.sem_trywait(ctypes.c_void_p(s)) == 0: pass\n"
                       "print('held' if s else 'none')\n"});
                  EXPECT_EQ(held.output, "held\n");

                  // Root's configuration in a folder of root's own.
                  ASSERT_EQ(::mkdir("/tmp/root-vrt", 0755), 0);
                  put("/tmp/root-vrt/cfg", "<CONFIG></CONFIG>");
                  HUI::Options options = rootOptions();
                  options.configPath = "/tmp/root-vrt/cfg";
                  // One try: a lock that nobody holds fails the command (-16).
                  options.semaphoreAttempts = 1;
                  options.semaphorePause = std::chrono::milliseconds(1);
                  Console engine(options);
                  HUI::ParameterBag stats;
                  EXPECT_EQ(engine.SendCommand(4, stats), 0);
                  EXPECT_EQ(engine.commandLockPath(), "/tmp/root-vrt/vrt_sem.lock");
                  ASSERT_EQ(::stat(engine.commandLockPath().c_str(), &st), 0);
                  EXPECT_EQ(st.st_mode & 0777, 0600u);
                  EXPECT_EQ(st.st_uid, 0u);
                  EXPECT_EQ(service.stopVrtd(), 0) << service.log();
              }),
              0);
}

namespace {

// The engine's options in the sandbox: the machine's /dev/shm is not the
// sandbox's, so the semaphore takes a name of this run's own, unlinked when
// the options go.
struct SandboxOptions {
    explicit SandboxOptions(const std::string &tag)
    {
        options.loadCrypto = false;
        options.semaphore = "/vrt_sem_e2e_" + tag + "_" + std::to_string(getpid());
    }
    ~SandboxOptions() { sem_unlink(options.semaphore.c_str()); }
    HUI::Options options;
};

constexpr char kChangedKeyPassword[] = "Fresh-Key-Passw0rd";

// The user's front end of a connect: the key password is given, the
// server question is answered by accepting the server, the state lines are
// printed.
class UserConsole : public Console {
public:
    using Console::Console;
    int CallbackNotify(Message &m) override
    {
        if (m.code() == REPLY_NEED_AS_CERT_ACT_TYPE) {
            ++serverQuestions;
            AllowSrv();
        } else if (m.code() == REPLY_CONNECTION_INFO_TYPE || m.code() == REPLY_SUCCESS_TYPE ||
                   m.code() == REPLY_ERROR_TYPE) {
            std::printf("  state: %s\n", payloadText(m).c_str());
            std::fflush(stdout);
        }
        if (auto state = payloadState(m); state && m.code() == REPLY_STATE_TYPE) {
            std::lock_guard<std::mutex> lock(engineLock);
            sessions.clear();
            sessions.push_back(*state);
        }
        return Console::CallbackNotify(m);
    }
    std::atomic<int> serverQuestions{0};
};

// As the user: connect (answering the server question) with `password`,
// or with none so that the profile's saved one serves; statistics,
// disconnect. 0 when all went as they should; the step that failed else.
int connectAsUser(const char *password, const std::string &account = vrt::test::VrtdSandbox::kAccount)
{
    SandboxOptions sandbox("connect");
    UserConsole engine(sandbox.options);
    HUI::ParameterBag connect;
    connect.strings.emplace_back(PT_ACCOUNT_NAME, account);
    if (password)
        connect.strings.emplace_back(PT_PASSWORD, password);
    const int connected = engine.SendCommand(1, connect);
    std::printf("  connect: %d, server questions answered: %d\n", connected, engine.serverQuestions.load());
    std::fflush(stdout);
    if (connected != 0)
        return 1;
    if (engine.serverQuestions < 1)
        return 2;

    // Traffic into the tunnel (datagrams any user may send), then the
    // service's counters.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(9);
    inet_pton(AF_INET, "10.77.0.1", &server.sin_addr);
    // The tunnel's interface and route come up just after the connect's
    // finishing reply.
    int sent = 0;
    for (int i = 0; i < 600 && sent < 5; ++i) {
        if (sendto(udp, "probe", 5, 0, reinterpret_cast<sockaddr *>(&server), sizeof server) == 5)
            ++sent;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(udp);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    HUI::ParameterBag stats;
    const int counted = engine.SendCommand(4, stats);
    if (counted != 0 || stats.sessions.empty())
        return 3;
    const session_state state = stats.sessions.back();
    const uint64_t packetsIn = state.packetsReceived, packetsOut = state.packetsSent;
    std::printf("  statistics: status %d, %llu packets in, %llu out, %llu bytes in, %llu out (%zu records, %d sent)\n",
                static_cast<int>(state.status), static_cast<unsigned long long>(packetsIn),
                static_cast<unsigned long long>(packetsOut), static_cast<unsigned long long>(state.bytesReceived),
                static_cast<unsigned long long>(state.bytesSent), stats.sessions.size(), sent);
    std::fflush(stdout);
    if (sent == 0 || packetsOut == 0)
        return 4;

    // The session is the server's, as the statistics name it.
    HUI::ParameterBag disconnect;
    disconnect.strings.emplace_back(
        PT_SERVER_ADDRESS, std::string(state.serverAddress, strnlen(state.serverAddress, sizeof state.serverAddress)));
    const int disconnected = engine.SendCommand(2, disconnect);
    std::printf("  disconnect: %d\n", disconnected);
    std::fflush(stdout);
    return disconnected == 0 ? 0 : 5;
}

// As the user: a new key password for the profile, saved in it (10 when
// the change failed), then a connect that asks for no password.
int changeSavedPasswordThenConnect(uint16_t)
{
    {
        SandboxOptions sandbox("password");
        Console engine(sandbox.options);
        HUI::ParameterBag change;
        change.strings.emplace_back(PT_ACCOUNT_NAME, vrt::test::VrtdSandbox::kAccount);
        change.strings.emplace_back(PT_KEY_PASSWORD, vrt::test::VrtdSandbox::kKeyPassword);
        change.strings.emplace_back(PT_NEW_KEY_PASSWORD, kChangedKeyPassword);
        change.numbers.push_back({PT_SAVE_PASSWORD, 1});
        const int changed = engine.SendCommand(21, change);
        std::printf("  key password change: %d\n", changed);
        std::fflush(stdout);
        if (changed != 0)
            return 10;
    }
    return connectAsUser(nullptr);
}

// The service with the access-server stand-in and the user's account; the
// server not yet allowed, so the service asks the user about it. `asUser`
// runs as the user with the stand-in's port (0 when all went well); `after`
// looks at the sandbox before the service stops.
void connectAgainstService(const std::function<int(uint16_t)> &asUser, const std::function<void()> &after = {})
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the service runs in mount and network namespaces of the test's own";
    ASSERT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                  using vrt::test::VrtdSandbox;
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
                  std::filesystem::remove_all(std::string("/home/") + VrtdSandbox::kUser + "/.vrt/cert/as");
                  put("/etc/vrt/settings-general.json",
                      R"({"cert_check_against_crl": false, "cert_ask_for_adding": true})");
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  const uint16_t port = vrtd.standInPort();
                  EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [&] { return asUser(port); }), 0)
                      << vrtd.log();
                  if (after)
                      after();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

int connectWithTheKeyPassword(uint16_t)
{
    return connectAsUser(vrt::test::VrtdSandbox::kKeyPassword);
}

} // namespace

TEST(EngineWithService, UserConnectsAcceptingTheServerAndDisconnects)
{
    connectAgainstService(connectWithTheKeyPassword);
}

namespace {

// The user's CRL distribution points as the service stores them.
std::string storedCdps()
{
    return readText("/etc/vrt/cdps.conf");
}

HUI::ParameterBag cdpBag(std::vector<std::string> urls, std::vector<int> positions = {})
{
    HUI::ParameterBag bag;
    for (const auto &url : urls)
        bag.strings.emplace_back(PT_CDP_URL, url);
    for (int position : positions)
        bag.numbers.push_back({PT_POSITION, position});
    return bag;
}

} // namespace

TEST(EngineWithService, CdpCommandsChangeTheServicesListAndCrlUpdateReportsItsOutcome)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox service;
                  ASSERT_NO_FATAL_FAILURE(service.installClient());
                  // Without the service's own update of every user's CRLs at
                  // start-up: its outcome, sent to every client, would be
                  // taken for the outcome of the commands below, and its task
                  // would hold theirs off ("already being updated").
                  put(GeneralSettings::kPath, R"({"crl_auto_update": false})");
                  ASSERT_TRUE(service.startVrtd({"debug"})) << service.vrtdOutput() << service.log();
                  SandboxOptions sandbox("cdp");
                  Console engine(sandbox.options);

                  // Nothing listed, and an update with nothing to fetch succeeds.
                  HUI::ParameterBag wait;
                  wait.numbers.push_back({PT_WAIT_CRL_UPDATE, 1});
                  EXPECT_EQ(engine.SendCommand(22, wait), 0) << service.log();

                  // Closed ports of the sandbox's own loopback: each fetch fails at once.
                  const std::string a = "http://127.0.0.1:9/a.crl", b = "http://127.0.0.1:9/b.crl",
                                    c = "http://127.0.0.1:9/c.crl";
                  HUI::ParameterBag append = cdpBag({a, b});
                  EXPECT_EQ(engine.SendCommand(23, append), 0) << service.log();
                  EXPECT_EQ(storedCdps(), a + "\n" + b + "\n");

                  HUI::ParameterBag modify = cdpBag({a, c});
                  EXPECT_EQ(engine.SendCommand(25, modify), 0) << service.log();
                  EXPECT_EQ(storedCdps(), c + "\n" + b + "\n");

                  // A point that cannot be fetched: the update reports failure.
                  EXPECT_EQ(engine.SendCommand(22, wait), -14) << service.log();

                  HUI::ParameterBag byPosition = cdpBag({}, {2});
                  EXPECT_EQ(engine.SendCommand(24, byPosition), 0) << service.log();
                  EXPECT_EQ(storedCdps(), c + "\n");
                  HUI::ParameterBag unknown = cdpBag({b});
                  EXPECT_EQ(engine.SendCommand(24, unknown), -1039);
                  EXPECT_EQ(storedCdps(), c + "\n");

                  const std::string log = service.log();
                  EXPECT_EQ(log.find("Start updating CRLs for all users"), std::string::npos) << log;
                  EXPECT_EQ(log.find("already being updated"), std::string::npos) << log;
                  EXPECT_EQ(service.terminateVrtd(), 0) << service.log();
              }),
              0);
}

TEST(EngineWithService, ProfileConnectsWithItsSavedNewKeyPassword)
{
    connectAgainstService(changeSavedPasswordThenConnect, [] {
        // The profile holds the new password, never in the clear.
        const std::string cfg = readText(std::string("/home/") + vrt::test::VrtdSandbox::kUser + "/.vrt/cfg");
        EXPECT_NE(cfg.find("<KEY_PASSWORD>"), std::string::npos) << cfg;
        EXPECT_EQ(cfg.find(kChangedKeyPassword), std::string::npos);
    });
}

TEST(EngineWithService, SettingsCommandsReachTheServicesFilesAndPolicyTool)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox service;
                  ASSERT_NO_FATAL_FAILURE(service.installClient());
                  // The policy tool of the other product, as a stand-in that
                  // prints its two values among other lines.
                  const std::string tool = "/opt/duskhold/bin/dhpolctl";
                  put(tool, "#!/bin/sh\necho 'users:'\necho '  passwd_strength = 3'\necho '  min_passwd_size = 8'\n");
                  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
                  ASSERT_TRUE(service.startVrtd({"debug"})) << service.vrtdOutput() << service.log();
                  SandboxOptions sandbox("settings");
                  Console engine(sandbox.options);

                  HUI::ParameterBag proxy;
                  proxy.numbers.push_back({PT_PROXY_ENABLED, 1});
                  proxy.numbers.push_back({PT_PROXY_PORT, 3128});
                  proxy.strings.emplace_back(PT_PROXY_IP, "proxy.lan");
                  EXPECT_EQ(engine.SendCommand(26, proxy), 0) << service.log();
                  const std::string proxyFile = readText("/etc/vrt/settings-proxy-vqr.json");
                  EXPECT_NE(proxyFile.find("\"proxy.lan\""), std::string::npos) << proxyFile;
                  EXPECT_NE(proxyFile.find("3128"), std::string::npos) << proxyFile;
                  // A password sent once outlives the later requests that
                  // carry none (the front ends cannot read it back).
                  HUI::ParameterBag withPassword = proxy;
                  withPassword.strings.emplace_back(PT_PROXY_PASSWORD, "s3cret");
                  EXPECT_EQ(engine.SendCommand(26, withPassword), 0) << service.log();
                  proxy.strings.emplace_back(PT_PROXY_LOGIN, "ann");
                  EXPECT_EQ(engine.SendCommand(26, proxy), 0) << service.log();
                  ProxySettings stored("");
                  ASSERT_TRUE(stored.loadConfig());
                  EXPECT_EQ(stored.data.auth_login, "ann");
                  EXPECT_EQ(stored.data.auth_password, "s3cret");

                  HUI::ParameterBag general;
                  general.numbers.push_back({PT_CRL_UPDATE_PERIOD, 24});
                  EXPECT_EQ(engine.SendCommand(27, general), 0) << service.log();
                  const std::string generalFile = readText("/etc/vrt/settings-general.json");
                  EXPECT_NE(generalFile.find("\"crl_update_period\": 24"), std::string::npos) << generalFile;

                  HUI::ParameterBag tls;
                  tls.numbers.push_back({97, 70000});
                  EXPECT_EQ(engine.SendCommand(32, tls), 0) << service.log();
                  EXPECT_NE(readText("/etc/vrt/settings-tlsGlobal.json").find("\"port\": 4464"), std::string::npos);

                  // The service runs the allowed query and answers with the
                  // values after the equals signs, joined.
                  HUI::ParameterBag policy;
                  policy.strings.emplace_back(PT_POLICY_COMMAND, vrt::settings::kPasswordPolicyQuery);
                  EXPECT_EQ(engine.SendCommand(38, policy), 38) << service.log();

                  EXPECT_EQ(service.terminateVrtd(), 0) << service.log();
              }),
              0);
}

namespace {

// The user's front end of a profile import: the profile carries the user's
// certificate but no key, and the user picks the container already in the
// key folder, answering its password.
class ImportingConsole : public Console {
public:
    using Console::Console;
    int askDeviceContainer(std::string &device, std::string &container, std::string &fqcn, int &type) override
    {
        device.clear();
        container = "worker key";
        fqcn = keySlot;
        type = DEVICE_PATH;
        return 0;
    }
    int askKeyPassword(std::string &password, bool &save, const std::string &, bool, bool, unsigned, bool) override
    {
        password = vrt::test::VrtdSandbox::kKeyPassword;
        save = false;
        return 0;
    }
    std::string keySlot;
};

constexpr char kImported[] = "imported";

// As the user: a newer-format profile naming the stand-in, with the user's
// certificate (taken from the store) and no key, imported as kImported.
// 0, or the step that failed.
int importAsUser(uint16_t port)
{
    SandboxOptions sandbox("import");
    ImportingConsole engine(sandbox.options);
    PContext ctx(engine);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH),
                                                             KeyStorage::Close);
    std::list<int> keySlots;
    if (!keys || keys->List(keySlots) < 0 || keySlots.size() != 1)
        return 1;
    engine.keySlot = std::to_string(keySlots.front());
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> users(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                CertStorage::Close);
    std::list<int> certSlots;
    SecContainer der;
    if (!users || users->List(certSlots) < 0 || certSlots.size() != 1 ||
        users->getContainer(der, certSlots.front()) < 0)
        return 2;

    nlohmann::json profile = {
        {"version", 2},
        {"user", {{{"cert", v4test::base64(std::string(der.begin(), der.end()))}, {"uuid", "u"},
                   {"key_uuid", "k"}}}},
        {"profiles",
         {{{"cert_uuid", "c"},
           {"login", kImported},
           {"connections", {{{"name", "stand-in"}, {"host", vrt::test::VrtdSandbox::kStandInAddress},
                             {"tcpPort", port}, {"udpPort", port}}}}}}},
    };
    const std::string path = std::filesystem::temp_directory_path() / "imported.ts4";
    std::ofstream(path) << profile.dump();
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_PROFILE_PATH, path);
    const int imported = engine.SendCommand(17, bag);
    std::printf("  import: %d\n", imported);
    std::fflush(stdout);
    return imported == 1341 ? 0 : 3;
}

} // namespace

// The user imports a profile that names the stand-in, then connects with it.
TEST(EngineWithService, ImportedProfileConnects)
{
    connectAgainstService([](uint16_t port) {
        // Failed import steps count from 101, the connect's from 1.
        if (const int failed = importAsUser(port))
            return 100 + failed;
        return connectAsUser(vrt::test::VrtdSandbox::kKeyPassword, kImported);
    });
}

// Command 9 as root: the root certificate reaches the service's root store
// in /etc/vrt/cert/ca, which only the service writes.
TEST(EngineWithService, RootCertificateImportLandsInTheSystemStore)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    const std::string fixtures = certfx::dir();
    if (fixtures.empty())
        GTEST_SKIP() << "no GOST fixtures";
    ASSERT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox service;
                  ASSERT_NO_FATAL_FAILURE(service.installClient());
                  // The root store's folder, as the installation makes it.
                  std::filesystem::create_directories("/etc/vrt/cert/ca");
                  ASSERT_TRUE(service.startVrtd({"debug"})) << service.vrtdOutput() << service.log();
                  Console engine(rootOptions());

                  HUI::ParameterBag leaf;
                  leaf.strings.emplace_back(PT_STORE_KIND, "ca");
                  leaf.strings.emplace_back(PT_CERT_PATH, fixtures + "/leafThenCa.pem");
                  EXPECT_EQ(engine.SendCommand(9, leaf), -1800);

                  // For a user the system does not know, the service refuses.
                  HUI::ParameterBag ghost;
                  ghost.strings.emplace_back(PT_USER_NAME, "no-such-user");
                  ghost.strings.emplace_back(PT_STORE_KIND, "ca");
                  ghost.strings.emplace_back(PT_CERT_PATH, fixtures + "/rootLeading.pem");
                  EXPECT_LT(engine.SendCommand(9, ghost), 0) << service.log();

                  HUI::ParameterBag root;
                  root.strings.emplace_back(PT_STORE_KIND, "ca");
                  root.strings.emplace_back(PT_CERT_PATH, fixtures + "/rootLeading.pem");
                  const int added = engine.SendCommand(9, root);
                  EXPECT_GE(added, 0) << service.log();
                  std::list<int> slots;
                  std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(
                      CertStorage::Open("root", CertStorage::CT_CA), CertStorage::Close);
                  ASSERT_TRUE(store);
                  store->List(slots);
                  ASSERT_EQ(slots.size(), 1u);
                  SecContainer stored;
                  ASSERT_EQ(store->getContainer(stored, slots.front()), 0);
                  CertificateViewer viewer(std::vector<char>(stored.begin(), stored.end()));
                  EXPECT_TRUE(viewer.isCA());
                  const std::vector<char> der = certfx::bytes("vroot.der");
                  EXPECT_EQ(CertificateViewer(der).count(), 1u);
                  EXPECT_NE(std::string(stored.begin(), stored.end()).find(std::string(der.begin(), der.end())),
                            std::string::npos)
                      << "the stored entry is not the root certificate";

                  EXPECT_EQ(service.terminateVrtd(), 0) << service.log();
              }),
              0);
}

// While the service is down another user's process holds its
// configuration name: a user's proxy save sends that process nothing, the
// password least of all, and fails at once with "vrt service is not
// available". With the real service up the same save is stored.
TEST(EngineWithService, UsersProxySaveGoesOnlyToTheRealService)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  using vrt::test::VrtdSandbox;
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
                  const auto save = [] {
                      SandboxOptions sandbox("proxy");
                      Console engine(sandbox.options);
                      HUI::ParameterBag proxy;
                      proxy.numbers.push_back({PT_PROXY_ENABLED, 1});
                      proxy.numbers.push_back({PT_PROXY_PORT, 3128});
                      proxy.strings.emplace_back(PT_PROXY_IP, "proxy.lan");
                      proxy.strings.emplace_back(PT_PROXY_LOGIN, "ann");
                      proxy.strings.emplace_back(PT_PROXY_PASSWORD, "proxy-s3cret");
                      return engine.SendCommand(26, proxy);
                  };
                  {
                      vrt::test::UserPeer impostor(65534, 65534, "/tmp/vrtcfgs.soc");
                      ASSERT_TRUE(impostor.running());
                      impostor.script(CFG_SET_PROXY_SETTINGS, {{REPLY_FINISH_TYPE, vrt::test::int32Payload(0)}});
                      EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid,
                                                 [&] { return save() == -1080 ? 0 : 1; }),
                                0);
                      EXPECT_TRUE(impostor.frames().empty());
                  }
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  EXPECT_EQ(vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [&] { return save(); }), 0)
                      << vrtd.log();
                  ProxySettings stored("");
                  ASSERT_TRUE(stored.loadConfig());
                  EXPECT_EQ(stored.data.address, "proxy.lan");
                  EXPECT_EQ(stored.data.auth_login, "ann");
                  EXPECT_EQ(stored.data.auth_password, "proxy-s3cret");
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
              }),
              0);
}

} // namespace hui_vrtd_e2e
