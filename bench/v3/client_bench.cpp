// The client's packet path end to end: 1,400-byte IP packets through
// sendData (destination filter, PPP node queue, frame sealing, wake-up of the
// connector thread, record writes) to the scripted access server over
// loopback TCP, which opens and counts them. The reference seals the same
// packets under the connection's own session key (with counters that go on
// from the client's) and writes their records straight onto the client's
// socket to the same server, which opens and counts them the same way: the
// sealing, the socket and the server without the rest of the client's work.
#include "client_impl.h"
#include "v3proto_library.h"
#include "frame/frame_cipher.h"
#include "v3_scripted_server.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t packetLength = 1400;
constexpr size_t packetsPerRound = 64;

std::string packet()
{
    // IPv4 to 10.0.0.5, inside the server's tunnel network.
    std::string p(packetLength, '\0');
    p[0] = 0x45;
    p[16] = 10;
    p[19] = 5;
    for (size_t i = 20; i < p.size(); ++i)
        p[i] = static_cast<char>(i * 7 + 1);
    return p;
}

// The library started (libhlcrypt and the shared log, its lines dropped).
struct Started {
    static void drop(const char *) {}
    const bool ok = [] {
        bool started = V3Proto::initialize();
        V3Proto::setLogCallback(drop);
        return started;
    }();
    ~Started() { V3Proto::deinitialize(); }
};

struct Status : V3Proto::IStatusMonitor, V3Proto::IDataMonitor {
    std::mutex m;
    std::condition_variable cv;
    bool connected = false, idle = false;
    int fd = -1;
    void onSocketCreated(int socket) override { fd = socket; }
    void onIdle() override { set(idle); }
    void onConnecting(V3Proto::ConnectingStage) override {}
    void onConnected(const V3Proto::IpConfig &) override { set(connected); }
    void onReconnecting(V3Proto::Error) override {}
    void onDisconnected(V3Proto::Error) override {}
    void onNotify(V3Proto::Error) override {}
    void onData(const char *, size_t) override {}
    void set(bool &flag)
    {
        std::lock_guard<std::mutex> l(m);
        flag = true;
        cv.notify_all();
    }
    bool wait(bool &flag)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return flag; });
    }
};

// A client connected to the scripted server over loopback TCP.
struct Connected {
    Started started;
    v3server::ClientPki pki;
    std::unique_ptr<v3server::ScriptedServer> server;
    Status status;
    std::unique_ptr<V3Proto::ClientImpl> client;
    bool ok = false;

    Connected()
    {
        if (!pki.pki)
            return;
        server.reset(new v3server::ScriptedServer(false, pki.pki));
        server->setEcho(false);
        server->setKeep(false);
        client.reset(new V3Proto::ClientImpl(pki.creds, status, &status));
        V3Proto::ConnectionParams params;
        params.serverAddress = "127.0.0.1";
        params.serverPort = server->port();
        params.transport = V3Proto::Tcp;
        client->connect(params, "client", pki.userCert, pki.rootCerts, pki.crls, 0, 0, 0, false, false);
        ok = status.wait(status.connected);
    }
    ~Connected()
    {
        if (client) {
            client->disconnect();
            status.wait(status.idle);
        }
    }
};

void BM_v3_client_send(benchmark::State &state)
{
    Connected c;
    if (!c.ok) {
        state.SkipWithError("not connected (openssl without GOST?)");
        return;
    }
    const std::string p = packet();
    size_t expected = c.server->ipCount();
    bool ok = true;
    for (auto _ : state) {
        for (size_t i = 0; i < packetsPerRound; ++i)
            ok = c.client->sendData(p.data(), p.size()) && ok;
        expected += packetsPerRound;
        if (!c.server->waitForIpPackets(expected, 20000)) {
            ok = false;
            break;
        }
    }
    if (!ok || c.server->ipCount() != state.iterations() * packetsPerRound)
        state.SkipWithError("packets lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetsPerRound * packetLength));
}
BENCHMARK(BM_v3_client_send)->UseRealTime();

void BM_ref_client_send(benchmark::State &state)
{
    Connected c;
    if (!c.ok) {
        state.SkipWithError("not connected (openssl without GOST?)");
        return;
    }
    // Records as the connection writes them (AA 01, the length, then the
    // encrypted-marker datagram of a sealed PPP frame), each sealed by the
    // state of the client's sending direction, from the key information of
    // this very session.
    const vrt::test::Bytes keyInfo = c.server->keyInfo();
    if (keyInfo.empty()) {
        state.SkipWithError("no session key");
        return;
    }
    std::unique_ptr<enc_info> sealer = v3server::serverState(keyInfo, 32);
    sealer->counter = uint64_t(1) << 32; // beyond every frame the client sent
    const std::string frame = std::string("\xff\x03\x00\x21", 4) + packet();
    std::vector<std::string> records(packetsPerRound);
    auto seal = [&] {
        for (std::string &record : records) {
            std::string sealed = frame + std::string(16, '\0');
            CRYPTO::EncryptFrame(sealer.get(), reinterpret_cast<uint8_t *>(&sealed[0]), frame.size());
            const std::string payload = std::string(1, '\1') + sealed;
            record = std::string("\xAA\x01", 2) + static_cast<char>(payload.size() & 0xFF) +
                     static_cast<char>(payload.size() >> 8) + payload;
        }
    };
    const int fd = c.status.fd;
    size_t expected = c.server->ipCount();
    const size_t before = expected;
    bool ok = true;
    for (auto _ : state) {
        seal();
        for (const std::string &record : records)
            ok = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) && ok;
        expected += packetsPerRound;
        if (!c.server->waitForIpPackets(expected, 20000)) {
            ok = false;
            break;
        }
    }
    if (!ok || c.server->ipCount() - before != state.iterations() * packetsPerRound)
        state.SkipWithError("short write or packets not opened");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetsPerRound * packetLength));
}
BENCHMARK(BM_ref_client_send)->UseRealTime();

} // namespace
