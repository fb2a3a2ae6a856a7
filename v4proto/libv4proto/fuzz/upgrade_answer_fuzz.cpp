// The upgrade answer as the server may send it, in chunks whose size the
// first input byte sets, then the bytes that follow it as frames. The
// answer is acted on at most once.
#include "connection/ws/ws_error.h"
#include "connection/ws/ws_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace v4proto::connection;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    ws::protocol p;
    int fatal = 0, servers = 0;
    p.onError = [&](const boost::system::error_code &e) {
        if (e.category() == ws::error::fatalCategory)
            ++fatal;
    };
    p.onServerUnavaible = [&](const std::vector<std::string> &list) {
        if (list.empty())
            std::abort();
        ++servers;
    };
    p.onBinaryData = [](const uint8_t *, size_t) {};
    for (size_t off = 1; off < size; off += chunk) {
        size_t n = std::min(chunk, size - off);
        const char *at = reinterpret_cast<const char *>(data + off);
        if (p.state() == ws::Connecting) {
            p.feedHttpResponse(at, n);
        } else if (p.state() == ws::Open) {
            std::vector<char> buffer(at, at + n);
            p.feedBinaryData(buffer, n);
        }
    }
    if (servers > 1 || fatal > 1 || (servers == 1 && fatal > 0) || (p.state() == ws::Closed) != (fatal == 1))
        std::abort();
    return 0;
}
