// The TCP record reader on an arbitrary byte stream. The first byte sets
// the chunk size: the stream fed in those chunks must give exactly what it
// gives fed whole. Every payload must be 1 to 65535 bytes, and the payloads
// framed again must be a prefix of the stream; after a bad header nothing
// more is delivered and nothing stays buffered.
#include "connection/connection.h"
#include "fuzz_common.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Sink : V3Proto::TcpDataMonitor {
    std::vector<std::string> payloads;
    void onTcpPacketReady(const unsigned char *data, size_t len) override
    {
        if (len == 0 || len > V3Proto::kMaxRecordPayload)
            v3fuzz::broken("payload length outside 1..65535");
        payloads.emplace_back(reinterpret_cast<const char *>(data), len);
    }
};

std::vector<std::string> feed(const uint8_t *data, size_t size, size_t chunk, bool &broken)
{
    Sink sink;
    V3Proto::tcpBuffer buffer(sink);
    for (size_t i = 0; i < size; i += chunk) {
        size_t n = size - i < chunk ? size - i : chunk;
        buffer.addData(data + i, n);
    }
    broken = buffer.broken();
    if (broken && buffer.buffered() != 0)
        v3fuzz::broken("bytes kept after a bad header");
    return sink.payloads;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = v3fuzz::start();
    (void)started;
    if (size == 0)
        return 0;
    size_t chunk = data[0] % 17 + 1;
    ++data;
    --size;
    bool brokenWhole = false, brokenChunked = false;
    std::vector<std::string> whole = feed(data, size, size ? size : 1, brokenWhole);
    std::vector<std::string> chunked = feed(data, size, chunk, brokenChunked);
    if (whole != chunked || brokenWhole != brokenChunked)
        v3fuzz::broken("result depends on read boundaries");
    std::string framed;
    for (const std::string &p : whole) {
        framed.push_back(static_cast<char>(0xAA));
        framed.push_back(static_cast<char>(data[framed.size()]));
        framed.push_back(static_cast<char>(p.size() & 0xFF));
        framed.push_back(static_cast<char>(p.size() >> 8));
        framed += p;
    }
    if (framed.size() > size || framed.compare(0, framed.size(), reinterpret_cast<const char *>(data), framed.size()))
        v3fuzz::broken("payloads do not frame back to the stream");
    return 0;
}
