// The asynchronous reader on an arbitrary byte stream. The first byte sets
// the chunk sizes: the stream read in those chunks must give exactly what it
// gives read whole. Every frame it delivers, framed again by the stream,
// must read back the same. The start-stop cutter alone, with a small bound,
// must hand out only runs within the bound and free of separators, the
// same for both feedings.
#include "fuzz_common.h"
#include "ppp/async_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> payloads;
    std::vector<int> errors;
    bool operator==(const Outcome &o) const { return payloads == o.payloads && errors == o.errors; }
};

struct End : AbstractReaderTarget<PPP::AsyncReader::Header>, AbstractReaderErrorSink<PPP::AsyncReaderError> {
    Outcome out;
    void onPayload(const PPP::AsyncReader::Header &h, const char *data, size_t len) override
    {
        if (h.second || !PPP::isAcceptedProto(static_cast<unsigned>(h.first)))
            v3fuzz::broken("encrypted or unaccepted asynchronous frame");
        out.payloads.emplace_back(std::to_string(h.first) + ":" + std::string(data, len));
    }
    void onReaderError(PPP::AsyncReaderError e, size_t) override { out.errors.push_back(static_cast<int>(e)); }
};

struct Runs : PPP::StartStopDataTarget {
    std::vector<std::string> runs;
    void onStartStopData(const char *data, size_t len) override
    {
        std::string r(data, len);
        if (len == 0 || len > 64 || r.find('\x7e') != std::string::npos)
            v3fuzz::broken("start-stop run empty, over the bound or holding a separator");
        runs.push_back(r);
    }
};

struct Collect : AbstractTarget {
    std::string bytes;
    void operator<<(const std::string &d) override { bytes += d; }
};

template <class Feed>
void chunked(const uint8_t *data, size_t size, uint8_t seed, Feed feed)
{
    size_t off = 0, step = seed % 7 + 1;
    while (off < size) {
        size_t n = std::min(step, size - off);
        feed(reinterpret_cast<const char *>(data) + off, n);
        off += n;
        step = (step * 5 + seed) % 13 + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = v3fuzz::start();
    (void)started;
    if (size == 0)
        return 0;
    const uint8_t seed = data[0];
    ++data;
    --size;

    End whole, parts;
    PPP::AsyncReader a(&whole, &whole), b(&parts, &parts);
    a.addData(reinterpret_cast<const char *>(data), size);
    chunked(data, size, seed, [&](const char *p, size_t n) { b.addData(p, n); });
    if (!(whole.out == parts.out))
        v3fuzz::broken("chunked reading differs from whole reading");

    for (const auto &p : whole.out.payloads) {
        size_t colon = p.find(':');
        PPP::Proto proto = static_cast<PPP::Proto>(std::stoi(p.substr(0, colon)));
        if (proto == PPP::ProtoNone)
            continue; // the stream refuses to send protocol 0
        Collect wire;
        PPP::AsyncStream stream(proto, &wire);
        stream << p.substr(colon + 1);
        End again;
        PPP::AsyncReader c(&again, &again);
        c.addData(wire.bytes.data(), wire.bytes.size());
        if (again.out.payloads.size() != 1 || again.out.payloads[0] != p || !again.out.errors.empty())
            v3fuzz::broken("a delivered frame did not survive framing again");
    }

    Runs r1, r2;
    PPP::StartStopReader s1(&r1, 0x7e, 64), s2(&r2, 0x7e, 64);
    s1.addData(reinterpret_cast<const char *>(data), size);
    chunked(data, size, seed, [&](const char *p, size_t n) { s2.addData(p, n); });
    if (r1.runs != r2.runs)
        v3fuzz::broken("start-stop runs differ between feedings");
    return 0;
}
