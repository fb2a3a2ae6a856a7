// The frame reader on received bytes. The first input byte sets the chunk
// size; the rest is read once in chunks and once whole, and both readings
// must deliver the same frames and refuse at the same point.
#include "connection/ws/ws_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using v4proto::connection::ws::protocol;

namespace {

struct Reading {
    std::vector<std::string> frames; // opcode byte then payload
    int errors = 0;
    size_t maxPending = 0;
};

void wire(protocol &p, Reading &r)
{
    auto keep = [&r](char op, const uint8_t *d, size_t n) {
        std::string f(1, op);
        f.append(reinterpret_cast<const char *>(d), n);
        r.frames.push_back(std::move(f));
    };
    p.onBinaryData = [=](const uint8_t *d, size_t n) { keep(2, d, n); };
    p.onStringData = [=](const std::string &s) { keep(1, reinterpret_cast<const uint8_t *>(s.data()), s.size()); };
    p.onPing = [=](const uint8_t *d, size_t n) { keep(9, d, n); };
    p.onPong = [=](const uint8_t *d, size_t n) -> int64_t {
        keep(10, d, n);
        return 1;
    };
    p.onError = [&r](const boost::system::error_code &e) {
        if (e.value() != 0)
            ++r.errors;
    };
}

Reading read(const uint8_t *data, size_t size, size_t chunk)
{
    protocol p;
    Reading r;
    wire(p, r);
    for (size_t off = 0; off < size; off += chunk) {
        size_t n = std::min(chunk, size - off);
        std::vector<char> buffer(data + off, data + off + n);
        p.feedBinaryData(buffer, n);
        r.maxPending = std::max(r.maxPending, p.pendingLength());
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Small chunks, or chunks of up to 8 KiB as the TLS stream delivers them.
    const size_t chunk = data[0] < 128 ? 1 + data[0] % 16 : 1 + (data[0] - 128) * 64;
    Reading chunked = read(data + 1, size - 1, chunk);
    Reading whole = read(data + 1, size - 1, size);
    if (chunked.frames != whole.frames || chunked.errors != whole.errors || chunked.errors > 1 ||
        chunked.maxPending >= protocol::maxFrameLength)
        std::abort();
    return 0;
}
