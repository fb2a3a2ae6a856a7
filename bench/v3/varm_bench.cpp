// The sending path of an established connection: every IP packet becomes
// one encrypted record through the frame stream (header, the session's
// encryption in place, marker). The reference is the session's
// encryptFrame alone on the same PPP frames, copied into the string it
// encrypts in place, as a caller without the stream would.
#include "crypto/cryptofactory.h"
#include "ppp/varm_stream.h"
#include "v3proto_library.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr size_t packetLength = 1400;

// The session keeps libcipherkit's frame cipher state; without a finished
// authentication its keys are zero, which costs the same per frame.
struct Sealing {
    // The library started (libhlcrypt and the shared log); a log line on
    // this path would be a fault, so the benchmark fails on one.
    static void countLine(const char *) { ++lines(); }
    static int &lines()
    {
        static int n = 0;
        return n;
    }
    const bool started = [] {
        bool ok = V3Proto::initialize();
        V3Proto::setLogCallback(countLine);
        return ok;
    }();
    ~Sealing() { V3Proto::deinitialize(); }

    std::unique_ptr<V3Proto::Auth> auth{V3Proto::CryptoFactory::instance()->createAuth()};
    std::shared_ptr<V3Proto::Session> session{V3Proto::CryptoFactory::instance()->createSession(*auth)};
    std::string packet;
    Sealing()
    {
        packet.resize(packetLength);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<char>(i * 7 + 1);
    }
};

struct Sink : AbstractTarget {
    size_t bytes = 0;
    void operator<<(const std::string &record) override
    {
        benchmark::DoNotOptimize(record.data());
        bytes += record.size();
    }
};

void BM_v3_varm_seal(benchmark::State &state)
{
    Sealing s;
    Sink sink;
    PPP::VarmStream stream(PPP::ProtoIp, 1500, &sink);
    stream.setSession(s.session);
    for (auto _ : state)
        stream << s.packet;
    if (!s.started || Sealing::lines() != 0 || sink.bytes != (1 + 4 + packetLength + 16) * state.iterations())
        state.SkipWithError("records lost or errors logged");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetLength));
}
BENCHMARK(BM_v3_varm_seal);

void BM_ref_varm_seal(benchmark::State &state)
{
    Sealing s;
    const std::string frame = std::string("\xff\x03\x00\x21", 4) + s.packet;
    std::string work;
    for (auto _ : state) {
        work = frame;
        s.session->encryptFrame(work);
        benchmark::DoNotOptimize(work.data());
    }
    if (!s.started || Sealing::lines() != 0)
        state.SkipWithError("errors logged");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packetLength));
}
BENCHMARK(BM_ref_varm_seal);

} // namespace
