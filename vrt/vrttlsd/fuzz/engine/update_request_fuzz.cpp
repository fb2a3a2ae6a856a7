// The update relay's reading of the updater's local requests: the input is
// read as a stream of requests in reads of 1 to 256 bytes (the first byte
// picks the size). Every request relayed must be one whole request on its
// own, with the update service's host as its Host; a malformed one ends the
// relay by an exception, never by a crash.
//
//   cmake --build build-fuzz --target update_request_fuzz
//   mkdir -p update-request-corpus
//   ./build-fuzz/vrt/vrttlsd/fuzz/update_request_fuzz -max_total_time=300 -max_len=4096 update-request-corpus
//
// Seed: printf '\x07POST /websrv/resources/ HTTP/1.1\r\nHost: a-noverify\r\nContent-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\nHost: a\r\n\r\n'
#include "Engine/Constants.h"
#include "Engine/UpdateLoop.h"

#include "log/log.h"

#include "step_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fuzz::EndOfStream;
using fuzz::StepStream;

// Keeps each write apart: one write is one relayed request.
struct Writes {
    std::vector<std::string> writes;
    void write(const void *data, std::size_t size) { writes.emplace_back(static_cast<const char *>(data), size); }
};

void checkRelayed(const std::string &request)
{
    StepStream stream(request, request.size());
    http::Parser<StepStream> parser(stream);
    http::Message message;
    try {
        message = parser.parse(true);
    } catch (const std::exception &) {
        std::abort(); // what was relayed no longer parses
    }
    if (message.data.size() != request.size() || !parser.leftover().empty())
        std::abort();
    const std::string host = message.getHeader("Host").toString();
    if (host.rfind(engine::constants::kUpdateServerVirtualHost, 0) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        vrt::log::drop_targets();
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    StepStream local(bytes, 1 + data[0]);
    Writes upstream;
    try {
        engine::relayUpdateRequests(local, upstream, {});
    } catch (const std::exception &) {
    }
    for (const std::string &request : upstream.writes)
        checkRelayed(request);
    return 0;
}
