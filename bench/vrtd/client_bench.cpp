// The service's newer-protocol client at work (program vrtd_client_bench):
// rounds of 64 1,400-byte IP packets written into the tun (libquillan's
// recording stand-in, whose device is a datagram socketpair), read by the
// tunnel's reader, carried by the client over GOST TLS 1.2 to the
// access-server stand-in's echo on 127.0.0.1 and written back into the tun;
// beside the same packets through the protocol library's client over the
// same tunnel without the service's client around it. Also the time from a
// connect to the connected state. The program runs in a mount namespace of
// its own with fresh /etc/vrt and /root (the stores and key slot of root);
// it needs root and is skipped otherwise.
#include "VrtTunnel.h"
#include "VrtV4ProtoClient.h"

#include "access_server.h"
#include "certs/cert_chain.h"
#include "connection_random.h"
#include "certs/cert_storage.h"
#include "gost_pki.h"
#include "keystorage/key_storage.h"
#include "quillan_fake.h"
#include "test_util.h"

#include <benchmark/benchmark.h>
#include <crypto/osslwrap.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr size_t kPacketLength = 1400;
constexpr size_t kPacketsPerRound = 64;

const char kConfig[] = R"({"mask":24,"clientAddress":"10.77.0.2","serverAddress":"10.77.0.1",)"
                       R"("primaryDns":"10.77.0.1","secondaryDns":"0.0.0.0","thirdDns":"0.0.0.0",)"
                       R"("blockUnprotectedConnections":false,"routes":[{"ip":"10.77.0.0","mask":24}]})";

std::vector<char> fileChars(const std::string &path)
{
    const vrt::test::Bytes b = vrt::test::readFile(path);
    return std::vector<char>(b.begin(), b.end());
}

SecContainer secOf(const std::vector<char> &v)
{
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    return SecContainer(p, p + v.size());
}

// The stand-in, with root's stores trusting it, made once.
struct World {
    const v4test::CredPki *pki = v4test::credPki();
    std::unique_ptr<vrt::test::AccessServer> server;
    std::string error;

    World()
    {
        if (!pki || !osslwrap::initOpenssl() || !vrt::test::seedConnectionRandom()) {
            error = "openssl has no GOST";
            return;
        }
        Context root("root");
        PContext ctx(root);
        for (int t = CertStorage::CT_USER; t <= CertStorage::CT_CRL; ++t) {
            std::unique_ptr<CertStorage> s(CertStorage::Open(ctx, static_cast<CertStorage::CertType>(t)));
            if (s)
                std::filesystem::create_directories(s->baseFolder());
        }
        std::ofstream("/etc/vrt/settings-general.json")
            << "{\"cert_check_against_crl\": false, \"cert_ask_for_adding\": false}";
        vrt::CertChain chain(ctx, secOf(fileChars(pki->bundle("ca"))), CertStorage::CT_CA);
        const std::string der = "/root/server.der";
        vrt::test::runOpenssl({"x509", "-in", pki->serverPem, "-outform", "DER", "-out", der});
        std::unique_ptr<CertStorage> allowed(CertStorage::Open(ctx, CertStorage::CT_AS));
        if (chain.Store() < 0 || !allowed || allowed->Add(secOf(fileChars(der)), &ctx) < 0) {
            error = "the certificate stores could not be filled";
            return;
        }
        vrt::test::AccessServer::Options o;
        o.certPem = pki->serverPem;
        o.keyPem = pki->serverKey;
        o.configJson = kConfig;
        o.recordPayloads = false;
        server = std::make_unique<vrt::test::AccessServer>(o);
    }
};

World &world()
{
    static World w;
    return w;
}

_Account loginAccount()
{
    _Account a("bench");
    a.user = "root";
    a.userLogin = "user";
    a.authType = 1;
    a.params.rasVersion = 4;
    return a;
}

ConnectionConfigStruct entry()
{
    ConnectionConfigStruct c;
    c.serverAddressText = "127.0.0.1";
    c.serverPort = world().server->port();
    c.tcp = true;
    c.connectTryCount = 0;
    return c;
}

// A login profile whose seed container lies in a key slot of root.
std::shared_ptr<vrt::ProfileData> loginProfile()
{
    auto p = std::make_shared<vrt::ProfileData>();
    p->username = "root";
    p->account = loginAccount();
    p->keyPassword.assign(reinterpret_cast<const uint8_t *>("secret"), 6);
    V4SecContainer seed;
    seed.bytes.assign(40, 7);
    SecContainer container = secOf(VrtV4ProtoClient::makeSeedContainer(seed));
    Context root("root");
    PContext ctx(root);
    std::unique_ptr<KeyStorage> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
    p->keyIndex = keys ? keys->Add(container) : -1;
    p->keyStorageType = DEVICE_PATH;
    p->keyContainer = container;
    return p;
}

std::vector<unsigned char> packet()
{
    std::vector<unsigned char> p(kPacketLength);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>(i * 13);
    const unsigned char header[20] = {0x45, 0, 0x05, 0x78, 0, 0, 0, 0, 64, 17, 0, 0, 10, 77, 0, 2, 10, 77, 0, 1};
    std::memcpy(p.data(), header, sizeof header);
    return p;
}

// One round through the tun's other end: the packets in, their echoes out.
bool round(int tun, const std::vector<unsigned char> &p)
{
    for (size_t i = 0; i < kPacketsPerRound; ++i)
        if (::send(tun, p.data(), p.size(), 0) != static_cast<ssize_t>(p.size()))
            return false;
    unsigned char echo[2048];
    for (size_t i = 0; i < kPacketsPerRound; ++i) {
        pollfd pfd{tun, POLLIN, 0};
        if (::poll(&pfd, 1, 10000) != 1 || ::recv(tun, echo, sizeof echo, 0) != static_cast<ssize_t>(p.size()))
            return false;
    }
    return true;
}

bool tunnelUp() { return vrt::test::waitUntil([] { return !quillan_fake::callsOf("vpn_up").empty(); }, 60); }

void runRounds(benchmark::State &state)
{
    const std::vector<unsigned char> p = packet();
    const int tun = quillan_fake::peer();
    for (auto _ : state)
        if (!round(tun, p)) {
            state.SkipWithError("a packet was lost");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketsPerRound * kPacketLength));
}

void BM_vrtd_client_echo(benchmark::State &state)
{
    if (!world().error.empty()) {
        state.SkipWithError(world().error.c_str());
        return;
    }
    quillan_fake::reset();
    auto c = VrtV4ProtoClient::create(loginAccount(), entry(), loginProfile());
    if (c->connect() != 0 || !tunnelUp()) {
        state.SkipWithError("the connection did not come up");
        return;
    }
    runRounds(state);
    c.reset();
    quillan_fake::reset();
}
BENCHMARK(BM_vrtd_client_echo)->UseRealTime();

// The protocol library's client alone over the service's tunnel.
void BM_ref_client_echo(benchmark::State &state)
{
    if (!world().error.empty()) {
        state.SkipWithError(world().error.c_str());
        return;
    }
    quillan_fake::reset();
    v4proto::ConnectionParams params;
    params.serverIp = "127.0.0.1";
    params.serverPort = world().server->port();
    V4SecContainer login, password;
    login.assign(reinterpret_cast<const uint8_t *>("user"), 4);
    password.assign(reinterpret_cast<const uint8_t *>("secret"), 6);
    auto c = std::make_shared<v4proto::client>(params, fileChars(world().pki->bundle("ca")), std::vector<char>(),
                                               login, password, std::make_shared<vrtd::VrtTunnelFactory>());
    std::mutex mutex;
    std::condition_variable changed;
    bool idle = false;
    c->setOnIdle([&] {
        std::lock_guard<std::mutex> lock(mutex);
        idle = true;
        changed.notify_all();
    });
    c->setGetSeedOnly([] {
        auto b = std::make_shared<v4proto::CryptoBundle_t>();
        b->seed.bytes.assign(40, 7);
        return b;
    });
    c->setOnUpdateSeed([](const V4SecContainer &) { return true; });
    c->setOnServerVerify([](const std::vector<char> &) { return true; });
    c->setOnServerVerified([](const std::vector<char> &) { return true; });
    if (!c->startConnect() || !tunnelUp()) {
        state.SkipWithError("the connection did not come up");
        return;
    }
    runRounds(state);
    c->disconnect();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 10s, [&] { return idle; });
    lock.unlock();
    c.reset();
    quillan_fake::reset();
}
BENCHMARK(BM_ref_client_echo)->UseRealTime();

// From the connect to the connected state, the client made and released
// outside the timing.
void BM_vrtd_connect(benchmark::State &state)
{
    if (!world().error.empty()) {
        state.SkipWithError(world().error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        quillan_fake::reset();
        auto c = VrtV4ProtoClient::create(loginAccount(), entry(), loginProfile());
        state.ResumeTiming();
        if (c->connect() != 0 ||
            !vrt::test::waitUntil([&] { return (c->state().status == 2 && c->m_wasConnected) || !c->isActive(); }, 60) ||
            !c->isActive()) {
            state.SkipWithError("the connection did not come up");
            break;
        }
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
    quillan_fake::reset();
}
BENCHMARK(BM_vrtd_connect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (geteuid() != 0 || !vrt::test::canIsolate()) {
        std::fprintf(stderr, "vrtd_client_bench: needs root and mount namespaces; skipped\n");
        return 0;
    }
    // The stores of root live in the namespace's own folders; the network
    // stays the machine's loopback.
    return vrt::test::runIsolated({"/etc/vrt", "/root"}, [] { benchmark::RunSpecifiedBenchmarks(); }, 0755, false);
}
