// The tunnel connection end to end: 1,400-byte IP packets through the
// connector (framing, send queue, batched TLS writes on the io thread, reads
// and frame parsing) to the access-server stand-in's echo and back, beside a
// plain boost.asio TLS client that writes the same frames, already built, in
// the same batches of eight and reads the echo. Both run GOST TLS 1.2 over
// 127.0.0.1 against one stand-in.
#include "connection/connector.h"
#include "crypto/cred_provider.h"
#include "standin.h"

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <mutex>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr size_t packetLength = 1400;
// Has to stay a multiple of framesPerWrite. The reference sends 64 / 8 = 8 batches a round but
// reads back all 64 frames, so with a remainder it would wait for echoes of frames it had not
// sent.
constexpr size_t packetsPerRound = 64;
constexpr size_t framesPerWrite = 8; // as the connector's send queue joins them

// One stand-in for both benchmarks.
v4bench::StandIn &setup()
{
    // Built on the first call and kept for the rest of the process. The reference skips exactly
    // four bytes of configuration frame, which holds only while this JSON is two bytes long.
    static v4bench::StandIn s("{}");
    return s;
}

std::vector<uint8_t> packet()
{
    std::vector<uint8_t> p(packetLength);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 13);
    return p;
}

void BM_v4_connector_echo(benchmark::State &state)
{
    v4bench::StandIn &s = setup();
    if (!s.server) {
        state.SkipWithError("openssl has no GOST");
        return;
    }
    // Guards received, configured and failed, which the callbacks below change while the benchmark
    // thread waits on them.
    std::mutex mutex;
    std::condition_variable cv;
    size_t received = 0;
    bool configured = false, failed = false;
    v4proto::ConnectionParams params = s.params();
    auto c = v4proto::connection::connector::createWssConnectror(params, V4SecContainer(), V4SecContainer());
    c->onBinaryData = [&](const uint8_t *, size_t) {
        std::lock_guard<std::mutex> lock(mutex);
        // The count runs on across rounds and is never reset. The waiting thread needs only
        // multiples of 64, so waking it at 64, 128 and so on spares a wakeup for each packet.
        if (++received % packetsPerRound == 0)
            cv.notify_all();
    };
    c->onTextData = [&](const std::string &) {
        std::lock_guard<std::mutex> lock(mutex);
        configured = true;
        cv.notify_all();
    };
    c->onDisconnecting = [&](v4proto::Errors) {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        cv.notify_all();
    };
    // Accepts the server only when no approval is asked for, since nobody is there to give it.
    c->onStartVerifyServer = [](crypto::x509Cert &, bool needApprove) { return !needApprove; };
    c->onFinishVerifyServer = [](crypto::x509Cert &) { return true; };
    auto provider = crypto::credProvider::createOneSide(v4bench::fileChars(s.pki->bundle("ca")), {}, false);
    auto bundle = std::make_shared<v4proto::CryptoBundle_t>();
    bundle->seed.bytes.assign(40, 7);
    provider->extract(bundle);
    c->startConnect(provider);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Packets go out only after the configuration text has arrived. A disconnect also ends the
        // wait, which would otherwise hang on a failed connect.
        cv.wait(lock, [&] { return configured || failed; });
    }
    const std::vector<uint8_t> p = packet();
    size_t expected = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < packetsPerRound; ++i)
            c->sendBinary(p);
        // A running total to match received: 64 after the first round, 128 after the second.
        expected += packetsPerRound;
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return received >= expected || failed; });
        if (failed)
            break;
    }
    if (failed)
        state.SkipWithError("the connection ended");
    c->doDisconnect();
    // Counts payload in one direction only, 64 * 1400 = 89,600 bytes a round, without frame
    // headers or the echo. The reference counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetsPerRound * packetLength));
}
// Wall-clock time, because much of the work happens on the io thread and CPU time of the benchmark
// thread would miss it.
BENCHMARK(BM_v4_connector_echo)->UseRealTime();

void BM_ref_connector_echo(benchmark::State &state)
{
    v4bench::StandIn &s = setup();
    if (!s.server) {
        state.SkipWithError("openssl has no GOST");
        return;
    }
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tlsv12_client);
    const std::string ca = s.pki->base->caPem;
    ctx.load_verify_file(ca);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<tcp::socket> stream(io, ctx);
    stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), s.server->port()));
    // Without this, Nagle's algorithm could hold back the tail of a batch until earlier data is
    // acknowledged.
    stream.next_layer().set_option(tcp::no_delay(true));
    stream.handshake(asio::ssl::stream_base::client);
    const std::string upgrade =
        "GET /wskaserv HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(stream, asio::buffer(upgrade));
    asio::streambuf answer;
    asio::read_until(stream, answer, "\r\n\r\n");
    answer.consume(answer.size());
    // The configuration frame: "{}" behind a 2-byte header.
    std::vector<uint8_t> skip(4);
    asio::read(stream, asio::buffer(skip));

    const std::vector<uint8_t> p = packet();
    std::vector<uint8_t> batch;
    for (size_t i = 0; i < framesPerWrite; ++i) {
        // An unmasked final binary WebSocket frame. 126 says that a 16-bit big-endian length
        // follows: 1400 is 0x0578, so the bytes are 5 and 120.
        batch.insert(batch.end(), {0x82, 126, static_cast<uint8_t>(packetLength >> 8),
                                   static_cast<uint8_t>(packetLength & 0xFF)});
        batch.insert(batch.end(), p.begin(), p.end());
    }
    // The echo is expected with the same 4-byte headers, so a round reads 64 * 1404 = 89,856
    // bytes.
    std::vector<uint8_t> echo(packetsPerRound * (4 + packetLength));
    for (auto _ : state) {
        for (size_t i = 0; i < packetsPerRound / framesPerWrite; ++i)
            asio::write(stream, asio::buffer(batch));
        asio::read(stream, asio::buffer(echo));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetsPerRound * packetLength));
}
BENCHMARK(BM_ref_connector_echo)->UseRealTime();

} // namespace
