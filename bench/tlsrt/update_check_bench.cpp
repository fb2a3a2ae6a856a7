// The configuration check of one access server: the updater's check pass
// through a running engine's local update port and a check session over
// GOST TLS to the web-service stand-in, answered "not modified", beside
// `openssl s_time -new` (GOST engine, the same client certificate) asking
// the same stand-in over a fresh connection each time.
//
// The engine needs root's settings, stores and names of its own, so the
// engine, the stand-in and both clients live in an isolated child kept for
// the whole program (network and mount namespaces of its own); the
// benchmarks send it one command per iteration over a pipe and take back
// the time it measured.
#include "Coro/Application.h"
#include "CryptoUtils/CertificateStorage.h"
#include "Engine/Updater.h"
#include "backend_netns.h"
#include "cert_verify_fixture.h"
#include "cmd_handler_double.h"
#include "log_capture.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"
#include "test_util.h"
#include "tls_pki.h"
#include "web_stand_in.h"

#include "crypto/hlcrypt_random.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

constexpr char kServerAddress[] = "10.79.0.1";
constexpr char kServerHost[] = "srv.test";
constexpr std::uint64_t kServerId = 7;
constexpr char kUserCertificate[] = "TLS Client 256";
constexpr char kCheckCipher[] = "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC";
// s_time runs this long per iteration; its count of connections gives the
// time of one.
constexpr int kStimeSeconds = 3;

bool writeAll(int fd, const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void *data, std::size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

TlsServer accessServer()
{
    TlsServer server;
    server.tlsServerId = kServerId;
    server.name = kServerHost;
    server.host = kServerHost;
    return server;
}

bool store(const char *storage, const std::string &name)
{
    auto handle = CertificateStorage::open(storage);
    return CertificateStorage::addCertificate(handle, vrt::test::pkiCertificate(name)) >= 0;
}

// The child's set-up, as the engine's end-to-end tests make it: the server's
// address on the loopback interface and its name in a private hosts file,
// root's stores and settings, and the stand-in behind socat on port 443.
bool prepareChild()
{
    if (!vrt::test::privateHosts({{kServerHost, kServerAddress}}, "/etc/vrt"))
        return false;
    for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca", "/etc/vrt/cert/crl"})
        ::mkdir(dir, 0755);
    backend_test::writeSeed(crypto::gost_seed_len);
    vrt::test::writeFile(engine::kFrontendPidFile, {'1'});
    vrt::test::writeFile(engine::kVpnDaemonPidFile, {'1'});
    vrt::test::setGuiAnswers({});
    vrt::test::setFrontendUserName("root");
    if (!store("ROOT", "root256") || !store("ROOT", "inter256") || !store("VARMONDETLSCLIENTSERVER", "server256") ||
        !store("MY", "client256"))
        return false;

    GlobalSettings global("root");
    global.data.use_nontransparent_proxy = true;
    global.data.simple_mode = false;
    GeneralSettings general;
    general.data.cert_check_against_crl = false;
    general.data.crl_auto_update = false;
    UserSettings user("root");
    user.data.updateUserInfo = {{kServerId, kUserCertificate, "current"}};
    PublicSettings pub("root");
    pub.data.servers = {accessServer()};
    return global.saveConfig() && general.saveConfig() && user.saveConfig() && pub.saveConfig();
}

// One check pass of the updater over the server; its time in nanoseconds,
// -1 when it did not end "not modified".
std::int64_t checkOnce(std::uint16_t updatePort)
{
    std::int64_t elapsed = -1;
    coro::Application app([&] {
        engine::EngineState state;
        state.publicSettings.servers = {accessServer()};
        state.userSettings.updateUserInfo = {{kServerId, kUserCertificate, "current"}};
        const auto start = std::chrono::steady_clock::now();
        engine::Updater updater(state, updatePort);
        const int status = updater.isNewConfigAvailable();
        const auto end = std::chrono::steady_clock::now();
        if (status == engine::kNotModified)
            elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    });
    app.run();
    return elapsed;
}

// `openssl s_time -new` for a while against the stand-in, through the same
// relay on port 443 as the engine's sessions; the real time of
// one connection (handshake, request, answer) in nanoseconds, -1 when it
// failed. s_time counts real time in whole seconds, so the wall time of
// the whole run is taken here (openssl's start is a few hundredths of it).
std::int64_t stimeOnce()
{
    const vrt::test::TlsPki *pki = vrt::test::tlsPki();
    const auto start = std::chrono::steady_clock::now();
    const vrt::test::CommandResult r = vrt::test::runOpenssl(
        {"s_time", "-connect", std::string(kServerAddress) + ":443", "-new", "-time", std::to_string(kStimeSeconds),
         "-cipher", kCheckCipher, "-cert", pki->pem("client256"), "-key", pki->key("client256"), "-www",
         "/websrv/resources/"});
    const auto end = std::chrono::steady_clock::now();
    // "N connections in T real seconds, ..."
    static const std::regex line(R"((\d+) connections in \d+ real seconds)");
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.output, m, line))
        return -1;
    const std::int64_t connections = std::stoll(m[1].str());
    if (connections <= 0)
        return -1;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / connections;
}

// The isolated child and the pipes to it. Commands: 'c' a check pass, 'r'
// the s_time reference, 'q' the end.
class CheckPeer {
public:
    static CheckPeer *get()
    {
        if (::getuid() != 0 || !vrt::test::canIsolate() || !vrt::test::opensslHasGost() || !vrt::test::tlsPki() ||
            !vrt::test::pkiReady())
            return nullptr;
        static CheckPeer peer;
        return peer.ready ? &peer : nullptr;
    }

    // The time the child measured for one command, -1 on failure.
    std::int64_t ask(char command)
    {
        std::int64_t ns = -1;
        if (!writeAll(toChild[1], &command, 1) || !readAll(fromChild[0], &ns, sizeof ns))
            return -1;
        return ns;
    }

    ~CheckPeer()
    {
        if (ready)
            ask('q');
        ::close(toChild[1]);
        if (child.joinable())
            child.join();
        ::close(fromChild[0]);
    }

private:
    CheckPeer()
    {
        // Close-on-exec: the programs of other benchmarks and of the child
        // never hold the pipes open.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        child = std::thread([this] {
            const passwd *root = ::getpwuid(0);
            const std::string home = root ? root->pw_dir : "/root";
            vrt::test::runIsolated({"/etc/vrt", "/tmp", "/var/run", home + "/.vrt", home + "/.vqr"},
                                   [this] { serve(); });
            // Whatever ended the child, the parent stops waiting.
            ::close(fromChild[1]);
        });
        std::int64_t started = 0;
        ready = readAll(fromChild[0], &started, sizeof started) && started == 1;
    }

    void serve()
    {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        std::int64_t started = prepareChild() ? 1 : 0;
        const vrt::test::TlsPki *pki = vrt::test::tlsPki();
        std::unique_ptr<vrt::test::WebServiceStandIn> stand;
        std::unique_ptr<vrt::test::BackgroundProcess> relay;
        vrt::test::TempDir scratch;
        if (started) {
            stand = std::make_unique<vrt::test::WebServiceStandIn>(pki->pem("server256"), pki->key("server256"));
            stand->setCheckStatus(304);
            relay = vrt::test::relayFrom(kServerAddress, stand->tlsPort(), scratch.file("relay.log"));
            started = stand->started() && relay->running();
        }
        // The engine's log is kept for the failure's account; the scheduler's
        // own first pass ends before the measured ones begin, as the
        // updaters of a process take turns on one server list.
        testing_log::CaptureScope log;
        std::unique_ptr<backend_test::RunningEngine> running;
        if (started) {
            auto services = std::make_shared<backend_test::ServicesWithoutStorageLibrary>(engine::Updater::factory(),
                                                                                          engine::UpdateSchedulerTiming{});
            running = std::make_unique<backend_test::RunningEngine>(services);
            started = backend_test::eventually([&] { return running->updatePort() != 0; }) ? 1 : 0;
            backend_test::eventually([&] { return log.contains("Finished with status"); },
                                     std::chrono::seconds(60));
        }
        writeAll(fromChild[1], &started, sizeof started);
        char command = 'q';
        while (started && readAll(toChild[0], &command, 1) && command != 'q') {
            {
                std::lock_guard<std::mutex> lock(log.capture->mutex);
                log.capture->records.clear();
            }
            const std::int64_t ns = command == 'c' ? checkOnce(running->updatePort()) : stimeOnce();
            if (ns < 0 && command == 'c')
                for (const std::string &line : log.texts())
                    std::cerr << line << "\n";
            if (!writeAll(fromChild[1], &ns, sizeof ns))
                break;
        }
        running.reset();
    }

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    std::thread child;
    bool ready = false;
};

void measure(benchmark::State &state, char command)
{
    CheckPeer *peer = CheckPeer::get();
    if (!peer) {
        state.SkipWithError("needs root, namespaces, openssl with GOST and the stand-in");
        return;
    }
    for (auto _ : state) {
        const std::int64_t ns = peer->ask(command);
        if (ns < 0) {
            state.SkipWithError(command == 'c' ? "the check pass failed" : "openssl s_time failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
}

void BM_tls_update_check(benchmark::State &state)
{
    measure(state, 'c');
}
BENCHMARK(BM_tls_update_check)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ref_update_check(benchmark::State &state)
{
    measure(state, 'r');
}
// Each iteration is seconds of s_time already.
BENCHMARK(BM_ref_update_check)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
